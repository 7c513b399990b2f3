/*
 * Checks the text helpers that turn raw command output into cells: the whitespace set, two ways of
 * splitting, folding a row's tail, UTF-8 repair, cleaning of terminal output, line reading and
 * picking the last stage of a shell line. A slot with a matching _data slot runs once per row
 * added there and fetches its values by column name. Many results are views, so the tests keep the
 * source string and any scratch buffer alive until the comparison is done. Some tests also check
 * that a result points into the source, which shows that nothing was copied.
 */
#include "core/local_text.h"
#include "core/parser/text_rules.h"
#include "core/shell_pipeline.h"

#include <QTest>

using namespace tabulo;

class TestTextRules : public QObject
{
    Q_OBJECT

private:
    // Encoded by hand: Qt's converters drop a leading byte-order mark.
    static std::string utf8(char32_t c)
    {
        // One, two or three bytes, enough up to U+FFFF; a larger code point would need a fourth
        // branch. U+00A0 takes the middle one: 0xC0 | 2 and 0x80 | 0x20 give C2 A0.
        std::string out;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        return out;
    }

    static QStringList toList(const std::vector<std::string_view> &views)
    {
        // Views carry no terminating NUL, so the length has to be passed along. The strings are
        // copies and do not depend on the viewed text afterwards.
        QStringList list;
        for (auto v : views)
            list << QString::fromUtf8(v.data(), qsizetype(v.size()));
        return list;
    }

private slots:
    void whitespaceSet_data()
    {
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<bool>("isWhitespace");
        for (uint c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0xA0u, 0x1680u, 0x2000u, 0x2005u, 0x200Au,
                       0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u, 0xFEFFu})
            QTest::addRow("U+%04X", c) << c << true;
        // Characters some libraries count as blanks but this program must not.
        for (uint c : {0x85u, 0x180Eu, 0x200Bu, 0x1Cu, 0x1Du, 0x1Eu, 0x1Fu, 0x08u, 0x0u, 0x200Cu, 0x2060u,
                       0x2030u, 0x20ACu, 0x3001u, 0xFEFEu, 0x169Fu, 0x1681u})
            QTest::addRow("U+%04X", c) << c << false;
    }
    void whitespaceSet()
    {
        QFETCH(uint, codePoint);
        QFETCH(bool, isWhitespace);
        const std::string ch = utf8(char32_t(codePoint));
        // The character starts at offset 1 and ends at 1 + ch.size(). The variable does not hide
        // the namespace of the same name, because a name before :: is looked up among namespaces
        // and types only.
        const std::string text = "a" + ch + "b";
        // The result is a length in bytes: 1 for a tab, 2 for U+00A0, 3 for U+3000. For a
        // character outside the set it must differ from the character's size.
        QCOMPARE(text::whitespaceAt(text, 1) == ch.size(), isWhitespace);
        // Looks backwards, so it is given the offset just past the character.
        QCOMPARE(text::whitespaceBefore(text, 1 + ch.size()) == ch.size(), isWhitespace);
        QCOMPARE(text::trim(ch + "x" + ch) == "x", isWhitespace);
        std::vector<std::string_view> tokens;
        text::tokenize(text, tokens);
        // Whitespace cuts "a" from "b"; any other character joins them into one token.
        QCOMPARE(tokens.size(), isWhitespace ? 2u : 1u);
    }

    void split_data()
    {
        QTest::addColumn<bool>("wideGapsOnly");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("pieces");
        // Tokens: cut at every run of whitespace.
        QTest::newRow("tokens: empty") << false << "" << QStringList{""};
        // A run cuts once and leaves a piece on both sides, even an empty one, so n runs give n +
        // 1 pieces. Dropping the empty ones would shift the columns.
        QTest::newRow("tokens: blanks") << false << "   " << QStringList{"", ""};
        QTest::newRow("tokens: plain") << false << "a b" << QStringList{"a", "b"};
        QTest::newRow("tokens: runs") << false << "a \t\u00A0 b" << QStringList{"a", "b"};
        QTest::newRow("tokens: leading and trailing") << false << "  a b  " << QStringList{"", "a", "b", ""};
        // A carriage return is whitespace too, so a CRLF line read up to its LF ends in an empty
        // token.
        QTest::newRow("tokens: carriage return") << false << "a b\r" << QStringList{"a", "b", ""};
        QTest::newRow("tokens: ideographic space") << false << "日本\u3000語" << QStringList{"日本", "語"};
        QTest::newRow("tokens: zero width space is text")
            << false << "a\u200Bb c" << QStringList{"a\u200Bb", "c"};
        // Long plain runs are skipped eight bytes at a time; what follows them must still count.
        QTest::newRow("tokens: long words") << false << "abcdefghijklmnopq\u00A0rstuvwxyz0123\t4"
                                            << QStringList{"abcdefghijklmnopq", "rstuvwxyz0123", "4"};
        // The eight ASCII letters are followed at once by the two bytes of é, which must not be
        // taken for a blank.
        QTest::newRow("tokens: non-ASCII after eight bytes")
            << false << "abcdefghé\u2003ijklmnop" << QStringList{"abcdefghé", "ijklmnop"};
        QTest::newRow("tokens: padding of eight blanks and more, then other whitespace")
            << false << "a        \u00A0b          \tc" << QStringList{"a", "b", "c"};
        // Wide gaps: cut only at runs of two or more.
        QTest::newRow("gaps: single blanks stay")
            << true << "Up 2 hours  web" << QStringList{"Up 2 hours", "web"};
        // A gap may mix kinds of whitespace; two characters in a row are enough.
        QTest::newRow("gaps: tab and blank") << true << "a \tb" << QStringList{"a", "b"};
        QTest::newRow("gaps: no gap") << true << "abc" << QStringList{"abc"};
        QTest::newRow("gaps: empty") << true << "" << QStringList{""};
        // Two no-break spaces, four bytes in all, form a gap, while the single blank before c
        // stays in its cell.
        QTest::newRow("gaps: no-break spaces") << true << "a\u00A0\u00A0b c" << QStringList{"a", "b c"};
        QTest::newRow("gaps: long padding") << true << "a                b c" << QStringList{"a", "b c"};
    }
    void split()
    {
        QFETCH(bool, wideGapsOnly);
        QFETCH(QString, input);
        QFETCH(QStringList, pieces);
        // Owns the UTF-8 bytes that the pieces point into, so it must outlive them.
        const std::string text = input.toStdString();
        std::vector<std::string_view> out;
        if (wideGapsOnly)
            text::splitAtWideGaps(text, out);
        else
            text::tokenize(text, out);
        QCOMPARE(toList(out), pieces);
    }

    void tailFold_data()
    {
        QTest::addColumn<QString>("input");
        // The number of leading cells kept as they are. The tokens after them are folded into one
        // last cell, so k + 1 cells come out.
        QTest::addColumn<int>("k");
        QTest::addColumn<QStringList>("cells");
        // True where the last cell must point into the input. False only skips that check.
        QTest::addColumn<bool>("viewOfSource");
        QTest::newRow("single spaces reuse the source")
            << "a b c d" << 1 << QStringList{"a", "b c d"} << true;
        // The tail is rejoined with single blanks. The source holds two blanks and a tab there, so
        // the text has to be built elsewhere.
        QTest::newRow("runs collapse") << "a b  c\td" << 1 << QStringList{"a", "b c d"} << false;
        // With no tokens left for the tail, an empty cell is added, so the row still has k + 1
        // cells.
        QTest::newRow("exactly k cells") << "a b" << 2 << QStringList{"a", "b", ""} << false;
        // The tokens are "a", "b" and "", and joining the last two gives "b ", just what the
        // source holds.
        QTest::newRow("trailing blank") << "a b " << 1 << QStringList{"a", "b "} << true;
        // Same tokens as above, but the source has a carriage return where the joined text has a
        // blank, so it cannot be reused.
        QTest::newRow("trailing carriage return") << "a b\r" << 1 << QStringList{"a", "b "} << false;
        QTest::newRow("fold at zero") << " x  y" << 0 << QStringList{" x y"} << false;
    }
    void tailFold()
    {
        QFETCH(QString, input);
        QFETCH(int, k);
        QFETCH(QStringList, cells);
        QFETCH(bool, viewOfSource);
        const std::string text = input.toStdString();
        std::vector<std::string_view> out;
        text::tokenize(text, out);
        // The folded cell may point into this buffer, so it has to live as long as the cells are
        // read.
        std::string scratch;
        text::tailFold(out, std::size_t(k), scratch);
        QCOMPARE(toList(out), cells);
        if (viewOfSource) {
            // The end is excluded, so a row marked true needs a tail that is not empty.
            const char *last = out.back().data();
            QVERIFY(last >= text.data() && last < text.data() + text.size());
        }
    }

    void tailFoldTooShort()
    {
        const std::string text = "a b";
        std::vector<std::string_view> out;
        text::tokenize(text, out);
        std::string scratch;
        // Two tokens cannot fill three leading cells. The limit is k equal to the token count,
        // which still folds to an empty tail.
        QVERIFY_THROWS_EXCEPTION(text::IndexRangeError, text::tailFold(out, 3, scratch));
    }

    // Valid UTF-8 output is used where it lies; only invalid bytes cost a decoding pass.
    void localTextDecoding()
    {
        QVERIFY(LocalText::isValidUtf8("h\xC3\xA9llo \xE6\x97\xA5"));
        QVERIFY(!LocalText::isValidUtf8("a\xFF"));
        QVERIFY(!LocalText::isValidUtf8("\xED\xA0\x80")); // a lone surrogate
        QVERIFY(!LocalText::isValidUtf8("\xC0\xAF"));     // an overlong slash
        // The bad byte becomes U+FFFD, bytes EF BF BD, and its neighbours stay. The literals are
        // split because b is a hex digit and would be read as part of the escape before it.
        QCOMPARE(LocalText::decodeToUtf8("a\xFF"
                                         "b"),
                 std::string("a\xEF\xBF\xBD"
                             "b"));
    }

    // What the parsers read of an output: no leading byte-order mark, LF line ends, no
    // terminal escape sequences. Written as byte strings: the marks are the point.
    void cleanOutput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("cleaned");
        QTest::newRow("plain text untouched") << QByteArray("a b\nc\r") << QByteArray("a b\nc\r");
        QTest::newRow("byte-order mark at the start") << QByteArray("\xEF\xBB\xBF"
                                                                    "A B\n1 2")
                                                      << QByteArray("A B\n1 2");
        // The mark is dropped at offset 0 only; anywhere else it is content.
        QTest::newRow("byte-order mark later is text") << QByteArray("A \xEF\xBB\xBF"
                                                                     "B")
                                                       << QByteArray("A \xEF\xBB\xBF"
                                                                     "B");
        QTest::newRow("CRLF to LF, a lone CR kept")
            << QByteArray("A\r\nB\rC\r\n\r\n") << QByteArray("A\nB\rC\n\n");
        QTest::newRow("SGR colours") << QByteArray("\x1b[01;34mbin\x1b[0m x\x1b[m") << QByteArray("bin x");
        // A CSI sequence runs to its final byte, here K, l and H, so the a right after "?25l" is
        // text.
        QTest::newRow("other CSI: erase line, private mode")
            << QByteArray("\x1b[K\x1b[?25la\x1b[2;5Hb") << QByteArray("ab");
        QTest::newRow("OSC ended by BEL and by ST, with UTF-8 inside")
            << QByteArray("\x1b]0;t\xC3\xA9tle\x07x\x1b]8;;file:///a\x1b\\link\x1b]8;;\x1b\\")
            << QByteArray("xlink");
        // Without a terminator the sequence swallows the rest of its line but not the line feed,
        // so the next line survives.
        QTest::newRow("open OSC ends at its line") << QByteArray("a\x1b]0;title\nb") << QByteArray("a\nb");
        // ESC ( takes one more byte, the B, while ESC = and ESC 7 end there.
        QTest::newRow("charset choice and two-byte sequences") << QByteArray("\x1b(Ba\x1b=b\x1b"
                                                                             "7c")
                                                               << QByteArray("abc");
        // Only the ESC goes when a non-ASCII byte follows; taking C3 with it would leave a stray
        // A9 and invalid UTF-8.
        QTest::newRow("ESC before UTF-8 and at the end")
            << QByteArray("\x1b\xC3\xA9 z\x1b") << QByteArray("\xC3\xA9 z");
        QTest::newRow("escapes and CRLF together")
            << QByteArray("\xEF\xBB\xBF\x1b[1mA\x1b[0m\r\nb\r\n") << QByteArray("A\nb\n");
    }
    void cleanOutput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, cleaned);
        // Holds the text when it has to be rewritten, so the result may point here or into the
        // input.
        std::string scratch;
        const std::string_view in(input.constData(), std::size_t(input.size()));
        const std::string_view out = text::cleanOutput(in, scratch);
        QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), cleaned);
        QVERIFY(LocalText::isValidUtf8(out));
        // Nothing to do but the mark: the text is used where it lies.
        if (!input.contains('\x1b') && !input.contains("\r\n"))
            QVERIFY(out.data() >= in.data() && out.data() <= in.data() + in.size());
    }

    void linesKeepCarriageReturns()
    {
        text::Lines lines("a\r\n\nb\n");
        QStringList got;
        for (std::string_view line; lines.next(line);)
            got << QString::fromUtf8(line.data(), qsizetype(line.size()));
        // Three line feeds give four lines: the text after the last one counts, even when empty.
        QCOMPARE(got, (QStringList{"a\r", "", "b", ""}));
    }

    // Which stage's output a shell hands back: the parser is chosen from it.
    void lastPipelineStage_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("stage");
        QTest::newRow("no pipe") << "ps aux"
                                 << "ps aux";
        QTest::newRow("pipe") << "ps aux | grep ssh"
                              << "grep ssh";
        QTest::newRow("no blanks") << "ps aux|grep ssh"
                                   << "grep ssh";
        QTest::newRow("several") << "ps aux | grep ssh | sort -k2"
                                 << "sort -k2";
        // Two bars are one operator, so the line is not cut at either of them.
        QTest::newRow("or is no pipe") << "df -h || true"
                                       << "df -h || true";
        // The & belongs to the operator and must not end up in the stage.
        QTest::newRow("error stream too") << "make |& tail"
                                          << "tail";
        QTest::newRow("quoted") << "grep 'a|b' log"
                                << "grep 'a|b' log";
        // The shell sees "a\"|b": the escaped quote does not close the string, so the bar is still
        // quoted.
        QTest::newRow("double quoted") << "grep \"a\\\"|b\" log"
                                       << "grep \"a\\\"|b\" log";
        QTest::newRow("escaped") << "echo a\\|b"
                                 << "echo a\\|b";
        QTest::newRow("trailing pipe") << "ps aux |"
                                       << "";
    }
    void lastPipelineStage()
    {
        QFETCH(QString, line);
        QFETCH(QString, stage);
        const std::string text = line.toStdString();
        // Qualified because the slot of the same name hides the free function inside this class.
        const std::string_view got = tabulo::lastPipelineStage(text);
        QCOMPARE(QString::fromUtf8(got.data(), qsizetype(got.size())), stage);
    }
};

// Runs without an application object, so tests added here cannot rely on one.
QTEST_APPLESS_MAIN(TestTextRules)
#include "tst_text_rules.moc"

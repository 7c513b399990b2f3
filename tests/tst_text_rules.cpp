#include "core/local_text.h"
#include "core/parser/text_rules.h"
#include "core/shell_pipeline.h"
#include "core/utf8_stream.h"
#include "services/output_text.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

using namespace tabulo;

class TestTextRules : public QObject
{
    Q_OBJECT

private:
    // Encoded by hand: Qt's converters drop a leading byte-order mark.
    static std::string utf8(char32_t c)
    {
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
        const std::string text = "a" + ch + "b";
        QCOMPARE(text::whitespaceAt(text, 1) == ch.size(), isWhitespace);
        QCOMPARE(text::whitespaceBefore(text, 1 + ch.size()) == ch.size(), isWhitespace);
        QCOMPARE(text::trim(ch + "x" + ch) == "x", isWhitespace);
        std::vector<std::string_view> tokens;
        text::tokenize(text, tokens);
        QCOMPARE(tokens.size(), isWhitespace ? 2u : 1u);
    }

    void split_data()
    {
        QTest::addColumn<bool>("wideGapsOnly");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("pieces");
        // Tokens: cut at every run of whitespace.
        QTest::newRow("tokens: empty") << false << "" << QStringList{""};
        QTest::newRow("tokens: blanks") << false << "   " << QStringList{"", ""};
        QTest::newRow("tokens: plain") << false << "a b" << QStringList{"a", "b"};
        QTest::newRow("tokens: runs") << false << "a \t\u00A0 b" << QStringList{"a", "b"};
        QTest::newRow("tokens: leading and trailing") << false << "  a b  " << QStringList{"", "a", "b", ""};
        QTest::newRow("tokens: carriage return") << false << "a b\r" << QStringList{"a", "b", ""};
        QTest::newRow("tokens: ideographic space") << false << "日本\u3000語" << QStringList{"日本", "語"};
        QTest::newRow("tokens: zero width space is text")
            << false << "a\u200Bb c" << QStringList{"a\u200Bb", "c"};
        // Long plain runs are skipped eight bytes at a time; what follows them must still count.
        QTest::newRow("tokens: long words") << false << "abcdefghijklmnopq\u00A0rstuvwxyz0123\t4"
                                            << QStringList{"abcdefghijklmnopq", "rstuvwxyz0123", "4"};
        QTest::newRow("tokens: non-ASCII after eight bytes")
            << false << "abcdefghé\u2003ijklmnop" << QStringList{"abcdefghé", "ijklmnop"};
        QTest::newRow("tokens: padding of eight blanks and more, then other whitespace")
            << false << "a        \u00A0b          \tc" << QStringList{"a", "b", "c"};
        // Wide gaps: cut only at runs of two or more.
        QTest::newRow("gaps: single blanks stay")
            << true << "Up 2 hours  web" << QStringList{"Up 2 hours", "web"};
        QTest::newRow("gaps: tab and blank") << true << "a \tb" << QStringList{"a", "b"};
        QTest::newRow("gaps: no gap") << true << "abc" << QStringList{"abc"};
        QTest::newRow("gaps: empty") << true << "" << QStringList{""};
        QTest::newRow("gaps: no-break spaces") << true << "a\u00A0\u00A0b c" << QStringList{"a", "b c"};
        QTest::newRow("gaps: long padding") << true << "a                b c" << QStringList{"a", "b c"};
    }
    void split()
    {
        QFETCH(bool, wideGapsOnly);
        QFETCH(QString, input);
        QFETCH(QStringList, pieces);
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
        QTest::addColumn<int>("k");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<bool>("viewOfSource");
        QTest::newRow("single spaces reuse the source")
            << "a b c d" << 1 << QStringList{"a", "b c d"} << true;
        QTest::newRow("runs collapse") << "a b  c\td" << 1 << QStringList{"a", "b c d"} << false;
        QTest::newRow("exactly k cells") << "a b" << 2 << QStringList{"a", "b", ""} << false;
        QTest::newRow("trailing blank") << "a b " << 1 << QStringList{"a", "b "} << true;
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
        std::string scratch;
        text::tailFold(out, std::size_t(k), scratch);
        QCOMPARE(toList(out), cells);
        if (viewOfSource) {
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
        QVERIFY_THROWS_EXCEPTION(text::IndexRangeError, text::tailFold(out, 3, scratch));
    }

    // Valid UTF-8 output is used where it lies; only invalid bytes cost a decoding pass.
    void localTextDecoding()
    {
        QVERIFY(LocalText::isValidUtf8("h\xC3\xA9llo \xE6\x97\xA5"));
        QVERIFY(!LocalText::isValidUtf8("a\xFF"));
        QVERIFY(!LocalText::isValidUtf8("\xED\xA0\x80")); // a lone surrogate
        QVERIFY(!LocalText::isValidUtf8("\xC0\xAF"));     // an overlong slash
        QCOMPARE(LocalText::decodeToUtf8("a\xFF"
                                         "b"),
                 std::string("a\xEF\xBF\xBD"
                             "b"));
        QCOMPARE(decodeOutput("a\xFF"
                              "b"),
                 QStringLiteral("a\uFFFDb"));
    }

    // The command-line tool decodes without Qt; the window decodes with Qt.
    // Both must turn every byte string into the same text, or a cell would differ between them.
    void decodingMatchesTheWindow()
    {
        QRandomGenerator random(20261217);
        const char interesting[] = {'a',    ' ',    '\x80', '\xBF', '\xC0', '\xC2', '\xDF', '\xE0', '\xE2',
                                    '\xED', '\xEF', '\xF0', '\xF4', '\xF5', '\xFF', '\x82', '\xA0', '\x9F'};
        for (int round = 0; round < 5000; ++round) {
            std::string bytes(random.bounded(1, 12), '\0');
            for (char &c : bytes)
                c = random.bounded(4) == 0 ? char(random.bounded(256))
                                           : interesting[random.bounded(int(sizeof interesting))];
            // Every byte counts, a sequence cut short at the very end too.
            const QString window = decodeOutput(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
            const std::string tool = LocalText::decodeToUtf8(bytes);
            QVERIFY(LocalText::isValidUtf8(tool));
            const QByteArray hex = QByteArray(bytes.data(), qsizetype(bytes.size())).toHex(' ');
            QVERIFY2(QString::fromStdString(tool) == window, hex.constData());
        }
    }

    // Output arrives in pieces cut anywhere; each row is cut at `cuts` (byte offsets) and must
    // read as the whole output does. Written as byte strings: the bytes are the point.
    void streamDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<QString>("text");
        const QString bad(QChar(0xFFFD));
        QTest::newRow("2-byte split") << QByteArray("a\xC3\xA9z") << QList<int>{2} << u"aéz"_qs;
        QTest::newRow("3-byte split after its lead")
            << QByteArray("\xE2\x82\xAC!") << QList<int>{1} << u"€!"_qs;
        QTest::newRow("3-byte split before its last")
            << QByteArray("\xE2\x82\xAC!") << QList<int>{2} << u"€!"_qs;
        QTest::newRow("4-byte in one-byte pieces")
            << QByteArray("\xF0\x9F\x98\x80") << QList<int>{1, 2, 3} << u"\U0001F600"_qs;
        QTest::newRow("4-byte held, then a long ASCII piece")
            << QByteArray("\xF0\x9F\x98\x80 and more than eight") << QList<int>{2}
            << u"\U0001F600 and more than eight"_qs;
        QTest::newRow("invalid byte") << QByteArray("a\xFF"
                                                    "b")
                                      << QList<int>{1} << "a" + bad + "b";
        QTest::newRow("stray continuation bytes") << QByteArray("\x80\xBF") << QList<int>{1} << bad + bad;
        QTest::newRow("overlong 2-byte") << QByteArray("\xC0\xAF") << QList<int>{1} << bad + bad;
        QTest::newRow("overlong 3-byte, cut after its lead")
            << QByteArray("\xE0\x80\xAF") << QList<int>{1} << bad + bad + bad;
        QTest::newRow("surrogate, cut before its last")
            << QByteArray("\xED\xA0\x80") << QList<int>{2} << bad + bad + bad;
        QTest::newRow("past U+10FFFF")
            << QByteArray("\xF4\x90\x80\x80") << QList<int>{1, 3} << bad + bad + bad + bad;
        QTest::newRow("held lead broken by the next piece") << QByteArray("\xE2\x82"
                                                                          "A")
                                                            << QList<int>{1, 2} << bad + bad + "A";
        QTest::newRow("cut short at the end")
            << QByteArray("ab\xE2\x82") << QList<int>{3} << "ab" + bad + bad;
        QTest::newRow("a lone lead as the last piece") << QByteArray("x\xF0") << QList<int>{1} << "x" + bad;
        QTest::newRow("byte-order mark at the start, split") << QByteArray("\xEF\xBB\xBF"
                                                                           "A")
                                                             << QList<int>{2} << u"A"_qs;
        QTest::newRow("byte-order mark later is text")
            << QByteArray("A\xEF\xBB\xBF") << QList<int>{2} << u"A\uFEFF"_qs;
        QTest::newRow("byte-order mark cut short at the start") << QByteArray("\xEF\xBB"
                                                                              "A")
                                                                << QList<int>{1} << bad + bad + "A";
    }
    void streamDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, cuts);
        QFETCH(QString, text);
        OutputDecoder decoder;
        QString streamed;
        int from = 0;
        for (int cut : cuts) {
            decoder.appendTo(streamed, QByteArrayView(bytes).sliced(from, cut - from));
            from = cut;
        }
        decoder.appendTo(streamed, QByteArrayView(bytes).sliced(from));
        decoder.finishInto(streamed);
        QCOMPARE(streamed, text);
        QCOMPARE(decodeOutput(bytes), text);
        // The core's one rule: the whole output made valid UTF-8 reads the same (but for the
        // byte-order mark the stream drops and the parsers drop too).
        Utf8StreamDecoder keeping(Utf8StreamDecoder::LeadingBom::Keep);
        std::u16string units(keeping.maxUnits(std::size_t(bytes.size())) + Utf8StreamDecoder::kMaxFinishUnits,
                             u'\0');
        std::size_t written =
            keeping.decode(std::string_view(bytes.constData(), std::size_t(bytes.size())), units.data());
        written += keeping.finish(units.data() + written);
        units.resize(written);
        const std::string whole = LocalText::decodeToUtf8(bytes.toStdString());
        QStringDecoder keepingQt(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        // Not QString::fromUtf16(), which would take a leading U+FEFF for a byte-order mark.
        QCOMPARE(QString(reinterpret_cast<const QChar *>(units.data()), qsizetype(units.size())),
                 QString(keepingQt(QByteArrayView(whole))));
    }

    // The window decoded with Qt before: random bytes cut at random places read as Qt reads
    // them whole, so no text a user sees changed. And where a stream may be cut without
    // cutting a character is where the decoder holds nothing back.
    void streamDecodingMatchesQt()
    {
        QRandomGenerator random(20260511);
        const char interesting[] = {'a',    ' ',    '\x80', '\xBF', '\xC0', '\xC2', '\xDF',
                                    '\xE0', '\xE2', '\xED', '\xEF', '\xBB', '\xF0', '\xF4',
                                    '\xF5', '\xFF', '\x82', '\xA0', '\x9F', '\x90'};
        for (int round = 0; round < 5000; ++round) {
            QByteArray bytes(random.bounded(1, 16), '\0');
            for (char &c : bytes)
                c = random.bounded(4) == 0 ? char(random.bounded(256))
                                           : interesting[random.bounded(int(sizeof interesting))];
            OutputDecoder decoder;
            QString streamed;
            for (qsizetype at = 0; at < bytes.size();) {
                const qsizetype piece = random.bounded(1, 5);
                decoder.appendTo(streamed,
                                 QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
                at += piece;
            }
            decoder.finishInto(streamed);
            QVERIFY2(streamed == QString::fromUtf8(bytes), bytes.toHex(' ').constData());
            // A piece handed on up to completeLength() ends where the decoder would hold
            // nothing back: what it holds after the whole piece is exactly the rest.
            for (qsizetype end = 0; end <= bytes.size(); ++end) {
                const std::string_view piece(bytes.constData(), std::size_t(end));
                Utf8StreamDecoder holding(Utf8StreamDecoder::LeadingBom::Keep);
                std::u16string units(holding.maxUnits(piece.size()), u'\0');
                holding.decode(piece, units.data());
                QVERIFY2(holding.held() == piece.size() - utf8::completeLength(piece),
                         (bytes.left(end).toHex(' ')).constData());
            }
        }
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
        QTest::newRow("byte-order mark later is text") << QByteArray("A \xEF\xBB\xBF"
                                                                     "B")
                                                       << QByteArray("A \xEF\xBB\xBF"
                                                                     "B");
        QTest::newRow("CRLF to LF, a lone CR kept")
            << QByteArray("A\r\nB\rC\r\n\r\n") << QByteArray("A\nB\rC\n\n");
        QTest::newRow("SGR colours") << QByteArray("\x1b[01;34mbin\x1b[0m x\x1b[m") << QByteArray("bin x");
        QTest::newRow("other CSI: erase line, private mode")
            << QByteArray("\x1b[K\x1b[?25la\x1b[2;5Hb") << QByteArray("ab");
        QTest::newRow("OSC ended by BEL and by ST, with UTF-8 inside")
            << QByteArray("\x1b]0;t\xC3\xA9tle\x07x\x1b]8;;file:///a\x1b\\link\x1b]8;;\x1b\\")
            << QByteArray("xlink");
        QTest::newRow("open OSC ends at its line") << QByteArray("a\x1b]0;title\nb") << QByteArray("a\nb");
        QTest::newRow("charset choice and two-byte sequences") << QByteArray("\x1b(Ba\x1b=b\x1b"
                                                                             "7c")
                                                               << QByteArray("abc");
        QTest::newRow("ESC before UTF-8 and at the end")
            << QByteArray("\x1b\xC3\xA9 z\x1b") << QByteArray("\xC3\xA9 z");
        QTest::newRow("escapes and CRLF together")
            << QByteArray("\xEF\xBB\xBF\x1b[1mA\x1b[0m\r\nb\r\n") << QByteArray("A\nb\n");
    }
    void cleanOutput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, cleaned);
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
        QTest::newRow("or is no pipe") << "df -h || true"
                                       << "df -h || true";
        QTest::newRow("error stream too") << "make |& tail"
                                          << "tail";
        QTest::newRow("quoted") << "grep 'a|b' log"
                                << "grep 'a|b' log";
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
        const std::string_view got = tabulo::lastPipelineStage(text);
        QCOMPARE(QString::fromUtf8(got.data(), qsizetype(got.size())), stage);
    }
};

QTEST_APPLESS_MAIN(TestTextRules)
#include "tst_text_rules.moc"

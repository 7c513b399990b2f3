#include "core/local_text.h"
#include "core/utf8_stream.h"
#include "services/output_text.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

using namespace tabulo;

// The window's decoding of output (OutputDecoder, decodeOutput) against the core's rule that
// the command-line tool reads by: the same characters whichever way the bytes arrive.
class TestOutputText : public QObject
{
    Q_OBJECT

private slots:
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
};

QTEST_APPLESS_MAIN(TestOutputText)
#include "tst_output_text.moc"

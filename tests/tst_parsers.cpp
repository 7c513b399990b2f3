// The parsers, from choosing one for a command line to the rows it makes, over written
// outputs and the real ones in tests/fixtures. Longer than our other files on purpose: most
// of it is parse_data, one table of every parser's cases, read side by side when a parser's
// rule changes; split by parser, the shared rules (blanks, wide lines) would be tested apart.

#include "core/local_text.h"
#include "core/merge_rows.h"
#include "core/parser/generic_space_parser.h"
#include "core/parser/parser_registry.h"
#include "core/parser/text_rules.h"
#include "core/parser_factory.h"
#include "core/table_export.h"
#include "core/utf8_stream.h"
#include "parser_test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>

#include <set>
#include <typeinfo>

using namespace tabulo;

namespace {
// The lines are joined with a line feed between them and none after the last, so a case that wants
// its output to end in one writes a final empty string: lines({"a", ""}) gives "a\n". fromUtf8
// matters because the tables hold non-ASCII marks such as · and ●.
QString lines(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *l : list)
        out << QString::fromUtf8(l);
    return out.join(QLatin1Char('\n'));
}

// The text the window reads of a whole output: the core's stream decoder over all of it
// (U+FFFD for invalid bytes, a leading byte-order mark dropped), as the log decodes it.
std::string windowText(const QByteArray &bytes)
{
    Utf8StreamDecoder decoder;
    // Room for both calls below: maxUnits() covers what decode() may write for this many bytes,
    // and kMaxFinishUnits is added because finish() writes to the same buffer after it. Without
    // the extra units a text that fills the first part would be written past the end.
    std::u16string units(decoder.maxUnits(std::size_t(bytes.size())) + Utf8StreamDecoder::kMaxFinishUnits,
                         u'\0');
    std::size_t written =
        decoder.decode(std::string_view(bytes.constData(), std::size_t(bytes.size())), units.data());
    // finish() must come after decode() and append where that stopped, at units.data() + written.
    // What it returns is added to the count, so text the decoder still held at the end of the
    // bytes is part of the result.
    written += decoder.finish(units.data() + written);
    // The length is passed explicitly because the buffer is larger than the text and its tail is
    // still zeros. toStdString() turns the UTF-16 units back into UTF-8, the form in which
    // ParserFactory::parse takes its output.
    return QString(reinterpret_cast<const QChar *>(units.data()), qsizetype(written)).toStdString();
}
} // namespace

// Qt Test runs the private slots. A slot named X_data fills a table first, then X runs once for
// each row of it, and QFETCH finds the row's values by column name and type, so a name or type
// changed in addColumn must be changed in the matching QFETCH too. The class has no members: no
// test depends on what another left behind, and the slots can be run singly.
class TestParsers : public QObject
{
    Q_OBJECT

private slots:
    // Cases for finding the parser by the first word of a command line. A · stands for a blank and
    // is turned into one by dots() in lookup(), which makes runs and trailing blanks visible in
    // the source. Real blanks can be written as well and stay as they are.
    void lookup_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("type"); // empty: the generic parser
        QTest::newRow("df") << "df·-h"
                            << "df";
        QTest::newRow("letter case ignored") << "DF·-h"
                                             << "df";
        QTest::newRow("first word is sudo") << "sudo·df·-h"
                                            << "";
        // The word is compared whole: the path in front of "ls" is not cut off here, and in the
        // next case "dpkg-query" is not taken for "dpkg" although it begins with it.
        QTest::newRow("no path matching") << "/bin/ls·-l"
                                          << "";
        QTest::newRow("no prefix matching") << "dpkg-query·-l"
                                            << "";
        QTest::newRow("only the first word") << "ip·route"
                                             << "ip";
        QTest::newRow("ps with other options") << "ps·-ef"
                                               << "ps";
        // Only a blank ends the command word. The word here is "ls\t-l" with the tab inside it,
        // which matches no command and falls to the generic parser.
        QTest::newRow("tab does not end the word") << "ls\t-l"
                                                   << "";
        // The word is what stands before the first blank, so a leading blank makes it empty
        // instead of being skipped. It ends like the empty command line below: no type, the
        // generic parser.
        QTest::newRow("leading space: empty word") << "·ls"
                                                   << "";
        QTest::newRow("empty command line") << ""
                                            << "";
        QTest::newRow("Kelvin sign lower-cases to k") << "doc\u212Aer·ps"
                                                      << "docker";
        QTest::newRow("systemctl") << "SystemCtl·list-units"
                                   << "systemctl";
    }
    // Looks the word up in both ways the registry offers, commandTypeOf() for the type and
    // fromCommandName() for the parser, and checks that they agree: no type goes with a generic
    // parser, a type with one that is not generic.
    void lookup()
    {
        QFETCH(QString, commandLine);
        QFETCH(QString, type);
        // The word gets a string of its own because the text that dots() returns is a temporary,
        // gone at the end of this statement, while the word is used in all the checks below.
        const std::string word(ParserFactory::commandWord(dots(commandLine)));
        const auto parser = ParserRegistry::fromCommandName(word);
        // An unknown word must yield a parser too, never null, so this holds for every case.
        // QVERIFY leaves the function when it fails, which keeps the dereferences below from being
        // reached with nothing behind them.
        QVERIFY(parser);
        const auto found = ParserRegistry::commandTypeOf(word);
        if (type.isEmpty()) {
            QVERIFY(!found);
            QVERIFY(dynamic_cast<const GenericSpaceParser *>(parser.get()));
            // Every unknown word gets a parser of its own.
            QVERIFY(ParserRegistry::fromCommandName(word) != parser);
        } else {
            QVERIFY(found);
            QCOMPARE(QString::fromStdString(toString(*found)), "CommandType." + type);
            // Recognised words share one instance.
            QCOMPARE(ParserRegistry::fromCommandName(word), parser);
            QVERIFY(!dynamic_cast<const GenericSpaceParser *>(parser.get()));
        }
    }

    // Guards the registry against two types served by one object. Parsers are compared by address,
    // which works because a recognised word gives the same instance on each call, as lookup()
    // checks.
    void registryHoldsTwelveDistinctParsers()
    {
        std::vector<const CommandParser *> seen;
        for (const CommandType type : kCommandTypes) {
            const auto parser = ParserRegistry::fromCommandName(commandTypeName(type));
            QVERIFY(std::find(seen.begin(), seen.end(), parser.get()) == seen.end());
            seen.push_back(parser.get());
        }
        // The number is written out on purpose of the check: a type added to or taken from
        // kCommandTypes fails here until the number is changed with it. The loop above alone would
        // pass for a list of any length, even an empty one.
        QCOMPARE(seen.size(), 12u);
        QCOMPARE(QString::fromStdString(toString(CommandType::systemctl)), "CommandType.systemctl");
    }

    // Cases for RowBuilder by itself, without a parser in front. "headers" are the titles as
    // given, "cellLists" holds one list per row, and "rows" is what describe() writes:
    // title=‹value› for each column, in column order.
    void rowBuilder_data()
    {
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<QList<QStringList>>("cellLists");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("short list filled")
            << QStringList{"X", "Y", "Z"} << QList<QStringList>{{"1"}} << QStringList{"X=‹1› Y=‹› Z=‹›"};
        QTest::newRow("extra cells dropped")
            << QStringList{"X", "Y"} << QList<QStringList>{{"1", "2", "3"}} << QStringList{"X=‹1› Y=‹2›"};
        QTest::newRow("repeated header is numbered, no cell overwritten")
            << QStringList{"X", "Y", "X", "X"} << QList<QStringList>{{"1", "2", "3", "4"}}
            << QStringList{"X=‹1› Y=‹2› X (2)=‹3› X (3)=‹4›"};
        // The third title is repeated and also has no cell. It must still be numbered and stored
        // as empty: left as a plain "X" it would look like a second value for the first column.
        QTest::newRow("repeated header beyond the cells stores empty")
            << QStringList{"X", "Y", "X"} << QList<QStringList>{{"1", "2"}}
            << QStringList{"X=‹1› Y=‹2› X (2)=‹›"};
        // The number chosen must not meet a title that is there already. The second "A" would
        // become "A (2)", but that is taken by the second column, so it becomes "A (3)". Empty
        // titles follow the same rule: the first stays empty, the second is told apart by its (2).
        QTest::newRow("numbered title already taken")
            << QStringList{"A", "A (2)", "A", "", ""} << QList<QStringList>{{"1", "2", "3", "4", "5"}}
            << QStringList{"A=‹1› A (2)=‹2› A (3)=‹3› =‹4› (2)=‹5›"};
        QTest::newRow("empty key") << QStringList{"", "X"} << QList<QStringList>{{"", "7"}}
                                   << QStringList{"=‹› X=‹7›"};
        // No cell lists means no rows, an empty list. The next case differs: with no headers, one
        // cell list still makes one row, only without cells, which describe() writes as an empty
        // string. QStringList{} and QStringList{""} are therefore not the same expectation.
        QTest::newRow("no cell lists") << QStringList{"X", "Y"} << QList<QStringList>{} << QStringList{};
        QTest::newRow("no headers") << QStringList{} << QList<QStringList>{{"1"}} << QStringList{""};
    }
    void rowBuilder()
    {
        QFETCH(QStringList, headers);
        QFETCH(QList<QStringList>, cellLists);
        QFETCH(QStringList, rows);
        Headers h;
        for (const auto &s : headers)
            h.push_back(s.toStdString());
        // The builder is given a shared text and a view of the same text. It is empty here because
        // the cells do not come from an output but from the strings built in the loop below.
        const auto empty = std::make_shared<const std::string>();
        RowBuilder builder(h, empty, *empty);
        for (const auto &list : cellLists) {
            std::vector<std::string> owned;
            for (const auto &s : list)
                owned.push_back(s.toStdString());
            // The views are taken only when all strings are in the vector: a later push_back could
            // move them, and short strings carry their characters with them. `owned` ends with
            // each turn of the loop, before finish() is called, so the rows come out right only if
            // the builder does not lean on these views after addCells().
            std::vector<std::string_view> views(owned.begin(), owned.end());
            builder.addCells(views);
        }
        QCOMPARE(describe(builder.finish()), rows);
    }

    // One table for all parsers: the command line chooses the parser, "output" is what the command
    // printed and "rows" what describe() must write of the result. An empty "rows" list means a
    // table without rows. Cases stand in groups by command; a rule that several parsers share,
    // such as what a blank line does, is pinned separately in each group because the parsers
    // differ in it.
    void parse_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("rows");

        // Generic fallback.
        // The blanks before a right-aligned first column are padding, not an empty column: a
        // wider value there ("42") stays under its own title.
        QTest::newRow("generic: indented table")
            << "uptime"
            << lines({"··PID·USER·····CMD", "····1·root·····/sbin/init·splash", "", "···", "42·www"})
            << QStringList{"PID=‹1› USER=‹root› CMD=‹/sbin/init splash›", "PID=‹› USER=‹› CMD=‹›",
                           "PID=‹42› USER=‹www› CMD=‹›"};
        // In "··PID" the title starts at offset 2 and ends at 4. The value 24570 starts at 0 and
        // also ends at 4, so it lies partly left of its title and belongs to it by its right edge.
        // The single blank between the titles still separates them.
        QTest::newRow("ps: right-aligned first title, one blank between titles")
            << "ps -o pid,comm" << lines({"··PID·COMMAND", "····1·init", "24570·sshd"})
            << QStringList{"PID=‹1› COMMAND=‹init›", "PID=‹24570› COMMAND=‹sshd›"};
        // Nothing in, no rows out. This is not so for each parser: lscpu makes one empty row of an
        // empty output, see its case further down.
        QTest::newRow("generic: empty output") << "uptime"
                                               << "" << QStringList{};
        // The line feed at the end does not start a second line, so this is a single line, and a
        // single line is data and not a title line. Its columns are then titled by their number,
        // counted from 1. The next case is the same without the line feed and must not differ.
        QTest::newRow("generic: one line with line feed") << "uptime"
                                                          << "A·B\n"
                                                          << QStringList{"1=‹A› 2=‹B›"};
        QTest::newRow("generic: one line") << "uptime"
                                           << "A·B" << QStringList{"1=‹A› 2=‹B›"};
        // The carriage return belongs to the line end. If it were kept, the last title would be
        // "B\r" and the last cell "2\r", which look right on the screen and match nothing.
        QTest::newRow("generic: carriage returns") << "who"
                                                   << "A·B\r\n1·2\r\n"
                                                   << QStringList{"A=‹1› B=‹2›"};
        // Blanks around the only title add no empty columns, so there is one column, and as the
        // last one it takes the whole of "1 2 3".
        QTest::newRow("generic: blank at both ends of the header")
            << "who"
            << "·A·\n1·2·3\n1" << QStringList{"A=‹1 2 3›", "A=‹1›"};
        // With two titles only the first gap splits a line; the rest goes to NAME as it stands. So
        // "python··2" keeps both its blanks, while the blank at the very end of the second line is
        // dropped, and "-rw" alone leaves NAME empty.
        QTest::newRow("generic: values past the last title keep their own blanks")
            << "find" << lines({"MODE·NAME", "-rw·python··2·sunset.rst", "-rw·python·2·sunset.rst·", "-rw"})
            << QStringList{"MODE=‹-rw› NAME=‹python  2 sunset.rst›", "MODE=‹-rw› NAME=‹python 2 sunset.rst›",
                           "MODE=‹-rw› NAME=‹›"};
        // These must go before the line is split. The byte-order mark would otherwise become part
        // of the title FILE, and the escape sequences part of the cells, shifting everything that
        // is placed by its position. The text comes straight from dots() here, not through
        // windowText(), so it is the parser that has to remove the mark.
        QTest::newRow("generic: colours, byte-order mark and CRLF are not text")
            << "grep"
            << "\uFEFFFILE·LINE\r\n\x1b[35m\x1b[Ka.txt\x1b[m·\x1b[01;31mmatch\x1b[m·here\r\n"
            << QStringList{"FILE=‹a.txt› LINE=‹match here›"};
        QTest::newRow("generic: no-break space separates")
            << "who"
            << "A\u00A0B\n1\u20032" << QStringList{"A=‹1› B=‹2›"};

        // Tables printed with printf widths: cells by where they stand.
        QTest::newRow("generic: an empty cell stays under its own title")
            << "lsof·-n"
            << lines(
                   {"COMMAND····PID··TID·TASKCMD···USER···FD······TYPE·DEVICE·SIZE/OFF·····NODE·NAME",
                    "kthreadd·····2················root··cwd·······DIR··254,0·····4096········2·/",
                    "python3····812··813·worker····root····3u·····REG··254,0·······42·····1234·/var/"
                    "my·app.log",
                    "kthreadd·····2················root··txt···unknown··························/proc/2/exe"})
            << QStringList{"COMMAND=‹kthreadd› PID=‹2› TID=‹› TASKCMD=‹› USER=‹root› FD=‹cwd› TYPE=‹DIR› "
                           "DEVICE=‹254,0› SIZE/OFF=‹4096› NODE=‹2› NAME=‹/›",
                           "COMMAND=‹python3› PID=‹812› TID=‹813› TASKCMD=‹worker› USER=‹root› FD=‹3u› "
                           "TYPE=‹REG› DEVICE=‹254,0› SIZE/OFF=‹42› NODE=‹1234› NAME=‹/var/my app.log›",
                           "COMMAND=‹kthreadd› PID=‹2› TID=‹› TASKCMD=‹› USER=‹root› FD=‹txt› TYPE=‹unknown› "
                           "DEVICE=‹› SIZE/OFF=‹› NODE=‹› NAME=‹/proc/2/exe›"};
        // The second entry has no hardware type. Split by blanks, its "(incomplete)" would slide
        // into HWtype; placed by where it stands it lands under HWaddress, and HWtype and Flags
        // Mask stay empty. "Flags Mask" is one column although a blank stands in it.
        QTest::newRow("generic: a banner line is no title, titles with a blank stay whole")
            << "arp·-n"
            << lines({"Kernel·ARP·table",
                      "Address··················HWtype··HWaddress···········Flags·Mask·"
                      "···········Iface",
                      "172.17.0.1···············ether···02:42:ac:11:00:01···C·····················eth0",
                      "172.17.0.9·······························(incomplete)·························eth0"})
            << QStringList{
                   "Address=‹172.17.0.1› HWtype=‹ether› HWaddress=‹02:42:ac:11:00:01› Flags Mask=‹C› "
                   "Iface=‹eth0›",
                   "Address=‹172.17.0.9› HWtype=‹› HWaddress=‹(incomplete)› Flags Mask=‹› Iface=‹eth0›"};
        // The titles are found below two summary lines and a blank one, none of which may become
        // titles or rows. COMMAND is the last column and takes "cc1plus -O2" whole, where the
        // columns before it hold one word each.
        QTest::newRow("generic: summary lines before the table, a time over the time column")
            << "top·-b·-n1"
            << lines({"top·-·13:15:01·up·2·min,··0·user,··load·average:·3.78",
                      "Tasks:·110·total,···7·running", "", "····PID·USER······PR··NI····VIRT·S··%CPU·COMMAND",
                      "···8636·root······30··10··105644·R··43.8·cc1plus·-O2",
                      "······1·root······20···0···21616·S···0.0·init"})
            << QStringList{"PID=‹8636› USER=‹root› PR=‹30› NI=‹10› VIRT=‹105644› S=‹R› %CPU=‹43.8› "
                           "COMMAND=‹cc1plus -O2›",
                           "PID=‹1› USER=‹root› PR=‹20› NI=‹0› VIRT=‹21616› S=‹S› %CPU=‹0.0› COMMAND=‹init›"};
        // The title line itself starts with a time, "13:15:01", where a title should be. That
        // column is called Time, so that the clock of the first report does not become the title
        // of all later ones.
        QTest::newRow("generic: sysstat banner and report time")
            << "mpstat"
            << lines({"Linux·6.1.0·(host)·\t12/17/26·\t_x86_64_\t(2·CPU)", "",
                      "13:15:01·····CPU····%usr···%nice", "13:15:01·····all···16.04···22.27",
                      "13:15:02·······0····1.00····0.00"})
            << QStringList{"Time=‹13:15:01› CPU=‹all› %usr=‹16.04› %nice=‹22.27›",
                           "Time=‹13:15:02› CPU=‹0› %usr=‹1.00› %nice=‹0.00›"};
        // Tables with the same titles become one. What tells their rows apart is in the banners,
        // so the banner's first word becomes a leading column and its second the value: "Chain
        // INPUT (policy ACCEPT)" gives Chain=‹INPUT›. FORWARD has titles but no rows and so does
        // not appear. The run of blanks before "tcp dpt:22" stays, since destination is the last
        // column and keeps its text as printed.
        QTest::newRow("generic: sections with the same titles, named by their banners")
            << "iptables·-L·-n"
            << lines({"Chain·INPUT·(policy·ACCEPT)", "target·····prot·opt·source···············destination",
                      "ACCEPT·····all··--··0.0.0.0/0············0.0.0.0/0", "",
                      "Chain·FORWARD·(policy·DROP·0·packets)",
                      "target·····prot·opt·source···············destination", "",
                      "Chain·OUTPUT·(policy·ACCEPT)", "target·····prot·opt·source···············destination",
                      "DROP·······tcp··--··10.0.0.0/8···········0.0.0.0/0············tcp·dpt:22"})
            << QStringList{"Chain=‹INPUT› target=‹ACCEPT› prot=‹all› opt=‹--› source=‹0.0.0.0/0› "
                           "destination=‹0.0.0.0/0›",
                           "Chain=‹OUTPUT› target=‹DROP› prot=‹tcp› opt=‹--› source=‹10.0.0.0/8› "
                           "destination=‹0.0.0.0/0            tcp dpt:22›"};
        // A machine without firewall rules: every chain is a banner over its titles.
        QTest::newRow("generic: sections without rows")
            << "iptables·-L·-n"
            << lines({"Chain·INPUT·(policy·ACCEPT)", "target·····prot·opt·source···············destination",
                      "", "Chain·FORWARD·(policy·ACCEPT)",
                      "target·····prot·opt·source···············destination", "",
                      "Chain·OUTPUT·(policy·ACCEPT)", "target·····prot·opt·source···············destination"})
            << QStringList{};
        // The two sections share no title, so merging them would only make rows half empty. The
        // one with more rows is kept, Device with two against avg-cpu with one;
        // leftOutSections_data() uses the same output to check that the other is named.
        QTest::newRow("generic: sections with nothing in common leave the largest")
            << "iostat"
            << lines({"Linux·6.1.0·(host)··12/17/26", "", "avg-cpu:··%user···%nice",
                      "··········16.06···22.19", "", "Device·············tps····kB_read/s",
                      "vda·············425.43······6612.90", "sda···············1.00·········2.00"})
            << QStringList{"Device=‹vda› tps=‹425.43› kB_read/s=‹6612.90›",
                           "Device=‹sda› tps=‹1.00› kB_read/s=‹2.00›"};
        // The line of = signs is neither a title nor a row. The first value starts at offset 0
        // while "remote" starts at 5, so the mark in front of the address stays part of it. In the
        // second row the gap under refid stays empty and does not pull the "2" forward.
        QTest::newRow("generic: underlined titles")
            << "ntpq·-p"
            << lines({"·····remote···········refid······st·t·when·poll",
                      "==============================================",
                      "*192.0.2.10······.GPS.············1·u···33···64",
                      "+192.0.2.11·······················2·u···5···64"})
            << QStringList{"remote=‹*192.0.2.10› refid=‹.GPS.› st=‹1› t=‹u› when=‹33› poll=‹64›",
                           "remote=‹+192.0.2.11› refid=‹› st=‹2› t=‹u› when=‹5› poll=‹64›"};
        // No title line: every line is a row.
        QTest::newRow("generic: records of /etc/passwd")
            << "cat·/etc/passwd"
            << lines(
                   {"root:x:0:0:root:/root:/bin/bash", "ann:x:1000:1000:Ann·Lee,,,:/home/ann:/bin/bash", ""})
            << QStringList{
                   "Login name=‹root› Password=‹x› UID=‹0› GID=‹0› Comment=‹root› Home directory=‹/root› "
                   "Shell=‹/bin/bash›",
                   "Login name=‹ann› Password=‹x› UID=‹1000› GID=‹1000› Comment=‹Ann Lee,,,› "
                   "Home directory=‹/home/ann› Shell=‹/bin/bash›"};
        // Four fields between colons give the titles of a group record, where the seven of the
        // case above give those of a passwd record. One line is enough to tell.
        QTest::newRow("generic: records of /etc/group, one line")
            << "getent·group·sudo"
            << "sudo:x:27:ann,bob\n"
            << QStringList{"Group name=‹sudo› Password=‹x› GID=‹27› User list=‹ann,bob›"};
        // Records with a field count that has no titles of its own are numbered. Splitting at
        // colons counts empty fields, unlike splitting at blanks: "d::f" has three, the middle one
        // empty, so f stays in the third column.
        QTest::newRow("generic: other colon records get numbers")
            << "cat·/etc/shadow-like" << lines({"a:b:c", "d::f"})
            << QStringList{"1=‹a› 2=‹b› 3=‹c›", "1=‹d› 2=‹› 3=‹f›"};
        // The first line has the same form as the second, a size and a path, so it is taken as a
        // row and the columns get numbers. Treating it as titles would lose the first result. The
        // blank in "cache dir" does not split the path.
        QTest::newRow("generic: first line shaped like the others")
            << "du·-sh" << lines({"4.0K\t/var/backups", "1.5G\t/var/cache·dir"})
            << QStringList{"1=‹4.0K› 2=‹/var/backups›", "1=‹1.5G› 2=‹/var/cache dir›"};
        // One line, and lists of names and values.
        QTest::newRow("generic: one line of key=value pairs")
            << "id"
            << "uid=0(root)·gid=0(root)·groups=0(root),4(adm)\n"
            << QStringList{"uid=‹0(root)› gid=‹0(root)› groups=‹0(root),4(adm)›"};
        // One line of the "name: value" form becomes one row with the name as its title. A list of
        // several such lines, as in the next case, becomes Name and Value columns with a row per
        // line.
        QTest::newRow("generic: one line key: value") << "ufw·status"
                                                      << "Status:·inactive\n"
                                                      << QStringList{"Status=‹inactive›"};
        // Each line is split at its first colon only: "Local time" is followed by a value that has
        // colons of its own in 13:15:02. The blanks in front are padding that lines the colons up
        // and are not part of the name.
        QTest::newRow("generic: key/value list")
            << "timedatectl"
            << lines({"···············Local·time:·Thu·2026-12-17·13:15:02·UTC", "···········RTC·time:·n/a",
                      "System·clock·synchronized:·no"})
            << QStringList{"Name=‹Local time› Value=‹Thu 2026-12-17 13:15:02 UTC›",
                           "Name=‹RTC time› Value=‹n/a›", "Name=‹System clock synchronized› Value=‹no›"};
        // Both ways of writing a pair may stand in one list. The blanks around the = go, and so do
        // the quotes around a whole value, but the blank inside Debian GNU/Linux is left alone.
        QTest::newRow("generic: key = value and KEY=value lists")
            << "sysctl·-a" << lines({"fs.aio-nr·=·0", "kernel.ostype·=·Linux", "NAME=\"Debian·GNU/Linux\""})
            << QStringList{"Name=‹fs.aio-nr› Value=‹0›", "Name=‹kernel.ostype› Value=‹Linux›",
                           "Name=‹NAME› Value=‹Debian GNU/Linux›"};
        // A blank line ends a block and each block is one row. The columns are the keys of all
        // blocks in the order they first come, Id, Size, Extra, and cells go by key: the second
        // block prints Extra before Size, and the first has no Extra at all and gets an empty
        // cell.
        QTest::newRow("generic: repeated blocks are rows")
            << "timedatectl·show" << lines({"Id=a", "Size=1", "", "Id=b", "Extra=x", "Size=2"})
            << QStringList{"Id=‹a› Size=‹1› Extra=‹›", "Id=‹b› Size=‹2› Extra=‹x›"};
        // The part before the colon becomes the column Name, and the pairs are placed by key
        // rather than by position. LABEL is first seen in the second line, so its column comes
        // last and is empty for vda1, while TYPE of both lines meets in one column.
        QTest::newRow("generic: a line per device with KEY=\"value\" pairs")
            << "blkid"
            << lines({"/dev/vda1:·UUID=\"1a-2b\"·TYPE=\"ext4\"·PARTUUID=\"9f\"",
                      "/dev/vdb:·LABEL=\"My·Disk\"·TYPE=\"vfat\""})
            << QStringList{"Name=‹/dev/vda1› UUID=‹1a-2b› TYPE=‹ext4› PARTUUID=‹9f› LABEL=‹›",
                           "Name=‹/dev/vdb› UUID=‹› TYPE=‹vfat› PARTUUID=‹› LABEL=‹My Disk›"};
        // uptime's line (and w's first) as its values.
        QTest::newRow("generic: uptime, days and users")
            << "uptime" << lines({"·10:53:24·up·5·days,··2:15,··3·users,··load·average:·1.15,·1.63,·1.75"})
            << QStringList{"Time=‹10:53:24› Up=‹5 days,  2:15› Users=‹3› Load 1 min=‹1.15› Load 5 min=‹1.63› "
                           "Load 15 min=‹1.75›"};
        // With no user count in the line the Users column is still there, only empty. The columns
        // are the same as in the case above, so results of both forms have the same titles.
        QTest::newRow("generic: uptime without users")
            << "uptime" << lines({"10:53:24·up·10·min,··load·average:·0.00,·0.01,·0.05"})
            << QStringList{"Time=‹10:53:24› Up=‹10 min› Users=‹› Load 1 min=‹0.00› Load 5 min=‹0.01› "
                           "Load 15 min=‹0.05›"};
        // The line is cut at the words "on" and "type", not at each blank, which is why a mount
        // point with a blank in it stays whole. The brackets around the options are dropped.
        QTest::newRow("generic: mount lines")
            << "mount"
            << lines({"/dev/vda·on·/·type·ext4·(rw,relatime)",
                      "/dev/sdb1·on·/media/My·Disk·type·vfat·(rw,uid=1000)"})
            << QStringList{
                   "Device=‹/dev/vda› Mount point=‹/› Type=‹ext4› Options=‹rw,relatime›",
                   "Device=‹/dev/sdb1› Mount point=‹/media/My Disk› Type=‹vfat› Options=‹rw,uid=1000›"};

        // The first column has no title, so its key is the empty string, written as "=‹Mem:›".
        // Swap prints three numbers of six and the rest is filled with empty cells. A line of
        // blanks is a row of empty cells here; the feed at the very end is not.
        QTest::newRow("free")
            << "free·-h"
            << lines({"··········total·····used·····free···shared··buff/cache··available",
                      "Mem:·······7.7Gi····2.1Gi····3.9Gi·····12Mi·····1.7Gi·····5.3Gi",
                      "Swap:······2.0Gi·······0B····2.0Gi", "···", ""})
            << QStringList{
                   "=‹Mem:› total=‹7.7Gi› used=‹2.1Gi› free=‹3.9Gi› shared=‹12Mi› buff/cache=‹1.7Gi› "
                   "available=‹5.3Gi›",
                   "=‹Swap:› total=‹2.0Gi› used=‹0B› free=‹2.0Gi› shared=‹› buff/cache=‹› available=‹›",
                   "=‹› total=‹› used=‹› free=‹› shared=‹› buff/cache=‹› available=‹›"};

        // There are eleven titles, and the last column takes all further words joined by one
        // blank, so "worker··process" comes out with a single one. The last process has ten
        // fields: one short is accepted and leaves COMMAND empty. A line with far fewer fails the
        // parse, see psLineTooShortFailsTheWholeParse().
        QTest::newRow("ps aux")
            << "ps·aux"
            << lines(
                   {"USER·······PID·%CPU·%MEM····VSZ···RSS·TTY······STAT·START···TIME·COMMAND",
                    "root·········1··0.0··0.1··4096··2048·?········Ss···09:00···0:02·/sbin/init·splash",
                    "www-data···812··0.0··0.2··1024···512·?········S····09:01···0:00·nginx:·worker··process",
                    "root·········2··0.0··0.0·····0·····0·?········S····09:00···0:00", ""})
            << QStringList{
                   "USER=‹root› PID=‹1› %CPU=‹0.0› %MEM=‹0.1› VSZ=‹4096› RSS=‹2048› TTY=‹?› STAT=‹Ss› "
                   "START=‹09:00› TIME=‹0:02› COMMAND=‹/sbin/init splash›",
                   "USER=‹www-data› PID=‹812› %CPU=‹0.0› %MEM=‹0.2› VSZ=‹1024› RSS=‹512› TTY=‹?› "
                   "STAT=‹S› START=‹09:01› TIME=‹0:00› COMMAND=‹nginx: worker process›",
                   "USER=‹root› PID=‹2› %CPU=‹0.0› %MEM=‹0.0› VSZ=‹0› RSS=‹0› TTY=‹?› STAT=‹S› "
                   "START=‹09:00› TIME=‹0:00› COMMAND=‹›"};
        // The indent is the padding of a right-aligned PID column, not an empty first field.
        QTest::newRow("ps: indented header, trailing blank kept")
            << "ps"
            << lines({"····PID·TTY··········TIME·CMD", "···812·pts/0····00:00:00·bash",
                      "···813·pts/0····00:00:00·bash·", "24570·pts/1····00:00:00·sshd"})
            << QStringList{"PID=‹812› TTY=‹pts/0› TIME=‹00:00:00› CMD=‹bash›",
                           "PID=‹813› TTY=‹pts/0› TIME=‹00:00:00› CMD=‹bash ›",
                           "PID=‹24570› TTY=‹pts/1› TIME=‹00:00:00› CMD=‹sshd›"};
        // An entirely empty line is skipped once its carriage return is gone. That must happen
        // before the fields are counted, for a line with too few fields is an error to this parser
        // and would lose the whole table.
        QTest::newRow("ps: CRLF line ends and a blank line")
            << "ps"
            << "USER·PID·TTY·STAT·COMMAND\r\nroot·1·?·S·init\r\n\r\n"
            << QStringList{"USER=‹root› PID=‹1› TTY=‹?› STAT=‹S› COMMAND=‹init›"};
        QTest::newRow("ps: header only") << "ps"
                                         << "PID·CMD\n"
                                         << QStringList{};

        // The title line has seven words for six columns, since "Mounted on" is one title. The
        // last column joins its words with one blank, so the three blanks in "My···Disk" become
        // one. The line of two blanks makes no row.
        QTest::newRow("df")
            << "df·-h"
            << lines({"Filesystem······Size··Used·Avail·Use%·Mounted·on",
                      "/dev/sda1········20G··5.0G···14G··27%·/",
                      "/dev/sdb1·······100G···10G···90G··10%·/media/My···Disk", "··", "/dev/mapper/vg-root",
                      "··················20G··5.0G···14G··27%·/"})
            << QStringList{
                   "Filesystem=‹/dev/sda1› Size=‹20G› Used=‹5.0G› Avail=‹14G› Use%=‹27%› Mounted on=‹/›",
                   "Filesystem=‹/dev/sdb1› Size=‹100G› Used=‹10G› Avail=‹90G› Use%=‹10%› "
                   "Mounted on=‹/media/My Disk›",
                   "Filesystem=‹/dev/mapper/vg-root› Size=‹› Used=‹› Avail=‹› Use%=‹› Mounted on=‹›",
                   "Filesystem=‹20G› Size=‹5.0G› Used=‹14G› Avail=‹27%› Use%=‹/› Mounted on=‹›"};
        QTest::newRow("df: header and line feed only") << "df"
                                                       << "Filesystem·Mounted·on\n"
                                                       << QStringList{};
        // Only a "Mounted" directly followed by "on" is joined with it. The six words here make
        // five titles: the leading "on" and the first "Mounted" stand alone, the fourth and fifth
        // words become "Mounted on", and the last "Mounted" is a repeat and gets its number.
        QTest::newRow("df: Mounted without on, and twice")
            << "df"
            << "on·Mounted·X·Mounted·on·Mounted\na·b·c·d·e"
            << QStringList{"on=‹a› Mounted=‹b› X=‹c› Mounted on=‹d› Mounted (2)=‹e›"};

        // Nine words make seven titles here, because both "Address:Port" belong to the word before
        // them. Titles counted by words would put the peer's address under a title of its own and
        // leave two columns too many. Process has no value in this line and stays empty.
        QTest::newRow("ss: header splits into more tokens than columns")
            << "ss·-tlnp"
            << lines({"Netid·State··Recv-Q·Send-Q·Local·Address:Port·Peer·Address:Port·Process",
                      "tcp···LISTEN·0······128····0.0.0.0:22·········0.0.0.0:*"})
            << QStringList{
                   "Netid=‹tcp› State=‹LISTEN› Recv-Q=‹0› Send-Q=‹128› Local Address:Port=‹0.0.0.0:22› "
                   "Peer Address:Port=‹0.0.0.0:*› Process=‹›"};
        // As ss prints it: addresses right-aligned under "Local Address:Port", a value wider
        // than its title, a unix socket's "* 1232", and "Process" glued to the full column.
        QTest::newRow("ss: glued titles and values wider than their titles")
            << "ss·-anp"
            << lines({"Netid·State··Recv-Q·Send-Q·Local·Address:Port·Peer·Address:PortProcess",
                      "tcp···LISTEN·0······5··········127.0.0.1:8765······0.0.0.0:*····users:((\"python3\","
                      "pid=1,fd=3))",
                      "nl····UNCONN·4352···0·······tcpdiag:ss/12990·········*",
                      "u_str·ESTAB··0······0·················*·1232······*·1233"})
            << QStringList{
                   "Netid=‹tcp› State=‹LISTEN› Recv-Q=‹0› Send-Q=‹5› Local Address:Port=‹127.0.0.1:8765› "
                   "Peer Address:Port=‹0.0.0.0:*› Process=‹users:((\"python3\",pid=1,fd=3))›",
                   "Netid=‹nl› State=‹UNCONN› Recv-Q=‹4352› Send-Q=‹0› Local Address:Port=‹tcpdiag:ss/12990› "
                   "Peer Address:Port=‹*› Process=‹›",
                   "Netid=‹u_str› State=‹ESTAB› Recv-Q=‹0› Send-Q=‹0› Local Address:Port=‹* 1232› "
                   "Peer Address:Port=‹* 1233› Process=‹›"};
        // The blank line and the banner above the titles are skipped. Below them a blank line
        // between two rows does become a row of empty cells, while the one at the end of the
        // output does not. The udp line has no State, which is left empty.
        QTest::newRow("netstat: banner skipped, titles with blanks")
            << "netstat·-tuln"
            << lines({"", "Active·Internet·connections·(only·servers)",
                      "Proto·Recv-Q·Send-Q·Local·Address···········Foreign·Address·········State",
                      "tcp········0······0·0.0.0.0:22··············0.0.0.0:*···············LISTEN", "",
                      "udp········0······0·0.0.0.0:68··············0.0.0.0:*", "", ""})
            << QStringList{"Proto=‹tcp› Recv-Q=‹0› Send-Q=‹0› Local Address=‹0.0.0.0:22› "
                           "Foreign Address=‹0.0.0.0:*› State=‹LISTEN›",
                           "Proto=‹› Recv-Q=‹› Send-Q=‹› Local Address=‹› Foreign Address=‹› State=‹›",
                           "Proto=‹udp› Recv-Q=‹0› Send-Q=‹0› Local Address=‹0.0.0.0:68› "
                           "Foreign Address=‹0.0.0.0:*› State=‹›"};
        // A second table starts its own titles: its new columns join the header list and its
        // rows fill only their own. "name" has no value under it but is part of its title.
        QTest::newRow("netstat: a second table with its own titles")
            << "netstat·-ap"
            << lines({"Active·Internet·connections·(servers·and·established)",
                      "Proto·Recv-Q·Send-Q·Local·Address···········Foreign·Address·········State·······PID/"
                      "Program·name····",
                      "tcp········0······0·0.0.0.0:2024············0.0.0.0:*···············LISTEN······-"
                      "···················",
                      "Active·UNIX·domain·sockets·(servers·and·established)",
                      "Proto·RefCnt·Flags·······Type·······State·········I-Node···PID/Program·name·····Path",
                      "unix··2······[·ACC·]·····STREAM·····LISTENING·····1237·····1/init···············/run/"
                      "a·b",
                      "unix··3······[·]·········STREAM·····CONNECTED·····1232·····-····················"})
            << QStringList{
                   "Proto=‹tcp› Recv-Q=‹0› Send-Q=‹0› Local Address=‹0.0.0.0:2024› "
                   "Foreign Address=‹0.0.0.0:*› State=‹LISTEN› PID/Program name=‹-› RefCnt=‹› Flags=‹› "
                   "Type=‹› I-Node=‹› Path=‹›",
                   "Proto=‹unix› Recv-Q=‹› Send-Q=‹› Local Address=‹› Foreign Address=‹› State=‹LISTENING› "
                   "PID/Program name=‹1/init› RefCnt=‹2› Flags=‹[ ACC ]› Type=‹STREAM› I-Node=‹1237› "
                   "Path=‹/run/a b›",
                   "Proto=‹unix› Recv-Q=‹› Send-Q=‹› Local Address=‹› Foreign Address=‹› State=‹CONNECTED› "
                   "PID/Program name=‹-› RefCnt=‹3› Flags=‹[ ]› Type=‹STREAM› I-Node=‹1232› Path=‹›"};
        QTest::newRow("netstat: one line") << "netstat"
                                           << "Proto·State\n\n"
                                           << QStringList{};

        // The first line only groups the columns; the titles are in the second. Blank lines are
        // skipped by this parser. The last line has 16 values for 17 titles, so st is empty.
        QTest::newRow("vmstat")
            << "vmstat·1"
            << lines({"procs·-----------memory----------·---swap--·-----io----·-system--·------cpu-----",
                      "·r··b···swpd···free···buff··cache···si···so····bi····bo···in···cs·us·sy·id·wa·st",
                      "·1··0······0····812·····65····987····0····0·····5····10···50··100··2··1·97··0··0", "",
                      "·0··0······0····810·····65····987····0····0·····0·····0···40···90··1··0·99··0"})
            << QStringList{
                   "r=‹1› b=‹0› swpd=‹0› free=‹812› buff=‹65› cache=‹987› si=‹0› so=‹0› bi=‹5› bo=‹10› "
                   "in=‹50› cs=‹100› us=‹2› sy=‹1› id=‹97› wa=‹0› st=‹0›",
                   "r=‹0› b=‹0› swpd=‹0› free=‹810› buff=‹65› cache=‹987› si=‹0› so=‹0› bi=‹0› bo=‹0› "
                   "in=‹40› cs=‹90› us=‹1› sy=‹0› id=‹99› wa=‹0› st=‹›"};
        // Five titles stand over six words: the last column, UTC, takes both the date and the
        // time. Cutting the line at the number of titles would lose "04:30:00".
        QTest::newRow("vmstat -t: the timestamp keeps its time")
            << "vmstat·-t"
            << lines({"procs·---system--·------timestamp------", "·r··b···in···cs·················UTC",
                      "·1··0···50··100·2026-12-17·04:30:00"})
            << QStringList{"r=‹1› b=‹0› in=‹50› cs=‹100› UTC=‹2026-12-17 04:30:00›"};
        // Both groups have the titles total, merged, sectors and ms. Joined with the group above
        // them, as in "reads total" and "writes total", they stay distinct without numbers. Disk
        // stands in the first line only and has nothing to be joined with.
        QTest::newRow("vmstat -d: two title lines joined")
            << "vmstat·-d"
            << lines({"disk-·------------reads------------·------------writes-----------",
                      "·······total·merged·sectors······ms··total·merged·sectors······ms",
                      "vda····30511···6095·2255698····4363··33195···7835·1932832····7412"})
            << QStringList{
                   "disk=‹vda› reads total=‹30511› reads merged=‹6095› reads sectors=‹2255698› "
                   "reads ms=‹4363› writes total=‹33195› writes merged=‹7835› writes sectors=‹1932832› "
                   "writes ms=‹7412›"};
        // These lines have the number first, so name and value change places. The unit K goes with
        // the number, and what follows it is the name; "1234 forks" has no unit and the name
        // follows at once.
        QTest::newRow("vmstat -s: counters as names and values")
            << "vmstat·-s" << lines({"·····24683496·K·total·memory", "·········1234·forks", ""})
            << QStringList{"Name=‹total memory› Value=‹24683496 K›", "Name=‹forks› Value=‹1234›"};
        // Blank lines do not count when the two header lines are looked for. If the empty second
        // line were taken as the titles, "r b" would turn into a row; the expected result is none.
        QTest::newRow("vmstat: header lines only") << "vmstat"
                                                   << "procs\n\n·r·b\n··\n"
                                                   << QStringList{};
        QTest::newRow("vmstat: one line") << "vmstat"
                                          << "procs·memory" << QStringList{};
        // The first two lines are taken as the header once, at the top. The same two lines further
        // down are not recognised again and come out as rows under r and b, after the row 1 and 2.
        QTest::newRow("vmstat: repeated header block is data")
            << "vmstat" << lines({"p·m", "r·b", "1·2", "p·m", "r·b"})
            << QStringList{"r=‹1› b=‹2›", "r=‹p› b=‹m›", "r=‹r› b=‹b›"};

        // Date is month, day and time as printed, both blanks of "Jan··5" included. In the line
        // for "report" the size and the year are both 2023, so the date cannot be found by looking
        // for the year's text. Indented lines are read. The total line, the line that ends after
        // its date and has no name, the blank line, "dir1:" and the text after it make no rows:
        // eleven lines give six.
        QTest::newRow("ls -l")
            << "ls·-l"
            << lines({"total·12", "drwxr-xr-x··2·root··root··4096·Jan··5·09:00·bin",
                      "-rw-r--r--··1·user1·staff··220·Mar·14··2023·.bashrc",
                      "lrwxrwxrwx··1·root··root·····7·Jan··5·09:00·lib·->·usr/lib",
                      "-rw-r--r--··1·user2··user2·····42·Feb··2·10:30·my··notes.txt",
                      "-rw-r--r--··1·root··root··2023·Mar·14··2023·report",
                      "-rw-r--r--··1·root··root····42·Jan··5·09:00",
                      "··-rw-r--r--·1·root·root·42·Jan·5·09:00·x", "",
                      "dir1:", "··total·3·is·not·a·total·line·here", ""})
            << QStringList{"Permissions=‹drwxr-xr-x› Links=‹2› Owner=‹root› Group=‹root› Size=‹4096› "
                           "Date=‹Jan  5 09:00› "
                           "Name=‹bin›",
                           "Permissions=‹-rw-r--r--› Links=‹1› Owner=‹user1› Group=‹staff› Size=‹220› "
                           "Date=‹Mar 14  2023› Name=‹.bashrc›",
                           "Permissions=‹lrwxrwxrwx› Links=‹1› Owner=‹root› Group=‹root› Size=‹7› Date=‹Jan  "
                           "5 09:00› "
                           "Name=‹lib -> usr/lib›",
                           "Permissions=‹-rw-r--r--› Links=‹1› Owner=‹user2› Group=‹user2› Size=‹42› "
                           "Date=‹Feb  2 10:30› Name=‹my  notes.txt›",
                           "Permissions=‹-rw-r--r--› Links=‹1› Owner=‹root› Group=‹root› Size=‹2023› "
                           "Date=‹Mar 14  2023› Name=‹report›",
                           "Permissions=‹-rw-r--r--› Links=‹1› Owner=‹root› Group=‹root› Size=‹42› Date=‹Jan "
                           "5 09:00› "
                           "Name=‹x›"};
        // A name is what follows the one blank after the date: its own blanks are part of it.
        QTest::newRow("ls: names of blanks, with a leading and a trailing blank")
            << "ls·-l"
            << lines({"total·0", "-rw-r--r--·1·root·root·0·Dec·18·13:57···",
                      "-rw-r--r--·1·root·root·0·Dec·18·13:57··lead",
                      "-rw-r--r--·1·root·root·0·Dec·18·13:57·tail·"})
            << QStringList{"Permissions=‹-rw-r--r--› Links=‹1› Owner=‹root› Group=‹root› Size=‹0› Date=‹Dec "
                           "18 13:57› "
                           "Name=‹  ›",
                           "Permissions=‹-rw-r--r--› Links=‹1› Owner=‹root› Group=‹root› Size=‹0› Date=‹Dec "
                           "18 13:57› "
                           "Name=‹ lead›",
                           "Permissions=‹-rw-r--r--› Links=‹1› Owner=‹root› Group=‹root› Size=‹0› Date=‹Dec "
                           "18 13:57› "
                           "Name=‹tail ›"};
        // The colour sequences stand between the date and the name and also inside "lib ->
        // usr/lib". They are removed and nothing else is: the two blanks in "my··dir" belong to
        // the name and stay.
        QTest::newRow("ls --color=always")
            << "ls·-l·--color=always"
            << lines({"total·4", "drwxr-xr-x·2·root·root·4096·Jan·5·09:00·\x1b[0m\x1b[01;34mmy··dir\x1b[0m",
                      "lrwxrwxrwx·1·root·root·7·Jan·5·09:00·\x1b[01;36mlib\x1b[0m·->·\x1b[01;34musr/"
                      "lib\x1b[0m"})
            << QStringList{
                   "Permissions=‹drwxr-xr-x› Links=‹2› Owner=‹root› Group=‹root› Size=‹4096› Date=‹Jan 5 "
                   "09:00› "
                   "Name=‹my  dir›",
                   "Permissions=‹lrwxrwxrwx› Links=‹1› Owner=‹root› Group=‹root› Size=‹7› Date=‹Jan 5 09:00› "
                   "Name=‹lib -> usr/lib›"};
        // Lines without the fields of the long form make no rows, so the plain listing gives an
        // empty table, not one with names in a wrong column.
        QTest::newRow("ls: short format") << "ls"
                                          << "a\nb c\n"
                                          << QStringList{};

        // A line is split at its first colon only, so "KVM: Mitigation: VMX disabled" and "a::b"
        // keep theirs. The indent of a sub-entry is dropped. A line without a colon is a field
        // with an empty value, and a blank line in the middle is an empty row, but line feeds at
        // the end add none.
        QTest::newRow("lscpu")
            << "lscpu"
            << lines({"Architecture:····················x86_64",
                      "CPU·op-mode(s):··················32-bit,·64-bit",
                      "Vulnerability·Itlb·multihit:·····KVM:·Mitigation:·VMX·disabled",
                      "Caches·(sum·of·all):", "··L1d:···················32·KiB", "a·line·without·a·colon", "",
                      "Flags:·a::b", "\n"})
            << QStringList{"Field=‹Architecture› Value=‹x86_64›",
                           "Field=‹CPU op-mode(s)› Value=‹32-bit, 64-bit›",
                           "Field=‹Vulnerability Itlb multihit› Value=‹KVM: Mitigation: VMX disabled›",
                           "Field=‹Caches (sum of all)› Value=‹›",
                           "Field=‹L1d› Value=‹32 KiB›",
                           "Field=‹a line without a colon› Value=‹›",
                           "Field=‹› Value=‹›",
                           "Field=‹Flags› Value=‹a::b›"};
        // The empty text counts as one blank line here and makes one empty row, which differs from
        // the generic parser, where an empty output has no rows.
        QTest::newRow("lscpu: empty output") << "lscpu"
                                             << "" << QStringList{"Field=‹› Value=‹›"};

        // Each address is a row, and interface and link address are carried over from the lines
        // above it: lo has two rows with the same MAC. A new interface clears the MAC, so eth0,
        // which prints none, does not inherit that of lo. An address before any interface is kept
        // with an empty name. Blanks may be doubled or be tabs, and "3:wlan0:" is read without a
        // blank after its number.
        QTest::newRow("ip a")
            << "ip·a"
            << lines({"····inet·192.0.2.1/24·before·any·interface",
                      "1:·lo:·<LOOPBACK,UP,LOWER_UP>·mtu·65536·qdisc·noqueue",
                      "····link/loopback·00:00:00:00:00:00·brd·00:00:00:00:00:00",
                      "····inet·127.0.0.1/8·scope·host·lo", "····inet6·::1/128·scope·host",
                      "2:·eth0:·<BROADCAST,MULTICAST,UP>·mtu·1500",
                      "····inet·172.17.0.2/16·brd·172.17.255.255·scope·global·eth0",
                      "····inet·10.0.0.5/24·scope·global·secondary·eth0", "3:wlan0:·<BROADCAST>",
                      "····inet··10.9.9.9/8", "\tinet\t10.1.1.1/8", "····inet·10.2.2.2"})
            << QStringList{"Interface=‹› IP Address=‹192.0.2.1/24› State=‹› MAC=‹› Kind=‹inet›",
                           "Interface=‹lo› IP Address=‹127.0.0.1/8› State=‹› MAC=‹00:00:00:00:00:00› "
                           "Kind=‹inet›",
                           "Interface=‹lo› IP Address=‹::1/128› State=‹› MAC=‹00:00:00:00:00:00› "
                           "Kind=‹inet6›",
                           "Interface=‹eth0› IP Address=‹172.17.0.2/16› State=‹› MAC=‹› Kind=‹inet›",
                           "Interface=‹eth0› IP Address=‹10.0.0.5/24› State=‹› MAC=‹› Kind=‹inet›",
                           "Interface=‹wlan0› IP Address=‹10.9.9.9/8› State=‹› MAC=‹› Kind=‹inet›",
                           "Interface=‹wlan0› IP Address=‹10.1.1.1/8› State=‹› MAC=‹› Kind=‹inet›",
                           "Interface=‹wlan0› IP Address=‹10.2.2.2› State=‹› MAC=‹› Kind=‹inet›"};
        // As Debian 12 prints it: a DOWN interface without an address is listed too.
        QTest::newRow("ip a: every interface, state and link address")
            << "ip·a"
            << lines({"1:·lo:·<LOOPBACK,UP,LOWER_UP>·mtu·65536·qdisc·noqueue·state·UNKNOWN·group·default",
                      "····link/loopback·00:00:00:00:00:00·brd·00:00:00:00:00:00",
                      "2:·ifb0:·<BROADCAST,NOARP>·mtu·1500·qdisc·noop·state·DOWN·group·default·qlen·32",
                      "····link/ether·ce:0e:c9:f3:e8:40·brd·ff:ff:ff:ff:ff:ff",
                      "3:·eth0@if7:·<BROADCAST,UP>·mtu·1500·state·UP", "····link/ether·02:fc:00:00:00:01",
                      "····inet6·fe80::fc:ff:fe00:1/64·scope·link·", "·······valid_lft·forever"})
            << QStringList{"Interface=‹lo› IP Address=‹› State=‹UNKNOWN› MAC=‹00:00:00:00:00:00› Kind=‹›",
                           "Interface=‹ifb0› IP Address=‹› State=‹DOWN› MAC=‹ce:0e:c9:f3:e8:40› Kind=‹›",
                           "Interface=‹eth0@if7› IP Address=‹fe80::fc:ff:fe00:1/64› State=‹UP› "
                           "MAC=‹02:fc:00:00:00:01› Kind=‹inet6›"};
        // Here interface and address share a line, and no colon follows the name, so the name has
        // to end at the blank as well. Both rows have no State or MAC since this form prints
        // neither.
        QTest::newRow("ip -o: one line per address")
            << "ip·-o·a"
            << "1:·lo····inet·127.0.0.1/8·scope·host\n2:·eth0·inet6·fe80::1/64"
            << QStringList{"Interface=‹lo› IP Address=‹127.0.0.1/8› State=‹› MAC=‹› Kind=‹inet›",
                           "Interface=‹eth0› IP Address=‹fe80::1/64› State=‹› MAC=‹› Kind=‹inet6›"};

        // The titles are taken from the line that starts with "||/", which thereby becomes the
        // first column's title. The lines above it and the rule of + and - below it are not rows.
        // Description is last and takes the remaining words; the package without one gets an empty
        // cell.
        QTest::newRow("dpkg -l")
            << "dpkg·-l"
            << lines({"Desired=Install/Remove/Purge/Hold", "|·Status=Not/Inst/Conf-files/Unpacked",
                      "||/·Name···········Version······Architecture·Description",
                      "+++-==============-============-============-==========",
                      "ii··adduser········3.118········all··········add·and·remove·users",
                      "hi··held-pkg·······2.0··········amd64········a·held·package",
                      "rc··oldpkg·········1.0-1········amd64"})
            << QStringList{
                   "||/=‹ii› Name=‹adduser› Version=‹3.118› Architecture=‹all› Description=‹add and remove "
                   "users›",
                   "||/=‹hi› Name=‹held-pkg› Version=‹2.0› Architecture=‹amd64› Description=‹a held package›",
                   "||/=‹rc› Name=‹oldpkg› Version=‹1.0-1› Architecture=‹amd64› Description=‹›"};
        // Without a "||/" line the titles are the parser's own. Rows begin with the first "ii"
        // line: "hu early" in front of it is left out, but what follows it is kept as it comes,
        // the blank line and the trailing text included.
        QTest::newRow("dpkg: package lines only get the default headers")
            << "dpkg·-l"
            << lines({"hu··early········1.0··········all··········left·out",
                      "ii··adduser········3.118········all··········add·and··remove·users", "",
                      "trailing·text"})
            << QStringList{
                   "Status=‹ii› Name=‹adduser› Version=‹3.118› Arch=‹all› Description=‹add and remove users›",
                   "Status=‹› Name=‹› Version=‹› Arch=‹› Description=‹›",
                   "Status=‹trailing› Name=‹text› Version=‹› Arch=‹› Description=‹›"};
        // Titles alone are not enough. There is no "ii" line to start the rows, so the "hi" line
        // is not one either and the table is empty.
        QTest::newRow("dpkg: no package line") << "dpkg"
                                               << "||/·Name·Version\nhi·x·1" << QStringList{};

        // The line with the number of listed units ends the table: neither it nor the hint below
        // it is a row. The blank line in front of it is still inside and gives a row of empty
        // cells. DESCRIPTION is the last column and takes several words.
        QTest::newRow("systemctl")
            << "systemctl"
            << lines({"··UNIT···················LOAD···ACTIVE·SUB·····DESCRIPTION",
                      "··cron.service···········loaded·active·running·Regular·background·jobs",
                      "●·web.service············loaded·failed·failed··Web·server", "",
                      "LOAD···=·whether·the·unit·was·loaded", "3·loaded·units·listed.", "To·show·all·units"})
            << QStringList{
                   "UNIT=‹cron.service› LOAD=‹loaded› ACTIVE=‹active› SUB=‹running› "
                   "DESCRIPTION=‹Regular background jobs›",
                   "UNIT=‹●› LOAD=‹web.service› ACTIVE=‹loaded› SUB=‹failed› DESCRIPTION=‹failed Web server›",
                   "UNIT=‹› LOAD=‹› ACTIVE=‹› SUB=‹› DESCRIPTION=‹›",
                   "UNIT=‹LOAD› LOAD=‹=› ACTIVE=‹whether› SUB=‹the› DESCRIPTION=‹unit was loaded›"};
        // A line starting with "Legend:" ends the table too, and "y z" after it is not read
        // although it has the form of a row.
        QTest::newRow("systemctl: cut at Legend:") << "systemctl"
                                                   << "UNIT·LOAD\nx.service·loaded\nLegend:·blah\ny·z"
                                                   << QStringList{"UNIT=‹x.service› LOAD=‹loaded›"};
        QTest::newRow("systemctl: cut down to the header")
            << "systemctl"
            << "UNIT·LOAD\n0·loaded·units·listed." << QStringList{};
        // The output is cut before the titles are looked for. With the stop line first nothing is
        // left, so the table below it is not found.
        QTest::newRow("systemctl: stop line first") << "systemctl"
                                                    << "Legend:·x\nUNIT·LOAD\na·b" << QStringList{};

        // Records of a fixed form, told by their content.
        QTest::newRow("crontab: schedules, @ schedules, names, variables and comments")
            << "crontab·-l"
            << lines({"#·m·h·dom·mon·dow·command", "MAILTO=root", "*/5·*·*·*·*·/usr/bin/backup·--quick",
                      "@reboot·/usr/local/bin/start", "0·3·*·JAN·mon-fri·run-parts·/etc/weekly"})
            << QStringList{"Minute=‹› Hour=‹› Day of month=‹› Month=‹› Day of week=‹› Command=‹MAILTO=root›",
                           "Minute=‹*/5› Hour=‹*› Day of month=‹*› Month=‹*› Day of week=‹*› "
                           "Command=‹/usr/bin/backup --quick›",
                           "Minute=‹@reboot› Hour=‹› Day of month=‹› Month=‹› Day of week=‹› "
                           "Command=‹/usr/local/bin/start›",
                           "Minute=‹0› Hour=‹3› Day of month=‹*› Month=‹JAN› Day of week=‹mon-fri› "
                           "Command=‹run-parts /etc/weekly›"};
        // The brackets around the address and the type are dropped, while "<incomplete>" stands in
        // place of a MAC and is kept as printed. Type and flags may be missing: their cells are
        // then empty and "eth0" is still found after "on".
        QTest::newRow("arp: an incomplete entry and flags")
            << "arp·-a"
            << lines({"gw.lan·(10.0.0.1)·at·00:11:22:33:44:55·[ether]·PERM·on·wlan0",
                      "?·(10.0.0.7)·at·<incomplete>·on·eth0"})
            << QStringList{
                   "Name=‹gw.lan› Address=‹10.0.0.1› MAC=‹00:11:22:33:44:55› Type=‹ether› Flags=‹PERM› "
                   "Interface=‹wlan0›",
                   "Name=‹?› Address=‹10.0.0.7› MAC=‹<incomplete>› Type=‹› Flags=‹› Interface=‹eth0›"};
        // No title line is printed, so the titles are fixed. The time is two words in the ISO form
        // and three as in "Dec 18 09:12" below, and either way it is one cell. The comment keeps
        // its brackets.
        QTest::newRow("who: ISO and month-day times, with and without a comment")
            << "who"
            << lines({"root·····pts/0········2026-12-18·09:12·(10.0.0.5)",
                      "alice····tty1·········2026-12-17·22:01"})
            << QStringList{"User=‹root› Line=‹pts/0› Time=‹2026-12-18 09:12› Comment=‹(10.0.0.5)›",
                           "User=‹alice› Line=‹tty1› Time=‹2026-12-17 22:01› Comment=‹›"};
        // The title line must be dropped because it has as many words as a session could have. The
        // columns still get the fixed titles User, Line, Time and Comment, the same as without -H,
        // and not the printed ones.
        QTest::newRow("who -H: its title line is not a session")
            << "who·-H"
            << lines({"NAME·····LINE·········TIME·············COMMENT",
                      "bob······pts/1········Dec·18·09:12·(h)"})
            << QStringList{"User=‹bob› Line=‹pts/1› Time=‹Dec 18 09:12› Comment=‹(h)›"};
        // Splitting by blanks cannot read these lines: "system boot" is one value with a blank in
        // it, and alice has no host. "still running" takes the place of the logout and has no
        // duration. The brackets around a duration go. The blank line and the "wtmp begins" line
        // at the end are not sessions.
        QTest::newRow("last: a line with a blank, a missing host, a logout, a crash")
            << "last"
            << lines({"reboot···system·boot··6.1.0-18-amd64···Fri·Dec·18·08:37···still·running",
                      "alice····tty1··························Thu·Dec·17·22:01·-·23:10··(01:09)",
                      "bob······pts/1········host.lan·········Thu·Dec·17·20:00·-·crash··(00:05)", "",
                      "wtmp·begins·Thu·Dec·17·08:37:01·2026"})
            << QStringList{"User=‹reboot› Line=‹system boot› Host=‹6.1.0-18-amd64› Login=‹Fri Dec 18 08:37› "
                           "Logout=‹still running› Duration=‹›",
                           "User=‹alice› Line=‹tty1› Host=‹› Login=‹Thu Dec 17 22:01› Logout=‹23:10› "
                           "Duration=‹01:09›",
                           "User=‹bob› Line=‹pts/1› Host=‹host.lan› Login=‹Thu Dec 17 20:00› Logout=‹crash› "
                           "Duration=‹00:05›"};
        // Lines that only look like schedules stay a table: numbers out of a field's range, or
        // no command word after them.
        QTest::newRow("numbers are no crontab")
            << "seqs" << lines({"1·2·3·4·5·6", "7·8·9·10·11·12"})
            << QStringList{"1=‹1› 2=‹2› 3=‹3› 4=‹4› 5=‹5› 6=‹6›", "1=‹7› 2=‹8› 3=‹9› 4=‹10› 5=‹11› 6=‹12›"};
        // Five words and then another have the outline of a schedule with its command, and names
        // are allowed in schedules, as JAN and mon-fri above. These words are no month or weekday
        // names, so the line stays a title line.
        QTest::newRow("titles are no crontab")
            << "kubectl" << lines({"NAME·READY·STATUS·RESTARTS·AGE·IP", "web·1/1·Running·0·5d·10.0.0.1"})
            << QStringList{"NAME=‹web› READY=‹1/1› STATUS=‹Running› RESTARTS=‹0› AGE=‹5d› IP=‹10.0.0.1›"};

        QTest::newRow("docker ps")
            << "docker·ps"
            << lines({"CONTAINER·ID···IMAGE·····STATUS·······PORTS················NAMES",
                      "3f2a1b4c5d6e···nginx·····Up·2·hours···0.0.0.0:80->80/tcp···web",
                      "9a8b7c6d5e4f···redis·····Up·3·days·························cache", "···"})
            << QStringList{
                   "CONTAINER ID=‹3f2a1b4c5d6e› IMAGE=‹nginx› STATUS=‹Up 2 hours› PORTS=‹0.0.0.0:80->80/tcp› "
                   "NAMES=‹web›",
                   "CONTAINER ID=‹9a8b7c6d5e4f› IMAGE=‹redis› STATUS=‹Up 3 days› PORTS=‹cache› NAMES=‹›"};
        // Neither the empty remainder nor a line of blanks makes a row; the title line by itself
        // gives an empty table.
        QTest::newRow("docker: header and blank lines") << "docker"
                                                        << "A··B\n··\n"
                                                        << QStringList{};
    }
    // Runs each case through ParserFactory::parse(), the way that also chooses the parser, so a
    // case fails as well when the command word leads to the wrong one. describe() puts titles and
    // cells into one string per row, which makes one comparison cover both.
    void parse()
    {
        QFETCH(QString, commandLine);
        QFETCH(QString, output);
        QFETCH(QStringList, rows);
        const ResultRows result = ParserFactory::parse(dots(commandLine), dots(output));
        QCOMPARE(describe(result), rows);
        // Each row must have as many cells as there are titles. The check needs a first row to
        // look at, and many cases expect none.
        if (!result.empty())
            QCOMPARE(result.keys().size(), result[0].size());
    }

    // A reading the user chooses overrides the guess; one that does not fit fails with its
    // reason rather than making some other table.
    void forcedReadings_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("error"); // the start of the failure, empty when it reads
        // The word "ps" would choose a parser with titles, but the reading comes first. The title
        // line is then a line like the others and the empty second line is a row; the line feed at
        // the end does not add a fourth.
        QTest::newRow("lines: every line, blank ones too, not the end's")
            << "lines"
            << "ps"
            << "PID·CMD\n\n1·init\n"
            << QStringList{"Line=‹PID CMD›", "Line=‹›", "Line=‹1 init›"} << "";
        QTest::newRow("key-value: quotes, values with = and :, comments")
            << "kv"
            << "cat·/etc/os-release"
            << lines({"NAME=\"Debian·GNU/Linux\"", "#·comment", "", "URL=http://x:80/a=b",
                      "Local·time:·Fri·12:00", "bare"})
            << QStringList{"Name=‹NAME› Value=‹Debian GNU/Linux›", "Name=‹URL› Value=‹http://x:80/a=b›",
                           "Name=‹Local time› Value=‹Fri 12:00›", "Name=‹bare› Value=‹›"}
            << "";
        // Left to itself the parser would want a file name or quotes to take this for a delimited
        // file. The chosen reading needs neither, and the semicolon is found as the delimiter from
        // the text.
        QTest::newRow("csv without quotes or a file name") << "csv"
                                                           << "report"
                                                           << "a;b\n1;2\n"
                                                           << QStringList{"a=‹1› b=‹2›"} << "";
        // The records have two fields and one field. When a case names an error its "rows" are not
        // looked at, since the parse throws before there is a result. Only the start of the
        // message is given, so its wording may change after the prefix.
        QTest::newRow("csv that is no records of one width") << "csv"
                                                             << "report"
                                                             << "a;b\n1\n"
                                                             << QStringList{} << "ReadError: ";
        QTest::newRow("json that is not") << "json"
                                          << "x"
                                          << "a·b\n1·2\n"
                                          << QStringList{} << "ReadError: ";
        QTest::newRow("columns: JSON-looking text split as columns") << "columns"
                                                                     << "x"
                                                                     << "A·B\n{1}·[2]\n"
                                                                     << QStringList{"A=‹{1}› B=‹[2]›"} << "";
        // This case and the next have the same command and the same bytes and differ only in the
        // reading. As columns there is no blank to split at, so "A,B" is one title and the quotes
        // stay; by its quoting the file has two columns and the quotes are gone.
        QTest::newRow("columns: a delimited file as columns, its quotes kept")
            << "columns"
            << "cat·a.csv"
            << "A,B\n\"1\",2\n"
            << QStringList{"A,B=‹\"1\",2›"} << "";
        QTest::newRow("auto: the same file read by its quoting") << "auto"
                                                                 << "cat·a.csv"
                                                                 << "A,B\n\"1\",2\n"
                                                                 << QStringList{"A=‹1› B=‹2›"} << "";
    }
    void forcedReadings()
    {
        QFETCH(QString, how);
        QFETCH(QString, commandLine);
        QFETCH(QString, output);
        QFETCH(QStringList, rows);
        QFETCH(QString, error);
        // The name must be known before the result is dereferenced below. A name that
        // readAsNamed() does not know fails here, so the cases also pin the names themselves.
        const auto reading = readAsNamed(how.toStdString());
        QVERIFY(reading);
        try {
            const ResultRows result = ParserFactory::parse(dots(commandLine), dots(output), *reading);
            // Reached only when nothing was thrown. A case that expects a failure must stop here:
            // comparing rows would pass for one that gives an empty table, as both "ReadError: "
            // cases expect an empty list.
            QVERIFY2(error.isEmpty(), "read although it should have failed");
            QCOMPARE(describe(result), rows);
        } catch (const std::exception &e) {
            // Both parts are needed. Every text starts with the empty string, so without the first
            // part an unexpected exception would pass in a case that expects none. The exception's
            // own text is the message shown on failure.
            QVERIFY2(!error.isEmpty() && QString::fromUtf8(e.what()).startsWith(error), e.what());
        }
    }

    // What the table leaves out of the output is named, so the window can say the log holds more.
    void leftOutSections_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("leftOut");
        // A section left out is named by the first word of its titles, without the colon, and its
        // number of rows. The two rows of the Device section are in the table and are not
        // mentioned.
        QTest::newRow("a section with nothing in common")
            << lines({"Linux·6.1.0·(host)··12/17/26", "", "avg-cpu:··%user···%nice",
                      "··········16.06···22.19", "", "Device·············tps····kB_read/s",
                      "vda·············425.43······6612.90", "sda···············1.00·········2.00"})
            << QStringList{"avg-cpu (1 row)"};
        // Both chains have the same titles and end up in one table, told apart by the chain's
        // name, so nothing is missing from it and the list is empty.
        QTest::newRow("sections that merge leave nothing out")
            << lines({"Chain·INPUT·(policy·ACCEPT)", "target·····prot·source", "ACCEPT·····all··0.0.0.0/0",
                      "", "Chain·OUTPUT·(policy·ACCEPT)", "target·····prot·source",
                      "DROP·······tcp··10.0.0.0/8"})
            << QStringList{};
        QTest::newRow("one table") << lines({"A··B", "1··2"}) << QStringList{};
    }
    void leftOutSections()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, leftOut);
        QStringList got;
        for (const auto &what : ParserFactory::parse("sometool", dots(output)).leftOut())
            got << QString::fromStdString(what);
        QCOMPARE(got, leftOut);
    }

    // No table is wider than text::kMaxPieces columns, whatever the output's shape: the last
    // column holds the rest of a wider line as it stands, its title says more follows, and the
    // rows say so (the status line tells the user).
    void wideLinesJoinedIntoLastColumn_data()
    {
        // Builds numbered words for the half-open range from `from` up to but not including `to`,
        // with one blank between them and none at the ends: words("c", 0, 3) is "c0 c1 c2". With
        // an empty stem it gives the bare numbers.
        const auto words = [](const char *stem, int from, int to) {
            std::string line;
            for (int i = from; i < to; ++i)
                line += (i > from ? " " : "") + std::string(stem) + std::to_string(i);
            return line;
        };
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("lastTitle");
        QTest::addColumn<QByteArray>("lastCell"); // of the first row
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<bool>("joined");
        // 1500 titles and two rows. The first row counts from 0, so a cell's value is the index of
        // its column, which makes a shift by one visible; the second counts from 1. The two blanks
        // after the first row must not show up in its last cell.
        const std::string wide =
            words("c", 0, 1500) + "\n" + words("", 0, 1500) + "  \n" + words("", 1, 1501) + "\n";
        // With a limit of 1000 columns the last has index 999, so its title is "c999" with the
        // mark for more, and its cell is the rest of the line from 999 to 1499, 501 values.
        QTest::newRow("titles and rows") << "sometool" << QByteArray::fromStdString(wide) << "c999 \u2026"
                                         << QByteArray::fromStdString(words("", 999, 1500)) << 2 << true;
        QTest::newRow("ps: its own parser") << "ps" << QByteArray::fromStdString(wide) << "c999 \u2026"
                                            << QByteArray::fromStdString(words("", 999, 1500)) << 2 << true;
        // A single line has no titles, so the columns are numbered from 1 while the words count
        // from 0: the last column is titled 1000 and its text begins with w999.
        QTest::newRow("one line of words")
            << "sometool" << QByteArray::fromStdString(words("w", 0, 50000)) << "1000 \u2026"
            << QByteArray::fromStdString(words("w", 999, 50000)) << 1 << true;
        // 5000 times "name" and a blank. The string starts as 25000 blanks, and each turn replaces
        // four characters at a multiple of 5 by four others, so the length stays the same and the
        // fifth blank remains as the separator.
        std::string duplicates(5000 * 5, ' ');
        for (int i = 0; i < 5000; ++i)
            duplicates.replace(std::size_t(i) * 5, 4, "name");
        duplicates += "\n" + words("", 0, 5000) + "\n";
        // All titles are the same and get numbers, except the last: the mark for more already
        // makes it differ from the others, so it is "name" with the mark and no number.
        QTest::newRow("duplicate titles")
            << "sometool" << QByteArray::fromStdString(duplicates) << "name \u2026"
            << QByteArray::fromStdString(words("", 999, 5000)) << 1 << true;
        // The edge of the rule. 1000 titles fit without joining, so the last title has no mark,
        // its cell is the single value 999 and columnsJoined() must be false. One more column
        // would change all three.
        QTest::newRow("exactly the limit")
            << "sometool" << QByteArray::fromStdString(words("c", 0, 1000) + "\n" + words("", 0, 1000) + "\n")
            << "c999" << QByteArray("999") << 1 << false;
        // Three equal lines of 2000 fields with colons between them. The fields are numbered from
        // 0, again so that value and column index agree.
        std::string records;
        for (int r = 0; r < 3; ++r) {
            for (int i = 0; i < 2000; ++i)
                records += (i ? ":" : "") + std::to_string(i);
            records += "\n";
        }
        // The expected cell is the first line from field 999 to its end, colons included. "999:"
        // is first met at that very field, because all numbers before it are smaller, and the
        // length is the distance from there to the first line feed.
        QTest::newRow("colon records")
            << "sometool" << QByteArray::fromStdString(records) << "1000 \u2026"
            << QByteArray::fromStdString(
                   records.substr(records.find("999:"), records.find('\n') - records.find("999:")))
            << 3 << true;
    }
    void wideLinesJoinedIntoLastColumn()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, output);
        QFETCH(QString, lastTitle);
        QFETCH(QByteArray, lastCell);
        QFETCH(int, rowCount);
        QFETCH(bool, joined);
        // The texts are passed on without dots(): they are built with real blanks, and at up to
        // 50000 words there is nothing in them to be made visible.
        const ResultRows rows = ParserFactory::parse(command.toStdString(), output.toStdString());
        QCOMPARE(int(rows.size()), rowCount);
        // Holds for each case, the one at the exact limit included: all are at least as wide as
        // the limit, so the column count must be neither lower nor higher.
        QCOMPARE(rows.columnCount(), text::kMaxPieces);
        QCOMPARE(QString::fromStdString(rows.keys().back()), lastTitle);
        // The cell is compared as bytes with an explicit length, since a string_view does not end
        // in a zero. `rows` has to stay alive as long as the view is used.
        const std::string_view cell = rows.cell(0, rows.columnCount() - 1);
        QCOMPARE(QByteArray(cell.data(), qsizetype(cell.size())), lastCell);
        QCOMPARE(rows.columnsJoined(), joined);
        // Titles stay unique, so no cell hides another.
        const std::set<std::string> unique(rows.keys().begin(), rows.keys().end());
        QCOMPARE(unique.size(), rows.keys().size());
    }

    // Lines of KEY="value" pairs whose keys are mostly each line's own: a column a key would
    // make a cell for every key in every row, the square of the lines. The keys that come most
    // often get columns; each row's other pairs stand in a last column.
    // JSON is read by its shape whatever the command word; what is not JSON of a table's
    // shape is read as text, as before.
    void jsonShapes_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("rows");
        // Columns come in the order a, b, c in which the keys are first met, although the second
        // object has c before a. A null value and a key that is not there look the same in the
        // table, both are empty cells.
        QTest::newRow("array of objects, keys as they first come")
            << R"([{"a":1,"b":"x"},{"c":null,"a":2.5}])"
            << QStringList{"a=‹1› b=‹x› c=‹›", "a=‹2.5› b=‹› c=‹›"};
        // The rows are the elements of the one array inside the outer object. A nested object adds
        // columns with dotted titles, addr.v4 and addr.v6, and an array of plain values becomes
        // one cell with ", " between them.
        QTest::newRow("nested object and array of values")
            << R"({"items":[{"n":"eth0","addr":{"v4":"10.0.0.1","v6":null},"flags":["UP","LOWER_UP"],"ok":true}]})"
            << QStringList{"n=‹eth0› addr.v4=‹10.0.0.1› addr.v6=‹› flags=‹UP, LOWER_UP› ok=‹true›"};
        // There is no array to take rows from, so each value is a row of its own. The nested
        // object is taken apart in the same way as above, but its dotted names now stand in the
        // Name column.
        QTest::newRow("an object of values: Name/Value")
            << R"({"Hostname":"web1","Chassis":"vm","Kernel":{"Name":"Linux","Release":"6.1"}})"
            << QStringList{"Name=‹Hostname› Value=‹web1›", "Name=‹Chassis› Value=‹vm›",
                           "Name=‹Kernel.Name› Value=‹Linux›", "Name=‹Kernel.Release› Value=‹6.1›"};
        // One object per line is read like an array of them. The empty line between them is no
        // record, and Up, first seen in the second, is empty for the first.
        QTest::newRow("JSON lines") << "{\"ID\":\"a1\"}\n\n{\"ID\":\"b2\",\"Up\":true}\n"
                                    << QStringList{"ID=‹a1› Up=‹›", "ID=‹b2› Up=‹true›"};
        // The tree becomes a flat list with each parent directly before its children. The depth is
        // drawn into the first cell: none for sda, a branch for sda1, and two more blanks before
        // the branch for root. "children" itself gets no column.
        QTest::newRow("children under their parent")
            << R"({"d":[{"name":"sda","children":[{"name":"sda1","children":[{"name":"root"}]}]},{"name":"sdb"}]})"
            << QStringList{"name=‹sda›", "name=‹└─sda1›", "name=‹  └─root›", "name=‹sdb›"};
        // The keys field and data are shown as Name and Value, and the colon at the end of a field
        // is dropped. The child entry has both the branch in front and its colon removed. The text
        // is two raw strings that the compiler joins, so no line break stands between them.
        QTest::newRow("lscpu's field and data: Name/Value")
            << R"({"lscpu":[{"field":"Architecture:","data":"x86_64"},{"field":"Caches:","data":null,)"
               R"("children":[{"field":"L1d:","data":"64 KiB"}]}]})"
            << QStringList{"Name=‹Architecture› Value=‹x86_64›", "Name=‹Caches› Value=‹›",
                           "Name=‹└─L1d› Value=‹64 KiB›"};
        QTest::newRow("an empty array") << "[]" << QStringList{};
        // Not JSON of a table: the text layouts read it.
        QTest::newRow("dmesg's brackets")
            << "[····0.000000]·Linux·version\n[····0.100000]·x\n"
            << QStringList{"1=‹[› 2=‹0.000000]› 3=‹Linux› 4=‹version›", "1=‹[› 2=‹0.100000]› 3=‹x› 4=‹›"};
        // The empty list here is not the expectation. What this case must give is written in
        // jsonShapes(), which finds it by this very name.
        QTest::newRow("a line that is no JSON among JSON lines") << "{\"a\":1}\nnot json\n{\"a\":2}\n"
                                                                 << QStringList{};
    }
    void jsonShapes()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, rows);
        const ResultRows result = ParserFactory::parse("sometool", dots(output));
        // Compares the name of the running case, so renaming the row in the table above means
        // renaming it here, or it would be compared with the empty list and fail.
        if (QTest::currentDataTag() == QLatin1String("a line that is no JSON among JSON lines")) {
            // Read as text, its first line the titles: nothing of it lost.
            QCOMPARE(result.size(), std::size_t(2));
            // The first line is the title line now, which shows that the text layouts read it and
            // not the JSON reader; the two lines below it are the two rows counted above.
            QCOMPARE(QString::fromStdString(result.keys().front()), QStringLiteral("{\"a\":1}"));
            return;
        }
        QCOMPARE(describe(result), rows);
    }

    // Delimited files by RFC 4180: quoted delimiters, doubled marks and line breaks stay in
    // their cell; a file is taken for one by its name or by its quoting, never by a comma alone.
    void delimitedFiles_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("rows");
        // The line break inside the quotes is part of a cell, so four line ends make two records
        // below the titles. A doubled quote stands for one, and the byte-order mark is not part of
        // "name". The \xBF escape ends at the n only because n is no hex digit: a title starting
        // with a digit or a to f would have to be a separate literal.
        QTest::newRow("quoted comma, marks and a line break")
            << "cat people.csv"
            << QByteArray("\xEF\xBB\xBFname,age,city\r\nAnn,34,\"Paris, France\"\r\n\"Bob "
                          "\"\"B\"\"\",41,\"two\nlines\"\r\n")
            << QStringList{"name=‹Ann› age=‹34› city=‹Paris, France›",
                           "name=‹Bob \"B\"› age=‹41› city=‹two\nlines›"};
        // Nothing in the command suggests a delimited file. The quoted cell is what tells, and the
        // semicolon inside it must not split.
        QTest::newRow("semicolons, quoted, any name")
            << "cat export" << QByteArray("a;b\n\"x;y\";2\n") << QStringList{"a=‹x;y› b=‹2›"};
        // No cell is quoted, so the name decides, and the quotes around it in the command must not
        // hide its ending. The tab is the delimiter.
        QTest::newRow("tabs, by the file's name")
            << "cat 'hosts.tsv'" << QByteArray("host\tip\nweb1\t10.0.0.1\n")
            << QStringList{"host=‹web1› ip=‹10.0.0.1›"};
        // Neither name nor quotes, so commas mean nothing and the blanks split: "x,y" is one cell.
        QTest::newRow("commas alone: text")
            << "cat notes" << QByteArray("A B\nx,y z\n") << QStringList{"A=‹x,y› B=‹z›"};
        // The quote that is opened never closes, so the file cannot be read as records in spite of
        // its name. It falls back to text without an error, and as there are no blanks each line
        // is one cell. The next case does the same for records of two and three fields; a reading
        // chosen by the user fails instead, see forcedReadings_data().
        QTest::newRow("a mark left open: text")
            << "cat p.csv" << QByteArray("a,\"b\n1,2\n") << QStringList{"a,\"b=‹1,2›"};
        QTest::newRow("records of other widths: text")
            << "cat p.csv" << QByteArray("a,b\n1,2,3\n") << QStringList{"a,b=‹1,2,3›"};
    }
    void delimitedFiles()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, output);
        QFETCH(QStringList, rows);
        QCOMPARE(describe(ParserFactory::parse(command.toStdString(), output.toStdString())), rows);
    }

    // Each of the 5000 lines has a key of its own, K0 to K4999, and the common key TYPE. With a
    // column for each key the table would have about 5000 times 5000, or 25 million, cells, nearly
    // all empty.
    void manyKeysOfFewRowsShareALastColumn()
    {
        std::string output;
        for (int i = 0; i < 5000; ++i)
            output += "/dev/sd" + std::to_string(i) + ": K" + std::to_string(i) + "=\"v" + std::to_string(i) +
                      "\" TYPE=\"ext4\"\n";
        const ResultRows rows = ParserFactory::parse("blkid", output);
        QCOMPARE(rows.size(), std::size_t(5000));
        // The bound is loose on purpose of the test: it matters that the number of columns stays
        // small and does not grow with the lines, not which number it is.
        QVERIFY2(rows.columnCount() <= 16, qPrintable(QString::number(rows.columnCount())));
        QCOMPARE(QString::fromStdString(rows.keys().front()), QStringLiteral("Name"));
        QCOMPARE(QString::fromStdString(rows.keys().back()), QStringLiteral("\u2026"));
        // The key of every row keeps its column; the first keys come in the order they came.
        QCOMPARE(rows[4999].value("TYPE"), std::string_view("ext4"));
        QCOMPARE(rows[4999].value("Name"), std::string_view("/dev/sd4999"));
        // A key without a column of its own keeps its whole pair, key and quotes included, in the
        // last column, so nothing of the line is lost. K0 below is among the first keys and did
        // get a column, which is read by its title.
        QCOMPARE(rows[4999].value(rows.columnCount() - 1), std::string_view(R"(K4999="v4999")"));
        QCOMPARE(rows[0].value("K0"), std::string_view("v0"));
    }

    void psLineTooShortFailsTheWholeParse_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("lineText");
        QTest::newRow("line of blanks") << lines({"USER·PID·%CPU·%MEM·VSZ·RSS·TTY·STAT·START·TIME·COMMAND",
                                                  "root·1·0·0·1·1·?·S·09:00·0:00·init", "···"})
                                        << "line 3 has 1 fields";
    }
    // The parse must throw and not return the rows read so far. Only std::out_of_range is caught,
    // so another type of exception is not mistaken for the expected one, and QFAIL is reached only
    // when nothing is thrown.
    void psLineTooShortFailsTheWholeParse()
    {
        QFETCH(QString, output);
        QFETCH(QString, lineText);
        try {
            ParserFactory::parse("ps aux", dots(output));
            QFAIL("expected an index-range error");
        } catch (const std::out_of_range &e) {
            const QString text = QString::fromUtf8(e.what());
            // Prefix and line are checked separately, which leaves the rest of the message free to
            // change. The whole text is printed when the check fails.
            QVERIFY2(text.startsWith("IndexRangeError: ") && text.contains(lineText), qPrintable(text));
        }
    }

    // Real outputs captured on a Debian 12 machine by scripts/capture-fixtures.sh, with the
    // rows reviewed by hand. They go in as the grid gets them (decoded text) and must come
    // out as tabulo-table writes them.
    void realOutputs_data()
    {
        QTest::addColumn<QString>("name");
        const QDir dir(QStringLiteral(TABULO_FIXTURE_DIR));
        // A fixture is three files with one base name, .cmd, .out and .json, and the .cmd files
        // are the list. A new fixture is therefore picked up without a change here. Sorting by
        // name keeps the order of the cases the same on each run.
        const QStringList commands = dir.entryList({QStringLiteral("*.cmd")}, QDir::Files, QDir::Name);
        if (commands.isEmpty())
            QTest::newRow("no fixtures") << QString(); // fails below rather than passing on nothing
        for (const QString &file : commands) {
            // Cuts off the four characters of ".cmd". The short name labels the case, and the path
            // with the same base is passed on so that the three endings can be added to it.
            const QString name = file.chopped(4);
            QTest::newRow(qPrintable(name)) << dir.filePath(name);
        }
    }
    void realOutputs()
    {
        QFETCH(QString, name);
        QVERIFY2(!name.isEmpty(), "no fixtures in " TABULO_FIXTURE_DIR);
        // qFatal ends the whole program, since a QVERIFY in here would only leave the lambda and
        // the test would go on with nothing read. So a fixture that lacks its .out or .json is not
        // passed over.
        const auto read = [](const QString &path) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                qFatal("cannot read %s", qPrintable(path));
            return f.readAll();
        };
        // Trimmed because a text file usually ends in a line feed, which would otherwise be part
        // of the command line. The output below is not trimmed: blanks and line ends at its edges
        // are part of what is tested.
        const QString command = QString::fromUtf8(read(name + ".cmd")).trimmed();
        const QByteArray output = read(name + ".out");
        const ResultRows rows = ParserFactory::parse(command.toStdString(), windowText(output));
        // writeTable() writes to a C stream, so the result goes through a temporary file, which
        // the system removes when it is closed.
        std::FILE *json = std::tmpfile();
        QVERIFY(json);
        QVERIFY(writeTable(rows, TableFormat::Json, json));
        // After writing, the position is at the end of the file. Going back is needed both to read
        // from the start and because C does not allow reading straight after writing on the same
        // stream.
        std::rewind(json);
        QByteArray written;
        char buffer[4096];
        // fread returns how many bytes it got, and the last block is usually shorter than the
        // buffer, so exactly n bytes are appended. Zero ends the loop.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, json)) > 0;)
            written.append(buffer, qsizetype(n));
        std::fclose(json);
        QCOMPARE(QString::fromUtf8(written), QString::fromUtf8(read(name + ".json")));
    }

    // One table of several servers: the label first, the union of the columns in the order
    // first seen, empty cells where a result lacks a column, rows in server order.
    void mergedServers_data()
    {
        QTest::addColumn<QStringList>("outputs"); // "label|output"
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("same columns")
            << QStringList{"a|X Y\n1 2\n3 4", "b|X Y\n5 6"}
            << QStringList{"Server=‹a› X=‹1› Y=‹2›", "Server=‹a› X=‹3› Y=‹4›", "Server=‹b› X=‹5› Y=‹6›"};
        // The second server prints Z first, but X is already known from the first, so Z is added
        // at the end. Its values go by title: 9 to Z and 5 to X, with Y left empty.
        QTest::newRow("union in order first seen")
            << QStringList{"a|X Y\n1 2", "b|Z X\n9 5"}
            << QStringList{"Server=‹a› X=‹1› Y=‹2› Z=‹›", "Server=‹b› X=‹5› Y=‹› Z=‹9›"};
        // An empty output has no rows, and its label alone does not make one: b does not appear in
        // the merged table.
        QTest::newRow("a server without rows adds nothing")
            << QStringList{"a|X\n1", "b|", "c|X\n3"} << QStringList{"Server=‹a› X=‹1›", "Server=‹c› X=‹3›"};
        // The label takes the title Server, so the command's own column of that name becomes
        // "Server (2)". The same happens for both servers, and their values still meet in one
        // column.
        QTest::newRow("the command's own Server column stays")
            << QStringList{"a|Server Port\nweb 80", "b|Server Port\ndb 5432"}
            << QStringList{"Server=‹a› Server (2)=‹web› Port=‹80›", "Server=‹b› Server (2)=‹db› Port=‹5432›"};
        // The title line is split into three words, Server, Server and (2), and the parser numbers
        // the second, giving "Server", "Server (2)" and "(2)". With the label in front, the first
        // becomes "Server (2)" and the second, whose title is now taken, "Server (2) (2)". There
        // are two values for three columns, so the last is empty.
        QTest::newRow("repeated titles stay apart")
            << QStringList{"a|Server Server (2)\nx y"}
            << QStringList{"Server=‹a› Server (2)=‹x› Server (2) (2)=‹y› (2)=‹›"};
    }
    void mergedServers()
    {
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, rows);
        std::vector<LabelledRows> results;
        for (const QString &entry : outputs) {
            const QString label = entry.section(QLatin1Char('|'), 0, 0);
            // Takes all that follows the first bar, so a bar in the output itself would not cut it
            // short. The label is the part before it.
            const QString output = entry.section(QLatin1Char('|'), 1);
            results.push_back({label.toStdString(), ParserFactory::parse("who", output.toStdString())});
        }
        QCOMPARE(describe(mergeLabelledRows(results, "Server")), rows);
    }

    // The column a refresh follows rows by is the one the command's parser declares, found by
    // its title wherever the output puts it; a merged table carries it to its new place.
    void identityColumn_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("identity"); // the title, empty for none
        QTest::newRow("ps") << "ps aux"
                            << "USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\n"
                               "root 1 0.0 0.1 1 1 ? Ss 10:00 0:01 /sbin/init"
                            << "PID";
        QTest::newRow("df") << "df -h"
                            << "Filesystem Size Used Avail Use% Mounted on\n/dev/sda1 10G 5G 5G 50% /"
                            << "Filesystem";
        QTest::newRow("docker") << "docker ps"
                                << "CONTAINER ID   IMAGE     COMMAND   CREATED   STATUS    PORTS     NAMES\n"
                                   "abc123         nginx     \"x\"       1 h       Up        80/tcp    web"
                                << "CONTAINER ID";
        // The marks ␣ stand for blanks and are replaced in identityColumn(). PID is the second
        // title here, so this case fails if the column is taken by a fixed position.
        QTest::newRow("a PID column elsewhere") << "lsof"
                                                << "COMMAND␣PID␣USER\ninit␣1␣root"
                                                << "PID";
        QTest::newRow("none declared") << "free"
                                       << "              total        used\nMem:           10           5"
                                       << "";
        // The parser names a column to follow, but the output has no title PID. The result must
        // then say that there is none and not point to some other column.
        QTest::newRow("declared but absent") << "uptime"
                                             << "A B\n1 2"
                                             << "";
    }
    void identityColumn()
    {
        QFETCH(QString, command);
        QFETCH(QString, output);
        QFETCH(QString, identity);
        const ResultRows rows = ParserFactory::parse(
            command.toStdString(), output.replace(QStringLiteral("␣"), QStringLiteral(" ")).toStdString());
        QCOMPARE(rows.hasIdentityColumn(), !identity.isEmpty());
        // Without an identity column there is no index to look up, so the checks below would have
        // no meaning.
        if (identity.isEmpty())
            return;
        QCOMPARE(QString::fromStdString(rows.keys()[rows.identityColumn()]), identity);
        // Merging puts the server's column in front, which moves the others by one: PID of the ps
        // case goes from index 1 to 2. An index carried over unchanged would name the column
        // before it, so the title is compared again.
        const ResultRows merged = mergeLabelledRows({{"a", rows}}, kServerColumnTitle);
        QCOMPARE(merged.keys().front(), std::string(kServerColumnTitle));
        QCOMPARE(QString::fromStdString(merged.keys()[merged.identityColumn()]), identity);
    }

    // Text that the window hands over from a QString keeps its non-ASCII letters.
    void nonAsciiTextKept()
    {
        // toStdString() gives UTF-8, in which ü and ä take two bytes each. Splitting at blanks
        // must not cut through them. The two blanks before ö become one, as the last df column
        // joins its words.
        const ResultRows rows =
            ParserFactory::parse(QStringLiteral("df").toStdString(),
                                 QStringLiteral("Filesystem Mounted on\nü /media/ä  ö").toStdString());
        QCOMPARE(describe(rows), QStringList{"Filesystem=‹ü› Mounted on=‹/media/ä ö›"});
    }
};

// The main function is made without an application object, so a test added here cannot use what
// needs one, such as widgets or an event loop. The .moc file has to be included because the class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(TestParsers)
#include "tst_parsers.moc"

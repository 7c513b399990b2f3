// tabulo-run: a command line run the way the window runs it, for scripts, and the recorded
// watches read back. This file reads the arguments; tools/run_cli.cpp runs and
// tools/history_cli.cpp reads the recordings.
#include "tools/history_cli.h"
#include "tools/run_cli.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

using namespace tabulo;

// Printed on standard output for --help and after the reason on standard error for a usage error.
// The limits and exclusions it describes are enforced by hand in main, so the two have to change
// together. In the last line, the space after the final hex escape also ends that escape; a hex
// digit placed there would be read as part of it.
constexpr const char *kUsage =
    "Usage: tabulo-run [--server NAME]... [--all] [--group] [--diff REF]\n"
    "                  [--format json|csv|tsv|markdown|md] [--raw] [--] COMMAND_LINE\n"
    "       tabulo-run --watch N --ticks K [--server NAME]... [--all] [--format ...] [--] COMMAND_LINE\n"
    "       tabulo-run --history [SESSION [--tick T]] [--format json|csv|tsv|markdown|md]\n"
    "\n"
    "Runs COMMAND_LINE as the Tabulo window does and prints its output as a table.\n"
    "Without --server it runs on this machine, without a shell: the line is split at single\n"
    "spaces into the program and its arguments. With --server it runs the whole line on the\n"
    "saved server of that name, with the window's records, keyring secrets, keys and known\n"
    "host keys. With several servers, or --all, it runs on all of them at once and prints one\n"
    "table whose first member, \"server\", names the server of each row.\n"
    "\n"
    "  --server NAME   a saved server to run on; give it again for more servers\n"
    "  --all           run on every saved server\n"
    "  --format json   one JSON array, one object per row, members in column order (default)\n"
    "  --format csv    RFC 4180 CSV with a header record\n"
    "  --format tsv    tab-separated, header line first\n"
    "  --format markdown  a Markdown pipe table (--format md says the same)\n"
    "  --group         fold the rows that are the same on several servers into one, whose\n"
    "                  \"server\" is the servers' set (\"web[01-47] (47)\") and \"count\" their number\n"
    "  --diff REF      print only the rows that differ from those of the server REF\n"
    "  --help          show this text\n"
    "  --raw           print the output as it came instead of a table (on one server:\n"
    "                  standard output and standard error each to its own, as they arrive)\n"
    "  --watch N       run COMMAND_LINE every N seconds, --ticks K times, and record every\n"
    "                  tick as a watch session, as the window's watch does; prints the last\n"
    "                  tick's table, and the session's id on standard error\n"
    "  --ticks K       how many times --watch runs the command line\n"
    "  --history       list the recorded watch sessions: id, start, ticks, size, servers and\n"
    "                  command; with SESSION (an id from that list, or the file's path), its\n"
    "                  ticks: number, time, exit state and whether the tick changed something\n"
    "  --tick T        with --history SESSION: print the table of tick T (\"last\" for the\n"
    "                  newest) in the chosen format\n"
    "\n"
    "On several servers, connecting and logging in may take TABULO_CONNECT_TIMEOUT seconds\n"
    "(default 15) per server; a server that fails is named on standard error, one line each,\n"
    "and the rows of the others are still printed; a last line sums up the servers that did\n"
    "not answer: \"50 servers: 48 answered, 2 failed: db3 (timed out), web9 (host key changed)\".\n"
    "\n"
    "Exit status: 0 on success, 1 when the run or the parse failed, on any server (a line\n"
    "starting with \"\xE2\x9C\x97 \" on standard error), 2 on a usage error or an unknown server name.\n";

// Yields the status so that main can return the call itself. The reason is encoded back to the
// local 8-bit encoding the arguments were decoded from.
int usageError(const QString &why)
{
    std::fprintf(stderr, "tabulo-run: %s\n\n%s", why.toLocal8Bit().constData(), kUsage);
    return 2;
}

// The option as it was typed, for the error line: "--bogus", "-x".
QString typedOption(const QStringList &arguments, const QString &name)
{
    for (const auto &argument : arguments) {
        // What follows a bare "--" belongs to the command line, so an option-like word there is
        // not the one the parser refused.
        if (argument == QStringLiteral("--"))
            break;
        // Drops an attached value: "--bogus=3" is compared, and reported, as "--bogus". Both dash
        // forms are tried because the parser gives the name without dashes.
        const QString bare = argument.section(QLatin1Char('='), 0, 0);
        if (bare == QStringLiteral("--") + name || bare == QStringLiteral("-") + name)
            return bare;
    }
    return QStringLiteral("--") + name;
}

} // namespace

// Checks run from the general to the particular: parse errors, --help, the format, then either the
// --history branch, which returns on its own, or the options of a run. Nothing is started until
// every check has passed, and each refusal ends with status 2. No QCoreApplication exists yet; the
// runner called at the end creates it, which is why argc and argv are passed on.
int main(int argc, char **argv)
{
    QStringList arguments;
    // The list starts with the program's name because parse() skips the first entry.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    // "-x" is an option named x, not the flags x; every option has a long name only.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // A value name is what makes an option take a value; those without one are plain switches. The
    // descriptions stay empty since the help text comes from kUsage, not from the parser.
    const QCommandLineOption server(QStringLiteral("server"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption all(QStringLiteral("all"));
    const QCommandLineOption format(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption raw(QStringLiteral("raw"));
    const QCommandLineOption group(QStringLiteral("group"));
    const QCommandLineOption diff(QStringLiteral("diff"), QString(), QStringLiteral("REF"));
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption history(QStringLiteral("history"));
    const QCommandLineOption tick(QStringLiteral("tick"), QString(), QStringLiteral("T"));
    const QCommandLineOption watch(QStringLiteral("watch"), QString(), QStringLiteral("N"));
    const QCommandLineOption ticks(QStringLiteral("ticks"), QString(), QStringLiteral("K"));
    parser.addOptions({server, all, format, raw, group, diff, help, history, tick, watch, ticks});
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return usageError(
                QStringLiteral("unknown option '%1'").arg(typedOption(arguments, unknown.first())));
        // A missing value has no query of its own in the parser, so the option is recognised by
        // its name within Qt's error text.
        if (parser.errorText().contains(QStringLiteral("--format")))
            return usageError(QStringLiteral("--format needs a value: json, csv, tsv or markdown"));
        if (parser.errorText().contains(QStringLiteral("--tick")))
            return usageError(QStringLiteral("--tick needs a tick number, or \"last\""));
        if (parser.errorText().contains(QStringLiteral("--diff")))
            return usageError(QStringLiteral("--diff needs the name of the reference server"));
        if (parser.errorText().contains(QStringLiteral("--watch")))
            return usageError(QStringLiteral("--watch needs the seconds between ticks"));
        if (parser.errorText().contains(QStringLiteral("--ticks")))
            return usageError(QStringLiteral("--ticks needs how many ticks to run"));
        if (parser.errorText().contains(QStringLiteral("--server")))
            return usageError(QStringLiteral("--server needs the name of a saved server"));
        // An error that matched none of the names above is passed on in Qt's own words.
        return usageError(parser.errorText());
    }
    // Comes after the parse but before the values are checked: "--help --format nonsense" prints
    // the help with status 0, while "--help --bogus" has already ended as a usage error.
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Stays empty when --format was not given, so each branch below applies its own default. When
    // the option is repeated, value() gives the last one.
    std::optional<TableFormat> chosenFormat;
    if (parser.isSet(format)) {
        const QString value = parser.value(format);
        chosenFormat = tableFormatNamed(value.toStdString());
        if (!chosenFormat)
            return usageError(
                QStringLiteral("unknown format '%1': use json, csv, tsv or markdown").arg(value));
    }
    if (parser.isSet(history)) {
        // Options that shape a run are refused rather than ignored; only --tick and --format have
        // a meaning here.
        if (parser.isSet(server) || parser.isSet(all) || parser.isSet(raw) || parser.isSet(group) ||
            parser.isSet(diff) || parser.isSet(watch) || parser.isSet(ticks))
            return usageError(QStringLiteral("--history reads recorded watches; it runs nothing"));
        HistoryCliOptions reading;
        const QStringList positional = parser.positionalArguments();
        if (positional.size() > 1)
            return usageError(QStringLiteral("--history takes one SESSION"));
        if (!positional.isEmpty())
            reading.session = positional.first();
        if (parser.isSet(tick)) {
            if (!reading.session)
                return usageError(QStringLiteral("--tick needs a SESSION after --history"));
            const QString value = parser.value(tick);
            // "last" travels as 0, the value runHistoryCli replaces with the newest tick's number.
            // A typed number must therefore be at least 1: "--tick 0" is refused instead of
            // quietly meaning the newest. Without --tick the field stays empty, which asks for the
            // list of ticks.
            if (value != QStringLiteral("last")) {
                bool ok = false;
                reading.tick = value.toLongLong(&ok);
                if (!ok || *reading.tick < 1)
                    return usageError(QStringLiteral("--tick takes a tick number (1 and up) or \"last\""));
            } else {
                reading.tick = 0;
            }
        }
        reading.format = chosenFormat.value_or(TableFormat::Json);
        return runHistoryCli(argc, argv, reading);
    }
    if (parser.isSet(tick))
        return usageError(QStringLiteral("--tick reads a recorded watch: give --history SESSION"));
    RunCliOptions options;
    // True when exactly one of the two was given, so from here on testing --watch alone covers
    // both.
    if (parser.isSet(watch) != parser.isSet(ticks))
        return usageError(QStringLiteral("--watch N and --ticks K go together"));
    if (parser.isSet(watch)) {
        // Whole numbers within a day and a million ticks: a typo must not wait for ever.
        bool ok = false;
        // toInt clears ok for text such as "1.5" or "abc" and for numbers beyond int. The upper
        // bound is a day, 24 * 60 * 60 = 86400.
        options.watchSeconds = parser.value(watch).toInt(&ok);
        if (!ok || options.watchSeconds < 1 || options.watchSeconds > 86400)
            return usageError(QStringLiteral("--watch takes whole seconds, 1 to 86400"));
        // The lower bound matters beyond the message: runGuarded takes the watch path only when
        // ticks is above 0, so a 0 let through would run the command once without recording.
        options.ticks = parser.value(ticks).toInt(&ok);
        if (!ok || options.ticks < 1 || options.ticks > 1'000'000)
            return usageError(QStringLiteral("--ticks takes a count, 1 to 1000000"));
        // --raw turns parsing off in makeRequest, which would leave the ticks without the rows a
        // recording stores.
        if (parser.isSet(raw))
            return usageError(QStringLiteral("--watch records tables: leave out --raw"));
        // runWatch looks up no reference server and hands printGroup an empty one, so --diff could
        // not filter anything there.
        if (parser.isSet(group) || parser.isSet(diff))
            return usageError(
                QStringLiteral("--watch records each tick as it came: leave out --group and --diff"));
    }
    options.raw = parser.isSet(raw);
    options.all = parser.isSet(all);
    options.group = parser.isSet(group);
    options.diffReference = parser.value(diff);
    // "--diff=" is set yet empty, and the later code reads an empty reference as no comparison;
    // without this check the option would be dropped silently.
    if (parser.isSet(diff) && options.diffReference.isEmpty())
        return usageError(QStringLiteral("--diff needs the name of the reference server"));
    if (chosenFormat)
        options.format = *chosenFormat;
    // Keeps the order of first mention: a, b, a becomes a, b. findServers adds a server for each
    // name it gets, so a repeated name would otherwise run the command twice on the same server.
    for (const auto &name : parser.values(server)) {
        if (!options.servers.contains(name))
            options.servers.append(name);
    }
    const QStringList positional = parser.positionalArguments();
    // An unquoted ps aux arrives as two arguments. Joining them would lose the quoting the shell
    // has already removed, so the line must come as one.
    if (positional.size() > 1)
        return usageError(QStringLiteral("give the command line as one argument, e.g. 'ps aux'"));
    // value(0) is an empty string when no argument was given, so a missing command line and one of
    // blanks only end in the same error.
    options.commandLine = positional.value(0).trimmed();
    if (options.commandLine.isEmpty())
        return usageError(QStringLiteral("missing COMMAND_LINE"));
    // With --all, findServers does not look at the names, so a --server beside it would have no
    // effect.
    if (options.all && !options.servers.isEmpty())
        return usageError(QStringLiteral("give either --all or --server"));
    // From here on a comparison needs a table and at least one saved server. One server is
    // accepted; whether the --diff name belongs to the run is settled in runOnce, once the saved
    // servers have been read.
    const bool compares = options.group || !options.diffReference.isEmpty();
    if (compares && options.raw)
        return usageError(QStringLiteral("--group and --diff show a table: leave out --raw"));
    if (compares && !options.all && options.servers.isEmpty())
        return usageError(QStringLiteral("--group and --diff compare servers: give --all or --server"));
    return runRunCli(argc, argv, std::move(options));
}

#include "services/run_cli.h"

#include "core/parser_factory.h"
#include "core/table_export.h"
#include "services/command_line.h"
#include "services/command_runner.h"
#include "services/file_utils.h"
#include "services/ssh_config_store.h"
#include "services/ssh_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

namespace tabulo {

namespace {

constexpr const char *kUsage =
    "Usage: tabulo-run [--server NAME] [--format json|csv|tsv] [--raw] [--] COMMAND_LINE\n"
    "\n"
    "Runs COMMAND_LINE as the Tabulo window does and prints its output as a table.\n"
    "Without --server it runs on this machine, without a shell: the line is split at single\n"
    "spaces into the program and its arguments. With --server it runs the whole line on the\n"
    "saved server of that name, with the window's records, keyring secrets, keys and known\n"
    "host keys.\n"
    "\n"
    "  --server NAME   the saved server to run on\n"
    "  --format json   one JSON array, one object per row, members in column order (default)\n"
    "  --format csv    RFC 4180 CSV with a header record\n"
    "  --format tsv    tab-separated, header line first\n"
    "  --raw           print the output as it came instead of a table\n"
    "\n"
    "Exit status: 0 on success, 1 when the run or the parse failed (a line starting with\n"
    "\"\xE2\x9C\x97 \" on standard error), 2 on a usage error.\n";

struct Options
{
    TableFormat format = TableFormat::Json;
    bool raw = false;
    std::optional<QString> server;
    QString commandLine;
};

int usageError(const QString &why)
{
    std::fprintf(stderr, "tabulo-run: %s\n\n%s", why.toLocal8Bit().constData(), kUsage);
    return 2;
}

void printFailure(const QString &text)
{
    std::fprintf(stderr, "\xE2\x9C\x97 %s\n", text.toUtf8().constData());
}

// Parses the arguments; returns an exit status when there is nothing to run.
std::optional<int> parseOptions(int argc, char **argv, Options &options)
{
    bool optionsDone = false;
    bool haveCommand = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto valueOf = [&](const std::string &name) -> std::optional<std::string> {
            if (arg == name)
                return ++i < argc ? std::optional<std::string>(argv[i]) : std::nullopt;
            return arg.substr(name.size() + 1);
        };
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!optionsDone && arg == "--raw") {
            options.raw = true;
        } else if (!optionsDone && (arg == "--format" || arg.starts_with("--format="))) {
            const auto value = valueOf("--format");
            if (!value)
                return usageError("--format needs a value: json, csv or tsv");
            const auto format = tableFormatNamed(*value);
            if (!format)
                return usageError(QStringLiteral("unknown format '%1': use json, csv or tsv")
                                      .arg(QString::fromLocal8Bit(value->c_str())));
            options.format = *format;
        } else if (!optionsDone && (arg == "--server" || arg.starts_with("--server="))) {
            const auto value = valueOf("--server");
            if (!value)
                return usageError("--server needs the name of a saved server");
            if (options.server)
                return usageError("give one --server");
            options.server = QString::fromLocal8Bit(value->c_str());
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return usageError(QStringLiteral("unknown option '%1'").arg(QString::fromLocal8Bit(arg.c_str())));
        } else if (haveCommand) {
            return usageError("give the command line as one argument, e.g. 'ps aux'");
        } else {
            haveCommand = true;
            options.commandLine = QString::fromLocal8Bit(arg.c_str()).trimmed();
        }
    }
    if (!haveCommand || options.commandLine.isEmpty())
        return usageError("missing COMMAND_LINE");
    return std::nullopt;
}

// The saved server called `name`, or a failure that names the servers there are.
QCoro::Task<SSHConfigPtr> findServer(QString name, QString *failure)
{
    const QList<SSHConfigPtr> records = co_await SSHConfigStore::loadAll(FileUtils::getSSHConfigFilePath());
    QList<SSHConfigPtr> matches;
    QStringList names;
    for (const auto &record : records) {
        names.append(record->name);
        if (record->name == name)
            matches.append(record);
    }
    if (matches.size() == 1)
        co_return matches.first();
    if (matches.isEmpty()) {
        *failure = names.isEmpty() ? QStringLiteral("No server named '%1': no servers are saved").arg(name)
                                   : QStringLiteral("No server named '%1'; saved servers: %2")
                                         .arg(name, names.join(QStringLiteral(", ")));
    } else {
        QStringList which;
        for (const auto &match : matches)
            which.append(QStringLiteral("%1@%2:%3").arg(match->username, match->host).arg(match->port));
        *failure =
            QStringLiteral("Server name '%1' is ambiguous: it names %2; give the servers different names")
                .arg(name, which.join(QStringLiteral(", ")));
    }
    co_return SSHConfigPtr();
}

QCoro::Task<int> runOnce(Options options)
{
    QString output;
    if (options.server) {
        QString failure;
        const SSHConfigPtr server = co_await findServer(*options.server, &failure);
        if (!server) {
            printFailure(failure);
            co_return 2;
        }
        output = co_await SSHService(*server).runCommand(options.commandLine);
        if (output.startsWith(QStringLiteral("\u2717 "))) {
            std::fprintf(stderr, "%s\n", output.toUtf8().constData());
            co_return 1;
        }
    } else {
        try {
            const LocalCommand command = LocalCommand::split(options.commandLine);
            output = co_await CommandRunner().run(command.program, command.arguments);
        } catch (const ProcessError &e) {
            printFailure(e.text());
            co_return 1;
        }
    }

    const QByteArray bytes = output.toUtf8();
    if (options.raw) {
        if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) !=
                std::size_t(bytes.size()) ||
            std::fflush(stdout) != 0) {
            printFailure(QStringLiteral("Error: cannot write the output"));
            co_return 1;
        }
        co_return 0;
    }
    try {
        const ResultRows rows = ParserFactory::parse(options.commandLine.toStdString(), bytes.toStdString());
        if (!writeTable(rows, options.format, stdout)) {
            printFailure(QStringLiteral("Error: cannot write the table"));
            co_return 1;
        }
    } catch (const std::exception &e) {
        printFailure(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
        co_return 1;
    }
    co_return 0;
}

} // namespace

int runRunCli(int argc, char **argv)
{
    Options options;
    if (const auto status = parseOptions(argc, argv, options))
        return *status;
    // The keyring and the network answer through the event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tabulo"));
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        runOnce(options).then([&](int code) {
            status = code;
            QCoreApplication::exit(code);
        });
    });
    app.exec();
    return status;
}

} // namespace tabulo

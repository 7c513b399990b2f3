/*
 * Runs one command line on many servers, with a cap on how many are connecting at a time, and
 * turns the results into one table. runOnServers() builds a shared GroupState, and startNext()
 * starts servers until the cap is reached. Each server gives its place back when its login is
 * accepted or it ends, and that starts the next one. Every server ends through finishServer(), and
 * the last one completes the promise the group waits on. The state has no lock: it relies on the
 * run's callbacks coming on the thread that started the run. Parsing and merging are separate
 * steps, so answers can also be merged while some are still missing.
 */
#include "services/server_group.h"
#include "services/shown_text.h"

#include "core/merge_rows.h"
#include "core/parser_factory.h"
#include "core/shell_pipeline.h"
#include "services/handshake_gate.h"

#include <QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QPromise>

#include <algorithm>
#include <exception>
#include <utility>

namespace tabulo {

namespace {

constexpr qint64 kMinOutputPerServer = 1024 * 1024;

// Shared by the group's coroutine and each server's: it outlives whichever ends last.
struct GroupState
{
    std::vector<SSHConfig> servers;
    QString commandLine;
    GroupRunOptions options;
    ServerRun run;
    qint64 outputLimit = 0;
    // Sized before the first start and never grown, so references into it stay valid.
    std::vector<SSHRunResult> results;
    std::vector<std::shared_ptr<RunHandle>> handles;
    std::vector<char> settingUp; // 1 while the server's connection counts against the limit
    std::size_t next = 0;        // the first server that has not been started
    // The number of 1s in settingUp; the two change together.
    int connecting = 0;
    std::size_t finished = 0;
    std::shared_ptr<HandshakeGate> handshakes;
    QPromise<void> done;
};

SSHRunResult stoppedBeforeStart()
{
    SSHRunResult result;
    result.end = SSHRunResult::End::Stopped;
    return result;
}

SSHRunResult failedToRun(const QString &error)
{
    return SSHRunResult::failedWith(Outcome::Failed, error);
}

void startNext(const std::shared_ptr<GroupState> &state);

void finishServer(const std::shared_ptr<GroupState> &state, std::size_t index, SSHRunResult result)
{
    // Gives the place back only if onConnected has not done so already. A server that logged in
    // has 0 here, so it is not counted down twice; one that failed while connecting still has 1.
    if (std::exchange(state->settingUp[index], 0))
        --state->connecting;
    state->results[index] = std::move(result);
    // Called after the result is stored and before the group can complete, so the caller hears of
    // every server before runOnServers() yields.
    if (state->options.onServerFinished)
        state->options.onServerFinished(int(index), state->results[index]);
    if (++state->finished == state->servers.size())
        state->done.finish();
    else
        startNext(state);
}

// Holds the state by value, which keeps it alive for as long as this server runs. Neither onBytes
// nor passOn is set, so the run keeps its output as the text that parseServerResult() reads.
QCoro::Task<> runServer(std::shared_ptr<GroupState> state, std::size_t index)
{
    RunOptions options;
    options.handle = state->handles[index];
    options.outputLimit = state->outputLimit;
    options.connectTimeout = state->options.connectTimeout;
    options.handshakes = state->handshakes;
    if (state->options.onOutput) {
        options.onOutput = [state, index](OutputChannel channel, const QString &text) {
            state->options.onOutput(int(index), channel, text);
        };
    }
    // A login frees a place long before the command ends. With a cap of 2 and three servers, the
    // third starts as soon as one of the first two is logged in.
    options.onConnected = [state, index] {
        if (std::exchange(state->settingUp[index], 0)) {
            --state->connecting;
            startNext(state);
        }
    };
    SSHRunResult result;
    try {
        result = co_await state->run(state->servers[index], state->commandLine, std::move(options));
    } catch (const std::exception &e) {
        // An exception becomes this server's result, so it is still counted as finished; otherwise
        // the group would wait forever.
        result = failedToRun(QString::fromUtf8(e.what()));
    } catch (...) {
        result = failedToRun(QStringLiteral("Unknown error"));
    }
    finishServer(state, index, std::move(result));
}

// Can be entered again from within itself, since a server that ends at once calls finishServer(),
// which calls this. The position is therefore kept in the state and advanced before anything is
// started, so no server is taken twice.
void startNext(const std::shared_ptr<GroupState> &state)
{
    const bool stopped = state->options.handle && state->options.handle->stopRequested();
    // After a stop the cap no longer matters, as the remaining servers only get a stopped result
    // without connecting. A cap of 0 or less counts as 1, or nothing would ever start.
    while (state->next < state->servers.size() &&
           (stopped || state->connecting < std::max(1, state->options.maxConnecting))) {
        const std::size_t index = state->next++;
        if (stopped) {
            finishServer(state, index, stoppedBeforeStart());
            continue;
        }
        state->settingUp[index] = 1;
        ++state->connecting;
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its task object.
        runServer(state, index);
    }
}

} // namespace

QCoro::Task<std::vector<SSHRunResult>> runOnServers(std::vector<SSHConfig> servers, QString commandLine,
                                                    GroupRunOptions options, ServerRun run)
{
    if (servers.empty())
        co_return {};
    auto state = std::make_shared<GroupState>();
    const std::size_t count = servers.size();
    state->servers = std::move(servers);
    state->commandLine = std::move(commandLine);
    state->run = std::move(run);
    const qint64 total = options.outputLimit > 0 ? options.outputLimit : outputLimitBytes();
    // With 256 MB in total, 4 servers get 64 MB each. For 1000 servers the even share would be
    // about 0.26 MB, so each gets the 1 MB minimum and the sum may exceed the total.
    state->outputLimit = std::max(total / qint64(count), kMinOutputPerServer);
    state->options = std::move(options);
    state->handshakes = std::make_shared<HandshakeGate>(state->options.maxHandshakes);
    state->results.resize(count);
    state->settingUp.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        state->handles.push_back(std::make_shared<RunHandle>());
    const std::shared_ptr<RunHandle> group = state->options.handle;
    // The action captures the handles rather than the state: the state holds the group's handle,
    // and the handle holds the action, so capturing the state would make a cycle until the action
    // is cleared.
    if (group) {
        // Runs on whichever thread stops the group; the servers' handles may be stopped from
        // any thread, and those not started yet see the stop when their turn comes.
        group->setStopAction([handles = state->handles] {
            for (const auto &handle : handles)
                handle->stop();
        });
    }
    QFuture<void> finished = state->done.future();
    // Must come before startNext(), which can finish the last server before it returns, for
    // example when the group was stopped beforehand.
    state->done.start();
    startNext(state);
    co_await finished;
    if (group)
        group->clearStopAction();
    co_return std::move(state->results);
}

// Picks the shortest text that tells a server apart. Two records named "web" on hosts a and b,
// port 22, become "a:22" and "b:22"; if both are on host a with users x and y, they become
// "x@a:22" and "y@a:22".
QStringList serverLabels(const std::vector<SSHConfig> &servers)
{
    const auto countOf = [](const QStringList &texts) {
        QHash<QString, int> counts;
        for (const auto &text : texts)
            ++counts[text];
        return counts;
    };
    QStringList names;
    QStringList addresses;
    QStringList logins;
    for (const auto &server : servers) {
        // Labels are what the user reads: a line break from the file must not show as one.
        names.append(shownText(server.name));
        addresses.append(QStringLiteral("%1:%2").arg(shownText(server.host)).arg(server.port));
        logins.append(QStringLiteral("%1@%2:%3")
                          .arg(shownText(server.username), shownText(server.host))
                          .arg(server.port));
    }
    const auto nameCounts = countOf(names);
    const auto addressCounts = countOf(addresses);
    QStringList labels;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (nameCounts.value(names[i]) == 1)
            labels.append(names[i]);
        else if (addressCounts.value(addresses[i]) == 1)
            labels.append(addresses[i]);
        else
            labels.append(logins[i]);
    }
    // Records that are the same in every shown part still get labels of their own.
    QHash<QString, int> seen;
    // Counted over the finished labels, so a name that happens to equal another record's address
    // is caught too. The first of a set keeps its label and the next ones get " (2)", " (3)" and
    // so on.
    const auto labelCounts = countOf(labels);
    for (auto &label : labels) {
        if (labelCounts.value(label) > 1) {
            const int n = ++seen[label];
            if (n > 1)
                label += QStringLiteral(" (%1)").arg(n);
        }
    }
    return labels;
}

ServerAnswer parseServerResult(const std::string &commandLine, const QString &label,
                               const SSHRunResult &result)
{
    ServerAnswer answer;
    QString failure;
    switch (result.end) {
    case SSHRunResult::End::Completed:
        failure = remoteStartFailure(result);
        if (!failure.isEmpty())
            break;
        try {
            // Rows come from standard output alone; what went to standard error is in the log.
            // The server's shell ran the whole line: its output is the pipeline's last stage's.
            answer.rows = {label.toStdString(), ParserFactory::parse(lastPipelineStage(commandLine),
                                                                     result.standardOutput.toStdString())};
            // Set only after parsing succeeded, so a parser that throws leaves the answer as a
            // failure with its reason.
            answer.answered = true;
        } catch (const std::exception &e) {
            failure = QStringLiteral("Error: ") + QString::fromUtf8(e.what());
        }
        break;
    case SSHRunResult::End::Failed:
    case SSHRunResult::End::OutputLimit:
        failure = result.error;
        break;
    case SSHRunResult::End::Stopped:
        failure = QStringLiteral("Stopped");
        break;
    }
    if (!answer.answered)
        answer.failure = label + QStringLiteral(": ") + failure;
    // Independent of the outcome above: a stopped server can have both a failure and a warning.
    if (result.mayStillRun)
        answer.warning = mayStillRunText(label);
    return answer;
}

GroupOutcome tallyServerAnswers(const std::vector<const ServerAnswer *> &answers)
{
    GroupOutcome outcome;
    for (const ServerAnswer *answer : answers) {
        if (answer == nullptr)
            continue;
        if (!answer->warning.isEmpty())
            outcome.warnings.append(answer->warning);
        if (answer->answered)
            ++outcome.answered;
        else
            outcome.failures.append(answer->failure);
    }
    return outcome;
}

// Copies the rows out of the answers, which stay intact, so a caller can merge the same answers
// again when another server is done.
GroupOutcome mergeServerAnswers(const std::vector<const ServerAnswer *> &answers,
                                const std::string &labelTitle)
{
    GroupOutcome outcome = tallyServerAnswers(answers);
    std::vector<LabelledRows> parsed;
    for (const ServerAnswer *answer : answers) {
        if (answer != nullptr && answer->answered)
            parsed.push_back(answer->rows);
    }
    try {
        outcome.rows = mergeLabelledRows(parsed, labelTitle);
    } catch (const std::exception &e) {
        // The counts, failures and warnings from the tally are kept; only the rows stay empty.
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}

GroupOutcome mergeServerResults(const QString &commandLine, const QStringList &labels,
                                const std::vector<SSHRunResult> &results, const std::string &labelTitle)
{
    const std::string command = commandLine.toStdString();
    std::vector<ServerAnswer> answers;
    answers.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i)
        answers.push_back(parseServerResult(
            command, qsizetype(i) < labels.size() ? labels[qsizetype(i)] : QString(), results[i]));
    // Pointers are taken once the vector is complete, since growing it could move the answers.
    std::vector<const ServerAnswer *> pointers;
    for (const auto &answer : answers)
        pointers.push_back(&answer);
    return mergeServerAnswers(pointers, labelTitle);
}

} // namespace tabulo

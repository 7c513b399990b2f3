#include "present/run_log.h"

#include "present/run_wording.h"
#include "services/output_text.h"

namespace tabulo {

namespace {

void addLog(LogText &to, const LogText &part)
{
    for (const qsizetype start : part.errorLines)
        to.errorLines.append(to.text.size() + start);
    to.text += part.text;
}

// A host key trusted on first use is a line of the run's log, with its fingerprint: the one
// place the user is sure to see it, whatever notice is up at the time.
void addTrustedKeys(LogText &log, const CommandRun::Result &result)
{
    for (const auto &key : result.trustedKeys) {
        if (!key.isEmpty())
            log.add(QStringLiteral("\nℹ ") + wording::trustedKeyText() + key);
    }
}

bool failed(const CommandRun::Result &result)
{
    return result.outcome != Outcome::Ok && result.outcome != Outcome::Stopped;
}

// Here or on one server: what stands between the header and the output. A failure's lines
// come first, where the eye is, and the output it printed after them.
LogText lead(const CommandRun::Result &result)
{
    LogText log;
    if (!failed(result))
        return log;
    addTrustedKeys(log, result);
    // A program that could not start is named by its own line ("docker: command not found").
    log.addError(result.namesProgram ? result.failure : QStringLiteral("Error: ") + result.failure);
    if (result.shellHint)
        log.add(QLatin1Char('\n') + wording::shellHint());
    return log;
}

// A run that went well shows its output, even none, under the label; any other only what
// it printed.
bool withOutput(const CommandRun::Result &result)
{
    return result.outcome == Outcome::Ok || result.printed();
}

QString outputPart(const CommandRun::Result &result)
{
    return wording::outputLabel() +
           (result.outputIsBytes ? decodeOutput(result.standardOutput) : result.outputText);
}

// What closes the log after the output (or after the answers of several servers).
LogText tail(const CommandRun::Result &result)
{
    LogText log;
    if (!result.group) {
        if (result.outcome == Outcome::Ok) {
            addTrustedKeys(log, result);
            log.add(QStringLiteral("\n>> Done."));
        } else if (result.outcome == Outcome::Stopped) {
            addTrustedKeys(log, result);
            log.addError(wording::stoppedAfter(result));
            for (const auto &warning : result.warnings)
                log.addError(warning);
        }
        return log;
    }
    addTrustedKeys(log, result);
    for (const auto &failure : result.failures)
        log.addError(failure);
    if (!result.failure.isEmpty()) {
        log.addError(QStringLiteral("Error: ") + result.failure);
    } else if (result.outcome == Outcome::Stopped) {
        log.addError(wording::stoppedAfter(result));
        for (const auto &warning : result.warnings)
            log.addError(warning);
    } else if (result.answered == 0) {
        log.addError(QStringLiteral("Error: ") + wording::noServerAnswered());
    } else {
        log.add(QStringLiteral("\n>> Done."));
    }
    return log;
}

} // namespace

void LogText::addError(const QString &line)
{
    text += QLatin1Char('\n');
    errorLines.append(text.size());
    text += wording::failureMark() + line;
}

void RunLog::start()
{
    m_intact = true;
    m_labelWritten = false;
    m_blocks.clear();
    if (m_sink)
        m_sink->reset({m_header, {}});
}

void RunLog::output(const SharedBytes &piece)
{
    if (!m_sink)
        return;
    if (!std::exchange(m_labelWritten, true))
        m_sink->append({wording::outputLabel(), {}});
    m_sink->appendBytes(piece);
}

void RunLog::answer(int index, const QString &label, const QString &command, const QString &text)
{
    m_blocks.push_back(index);
    if (m_sink)
        m_sink->append({wording::answerBlock(label, command, text), {}});
}

void RunLog::note(const QString &text)
{
    m_intact = false;
    if (m_sink)
        m_sink->append({text, {}});
}

void RunLog::addFailure(const QString &why)
{
    m_intact = false;
    LogText line;
    line.addError(QStringLiteral("Error: ") + why);
    if (m_sink)
        m_sink->append(line);
}

bool RunLog::rewrites(const CommandRun::Result &result) const
{
    if (!m_intact)
        return true;
    if (result.group) {
        // The answers went out as the servers ended: the start of this log only if they
        // ended in their own order.
        std::vector<int> order;
        for (const auto &answer : result.answers)
            order.push_back(answer.index);
        return order != m_blocks;
    }
    // Only the header so far: the rest follows it whatever the outcome.
    if (!m_labelWritten)
        return false;
    // The output went out as it came: it is the log's start unless a failure's line is to come
    // first, or some of it (standard error among it, the tail of a limit) did not go out.
    return failed(result) || !result.outputStreamed;
}

LogText RunLog::rest(const CommandRun::Result &result) const
{
    if (result.group || m_labelWritten)
        return tail(result);
    LogText log = lead(result);
    if (withOutput(result))
        log.add(outputPart(result));
    addLog(log, tail(result));
    return log;
}

LogText RunLog::whole(const CommandRun::Result &result, const QString &note)
{
    LogText log{wording::header(result), {}};
    if (result.group) {
        for (const auto &answer : result.answers)
            log.add(wording::answerBlock(answer.label, result.command, answer.text));
    } else {
        addLog(log, lead(result));
        if (withOutput(result))
            log.add(outputPart(result));
    }
    addLog(log, tail(result));
    log.add(note);
    return log;
}

void RunLog::finish(const CommandRun::Result &result, const QString &note)
{
    if (!m_sink)
        return;
    if (rewrites(result))
        m_sink->reset(whole(result, note));
    else
        m_sink->append(rest(result));
}

} // namespace tabulo

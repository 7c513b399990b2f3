#pragma once

#include "services/command_run.h"
#include "services/run_control.h"

#include <QList>
#include <QString>

#include <vector>

namespace tabulo {

// A piece of a log: its text, and where the lines it marks as errors start in it.
struct LogText
{
    QString text;
    QList<qsizetype> errorLines;

    void add(const QString &part) { text += part; }
    // Adds a line of its own, marked as an error.
    void addError(const QString &line);
};

// Where a run's log is written: the window's log model, a test's text.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void reset(const LogText &text) = 0;
    virtual void append(const LogText &text) = 0;
    // Bytes as the command printed them, kept as they are (the sink shares them).
    virtual void appendBytes(const SharedBytes &piece) = 0;
};

// The one writer of a run's log. It writes the header when the run starts, the output as it
// comes (under its label) or each server's answer as it ends, and at the run's end the lines
// that close it: the rest of the log when what it wrote so far is the log's start, or else
// the whole log anew. It keeps its own mark of what it wrote, so nobody counts bytes for it.
class RunLog
{
public:
    // `sink` may be null: a log that is only composed (a watch's tick, a tool's record).
    RunLog(LogSink *sink, QString header) : m_sink(sink), m_header(std::move(header)) {}

    const QString &header() const { return m_header; }
    // The log starts anew with the header.
    void start();
    void output(const SharedBytes &piece);
    void answer(int index, const QString &label, const QString &command, const QString &text);
    // A line of somebody else's among the run's (a watch's skipped tick): the log is written
    // anew at the run's end.
    void note(const QString &text);
    // After the run's end: a failure of what came after it (its record in the history), as
    // an error line of the log.
    void addFailure(const QString &why);

    // Whether the run's end writes the log anew rather than adding to it.
    bool rewrites(const CommandRun::Result &result) const;
    // What the end adds when it does not write the log anew.
    LogText rest(const CommandRun::Result &result) const;
    // The whole log of a run, `note` at its end: what the end writes when it writes anew, and
    // a record's log.
    static LogText whole(const CommandRun::Result &result, const QString &note = QString());
    // Writes the run's end to the sink, one way or the other.
    void finish(const CommandRun::Result &result, const QString &note = QString());

private:
    LogSink *m_sink;
    QString m_header;
    bool m_intact = false; // the sink holds the header and what this writer wrote, nothing else
    bool m_labelWritten = false;
    std::vector<int> m_blocks; // the servers whose answers were written, in that order
};

} // namespace tabulo

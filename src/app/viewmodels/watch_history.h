#pragma once

#include "services/watch_recorder.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tabulo {

// The recorded history of the current watch, for the window: started with each watch, fed
// each tick's result, and the one place a failure to record becomes a notice (once per
// watch; the watch itself goes on).
class WatchHistory : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The view model's")
    // The session file of the watch, once its first tick is recorded.
    Q_PROPERTY(QString sessionPath READ sessionPath NOTIFY recorded)
    Q_PROPERTY(int recordedTicks READ recordedTicks NOTIFY recorded)
    Q_PROPERTY(bool recording READ recording NOTIFY recorded)

public:
    explicit WatchHistory(QObject *parent = nullptr);

    // A new watch of `command` on `servers` ("Local", a name, or "web1, web2"): the next tick
    // starts a new session file.
    void begin(const QString &command, const QString &servers);
    // Records one tick of the watch begun last; the write happens on the storage thread.
    void record(TickInput tick);

    QString sessionPath() const { return m_recorder ? m_recorder->path() : QString(); }
    int recordedTicks() const { return m_recordedTicks; }
    bool recording() const { return m_recorder && !m_recorder->failed(); }

signals:
    // After each tick's write, and after a failure.
    void recorded();
    // A tick is in the session file, as the timeline marks it; before recorded().
    void tickRecorded(const tabulo::TickSummary &tick);

private:
    std::shared_ptr<WatchRecorder> m_recorder;
    int m_recordedTicks = 0;
};

} // namespace tabulo

#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace tabulo {

// The window's layout as the user left it (the log's height under the grid), kept in the
// settings file (see SettingsFile) for the next start. Read and written on the storage thread,
// never on the GUI thread: a FIFO or a slow disk there must not keep the window from showing.
//
// The value starts as the default and becomes the stored one when the read is back, which
// for this small file is before the window is laid out, or just after; a value the user set
// meanwhile wins. A file that is not a regular file is named in a notice and left alone: the
// window keeps the default and writes nothing there.
class WindowSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal logHeight READ logHeight WRITE setLogHeight NOTIFY logHeightChanged)
    // The stored value has been read (or found missing or unusable).
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)

public:
    static constexpr qreal kDefaultLogHeight = 200;

    // Reads the file at `path` at once; the application's one instance reads the default
    // path. No default argument: QML must ask create() for the application's instance.
    WindowSettings(QString path, QObject *parent);

    static WindowSettings *instance();
    static WindowSettings *create(QQmlEngine *, QJSEngine *);

    qreal logHeight() const { return m_logHeight; }
    // A user's change: kept, and saved at once.
    void setLogHeight(qreal height);
    bool loaded() const { return m_loaded; }
    QString path() const { return m_path; }

    // Waits until every save started so far is written (or has failed); for quitting and tests.
    QCoro::Task<> saved();

signals:
    void logHeightChanged();
    void loadedChanged();
    // A save has ended; `failure` is the empty text when it was written.
    void saveFinished(const QString &failure);

private:
    QCoro::Task<> load();
    QCoro::Task<> save(qreal height);

    QString m_path;
    qreal m_logHeight = kDefaultLogHeight;
    bool m_loaded = false;
    bool m_setByUser = false;
    // Not a regular file: left alone for the rest of the session.
    bool m_leaveAlone = false;
    bool m_saveFailureTold = false;
    int m_savesRunning = 0;
};

} // namespace tabulo

/*
 * Holds the height of the log and carries it between the settings file and the window.
 * Construction starts the read, and each changed height starts its own write, with neither waited
 * for. Flags shared by these coroutines settle whether the stored value or the user's wins, and
 * whether writing is allowed. A count of running writes lets a caller wait for them all.
 */
#include "app/viewmodels/window_settings.h"

#include "app/viewmodels/notice_queue.h"
#include "services/settings_file.h"

#include <QCoroSignal>
#include <QPointer>

#include <exception>
#include <utility>

namespace tabulo {

namespace {

const QByteArray kSection = QByteArrayLiteral("layout");
const QByteArray kLogHeight = QByteArrayLiteral("logHeight");

} // namespace

WindowSettings::WindowSettings(QString path, QObject *parent) : QObject(parent), m_path(std::move(path))
{
    load();
}

WindowSettings *WindowSettings::instance()
{
    static WindowSettings *settings = new WindowSettings(SettingsFile::defaultPath(), nullptr);
    return settings;
}

WindowSettings *WindowSettings::create(QQmlEngine *, QJSEngine *)
{
    auto *settings = instance();
    // Without this the QML engine would take ownership of the singleton and delete it, while C++
    // callers still reach it through instance().
    QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
    return settings;
}

QCoro::Task<> WindowSettings::load()
{
    const QPointer<WindowSettings> self(this);
    const SettingsFile::Number read = co_await SettingsFile::readNumber(m_path, kSection, kLogHeight);
    if (!self)
        co_return;
    if (!read.problem.isEmpty()) {
        // Named as a history file that is not a regular file is; the default is used.
        NoticeQueue::instance()->show(NoticeQueue::Severity::Failure, read.problem);
        // Decided by the wording of the problem, so a change to that text in SettingsFile must be
        // made here too.
        m_leaveAlone = read.problem.endsWith(QLatin1String("is not a regular file"));
    }
    // The user may have moved the handle before the file was read: that choice stays.
    if (read.value && !m_setByUser && *read.value != m_logHeight) {
        m_logHeight = *read.value;
        emit logHeightChanged();
    }
    m_loaded = true;
    emit loadedChanged();
}

void WindowSettings::setLogHeight(qreal height)
{
    // Written as a negation so that NaN is turned away along with zero and negative heights.
    if (!(height > 0))
        return;
    // Set before the equality test: a user who picks 200 while the default 200 stands keeps it
    // even if the file then answers 300.
    m_setByUser = true;
    if (height == m_logHeight)
        return;
    m_logHeight = height;
    emit logHeightChanged();
    if (!m_leaveAlone)
        save(height);
}

QCoro::Task<> WindowSettings::save(qreal height)
{
    const QPointer<WindowSettings> self(this);
    ++m_savesRunning;
    QString failure;
    try {
        co_await SettingsFile::writeNumber(m_path, kSection, kLogHeight, height);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // Lowered before the signal, because saved() reads the count again when it wakes.
    --m_savesRunning;
    // Once a session: the next drag of the handle would only say the same again.
    if (!failure.isEmpty() && !std::exchange(m_saveFailureTold, true))
        NoticeQueue::instance()->show(NoticeQueue::Severity::Failure,
                                      tr("Window layout not saved: %1").arg(failure));
    emit saveFinished(failure);
}

QCoro::Task<> WindowSettings::saved()
{
    const QPointer<WindowSettings> self(this);
    // Each save signals its own end, so with two running the first signal leaves a count of 1 and
    // the loop waits again.
    while (self && m_savesRunning > 0)
        co_await qCoro(this, &WindowSettings::saveFinished);
}

} // namespace tabulo

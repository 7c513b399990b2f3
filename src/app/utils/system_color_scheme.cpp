/*
 * Combines two sources for the dark preference: the settings portal's value, which wins whenever
 * it names dark or light, and a fallback worked out afresh from the environment and the palette.
 * The portal's reply and its change signal both end in _setPortalValue, while palette changes
 * arrive through the event filter. Both paths compare with m_lastDark, the answer last announced,
 * so listeners hear of real changes only.
 */
#include "app/utils/system_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tabulo {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

constexpr uint kPreferDark = 1;
constexpr uint kPreferLight = 2;
// A portal that is slow to start must not keep the fallback from answering for long.
constexpr int kReadTimeoutMs = 3000;

// Read wraps the value in a second variant, ReadOne and SettingChanged do not: unwrap
// whatever nesting arrives. Only an unsigned or signed integer counts; anything else
// (a string, a struct) is treated as no preference rather than guessed at.
std::optional<uint> colorSchemeValue(QVariant value)
{
    // Example: a Read reply carrying 1 arrives here as a variant in a variant, and two turns reach
    // the integer. The limit of 4 keeps a deeply nested value from being followed further; what is
    // left then falls to the default case.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    switch (value.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong: {
        const qlonglong v = value.toLongLong();
        // Other numbers, 0 included, count as no preference and leave the answer to the fallback.
        if (v == kPreferDark || v == kPreferLight)
            return uint(v);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

SystemColorScheme::SystemColorScheme(QObject *parent) : QObject(parent)
{
    if (qApp)
        qApp->installEventFilter(this);
    // The baseline for later comparisons. No portal value exists yet, so this is the fallback's
    // answer.
    m_lastDark = prefersDark();
    _askPortal();
}

bool SystemColorScheme::prefersDark() const
{
    if (m_portalValue)
        return *m_portalValue == kPreferDark;
    return _fallbackPrefersDark();
}

SystemColorScheme::Source SystemColorScheme::source() const
{
    if (m_portalValue)
        return Source::Portal;
    return m_answered ? Source::Fallback : Source::Pending;
}

void SystemColorScheme::_askPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a bus no reply will come, so the source goes straight from Pending to Fallback.
        m_answered = true;
        return;
    }

    // Subscribed by service name, so a portal that starts after us is still heard.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(_onSettingChanged(QString, QString, QDBusVariant)));

    // Sent after subscribing, so that a change made while the read is under way is not missed.
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    read << kAppearanceGroup << kColorSchemeKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // A SettingChanged that overtook the reply is newer than it.
        if (m_answered)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // A timeout, an absent portal and a reply of another type all arrive as errors and settle
        // the source on Fallback.
        if (reply.isError())
            _setPortalValue(std::nullopt);
        else
            _setPortalValue(colorSchemeValue(QVariant::fromValue(reply.value())));
    });
}

void SystemColorScheme::_onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // The signal reports every setting of the portal; the others must not touch the stored value.
    if (group != kAppearanceGroup || key != kColorSchemeKey)
        return;
    _setPortalValue(colorSchemeValue(QVariant::fromValue(value)));
}

void SystemColorScheme::_setPortalValue(std::optional<uint> value)
{
    // Taken before the members change, because source() is computed from them. Example: a light
    // fallback followed by a portal answer of 2 keeps the brightness but moves the source from
    // Pending to Portal, which is announced too.
    const Source before = source();
    m_portalValue = value;
    m_answered = true;
    const bool dark = prefersDark();
    if (dark != m_lastDark || source() != before) {
        m_lastDark = dark;
        emit changed();
    }
}

bool SystemColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    // While the portal states a preference the palette has no say, so its changes are ignored.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_portalValue) {
        const bool dark = prefersDark();
        if (dark != m_lastDark) {
            m_lastDark = dark;
            emit changed();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool SystemColorScheme::_fallbackPrefersDark()
{
    if (qEnvironmentVariable("GTK_THEME").endsWith(QLatin1String(":dark"), Qt::CaseInsensitive))
        return true;
    // Lightness runs from 0 to 255, so a window colour of #303030, at 48, counts as dark. A plain
    // QCoreApplication has no palette to ask and gets light.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return false;
}

} // namespace tabulo

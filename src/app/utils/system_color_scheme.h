#pragma once

#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace tabulo {

// Whether the desktop asks applications for a dark look, kept up to date while the
// program runs. The freedesktop settings portal is asked once, asynchronously, and its
// SettingChanged signal is followed from then on. Where there is no session bus, no portal,
// or the portal states no preference, the answer comes from GTK_THEME (a ":dark" variant)
// or else from how dark the application palette's window colour is. Nothing here blocks:
// until the portal answers, the fallback answers.
class SystemColorScheme : public QObject
{
    Q_OBJECT

public:
    // Where the current answer comes from.
    enum class Source
    {
        Pending,  // the portal has not answered yet; the fallback answers meanwhile
        Portal,   // the portal states a preference
        Fallback, // no bus, no portal, no such setting, or no preference
    };
    Q_ENUM(Source)

    explicit SystemColorScheme(QObject *parent = nullptr);

    bool prefersDark() const;
    Source source() const;

signals:
    // prefersDark() or source() may have changed.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void _onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void _askPortal();
    void _setPortalValue(std::optional<uint> value);
    static bool _fallbackPrefersDark();

    // The portal's color-scheme value (1 dark, 2 light), unset when it gave none.
    std::optional<uint> m_portalValue;
    bool m_answered = false;
    bool m_lastDark = false;
};

} // namespace tabulo

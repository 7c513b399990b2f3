#pragma once

#include "app/utils/color_science.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

namespace tabulo {

class SystemColorScheme;

// The application's Material 3 colours, derived from the indigo seed, light or dark as the
// desktop prefers and switching live when that preference changes. Screens bind to these
// roles instead of the older palette of the toolkit's Material style.
//
// QML treats a property named on + capital letter as a signal handler, so the "on-" roles
// are exposed as ...Text (primaryText is the on-primary role).
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme NOTIFY changed)
    Q_PROPERTY(QColor seed READ seed NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor primaryContainerText READ primaryContainerText NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainerText READ secondaryContainerText NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor surfaceText READ surfaceText NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariantText READ surfaceVariantText NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor errorContainerText READ errorContainerText NOTIFY changed)
    // What a modal dialog lays over the window behind it.
    Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily NOTIFY changed)

public:
    static constexpr QRgb kSeed = 0xff3f51b5; // indigo

    // Honours TABULO_COLOR_SCHEME=light|dark; otherwise follows the desktop. Deliberately
    // not default-constructible: QML would then build a private instance of its own
    // instead of asking create() for the shared one.
    explicit Theme(QObject *parent);

    // The one theme of the application, shared by QML and C++.
    static Theme *instance();
    static Theme *create(QQmlEngine *, QJSEngine *);

    bool dark() const { return m_dark; }
    // "system", "light" or "dark"; anything else is refused with a warning.
    QString scheme() const { return m_scheme; }
    void setScheme(const QString &scheme);
    SystemColorScheme *system() const { return m_system; }

    QColor seed() const { return QColor::fromRgb(kSeed); }
    QColor primary() const { return role(color::Role::Primary); }
    QColor primaryText() const { return role(color::Role::OnPrimary); }
    QColor primaryContainer() const { return role(color::Role::PrimaryContainer); }
    QColor primaryContainerText() const { return role(color::Role::OnPrimaryContainer); }
    QColor secondaryContainer() const { return role(color::Role::SecondaryContainer); }
    QColor secondaryContainerText() const { return role(color::Role::OnSecondaryContainer); }
    QColor surface() const { return role(color::Role::Surface); }
    QColor surfaceText() const { return role(color::Role::OnSurface); }
    QColor surfaceVariantText() const { return role(color::Role::OnSurfaceVariant); }
    QColor surfaceContainerLowest() const { return role(color::Role::SurfaceContainerLowest); }
    QColor surfaceContainerLow() const { return role(color::Role::SurfaceContainerLow); }
    QColor surfaceContainer() const { return role(color::Role::SurfaceContainer); }
    QColor surfaceContainerHigh() const { return role(color::Role::SurfaceContainerHigh); }
    QColor surfaceContainerHighest() const { return role(color::Role::SurfaceContainerHighest); }
    QColor outline() const { return role(color::Role::Outline); }
    QColor outlineVariant() const { return role(color::Role::OutlineVariant); }
    QColor error() const { return role(color::Role::Error); }
    QColor errorText() const { return role(color::Role::OnError); }
    QColor errorContainer() const { return role(color::Role::ErrorContainer); }
    QColor errorContainerText() const { return role(color::Role::OnErrorContainer); }

    // Black, as Material 3's scrim: the stock style dims with grey, which over a dark surface
    // lightens the window instead of dimming it. A third in the light scheme; more in the dark
    // one, where a third of black over a near-black surface is hardly seen.
    QColor scrim() const { return QColor(0, 0, 0, m_dark ? 0x99 : 0x52); }

    QColor role(color::Role r) const { return (m_dark ? m_darkScheme : m_lightScheme).color(r); }

    // Family name of the Material Icons font; empty if the font is not installed.
    QString iconFontFamily() const;

signals:
    void changed();

private:
    void _update();
    bool _wantsDark() const;

    color::Scheme m_lightScheme;
    color::Scheme m_darkScheme;
    SystemColorScheme *m_system;
    QString m_scheme = QStringLiteral("system");
    bool m_dark = false;
};

} // namespace tabulo

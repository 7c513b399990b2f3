/*
 * Holds the application's one theme: both colour schemes are computed at construction, and m_dark
 * picks which one the colour getters read. The brightness comes from m_scheme, or from
 * SystemColorScheme while that is "system", and is recomputed when either changes. The changed()
 * signal then makes the bindings read all the colours again.
 */
#include "app/utils/theme.h"

#include "app/utils/system_color_scheme.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>

namespace tabulo {

namespace {

// Shipped by the Debian package fonts-material-design-icons-iconfont.
const QString kIconFontFile =
    QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
const QString kIconFontFamily = QStringLiteral("Material Icons");

bool isKnownScheme(const QString &scheme)
{
    return scheme == QLatin1String("system") || scheme == QLatin1String("light") ||
           scheme == QLatin1String("dark");
}

QString loadIconFont()
{
    if (QFile::exists(kIconFontFile)) {
        const int id = QFontDatabase::addApplicationFont(kIconFontFile);
        // A font file that could not be loaded has no families, so the lookup goes on to the
        // system's fonts.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            return families.first();
    }
    // Installed some other way, the system font list may still know it.
    if (QFontDatabase::families().contains(kIconFontFamily))
        return kIconFontFamily;
    qWarning("Theme: the Material Icons font is not installed (%s); icons will not show",
             qPrintable(kIconFontFile));
    return {};
}

// The application object owns the theme; the QPointer turns null when the theme is deleted with
// it, and the next instance() call builds a new one instead of returning a dangling pointer.
QPointer<Theme> &sharedTheme()
{
    static QPointer<Theme> theme;
    return theme;
}

} // namespace

Theme::Theme(QObject *parent)
    : QObject(parent), m_lightScheme(QColor::fromRgb(kSeed), false),
      m_darkScheme(QColor::fromRgb(kSeed), true), m_system(new SystemColorScheme(this))
{
    // Forgiving about case and outer spaces, so " Dark" works here, whereas setScheme() takes the
    // exact lower-case names only.
    const QString forced = qEnvironmentVariable("TABULO_COLOR_SCHEME").trimmed().toLower();
    if (!forced.isEmpty()) {
        if (isKnownScheme(forced))
            m_scheme = forced;
        else
            qWarning(
                "Theme: TABULO_COLOR_SCHEME must be light, dark or system, not \"%s\"; following the system",
                qPrintable(forced));
    }
    m_dark = _wantsDark();
    connect(m_system, &SystemColorScheme::changed, this, &Theme::_update);
}

Theme *Theme::instance()
{
    QPointer<Theme> &theme = sharedTheme();
    if (!theme)
        theme = new Theme(QCoreApplication::instance());
    return theme;
}

Theme *Theme::create(QQmlEngine *, QJSEngine *)
{
    Theme *theme = instance();
    // Shared with C++ and with every engine: no engine may delete it.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::setScheme(const QString &scheme)
{
    if (!isKnownScheme(scheme)) {
        qWarning("Theme: scheme must be \"system\", \"light\" or \"dark\", not \"%s\"; keeping \"%s\"",
                 qPrintable(scheme), qPrintable(m_scheme));
        return;
    }
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    m_dark = _wantsDark();
    // Even when the brightness stays, the scheme property itself changed.
    emit changed();
}

void Theme::_update()
{
    const bool dark = _wantsDark();
    // Also reached when only the source of the system's answer changed, or while a fixed scheme is
    // set; neither alters the colours.
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed();
}

bool Theme::_wantsDark() const
{
    if (m_scheme == QLatin1String("system"))
        return m_system->prefersDark();
    return m_scheme == QLatin1String("dark");
}

QString Theme::iconFontFamily() const
{
    // Looked up on the first call and kept, even when empty, so the warning appears at most once
    // and a font installed later needs a restart.
    static const QString family = loadIconFont();
    return family;
}

} // namespace tabulo

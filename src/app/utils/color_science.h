#pragma once

// Colour maths behind the theme: HCT (CAM16 hue and chroma with CIE L* as tone), tonal
// palettes derived from one seed colour and the Material 3 colour roles picked from them.
// Everything here is pure: no state, no I/O, the same input always gives the same colour.

#include <QColor>

#include <array>
#include <cstddef>

namespace tabulo::color {

// A colour as hue (degrees, 0 <= hue < 360), chroma (CAM16 colourfulness, 0 and up) and
// tone (CIE L*, 0 black to 100 white).
struct Hct
{
    double hue = 0;
    double chroma = 0;
    double tone = 0;
};

// CIE L* of a relative luminance Y on the 0..100 scale, and back.
double lstarFromY(double y);
double yFromLstar(double lstar);

Hct toHct(const QColor &color);

// The sRGB colour with this hue and tone and the chroma asked for, or, when that lies
// outside sRGB, the most colourful in-gamut colour with the same hue and tone.
QColor fromHct(double hue, double chroma, double tone);

// WCAG 2 contrast ratio of two colours, 1 (none) to 21 (black on white); order does not matter.
double contrastRatio(const QColor &a, const QColor &b);

// One hue and chroma, at every tone.
struct TonalPalette
{
    double hue = 0;
    double chroma = 0;

    QColor tone(double t) const { return fromHct(hue, chroma, t); }
};

// The palettes a scheme draws from. Chromas follow Material 3's default "tonal spot"
// variant: a calm primary at the seed's hue, a barely tinted neutral family and a fixed red
// error palette, whatever the seed's own colourfulness.
struct Palettes
{
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    static Palettes fromSeed(const QColor &seed);
};

enum class Role : std::size_t
{
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    SecondaryContainer,
    OnSecondaryContainer,
    Surface,
    OnSurface,
    OnSurfaceVariant,
    SurfaceContainerLowest,
    SurfaceContainerLow,
    SurfaceContainer,
    SurfaceContainerHigh,
    SurfaceContainerHighest,
    Outline,
    OutlineVariant,
    Error,
    OnError,
    ErrorContainer,
    OnErrorContainer,
};
inline constexpr std::size_t kRoleCount = std::size_t(Role::OnErrorContainer) + 1;

// Which palette and which tone a role takes in the light and the dark scheme.
struct RoleTone
{
    TonalPalette Palettes::*palette;
    double light;
    double dark;
};
RoleTone roleTone(Role role);

// Every role of one brightness, computed once.
class Scheme
{
public:
    Scheme(const QColor &seed, bool dark);

    QColor color(Role role) const { return m_colors[std::size_t(role)]; }
    bool isDark() const { return m_dark; }

private:
    std::array<QColor, kRoleCount> m_colors;
    bool m_dark;
};

} // namespace tabulo::color

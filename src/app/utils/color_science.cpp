/*
 * Converts between sRGB colours and hue, chroma and tone, and builds a light or dark colour scheme
 * from one seed. toHct() goes through linear RGB, XYZ and CAM16; fromHct() goes back by searching
 * for the lightness J that gives the wanted tone, lowering the chroma when the screen cannot show
 * it. Tone comes from luminance alone, which ties it to contrastRatio(). Scheme puts the seed's
 * hue into palettes and picks one tone per role. The inverted matrices and viewing conditions are
 * computed on first use and then shared unchanged.
 */
#include "app/utils/color_science.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tabulo::color {

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double kPi = std::numbers::pi;

Vec3 mul(const Mat3 &m, const Vec3 &v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Cofactors divided by the determinant. The determinant is not checked, so the matrix must be
// invertible, as the two constant ones passed here are.
Mat3 inverse(const Mat3 &m)
{
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {{{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
             {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
             {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}}};
}

// Linear sRGB (0..100) to CIE XYZ (0..100), D65.
constexpr Mat3 kSrgbToXyz{{{0.4123907992659595, 0.3575843393838780, 0.1804807884018343},
                           {0.2126390058715104, 0.7151686787677559, 0.0721923153607337},
                           {0.0193308187155918, 0.1191947797946259, 0.9505321522496606}}};
// CAM16's cone-like space.
constexpr Mat3 kXyzToCam16Rgb{
    {{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}}};
constexpr Vec3 kWhiteD65{95.047, 100.0, 108.883};

const Mat3 &xyzToSrgb()
{
    // Derived from the forward matrix instead of typed in, so the two directions cannot drift
    // apart when a coefficient changes.
    static const Mat3 m = inverse(kSrgbToXyz);
    return m;
}

const Mat3 &cam16RgbToXyz()
{
    static const Mat3 m = inverse(kXyzToCam16Rgb);
    return m;
}

// Undoes the sRGB transfer curve for a channel of 0..255. Channel 10 (0.0392) is still on the
// straight part near black, 11 (0.0431) is on the power curve, and 128 gives about 21.59.
double linearized(int channel)
{
    const double c = channel / 255.0;
    return 100.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

int delinearized(double linear)
{
    // Clamping comes first because solved colours may lie slightly outside 0..100, and a negative
    // base would make the power below NaN.
    const double c = std::clamp(linear / 100.0, 0.0, 1.0);
    const double encoded = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return std::clamp(int(std::lround(encoded * 255.0)), 0, 255);
}

Vec3 linearRgb(const QColor &color)
{
    // toRgb() brings colours held in another form, such as HSV, to RGB first. Alpha plays no part.
    const QColor rgb = color.toRgb();
    return {linearized(rgb.red()), linearized(rgb.green()), linearized(rgb.blue())};
}

QColor fromLinearRgb(const Vec3 &linear)
{
    return QColor(delinearized(linear[0]), delinearized(linear[1]), delinearized(linear[2]));
}

double sign(double x)
{
    return x < 0 ? -1.0 : x > 0 ? 1.0 : 0.0;
}

double sanitizeDegrees(double degrees)
{
    // fmod keeps the sign of its input, so -30 stays -30 and needs the added turn to become 330;
    // 725 becomes 5.
    degrees = std::fmod(degrees, 360.0);
    return degrees < 0 ? degrees + 360.0 : degrees;
}

// The standard viewing conditions for screen colours: D65 white, a mid-grey background
// (L* 50), average surround, adaptation luminance of a 200 cd/m² display.
struct ViewingConditions
{
    double n, aw, nbb, ncb, c, nc, fl, fLRoot, z;
    Vec3 rgbD;

    ViewingConditions()
    {
        // L* 50 is a Y of about 18.42, so this comes to roughly 11.7.
        const double adaptingLuminance = (200.0 / kPi) * yFromLstar(50.0) / 100.0;
        const double backgroundY = yFromLstar(50.0);
        const Vec3 rgbW = mul(kXyzToCam16Rgb, kWhiteD65);
        const double f = 1.0; // average surround
        c = 0.69;
        nc = f;
        const double d =
            std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
        // Scales each cone channel towards a white of 100, by the share d (about 0.85 here).
        // linearRgbFromCam16() divides by the same factors to undo it.
        for (int i = 0; i < 3; ++i)
            rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        fLRoot = std::pow(fl, 0.25);
        n = backgroundY / kWhiteD65[1];
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 / std::pow(n, 0.2);
        ncb = nbb;
        Vec3 rgbA;
        for (int i = 0; i < 3; ++i) {
            const double af = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * af / (af + 27.13);
        }
        // The same sum as p2 * nbb in cam16FromXyz(), taken for the white point. White therefore
        // gets ac equal to aw and a J of 100; change both together.
        aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    }
};

const ViewingConditions &viewing()
{
    static const ViewingConditions vc;
    return vc;
}

// Hue in degrees, with chroma and lightness J. J is not the tone of toHct(), which is L*.
struct Cam16
{
    double hue;
    double chroma;
    double j;
};

Cam16 cam16FromXyz(const Vec3 &xyz)
{
    const ViewingConditions &vc = viewing();
    const Vec3 rgbC = mul(kXyzToCam16Rgb, xyz);
    Vec3 rgbA;
    for (int i = 0; i < 3; ++i) {
        const double d = vc.rgbD[i] * rgbC[i];
        // The power is taken of the absolute value and the sign put back after, since a negative
        // base would give NaN.
        const double af = std::pow(vc.fl * std::abs(d) / 100.0, 0.42);
        rgbA[i] = sign(d) * 400.0 * af / (af + 27.13);
    }
    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;

    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / kPi);
    const double ac = p2 * vc.nbb;
    // Black gives 0 here and so a chroma of 0. The cut-off also keeps a negative ac out of the
    // power.
    const double j = ac <= 0 ? 0.0 : 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);

    // Moving low hues up a full turn leaves the cosine as it was, which is why
    // linearRgbFromCam16() can use the hue directly.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    // The 0.305 keeps the divisor above zero for black, where u is 0.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    const double chroma = alpha * std::sqrt(j / 100.0);
    return {hue, chroma, j};
}

// Linear sRGB (0..100, unclamped) of the CAM16 colour with this lightness J, chroma and hue.
Vec3 linearRgbFromCam16(double j, double chroma, double hue)
{
    const ViewingConditions &vc = viewing();
    // Undoes the chroma step of cam16FromXyz(). A J of 0 would divide by zero, and a chroma of 0
    // leads to a and b of 0.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hRad = hue * kPi / 180.0;
    const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hRad);
    const double hCos = std::cos(hRad);
    // In the forward direction t depends on a and b twice, through their length and through u.
    // With the hue fixed, that solves directly for the length, and no iteration is needed.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const Vec3 rgbA{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                    (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                    (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 rgbF;
    for (int i = 0; i < 3; ++i) {
        // Inverts 400 * af / (af + 27.13). Past 400 the divisor turns negative, and the clamp to 0
        // keeps the power from giving NaN.
        const double base = std::max(0.0, 27.13 * std::abs(rgbA[i]) / (400.0 - std::abs(rgbA[i])));
        const double rgbC = sign(rgbA[i]) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42);
        rgbF[i] = rgbC / vc.rgbD[i];
    }
    return mul(xyzToSrgb(), mul(cam16RgbToXyz(), rgbF));
}

double luminance(const Vec3 &linear) // Y, 0..100
{
    return kSrgbToXyz[1][0] * linear[0] + kSrgbToXyz[1][1] * linear[1] + kSrgbToXyz[1][2] * linear[2];
}

// The slack lets rounding errors at the edge pass: 100.005 counts as inside, and delinearized()
// clamps it to 100 afterwards.
bool inGamut(const Vec3 &linear)
{
    constexpr double slack = 0.01; // well below one 8-bit step at any level
    return std::all_of(linear.begin(), linear.end(),
                       [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

// Finds J so that the colour at (J, chroma, hue) has luminance targetY. Luminance grows
// roughly with J squared, which makes this Newton-like step converge in a few rounds.
bool solveAtChroma(double hue, double chroma, double targetY, Vec3 &out)
{
    // A first guess only: a Y of 25 starts at a J of 55, and a Y of 100 at 110.
    double j = std::sqrt(targetY) * 11.0;
    for (int round = 0; round < 12; ++round) {
        // Written as a negated comparison so that NaN fails it too.
        if (!(j > 0.0) || !std::isfinite(j))
            return false;
        const Vec3 linear = linearRgbFromCam16(j, chroma, hue);
        const double y = luminance(linear);
        if (!(y > 0.0) || !std::isfinite(y))
            return false;
        if (std::abs(y - targetY) < 0.0005) {
            // Set on convergence even when the result is out of gamut, so callers must go by the
            // return value and not by out.
            out = linear;
            return inGamut(linear);
        }
        // If Y grows with J squared, its slope is 2Y/J. At J 50 with Y 20 and a target of 18, the
        // step is 2.5; J 47.5 then gives about 18.05.
        j -= (y - targetY) * j / (2.0 * y);
    }
    return false;
}

QColor grey(double tone)
{
    const double y = yFromLstar(tone);
    // The luminance weights add up to 1, so equal channels of y have exactly that luminance. Tone
    // 50 becomes 119 in each channel.
    return fromLinearRgb({y, y, y});
}

} // namespace

double lstarFromY(double y)
{
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double yn = y / 100.0;
    // The straight part near black and the cube root meet at L* 8. yFromLstar() must switch at the
    // same point to stay the inverse.
    return yn <= epsilon ? kappa * yn : 116.0 * std::cbrt(yn) - 16.0;
}

double yFromLstar(double lstar)
{
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    return 100.0 * (ft3 > epsilon ? ft3 : lstar / kappa);
}

Hct toHct(const QColor &color)
{
    const Vec3 linear = linearRgb(color);
    const Cam16 cam = cam16FromXyz(mul(kSrgbToXyz, linear));
    // Tone is taken from luminance and not from cam.j, so colours of equal tone have equal
    // luminance whatever their hue.
    return {cam.hue, cam.chroma, lstarFromY(luminance(linear))};
}

QColor fromHct(double hue, double chroma, double tone)
{
    // This has to come before the clamp, which would let NaN through.
    if (!std::isfinite(hue) || !std::isfinite(chroma) || !std::isfinite(tone))
        return grey(50.0);
    tone = std::clamp(tone, 0.0, 100.0);
    // At either end of the tone range only black or white remains, and without chroma the hue has
    // no effect, so the search is skipped. A negative chroma also ends up here.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999)
        return grey(tone);
    hue = sanitizeDegrees(hue);
    const double targetY = yFromLstar(tone);

    Vec3 best;
    if (solveAtChroma(hue, chroma, targetY, best))
        return fromLinearRgb(best);

    // Out of gamut: the in-gamut chromas at one hue and tone form an interval from zero,
    // so halve towards its edge. 2^-20 of the chroma asked for is far below what shows.
    double low = 0.0;
    double high = chroma;
    bool found = false;
    for (int round = 0; round < 20; ++round) {
        const double mid = (low + high) / 2.0;
        // Kept apart from best, because a failed attempt may still write to its output.
        Vec3 candidate;
        if (solveAtChroma(hue, mid, targetY, candidate)) {
            best = candidate;
            found = true;
            // For a chroma of 84 the first try is 42. If that fits, the next is 63, otherwise 21.
            low = mid;
        } else {
            high = mid;
        }
    }
    // When no try fits, best was never set, and a grey of the same tone is returned.
    return found ? fromLinearRgb(best) : grey(tone);
}

// The order of the arguments does not matter. Black and white give 1.05 / 0.05 = 21, equal colours
// give 1, and alpha is ignored.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double ya = luminance(linearRgb(a)) / 100.0;
    const double yb = luminance(linearRgb(b)) / 100.0;
    return (std::max(ya, yb) + 0.05) / (std::min(ya, yb) + 0.05);
}

Palettes Palettes::fromSeed(const QColor &seed)
{
    // Only the seed's hue is used, so a pale and a vivid seed of the same hue give the same
    // palettes. The error palette does not depend on the seed at all.
    const double hue = toHct(seed).hue;
    return {
        .primary = {hue, 36.0},
        .secondary = {hue, 16.0},
        .neutral = {hue, 6.0},
        .neutralVariant = {hue, 8.0},
        .error = {25.0, 84.0},
    };
}

// A role and its On partner share a palette family with tones far apart. Primary and OnPrimary
// have 40 against 100, luminances of about 11.25 and 100, which contrastRatio() puts near 6.5; 80
// against 20 gives about 7.7.
RoleTone roleTone(Role role)
{
    switch (role) {
    case Role::Primary:
        return {&Palettes::primary, 40, 80};
    case Role::OnPrimary:
        return {&Palettes::primary, 100, 20};
    case Role::PrimaryContainer:
        return {&Palettes::primary, 90, 30};
    case Role::OnPrimaryContainer:
        return {&Palettes::primary, 10, 90};
    case Role::SecondaryContainer:
        return {&Palettes::secondary, 90, 30};
    case Role::OnSecondaryContainer:
        return {&Palettes::secondary, 10, 90};
    case Role::Surface:
        return {&Palettes::neutral, 98, 6};
    case Role::OnSurface:
        return {&Palettes::neutral, 10, 90};
    case Role::OnSurfaceVariant:
        return {&Palettes::neutralVariant, 30, 80};
    case Role::SurfaceContainerLowest:
        return {&Palettes::neutral, 100, 4};
    case Role::SurfaceContainerLow:
        return {&Palettes::neutral, 96, 10};
    case Role::SurfaceContainer:
        return {&Palettes::neutral, 94, 12};
    case Role::SurfaceContainerHigh:
        return {&Palettes::neutral, 92, 17};
    case Role::SurfaceContainerHighest:
        return {&Palettes::neutral, 90, 22};
    case Role::Outline:
        return {&Palettes::neutralVariant, 50, 60};
    case Role::OutlineVariant:
        return {&Palettes::neutralVariant, 80, 30};
    case Role::Error:
        return {&Palettes::error, 40, 80};
    case Role::OnError:
        return {&Palettes::error, 100, 20};
    case Role::ErrorContainer:
        return {&Palettes::error, 90, 30};
    case Role::OnErrorContainer:
        return {&Palettes::error, 10, 90};
    }
    // Reached only by a value without a case above; it gets a middle neutral tone.
    return {&Palettes::neutral, 50, 50};
}

Scheme::Scheme(const QColor &seed, bool dark) : m_dark(dark)
{
    const Palettes palettes = Palettes::fromSeed(seed);
    for (std::size_t i = 0; i < kRoleCount; ++i) {
        // The cast needs the roles to be numbered from 0 to kRoleCount - 1 without gaps, as each
        // colour is stored at its role's number.
        const RoleTone rt = roleTone(Role(i));
        m_colors[i] = (palettes.*rt.palette).tone(dark ? rt.dark : rt.light);
    }
}

} // namespace tabulo::color

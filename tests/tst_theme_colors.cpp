/*
 * Checks the conversion between QColor and hue, chroma and tone, and the palettes and light and
 * dark schemes derived from a seed colour. The tests build on each other: toHct is held against
 * fixed numbers, fromHct against toHct, and the palettes and schemes are then measured with toHct,
 * so an error in toHct can show up as failures further down. Data-driven tests take their rows
 * from the slot of the same name ending in _data and read them back with QFETCH. No test changes
 * shared state, so they can run singly or in any order.
 */
#include "app/utils/color_science.h"

#include <QTest>

#include <cmath>

using namespace tabulo::color;

namespace {

// The one seed behind the palette, contrast and scheme tests; limits such as the chroma floor of
// 25 are only checked for this colour.
const QColor kIndigo(0x3F, 0x51, 0xB5);

// Hue is an angle, so the shorter way round counts: 359 and 1 differ by 358, which becomes 360 -
// 358 = 2. The result lies between 0 and 180, whatever the order of the arguments.
double hueDistance(double a, double b)
{
    // The remainder drops full turns first, so 725 and 5 are 0 apart.
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

} // namespace

class TestThemeColors : public QObject
{
    Q_OBJECT

private slots:
    // Published CAM16/HCT coordinates of the sRGB primaries and white: a slip anywhere in
    // the viewing conditions or the matrices moves these.
    void knownColours_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::newRow("red") << QColor(255, 0, 0) << 27.41 << 113.36 << 53.24;
        QTest::newRow("green") << QColor(0, 255, 0) << 142.14 << 108.41 << 87.74;
        QTest::newRow("blue") << QColor(0, 0, 255) << 282.79 << 87.23 << 32.30;
        // White has a small chroma of 2.87 rather than 0, so its hue is defined and is checked
        // like the others.
        QTest::newRow("white") << QColor(255, 255, 255) << 209.49 << 2.87 << 100.0;
    }
    void knownColours()
    {
        QFETCH(QColor, color);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        const Hct hct = toHct(color);
        // Hue goes through hueDistance because it wraps at 360; chroma and tone are plain
        // differences. Tone has the tightest limit.
        QVERIFY2(hueDistance(hct.hue, hue) < 0.5, qPrintable(QString::number(hct.hue)));
        QVERIFY2(std::abs(hct.chroma - chroma) < 0.2, qPrintable(QString::number(hct.chroma)));
        QVERIFY2(std::abs(hct.tone - tone) < 0.05, qPrintable(QString::number(hct.tone)));
    }

    // Forward and inverse agree: every colour comes back from its own HCT coordinates.
    void roundTrip_data()
    {
        QTest::addColumn<QColor>("color");
        // Besides saturated corners of the RGB cube, the list has greys and near-black and
        // near-white, where hue and chroma are hardest to recover.
        for (const char *name : {"#3f51b5", "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff", "#ff00ff",
                                 "#010101", "#808080", "#fefefe", "#123456", "#c0ffee", "#7f0000"})
            QTest::newRow(name) << QColor(QLatin1String(name));
    }
    void roundTrip()
    {
        QFETCH(QColor, color);
        const Hct hct = toHct(color);
        const QColor back = fromHct(hct.hue, hct.chroma, hct.tone);
        // One step per 8-bit channel is allowed for rounding: #3f51b5 may come back as #3f52b5,
        // but not as #3f53b5.
        const auto off = [](int a, int b) { return std::abs(a - b); };
        QVERIFY2(off(back.red(), color.red()) <= 1 && off(back.green(), color.green()) <= 1 &&
                     off(back.blue(), color.blue()) <= 1,
                 qPrintable(color.name() + " came back as " + back.name()));
    }

    // Asking for more chroma than sRGB holds keeps hue and tone and gives up chroma only;
    // silly inputs give a grey instead of garbage.
    void gamutAndBadInput_data()
    {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::addColumn<double>("expectedTone");
        // The hue is close to that of pure blue, 282.79 above, but so light a tone leaves no room
        // for a chroma of 200.
        QTest::newRow("vivid blue at tone 90") << 282.0 << 200.0 << 90.0 << 90.0;
        QTest::newRow("vivid yellow at tone 20") << 100.0 << 150.0 << 20.0 << 20.0;
        QTest::newRow("negative hue wraps") << -81.0 << 40.0 << 50.0 << 50.0;
        QTest::newRow("tone above 100 is white") << 120.0 << 40.0 << 140.0 << 100.0;
        QTest::newRow("tone below 0 is black") << 120.0 << 40.0 << -3.0 << 0.0;
        // Has to stay apart from the clamped rows: NaN compares false with both ends of the range,
        // so a plain range check would let it through.
        QTest::newRow("NaN tone gives mid grey") << 120.0 << 40.0 << std::nan("") << 50.0;
    }
    void gamutAndBadInput()
    {
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        QFETCH(double, expectedTone);
        const QColor c = fromHct(hue, chroma, tone);
        QVERIFY(c.isValid());
        const Hct got = toHct(c);
        QVERIFY2(std::abs(got.tone - expectedTone) < 1.0, qPrintable(c.name()));
        // Close to black and white there is hardly any chroma to measure, so those rows only check
        // tone. The NaN row expects 50 and would pass the range test, hence the separate
        // condition: its result is a grey.
        if (expectedTone > 5 && expectedTone < 95 && !std::isnan(tone)) {
            QVERIFY2(got.chroma > 10.0, qPrintable(c.name())); // clipped, not dropped to grey
            // Brings the requested hue into 0 to 360: -81 becomes 279, while 282 becomes 642 and
            // then 282 again.
            QVERIFY2(hueDistance(got.hue, std::fmod(hue + 360.0, 360.0)) < 3.0, qPrintable(c.name()));
        }
    }

    // Every tone of every palette has the L* it was asked for.
    void paletteTones_data()
    {
        QTest::addColumn<int>("paletteIndex");
        // The order must match the palettes array in paletteTones, since only the index is passed
        // on.
        const char *names[] = {"primary", "secondary", "neutral", "neutral variant", "error"};
        for (int i = 0; i < 5; ++i)
            QTest::newRow(names[i]) << i;
    }
    void paletteTones()
    {
        QFETCH(int, paletteIndex);
        const Palettes p = Palettes::fromSeed(kIndigo);
        // Same order as the row names: index 2 is neutral in both.
        const TonalPalette palettes[] = {p.primary, p.secondary, p.neutral, p.neutralVariant, p.error};
        const TonalPalette &palette = palettes[paletteIndex];
        for (double tone : {0.0,  4.0,  6.0,  10.0, 12.0, 17.0, 20.0, 22.0, 30.0, 40.0, 50.0,
                            60.0, 70.0, 80.0, 90.0, 92.0, 94.0, 95.0, 96.0, 98.0, 99.0, 100.0}) {
            const QColor c = palette.tone(tone);
            QVERIFY2(
                std::abs(toHct(c).tone - tone) < 1.0,
                qPrintable(
                    QStringLiteral("tone %1 gave %2 (L* %3)").arg(tone).arg(c.name()).arg(toHct(c).tone)));
        }
    }

    // Text and icons on each container stay readable (WCAG AA, 4.5:1) in both schemes;
    // outlines reach the 3:1 that non-text contrast needs.
    void rolePairContrast_data()
    {
        QTest::addColumn<bool>("dark");
        // Roles travel through the table as int and are cast back to Role in rolePairContrast.
        QTest::addColumn<int>("foreground");
        QTest::addColumn<int>("background");
        QTest::addColumn<double>("minimum");
        struct Pair
        {
            const char *name;
            Role fg, bg;
            double minimum;
        };
        const Pair pairs[] = {
            {"on-primary/primary", Role::OnPrimary, Role::Primary, 4.5},
            {"on-primary-container", Role::OnPrimaryContainer, Role::PrimaryContainer, 4.5},
            {"on-secondary-container", Role::OnSecondaryContainer, Role::SecondaryContainer, 4.5},
            {"on-surface/surface", Role::OnSurface, Role::Surface, 4.5},
            {"on-surface/highest", Role::OnSurface, Role::SurfaceContainerHighest, 4.5},
            {"on-surface-variant/surface", Role::OnSurfaceVariant, Role::Surface, 4.5},
            {"on-surface-variant/lowest", Role::OnSurfaceVariant, Role::SurfaceContainerLowest, 4.5},
            {"on-surface-variant/highest", Role::OnSurfaceVariant, Role::SurfaceContainerHighest, 4.5},
            {"primary/surface", Role::Primary, Role::Surface, 4.5},
            {"primary/container", Role::Primary, Role::SurfaceContainer, 4.5},
            {"error/surface", Role::Error, Role::Surface, 4.5},
            {"on-error/error", Role::OnError, Role::Error, 4.5},
            {"on-error-container", Role::OnErrorContainer, Role::ErrorContainer, 4.5},
            {"outline/surface", Role::Outline, Role::Surface, 3.0},
        };
        // 14 pairs in two schemes give 28 rows, with names such as "dark outline/surface".
        for (bool dark : {false, true})
            for (const Pair &p : pairs)
                QTest::addRow("%s %s", dark ? "dark" : "light", p.name)
                    << dark << int(p.fg) << int(p.bg) << p.minimum;
    }
    void rolePairContrast()
    {
        QFETCH(bool, dark);
        QFETCH(int, foreground);
        QFETCH(int, background);
        QFETCH(double, minimum);
        const Scheme scheme(kIndigo, dark);
        const QColor fg = scheme.color(Role(foreground));
        const QColor bg = scheme.color(Role(background));
        const double ratio = contrastRatio(fg, bg);
        QVERIFY2(ratio >= minimum,
                 qPrintable(QStringLiteral("%1 on %2: %3").arg(fg.name(), bg.name()).arg(ratio)));
    }

    // The ratio is (L1 + 0.05) / (L2 + 0.05) with the lighter colour on top, so black and white
    // give 1.05 / 0.05 = 21 in either order, and a colour on itself gives 1, the lowest value
    // possible.
    void contrastRatioKnownValues()
    {
        QCOMPARE(contrastRatio(Qt::black, Qt::white), 21.0);
        QCOMPARE(contrastRatio(Qt::white, Qt::black), 21.0);
        QCOMPARE(contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0);
        // #767676 on white is the classic just-passing AA grey.
        QVERIFY(std::abs(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) - 4.54) < 0.01);
    }

    // The schemes are built from indigo: primary keeps the seed's hue, containers and
    // surfaces sit on the right side of mid-grey for their brightness, and the two differ.
    void schemesFollowSeedAndBrightness()
    {
        const Scheme light(kIndigo, false);
        const Scheme dark(kIndigo, true);
        const double seedHue = toHct(kIndigo).hue;
        for (const Scheme *s : {&light, &dark}) {
            const Hct primary = toHct(s->color(Role::Primary));
            QVERIFY2(hueDistance(primary.hue, seedHue) < 3.0, qPrintable(QString::number(primary.hue)));
            QVERIFY(primary.chroma > 25.0);
            // Error is held to a fixed red hue, not to the seed's.
            QVERIFY(hueDistance(toHct(s->color(Role::Error)).hue, 25.0) < 5.0);
        }
        // Casting the index to Role relies on the enumerators running from 0 to kRoleCount - 1
        // without gaps.
        for (std::size_t i = 0; i < kRoleCount; ++i) {
            const Role role = Role(i);
            const RoleTone rt = roleTone(role);
            QVERIFY2(light.color(role) != dark.color(role), qPrintable(QString::number(i)));
            QVERIFY(std::abs(toHct(light.color(role)).tone - rt.light) < 1.0);
            QVERIFY(std::abs(toHct(dark.color(role)).tone - rt.dark) < 1.0);
        }
        QVERIFY(toHct(light.color(Role::Surface)).tone > 90.0);
        QVERIFY(toHct(dark.color(Role::Surface)).tone < 10.0);
        // Surface containers step away from the surface in order.
        const Role steps[] = {Role::SurfaceContainerLow, Role::SurfaceContainer, Role::SurfaceContainerHigh,
                              Role::SurfaceContainerHighest};
        // Starts at 1 because each step is compared with the one before. Containers get strictly
        // darker in the light scheme and strictly lighter in the dark one.
        for (std::size_t i = 1; i < std::size(steps); ++i) {
            QVERIFY(toHct(light.color(steps[i])).tone < toHct(light.color(steps[i - 1])).tone);
            QVERIFY(toHct(dark.color(steps[i])).tone > toHct(dark.color(steps[i - 1])).tone);
        }
    }
};

// No application object is created; QColor arithmetic needs neither an event loop nor a display.
QTEST_APPLESS_MAIN(TestThemeColors)
#include "tst_theme_colors.moc"

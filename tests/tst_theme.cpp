// The theme without a session bus: fallback to GTK_THEME and the application palette,
// forced schemes, the QML singleton and the icon font.

#include "app/utils/system_color_scheme.h"
#include "app/utils/theme.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Links the statically built QML module into the test; the "import Tabulo" in the probes below
// depends on it.
Q_IMPORT_QML_PLUGIN(TabuloPlugin)

using tabulo::SystemColorScheme;
using tabulo::Theme;
namespace color = tabulo::color;

namespace {

QPalette paletteWithWindow(const QColor &window)
{
    // Starts from the current application palette and replaces just the window colour, in all
    // colour groups.
    QPalette p = QGuiApplication::palette();
    p.setColor(QPalette::Window, window);
    return p;
}

// Builds an object from inline QML. The URL only serves as the base for relative names and in
// error messages. On failure the errors are printed and null is returned, so callers check the
// result. The caller owns the object and must destroy it before the engine, which declaring the
// engine first ensures.
std::unique_ptr<QObject> createQml(QQmlEngine &engine, const QByteArray &source)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/tst_theme/probe.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning("%s", qPrintable(component.errorString()));
    return object;
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, when QTEST_MAIN has already created the application that
    // the palette needs.
    void initTestCase()
    {
        // No session bus at all: the theme has to work from the fallback alone.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tabulo-no-session-bus");
        // Nor may the desktop of whoever runs this leak in.
        qunsetenv("GTK_THEME");
        qunsetenv("TABULO_COLOR_SCHEME");
        m_lightPalette = paletteWithWindow(Qt::white);
        QGuiApplication::setPalette(m_lightPalette);
    }

    // Runs after each test and each data row, also after a failed one, so that no environment
    // variable or palette reaches the next. It does not reset the shared Theme instance.
    void cleanup()
    {
        qunsetenv("GTK_THEME");
        qunsetenv("TABULO_COLOR_SCHEME");
        QGuiApplication::setPalette(m_lightPalette);
    }

    void fallbackWithoutBus_data()
    {
        QTest::addColumn<QString>("gtkTheme");
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light palette") << QString() << QColor(Qt::white) << false;
        // With GTK_THEME unset, the brightness of the window colour decides.
        QTest::newRow("dark palette") << QString() << QColor(0x20, 0x20, 0x24) << true;
        QTest::newRow("GTK dark variant") << QStringLiteral("Adwaita:dark") << QColor(Qt::white) << true;
        // A GTK theme without the ":dark" suffix does not force light; the palette still decides.
        QTest::newRow("GTK light theme, dark palette")
            << QStringLiteral("Adwaita") << QColor(0x20, 0x20, 0x24) << true;
        // Only the variant after the colon counts. Here "-dark" is part of the name, so the white
        // palette makes the theme light.
        QTest::newRow("GTK theme named dark, no variant")
            << QStringLiteral("Adwaita-dark") << QColor(Qt::white) << false;
    }
    void fallbackWithoutBus()
    {
        QFETCH(QString, gtkTheme);
        QFETCH(QColor, window);
        QFETCH(bool, dark);
        // Rows with an empty name leave the variable unset rather than set to an empty string.
        if (!gtkTheme.isEmpty())
            qputenv("GTK_THEME", gtkTheme.toUtf8());
        QGuiApplication::setPalette(paletteWithWindow(window));
        // Created after the environment and palette are in place, because the answer is checked
        // straight away, with no event loop run in between.
        Theme theme(nullptr);
        // Without a bus the answer is there at once, with no waiting on anything.
        QCOMPARE(theme.system()->source(), SystemColorScheme::Source::Fallback);
        QCOMPARE(theme.dark(), dark);
        // The expected colour is computed from the theme's own seed, so the row does not depend on
        // a particular colour value.
        QCOMPARE(theme.surface(), color::Scheme(theme.seed(), dark).color(color::Role::Surface));
    }

    void followsPaletteChange()
    {
        Theme theme(nullptr);
        QVERIFY(!theme.dark());
        QSignalSpy spy(&theme, &Theme::changed);
        const QColor lightSurface = theme.surface();

        QGuiApplication::setPalette(paletteWithWindow(QColor(0x1c, 0x1b, 0x1f)));
        // The palette change may arrive through the event loop, so this keeps processing events
        // until the theme turns dark or the wait times out.
        QTRY_VERIFY(theme.dark());
        QCOMPARE(spy.count(), 1);
        // Lightness runs from 0 to 255, so below 40 is close to black.
        QVERIFY(theme.surface().lightness() < 40);

        // A palette change that keeps the brightness is no change of theme.
        QGuiApplication::setPalette(paletteWithWindow(QColor(0x30, 0x30, 0x30)));
        // Delivers whatever is pending; without it the unchanged count could just mean that the
        // change had not arrived yet.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);

        QGuiApplication::setPalette(m_lightPalette);
        QTRY_VERIFY(!theme.dark());
        QCOMPARE(theme.surface(), lightSurface);
        QCOMPARE(spy.count(), 2);
    }

    void schemeFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QByteArray>("gtkTheme");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("warns");
        QTest::newRow("dark") << QByteArray("dark") << QByteArray() << "dark" << true << false;
        // A forced scheme wins over GTK_THEME, which asks for dark here.
        QTest::newRow("light beats a dark system")
            << QByteArray("light") << QByteArray("Adwaita:dark") << "light" << false << false;
        QTest::newRow("case and spaces forgiven")
            << QByteArray(" Dark ") << QByteArray() << "dark" << true << false;
        QTest::newRow("system") << QByteArray("system") << QByteArray("Adwaita:dark") << "system" << true
                                << false;
        // A variable that is set but empty counts as "system" and gives no warning; the white
        // palette then makes the theme light.
        QTest::newRow("empty follows the system")
            << QByteArray("") << QByteArray() << "system" << false << false;
        // A refused word falls back to "system", so the theme is dark through GTK_THEME and not
        // through the word itself.
        QTest::newRow("unknown word is refused")
            << QByteArray("purple") << QByteArray("Adwaita:dark") << "system" << true << true;
    }
    void schemeFromEnvironment()
    {
        QFETCH(QByteArray, env);
        QFETCH(QByteArray, gtkTheme);
        QFETCH(QString, scheme);
        QFETCH(bool, dark);
        QFETCH(bool, warns);
        // Has to be set before the Theme is constructed, as the scheme is checked right after
        // that.
        qputenv("TABULO_COLOR_SCHEME", env);
        if (!gtkTheme.isEmpty())
            qputenv("GTK_THEME", gtkTheme);
        // Must come before the constructor that prints the warning. The test also fails if the
        // announced message never appears.
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("TABULO_COLOR_SCHEME must be .*purple"));
        Theme theme(nullptr);
        QCOMPARE(theme.scheme(), scheme);
        QCOMPARE(theme.dark(), dark);
    }

    void setScheme()
    {
        Theme theme(nullptr);
        QSignalSpy spy(&theme, &Theme::changed);
        theme.setScheme(QStringLiteral("dark"));
        QVERIFY(theme.dark());
        // No events are processed here: the signal has to be emitted within the call.
        QCOMPARE(spy.count(), 1);
        // Setting the scheme already in force must not signal again.
        theme.setScheme(QStringLiteral("dark"));
        QCOMPARE(spy.count(), 1);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("scheme must be .*not \"Dark!\"; keeping \"dark\""));
        // Unlike the environment variable, which falls back to "system", a bad word here keeps the
        // scheme in force.
        theme.setScheme(QStringLiteral("Dark!"));
        QCOMPARE(theme.scheme(), QStringLiteral("dark"));
        QCOMPARE(spy.count(), 1);

        // Forced, the theme no longer follows the system...
        QGuiApplication::setPalette(paletteWithWindow(Qt::black));
        QCoreApplication::processEvents();
        // The palette is black by now, so a light result can only come from the forced scheme.
        theme.setScheme(QStringLiteral("light"));
        QVERIFY(!theme.dark());
        QCOMPARE(spy.count(), 2);
        // ...until it is told to again.
        theme.setScheme(QStringLiteral("system"));
        // The black palette set while the scheme was forced counts now, without another palette
        // change.
        QVERIFY(theme.dark());
        QCOMPARE(spy.count(), 3);
    }

    // QML sees the one shared instance, its bindings follow changes, and no engine may
    // delete it when it goes away.
    void qmlSingleton()
    {
        Theme *shared = Theme::instance();
        QCOMPARE(Theme::instance(), shared);
        // Fixes the starting point: the shared instance may have been created by an earlier use
        // and cleanup() does not touch it.
        shared->setScheme(QStringLiteral("light"));
        // Turns null if the theme is deleted, which the check after the engine's end relies on.
        const QPointer<Theme> guard(shared);
        {
            // The inner scope ends the engine's life before the checks below. The probes are
            // declared after it and so are destroyed first.
            QQmlEngine engine;
            // The folder in the resources under which the engine looks up the Tabulo module.
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            auto probe =
                createQml(engine, "import QtQuick\nimport Tabulo\n"
                                  "QtObject { property color p: Theme.primary; property bool d: Theme.dark;"
                                  " property string s: Theme.scheme }");
            QVERIFY(probe);
            QCOMPARE(probe->property("p").value<QColor>(), shared->primary());
            QCOMPARE(probe->property("d").toBool(), false);

            probe->setProperty("s", QStringLiteral("dark")); // breaks the binding, does not write back
            shared->setScheme(QStringLiteral("dark"));
            QCOMPARE(probe->property("d").toBool(), true);
            // Computed from the seed instead of read from the theme, so a binding and a theme that
            // were both stale would not pass.
            QCOMPARE(probe->property("p").value<QColor>(),
                     color::Scheme(shared->seed(), true).color(color::Role::Primary));

            // onCompleted runs while the object is being created, so the scheme has been written
            // by the time createQml() returns.
            auto writer = createQml(engine, "import QtQml\nimport Tabulo\n"
                                            "QtObject { Component.onCompleted: Theme.scheme = \"light\" }");
            QVERIFY(writer);
            QCOMPARE(shared->scheme(), QStringLiteral("light"));
        }
        QVERIFY(guard);
        QCOMPARE(Theme::instance(), shared);
        // The instance outlives this test, so it is handed on following the system again.
        shared->setScheme(QStringLiteral("system"));
    }

    // Every named glyph of Icons.qml is one character that the Material Icons font draws.
    void iconGlyphsAreInTheFont()
    {
        const QString family = Theme::instance()->iconFontFamily();
        QVERIFY2(!family.isEmpty(), "the Material Icons font did not load");
        const QFont font(family);
        // Qt silently substitutes another font for a missing family, and the glyph checks below
        // would then test the wrong one.
        QCOMPARE(QFontInfo(font).family(), family); // the icon font itself, not a stand-in
        const QFontMetrics metrics(font);

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto probe =
            createQml(engine, "import QtQml\nimport Tabulo\nQtObject { property QtObject icons: Icons }");
        QVERIFY(probe);
        const QObject *icons = probe->property("icons").value<QObject *>();
        QVERIFY(icons);
        const QMetaObject *meta = icons->metaObject();
        int named = 0;
        // Starts at the type's own properties; inherited ones such as objectName hold no glyph.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QString glyph = property.read(icons).toString();
            // Counts code points, not QChars: a glyph above U+FFFF is a surrogate pair, two QChars
            // but one character. An empty string gives none and fails the next check.
            const QList<uint> codePoints = glyph.toUcs4();
            QVERIFY2(codePoints.size() == 1, property.name());
            QVERIFY2(metrics.inFontUcs4(codePoints.first()), property.name());
            ++named;
        }
        // Keeps the test from passing without checking anything if the loop finds too few
        // properties.
        QVERIFY(named >= 24);
    }

private:
    // The white-window palette that each test starts from; set once in initTestCase() and put back
    // by cleanup().
    QPalette m_lightPalette;
};

// Creates a GUI application first, which the palette, the fonts and the event loop used above
// need.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"

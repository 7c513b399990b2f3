// The theme follows the desktop's colour-scheme setting through a real D-Bus session bus.
// Run by scripts/with-keyring.sh for its private session bus, on which nothing can be
// activated; the settings portal on it is a fake served by this process on a connection
// of its own.

#include "app/utils/system_color_scheme.h"
#include "app/utils/theme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

using tabulo::SystemColorScheme;
using tabulo::Theme;
using Source = tabulo::SystemColorScheme::Source;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The part of the settings portal the theme uses: Read and SettingChanged.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    QVariant value;        // what Read answers; invalid: the setting does not exist
    bool wrapTwice = true; // Read's documented variant-in-variant; false answers like ReadOne
    bool answer = true;    // false: take the call and never reply
    int reads = 0;

public slots:
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        if (!answer) {
            setDelayedReply(true);
            return {};
        }
        if (group != kAppearance || key != kColorScheme || !value.isValid()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return wrapTwice ? QDBusVariant(QVariant::fromValue(QDBusVariant(value))) : QDBusVariant(value);
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

} // namespace

class TestThemePortal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Never put a fake portal on somebody's real desktop bus.
        if (qgetenv("TABULO_PRIVATE_KEYRING") != "1")
            QFAIL("run this test through scripts/with-keyring.sh, which gives it a private session bus");
        // The desktop of whoever runs this must not leak in.
        qunsetenv("GTK_THEME");
        qunsetenv("TABULO_COLOR_SCHEME");
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the private session bus is not reachable");
        m_portalBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tabulo-fake-portal")));
        QVERIFY(m_portalBus->isConnected());
        QVERIFY(m_portalBus->registerObject(
            kPath, &m_portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        m_lightPalette = QGuiApplication::palette();
        m_lightPalette.setColor(QPalette::Window, Qt::white);
        QGuiApplication::setPalette(m_lightPalette);
    }

    void cleanupTestCase()
    {
        if (m_portalBus) {
            m_portalBus->unregisterObject(kPath);
            QDBusConnection::disconnectFromBus(QStringLiteral("tabulo-fake-portal"));
        }
    }

    void init()
    {
        m_portal.value = QVariant();
        m_portal.wrapTwice = true;
        m_portal.answer = true;
        m_portal.reads = 0;
    }

    void cleanup()
    {
        setPortalRunning(false);
        qunsetenv("GTK_THEME");
    }

    void readAtStart_data()
    {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("wrapTwice");
        QTest::addColumn<QByteArray>("gtkTheme");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Source>("source");
        const QByteArray gtkDark("Adwaita:dark");
        QTest::newRow("prefer dark") << true << QVariant(1u) << true << QByteArray() << true
                                     << Source::Portal;
        QTest::newRow("prefer light beats GTK_THEME")
            << true << QVariant(2u) << true << gtkDark << false << Source::Portal;
        QTest::newRow("no preference, light fallback")
            << true << QVariant(0u) << true << QByteArray() << false << Source::Fallback;
        QTest::newRow("no preference, GTK dark")
            << true << QVariant(0u) << true << gtkDark << true << Source::Fallback;
        QTest::newRow("single variant")
            << true << QVariant(1u) << false << QByteArray() << true << Source::Portal;
        QTest::newRow("signed integer")
            << true << QVariant(1) << true << QByteArray() << true << Source::Portal;
        QTest::newRow("string is not a preference")
            << true << QVariant(QStringLiteral("1")) << true << QByteArray() << false << Source::Fallback;
        QTest::newRow("unknown value")
            << true << QVariant(7u) << true << QByteArray() << false << Source::Fallback;
        QTest::newRow("setting missing") << true << QVariant() << true << gtkDark << true << Source::Fallback;
        QTest::newRow("no portal") << false << QVariant(1u) << true << QByteArray() << false
                                   << Source::Fallback;
        QTest::newRow("no portal, GTK dark")
            << false << QVariant() << true << gtkDark << true << Source::Fallback;
    }
    void readAtStart()
    {
        QFETCH(bool, portal);
        QFETCH(QVariant, value);
        QFETCH(bool, wrapTwice);
        QFETCH(QByteArray, gtkTheme);
        QFETCH(bool, dark);
        QFETCH(Source, source);
        if (!gtkTheme.isEmpty())
            qputenv("GTK_THEME", gtkTheme);
        m_portal.value = value;
        m_portal.wrapTwice = wrapTwice;
        setPortalRunning(portal);

        Theme theme(nullptr);
        // The constructor only sent the question; the answer arrives on the event loop.
        QCOMPARE(theme.system()->source(), Source::Pending);
        QTRY_VERIFY(theme.system()->source() != Source::Pending);
        QCOMPARE(theme.system()->source(), source);
        QCOMPARE(theme.dark(), dark);
        QCOMPARE(m_portal.reads, portal ? 1 : 0);
    }

    void followsSettingChanged()
    {
        m_portal.value = 2u;
        setPortalRunning(true);
        Theme theme(nullptr);
        QTRY_COMPARE(theme.system()->source(), Source::Portal);
        QVERIFY(!theme.dark());
        const QColor lightPrimary = theme.primary();
        QSignalSpy spy(&theme, &Theme::changed);

        emitSetting(kAppearance, kColorScheme, 1u);
        QTRY_VERIFY(theme.dark());
        QCOMPARE(spy.count(), 1);
        QVERIFY(theme.primary() != lightPrimary);

        // Other settings are not ours. Signals arrive in order, so once the last one (no
        // preference, with a dark GTK theme) has been seen, the others were seen before it.
        qputenv("GTK_THEME", "Adwaita:dark");
        emitSetting(QStringLiteral("org.gnome.desktop.interface"), kColorScheme, 2u);
        emitSetting(kAppearance, QStringLiteral("accent-color"), 2u);
        emitSetting(kAppearance, kColorScheme, 0u);
        QTRY_COMPARE(theme.system()->source(), Source::Fallback);
        QVERIFY(theme.dark());
        QCOMPARE(spy.count(), 1);

        qunsetenv("GTK_THEME");
        emitSetting(kAppearance, kColorScheme, 2u);
        QTRY_VERIFY(!theme.dark());
        QCOMPARE(theme.primary(), lightPrimary);
        QCOMPARE(spy.count(), 2);

        // A forced scheme holds against the desktop until released.
        theme.setScheme(QStringLiteral("dark"));
        emitSetting(kAppearance, kColorScheme, 1u);
        emitSetting(kAppearance, kColorScheme, 2u);
        QTRY_COMPARE(theme.system()->prefersDark(), false);
        QVERIFY(theme.dark());
        emitSetting(kAppearance, kColorScheme, 1u);
        QTRY_COMPARE(theme.system()->prefersDark(), true);
        theme.setScheme(QStringLiteral("system"));
        QVERIFY(theme.dark());
    }

    // A portal that starts after the program is still followed.
    void portalStartsLater()
    {
        Theme theme(nullptr);
        QTRY_COMPARE(theme.system()->source(), Source::Fallback);
        QVERIFY(!theme.dark());

        setPortalRunning(true);
        emitSetting(kAppearance, kColorScheme, 1u);
        QTRY_VERIFY(theme.dark());
        QCOMPARE(theme.system()->source(), Source::Portal);
    }

    // A portal that takes the call and never answers holds nothing up: the fallback answers
    // meanwhile, and the question is given up after a few seconds.
    void silentPortal()
    {
        m_portal.answer = false;
        setPortalRunning(true);
        qputenv("GTK_THEME", "Adwaita:dark");
        QElapsedTimer clock;
        clock.start();
        Theme theme(nullptr);
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(theme.dark());
        QTRY_COMPARE(m_portal.reads, 1);
        QCOMPARE(theme.system()->source(), Source::Pending);
        QTRY_COMPARE_WITH_TIMEOUT(theme.system()->source(), Source::Fallback, 10000);
        QVERIFY(theme.dark());
    }

private:
    void setPortalRunning(bool running)
    {
        QDBusConnectionInterface *names = m_portalBus->interface();
        if (running) {
            QVERIFY(m_portalBus->registerService(kService));
        } else if (names->isServiceRegistered(kService)) {
            QVERIFY(m_portalBus->unregisterService(kService));
        }
        // Both connections agree on the owner before the test goes on.
        QTRY_COMPARE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(),
                     running);
    }

    void emitSetting(const QString &group, const QString &key, uint value)
    {
        emit m_portal.SettingChanged(group, key, QDBusVariant(value));
    }

    FakePortal m_portal;
    std::unique_ptr<QDBusConnection> m_portalBus;
    QPalette m_lightPalette;
};

QTEST_MAIN(TestThemePortal)
#include "tst_theme_portal.moc"

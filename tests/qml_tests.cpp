#include "app/utils/button_keys.h"
#include "app/viewmodels/command_view_model.h"
#include "qml_test_support.h"

#include <QCoroTimer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(TabuloPlugin)

// What a test needs that no screen offers without storing a record: `testSeams` in QML.
class TestSeams : public QObject
{
    Q_OBJECT

public:
    // Chooses a server record that exists only in memory, as the settings screen's Connect does.
    Q_INVOKABLE void selectServerNamed(const QString &name)
    {
        tabulo::CommandViewModel::instance()->setSSHConfig(std::make_shared<tabulo::SSHConfig>(
            name, QStringLiteral("127.0.0.1"), QStringLiteral("nobody"), QString()));
    }

    // Two in-memory servers whose runs stand in for SSH: "fast" answers "A B\n1 2\n" at
    // once, "slow" only when stopped. Ended by endServerPair().
    Q_INVOKABLE void selectServerPair()
    {
        auto *vm = tabulo::CommandViewModel::instance();
        m_savedRun = vm->remoteRun();
        vm->setRemoteRun([](tabulo::SSHConfig config, QString,
                            tabulo::RunOptions options) -> QCoro::Task<tabulo::SSHRunResult> {
            tabulo::SSHRunResult result;
            result.end = tabulo::SSHRunResult::End::Completed;
            result.standardOutput = QStringLiteral("A B\n1 2\n");
            result.text = result.standardOutput;
            // At most a minute: a test that forgets to stop still ends.
            for (int i = 0;
                 config.name == QLatin1String("slow") && i < 6000 && !options.handle->stopRequested(); ++i)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            if (options.handle->stopRequested())
                result.end = tabulo::SSHRunResult::End::Stopped;
            co_return result;
        });
        vm->setSSHConfigs(
            {std::make_shared<tabulo::SSHConfig>(QStringLiteral("fast"), QStringLiteral("127.0.0.1"),
                                                 QStringLiteral("nobody"), QString()),
             std::make_shared<tabulo::SSHConfig>(QStringLiteral("slow"), QStringLiteral("127.0.0.2"),
                                                 QStringLiteral("nobody"), QString())});
    }
    Q_INVOKABLE void endServerPair()
    {
        auto *vm = tabulo::CommandViewModel::instance();
        if (m_savedRun)
            vm->setRemoteRun(std::exchange(m_savedRun, {}));
        vm->setSSHConfig({});
    }

private:
    tabulo::CommandViewModel::RemoteRun m_savedRun;
};

// Runs every tests/qml/tst_*.qml against the real QML module. The screens read and write the
// data directory, so HOME points at a folder of this run before anything looks at it.
class Setup : public QObject
{
    Q_OBJECT

public:
    Setup()
    {
        if (qEnvironmentVariable("TABULO_PRIVATE_KEYRING") != QLatin1String("1"))
            qFatal("run this test through scripts/with-keyring.sh: it must never touch the real home or "
                   "keyring");
        qputenv("HOME", m_home.path().toUtf8());
        // As the application names itself: the window's layout settings need both names.
        QCoreApplication::setApplicationName(QStringLiteral("Tabulo"));
        QCoreApplication::setOrganizationName(QStringLiteral("Tabulo"));
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The screens under test get the keys the application gives them.
        static const bool keys = [] {
            tabulo::installButtonKeys(*QCoreApplication::instance());
            return true;
        }();
        Q_UNUSED(keys);
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), &m_support);
        engine->rootContext()->setContextProperty(QStringLiteral("testSeams"), &m_seams);
    }

private:
    QTemporaryDir m_home;
    QmlTestSupport m_support;
    TestSeams m_seams;
};

QUICK_TEST_MAIN_WITH_SETUP(tabulo_qml, Setup)
#include "qml_tests.moc"

#include "app/viewmodels/command_view_model.h"
#include "qml_test_support.h"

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
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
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

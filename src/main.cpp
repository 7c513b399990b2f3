#include "app/utils/clean_quit.h"
#include "services/secrecy.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TabuloPlugin)

int main(int argc, char *argv[])
{
    // Before the first password can reach memory: typed, loaded or read from the keyring.
    tabulo::Secrecy::keepOutOfCoreDumps();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tabulo"));
    tabulo::installCleanQuit(app);
    // The interface is in US English only, whatever the system's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tabulo/ui/CommandApp.qml")));
    return app.exec();
}

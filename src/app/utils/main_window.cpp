#include "app/utils/main_window.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStyleHints>
#include <QUrl>

namespace tabulo {

void loadMainWindow(QQmlApplicationEngine &engine)
{
    QGuiApplication::setApplicationName(QStringLiteral("Tabulo"));
    // Qt's own per-application places are named after it; the window's layout file is
    // WindowSettings' (~/.config/Tabulo/Tabulo.conf).
    QGuiApplication::setOrganizationName(QStringLiteral("Tabulo"));
    // The interface is in US English only, whatever the system's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // A steady text cursor: a blinking one redraws the window twice a second for as long as
    // the command field has the keyboard, which is nearly always, so an idle window would
    // never be idle.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &engine, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tabulo/ui/CommandApp.qml")));
}

} // namespace tabulo

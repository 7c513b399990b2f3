#include "app/models/server_store.h"
#include "app/utils/bench_trace.h"
#include "app/utils/button_keys.h"
#include "app/utils/clean_quit.h"
#include "app/utils/main_window.h"
#include "app/viewmodels/window_settings.h"
#include "services/secrecy.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

Q_IMPORT_QML_PLUGIN(TabuloPlugin)

int main(int argc, char *argv[])
{
    // Before the first password can reach memory: typed, loaded or read from the keyring.
    tabulo::Secrecy::keepOutOfCoreDumps();
    // Large blocks (a run's output, the log's chunks, the rows) go back to the system when
    // freed: with glibc's moving threshold they came from the heap after the first free and
    // stayed in the process, and the next run's rows, made on another thread, took new memory.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    QGuiApplication app(argc, argv);
    tabulo::installCleanQuit(app);
    tabulo::installButtonKeys(app);
    // The layout file is read on the storage thread while the window is being made.
    tabulo::WindowSettings::instance();
    QQmlApplicationEngine engine;
    tabulo::loadMainWindow(engine);
    // The servers chosen before the last quit are the selection again, once the list is read.
    tabulo::ServerStore::instance()->load();
    tabulo::installBenchTrace(engine);
    return app.exec();
}

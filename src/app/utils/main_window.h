#pragma once

class QQmlApplicationEngine;

namespace tabulo {

// Sets up what the window depends on (the application's name, the US English interface,
// the Material style) and loads the main window into `engine`; a window that fails to load
// ends the event loop with status 1. The application and the window benchmark both load it
// through here, so that the benchmark measures the window users get. Call once, after the
// application object exists.
void loadMainWindow(QQmlApplicationEngine &engine);

} // namespace tabulo

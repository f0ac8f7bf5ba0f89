#pragma once
// The windowed mode, the one the program runs when no command-line mode is asked for. Builds
// with Qt's GUI layers implement it in ui/application.cpp; builds without them answer in
// no_window.cpp that there is no window.

namespace quillstead {

// Creates the application, the state and the main window; returns the exit status when the user
// quits.
int runApplication(int argc, char** argv);

} // namespace quillstead

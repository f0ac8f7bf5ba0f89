#pragma once

namespace quillstead {

// The windowed mode: creates the QApplication, the state and the main window; returns the exit
// status when the user quits.
int runApplication(int argc, char** argv);

} // namespace quillstead

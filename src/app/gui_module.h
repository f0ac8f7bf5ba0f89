#pragma once
// The interface between the executable and the module that holds what needs Qt's GUI layers (the
// window and the self-test suite). The executable opens the module with dlopen only when one of
// those modes is asked for, so the command-line dump starts without loading Qt.

namespace quillstead {

// The module's file name; it sits next to the executable in the build tree, and at
// QS_GUI_MODULE_DIR (relative to the executable's folder) after installation.
inline constexpr const char* kGuiModuleName = "quillstead-gui.so";

// The module's entry points, C functions looked up by these names: the window's returns the exit
// status, the self-test's 1 when every check passed.
inline constexpr const char* kGuiWindowEntry = "quillstead_gui_run_window";
inline constexpr const char* kGuiSelfTestEntry = "quillstead_gui_run_self_tests";
using GuiWindowEntry = int (*)(int argc, char** argv);
using GuiSelfTestEntry = int (*)();

} // namespace quillstead

// The module's entry points: the window (ui/application.cpp) and the self-test suite
// (self_test.cpp), reached by the executable through dlsym.

#include "app/gui_module.h"
#include "app/self_test.h"
#include "app/window_mode.h"

extern "C" __attribute__((visibility("default"))) int quillstead_gui_run_window(int argc, char** argv) {
    return quillstead::runApplication(argc, argv);
}

extern "C" __attribute__((visibility("default"))) int quillstead_gui_run_self_tests() {
    return quillstead::runSelfTests() ? 1 : 0;
}

// The executable's side of the window and the self-test: both need Qt's GUI layers, whose loading
// and relocation cost several milliseconds, so they live in a module opened here only when one of
// those modes runs. A missing or unloadable module is reported in one line with exit status 1.

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/gui_module.h"
#include "app/self_test.h"
#include "app/window_mode.h"

namespace quillstead {

namespace fs = std::filesystem;

namespace {

// Opens the module and returns the entry point `symbol`, or null after saying why on standard
// error. The module is looked up only beside the executable (the build tree) and at the installed
// location relative to it, never on the library search path, so the program always runs the
// module built with it. It is never closed: Qt registers exit handlers inside it.
void* guiEntry(const char* symbol, const char* mode) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "quillstead: cannot start the %s: the program's own location is unknown (%s)\n", mode,
                     ec.message().c_str());
        return nullptr;
    }
    const fs::path folder = exe.parent_path();
    const fs::path candidates[] = {folder / kGuiModuleName, (folder / QS_GUI_MODULE_DIR / kGuiModuleName).lexically_normal()};
    for (const fs::path& path : candidates) {
        if (!fs::exists(path, ec)) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = dlerror();
            std::fprintf(stderr, "quillstead: cannot start the %s: %s does not load (%s)\n", mode, path.c_str(),
                         why ? why : "unknown error");
            return nullptr;
        }
        void* entry = dlsym(module, symbol);
        if (!entry)
            std::fprintf(stderr, "quillstead: cannot start the %s: %s is not this program's module (no %s)\n", mode,
                         path.c_str(), symbol);
        return entry;
    }
    std::fprintf(stderr,
                 "quillstead: cannot start the %s: its module %s is missing (looked in %s and %s); "
                 "the dump needs none: quillstead --dump FILE\n",
                 mode, kGuiModuleName, candidates[0].parent_path().c_str(), candidates[1].parent_path().c_str());
    return nullptr;
}

} // namespace

int runApplication(int argc, char** argv) {
    void* entry = guiEntry(kGuiWindowEntry, "window");
    if (!entry) return 1;
    return reinterpret_cast<GuiWindowEntry>(entry)(argc, argv);
}

bool runSelfTests() {
    void* entry = guiEntry(kGuiSelfTestEntry, "self-test");
    if (!entry) return false;
    return reinterpret_cast<GuiSelfTestEntry>(entry)() != 0;
}

} // namespace quillstead

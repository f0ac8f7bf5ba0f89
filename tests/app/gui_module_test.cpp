// How the executable reaches what needs Qt's GUI layers: the dump runs without loading them, and
// the window and the self-test open their module beside the executable or at its installed place,
// with one line and exit status 1 when the module is missing or does not load.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using quillstead::testing::runChild;
using quillstead::testing::TempDir;

namespace {

const std::string kBinary = QS_BINARY_DIR "/src/app/quillstead";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(GuiModule, DumpLoadsNoQtNorGraphicsLibrary) {
    TempDir dir;
    // The loader lists every library it opens on standard error.
    const auto o = runChild({kBinary, "--dump", dir.file("t.txt", "x").string()}, {.env = {"LD_DEBUG=libs"}});
    ASSERT_TRUE(o.started);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Body] \u00ABx\u00BB\n");
    ASSERT_TRUE(contains(o.err, "libc.so")) << "LD_DEBUG gave no list of libraries:\n" << o.err;
    for (const char* library : {"libQt6", "libX11", "libxcb", "libGL", "libEGL", "libfontconfig", "libfreetype"})
        EXPECT_FALSE(contains(o.err, library)) << library << " loaded by the dump";
}

#ifdef QS_GUI_MODULE
TEST(GuiModule, FoundBesideTheExecutableOrAtItsInstalledPlace) {
    struct Layout {
        const char* name;
        fs::path moduleFolder;  // relative to the executable's folder; empty: no module
        bool garbage = false;   // a file of the module's name that is no library
        const char* err;        // part of the single error line
    };
    const Layout layouts[] = {
        // A module that loads answers for the window itself: there is no display in this run.
        {"beside", ".", false, "no display"},
        {"installed", QS_GUI_MODULE_DIR, false, "no display"},
        {"missing", {}, false, "quillstead-gui.so is missing"},
        {"not a library", ".", true, "does not load"},
    };
    for (const Layout& layout : layouts) {
        TempDir dir;
        const fs::path bin = dir.path / "bin";
        fs::create_directories(bin);
        fs::copy_file(kBinary, bin / "quillstead");
        if (!layout.moduleFolder.empty()) {
            const fs::path folder = (bin / layout.moduleFolder).lexically_normal();
            fs::create_directories(folder);
            if (layout.garbage)
                dir.file(fs::relative(folder / "quillstead-gui.so", dir.path).string(), "not a shared object");
            else
                fs::copy_file(QS_GUI_MODULE, folder / "quillstead-gui.so");
        }
        const std::string exe = (bin / "quillstead").string();
        const auto window = runChild({exe}, {.env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                                              .timeout = std::chrono::seconds(60)});
        ASSERT_TRUE(window.started) << layout.name;
        ASSERT_FALSE(window.timedOut) << layout.name << ": a window opened";
        EXPECT_EQ(window.status, 1) << layout.name;
        EXPECT_EQ(window.out, "") << layout.name;
        EXPECT_TRUE(contains(window.err, layout.err)) << layout.name << ": " << window.err;
        EXPECT_EQ(window.err.find('\n'), window.err.size() - 1) << layout.name << ": " << window.err;
        // The dump never needs the module, whatever state it is in.
        const auto dump = runChild({exe, "--dump", dir.file("t.txt", "x").string()});
        EXPECT_EQ(dump.status, 0) << layout.name << ": " << dump.err;
        EXPECT_EQ(dump.out, "[Body] \u00ABx\u00BB\n") << layout.name;
        if (layout.moduleFolder.empty() || layout.garbage) {
            const auto selfTest = runChild({exe, "--selftest"});
            EXPECT_EQ(selfTest.status, 1) << layout.name;
            EXPECT_EQ(selfTest.out, "") << layout.name;
            EXPECT_TRUE(contains(selfTest.err, layout.err)) << layout.name << ": " << selfTest.err;
        }
    }
}
#endif

// The windowed mode: one QApplication, the one AppState, one main window.
#include "ui/application.h"

#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <memory>

#include "state/app_state.h"
#include "ui/file_drop.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/qt_file_panels.h"

namespace quillstead {
namespace {

// Qt aborts when it cannot reach a display; say so plainly instead, and point at the modes
// that need none.
bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

std::optional<std::filesystem::path> documentArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        const std::filesystem::path path(argv[i]);
        if (FileDrop::isDocument(path)) {
            std::error_code ec;
            const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
            return ec ? path : absolute;
        }
    }
    return std::nullopt;
}

int runApplication(int argc, char** argv) {
    if (!haveDisplay()) {
        std::fputs("quillstead: no display (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open; "
                   "the command-line modes need none: quillstead --dump FILE, quillstead --selftest\n",
                   stderr);
        return 1;
    }
    // Every argument besides the program's path is ignored: Qt would otherwise take its own
    // options from the command line (-platform, -style, -reverse, ...) and abort on a bad one.
    static char fallbackName[] = "quillstead";
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Quillstead"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillstead"));
    QApplication::setDesktopFileName(QStringLiteral("quillstead"));
    QApplication::setWindowIcon(Icons::appIcon());

    AppState state;
    MainWindow window(state);
    state.setFilePanels(std::make_unique<QtFilePanels>(&window));
    window.show();
    if (const auto document = documentArgument(argc, argv)) window.openDocument(*document);
    return app.exec();
}

} // namespace quillstead

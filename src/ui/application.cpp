// The windowed mode: one QApplication, the one AppState, one main window.
#include "ui/application.h"

#include <QApplication>
#include <QByteArray>
#include <QDebug>
#include <QPalette>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/window_mode.h"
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

// A display that is named but cannot be reached makes Qt's platform plugin end the process with
// a fatal message and an abort. While the application object is made, Qt's messages are held
// back; a fatal one is replaced by one line and exit status 1.
QtMessageHandler previousHandler = nullptr;
QStringList heldMessages;

void startupMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        heldMessages << message;
        return;
    }
    const QByteArray display = qgetenv("DISPLAY").isEmpty() ? qgetenv("WAYLAND_DISPLAY") : qgetenv("DISPLAY");
    std::fprintf(stderr,
                 "quillstead: cannot reach the display %s, so the window cannot open; the command-line modes need none: "
                 "quillstead --dump FILE, quillstead --selftest\n",
                 display.isEmpty() ? "(none named)" : display.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

// Without a platform theme Qt keeps its light default palette even on a dark desktop. A dark GTK
// theme named in GTK_THEME (as in "Adwaita:dark") is the one setting such a desktop hands every
// program, so the window follows it with a dark palette of its own.
void followDarkDesktop() {
    if (!qEnvironmentVariable("GTK_THEME").endsWith(QStringLiteral(":dark"))) return;
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette dark;
    const QColor window(0x2B, 0x2B, 0x2E), base(0x1E, 0x1E, 0x20), text(0xEC, 0xEC, 0xEC), highlight(0x35, 0x84, 0xE4);
    for (auto [role, color] : {std::pair{QPalette::Window, window}, {QPalette::Base, base}, {QPalette::AlternateBase, window},
                               {QPalette::Button, window}, {QPalette::WindowText, text}, {QPalette::Text, text},
                               {QPalette::ButtonText, text}, {QPalette::ToolTipBase, base}, {QPalette::ToolTipText, text},
                               {QPalette::Highlight, highlight}, {QPalette::HighlightedText, QColor(Qt::white)},
                               {QPalette::Mid, QColor(0x4A, 0x4A, 0x4E)}, {QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93)}})
        dark.setColor(role, color);
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6E, 0x6E, 0x73));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6E, 0x6E, 0x73));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6E, 0x6E, 0x73));
    QApplication::setPalette(dark);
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
    previousHandler = qInstallMessageHandler(startupMessages);
    QApplication app(qtArgc, qtArgv);
    qInstallMessageHandler(previousHandler);
    for (const QString& message : std::as_const(heldMessages)) qWarning().noquote() << message;
    heldMessages.clear();
    QApplication::setApplicationName(QStringLiteral("Quillstead"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillstead"));
    QApplication::setDesktopFileName(QStringLiteral("quillstead"));
    QApplication::setWindowIcon(Icons::appIcon());
    followDarkDesktop();

    AppState state;
    MainWindow window(state);
    state.setFilePanels(std::make_unique<QtFilePanels>(&window));
    window.show();
    if (const auto document = documentArgument(argc, argv)) window.openDocument(*document);
    return app.exec();
}

} // namespace quillstead

#pragma once
// One real window over one state, shown, with a scripted file panel whose answers the test queues
// and a fresh temporary folder.

#include <QAction>
#include <QTest>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "state/app_state.h"
#include "ui/main_window.h"
#include "support/temp_dir.h"
#include "ui/ui_fixtures.h"

namespace quillstead::testing {

struct WindowHarness {
    TempDir dir;
    AppState state;
    std::vector<ScriptedPanels::Call> calls;
    std::deque<std::optional<std::filesystem::path>> answers;
    MainWindow window{state};

    WindowHarness() {
        state.setFilePanels(std::make_unique<ScriptedPanels>(&calls, &answers));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) qWarning("window not active");
    }
    std::filesystem::path path(const char* name) const { return dir.path / name; }

    QAction* action(const char* name) { return window.findChild<QAction*>(QString::fromLatin1(name)); }
    template <class T = QWidget> T* widget(const char* name) { return window.findChild<T*>(QString::fromLatin1(name)); }

    // Places a file through the toolbar's Place button and the scripted panel.
    void place(const std::filesystem::path& file) {
        answers.push_back(file);
        action("toolPlace")->trigger();
    }
};

} // namespace quillstead::testing

// Every real Word and Excel file of the corpus placed through the window: each gives either a
// selected story shown in the editor or the error alert, and the table editor saves an unedited
// rectangular table back unchanged. Skips when the corpus is absent.
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <filesystem>

#include "editor/story_editor.h"
#include "state/app_state.h"
#include "ui/main_window.h"
#include "ui/table_editor_sheet.h"
#include "ui/prompt_answer.h"
#include "ui/window_harness.h"

using namespace quillstead;

class CorpusWindowTest : public QObject {
    Q_OBJECT
private slots:
    void placesEveryCorpusFile();
};

void CorpusWindowTest::placesEveryCorpusFile() {
    const std::filesystem::path corpus = QS_CORPUS_DIR;
    std::vector<std::filesystem::path> files;
    for (const char* sub : {"docx", "xlsx"}) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(corpus / sub, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (files.empty()) QSKIP("corpus not present");
    std::sort(files.begin(), files.end());

    testing::WindowHarness h;
    AppState& state = h.state;
    MainWindow& window = h.window;
    auto& answers = h.answers;
    QAction* place = h.action("toolPlace");

    int placed = 0, refused = 0, tablesChecked = 0;
    for (const auto& file : files) {
        const QByteArray name = QByteArray::fromStdString(file.filename().string());
        answers.push_back(file);
        place->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!state.busyOperation(), 60000);  // a large file is placed in the background
        if (state.lastError()) {
            // Refused: the alert says why, and OK clears it; nothing was added.
            QTRY_VERIFY2(window.errorAlert(), name.constData());
            QCOMPARE(window.errorAlert()->text(), QString::fromStdString(*state.lastError()));
            QVERIFY2(!window.errorAlert()->text().isEmpty(), name.constData());
            QTest::mouseClick(window.errorAlert()->buttons().front(), Qt::LeftButton);
            QTRY_VERIFY(!state.lastError());
            QVERIFY2(state.document().stories.empty(), name.constData());
            ++refused;
            continue;
        }
        QCOMPARE(state.document().stories.size(), std::size_t(1));
        const Story& story = state.document().stories.front();
        QVERIFY2(window.editor()->storyID() == story.id, name.constData());

        // The first table, opened and saved without an edit.
        for (const Block& b : story.blocks) {
            const Table* table = b.table();
            if (!table) continue;
            const std::size_t width = std::size_t(table->columnCount());
            bool rectangular = !table->rows.empty();
            for (const auto& row : table->rows) rectangular = rectangular && row.size() == width;
            const Table before = *table;
            const Uuid id = b.id;
            window.editTable(id);
            QVERIFY2(window.tableEditorSheet(), name.constData());
            window.tableEditorSheet()->save();
            QTRY_VERIFY(!window.tableEditorSheet());
            for (const Block& after : state.document().stories.front().blocks)
                if (after.id == id && rectangular) QVERIFY2(*after.table() == before, name.constData());
            ++tablesChecked;
            break;
        }
        std::unique_ptr<QMenu> menu(window.contextMenuFor(story.id, nullptr));
        testing::PromptAnswer confirm("deleteStoryPrompt", "promptDelete");
        menu->actions().last()->trigger();  // "Delete Story"
        QVERIFY(state.document().stories.empty());
        ++placed;
    }
    qInfo("placed %d, refused %d, tables saved back %d", placed, refused, tablesChecked);
    QVERIFY(placed > 0);
}

QTEST_MAIN(CorpusWindowTest)
#include "corpus_window_test.moc"

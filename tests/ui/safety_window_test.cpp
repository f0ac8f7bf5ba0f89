// The window asks before it loses work: the unsaved-changes prompt on close, quit and open, the
// push over a changed linked file, the delete confirmation, and rich footnote fields. Every
// question is answered from the test by clicking the named button of the real message box.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "editor/command_center.h"
#include "editor/story_editor.h"
#include "import/docx_reader.h"
#include "model/document_file.h"
#include "model/file_io.h"
#include "state/app_state.h"
#include "ui/busy_indicator.h"
#include "ui/story_header.h"
#include "ui/main_window.h"
#include "ui/prompt_answer.h"
#include "ui/ui_fixtures.h"
#include "ui/window_harness.h"

using namespace quillstead;
using quillstead::testing::PromptAnswer;
using quillstead::testing::ScriptedPanels;
using quillstead::testing::WordContent;

namespace {

// Adds a short way to one story of the live document. A missing index throws from at(), which is a
// failed test rather than undefined behaviour. The reference points into the document itself, so a
// value that must outlast an edit or a deletion is copied first, as the tests do with the id.
struct Harness : testing::WindowHarness {
    const Story& story(std::size_t i = 0) { return state.document().stories.at(i); }
};

// A story long enough that its save and push go to the background.
Story longStory(const char* name) {
    Story s;
    s.name = name;
    for (std::size_t i = 0; i < AppState::backgroundBlockCount; ++i)
        s.blocks.emplace_back(Paragraph("Body", "Paragraph number " + std::to_string(i)));
    return s;
}

// Counts the event loop's turns while it lives.
struct TurnCounter {
    TurnCounter() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++turns; });
        timer.start(0);
    }
    QTimer timer;
    int turns = 0;
};

// windowTitle() returns the raw text with Qt's [*] placeholder still in it, so the marker is
// filled in here as the platform would show it. "Book.quillstead[*] — Quillstead" becomes
// "Book.quillstead* — Quillstead" while the window is modified, and loses the placeholder
// otherwise.
QString displayedTitle(const QWidget& w) {
    QString t = w.windowTitle();
    return t.replace(QStringLiteral("[*]"), w.isWindowModified() ? QStringLiteral("*") : QString());
}

} // namespace

class SafetyWindowTest : public QObject {
    Q_OBJECT
private slots:
    void closePromptsOnlyWithUnsavedChanges();
    void closePromptAnswers();
    void quitAndOpenAskFirst();
    void titleShowsTheFileAndTheModifiedMarker();
    void pushOverAChangedFileAsks();
    void deleteStoryAsksNamingTheStory();
    void footnoteFormattingSurvivesAnEdit();
    void largeSaveRunsInTheBackgroundAndCloseWaits();
    void largePushAsksAfterItsCheck();
    void editsWaitForARunningOperation();
    void commandsOnAStoryWaitForASave();
    void closeWaitsForARunningOperation();
};

void SafetyWindowTest::closePromptsOnlyWithUnsavedChanges() {
    Harness h;
    // Armed with Cancel on purpose: should a question appear after all, it would be cancelled,
    // close() would return false and the count would be 1.
    PromptAnswer none("saveChangesPrompt", "promptCancel");
    QVERIFY(h.window.close());
    QCOMPARE(none.count, 0);
}

// Each block starts from a new Harness, because a completed close or save would change what the
// next answer is tested against.
void SafetyWindowTest::closePromptAnswers() {
    {  // Cancel keeps the window and the changes.
        Harness h;
        // A new story is the quickest way to a modified document; without a change close() would
        // not ask.
        h.action("menuNewStory")->trigger();
        QVERIFY(h.state.isDocumentModified());
        // Must exist before close() is called: the question blocks inside that call, and only the
        // helper's timer, running in the message box's own event loop, can click the button.
        PromptAnswer cancel("saveChangesPrompt", "promptCancel");
        QVERIFY(!h.window.close());
        QCOMPARE(cancel.count, 1);
        QCOMPARE(cancel.text, QStringLiteral("Save changes to the document before closing?"));
        QCOMPARE(cancel.buttons, (QStringList{QStringLiteral("Save"), QStringLiteral("Don\u2019t Save"), QStringLiteral("Cancel")}));
        QVERIFY(h.window.isVisible());
        QVERIFY(h.state.isDocumentModified());
    }
    {  // Don't Save closes without writing.
        Harness h;
        h.action("menuNewStory")->trigger();
        PromptAnswer discard("saveChangesPrompt", "promptDontSave");
        QVERIFY(h.window.close());
        QCOMPARE(discard.count, 1);
        // No panel was asked for a file name, so the discard did not go through a save.
        QVERIFY(h.calls.empty());
    }
    {  // Save runs the save; a cancelled save panel cancels the close, a completed one closes.
        Harness h;
        h.action("menuNewStory")->trigger();
        PromptAnswer save("saveChangesPrompt", "promptSave");
        QVERIFY(!h.window.close());  // no panel answer: the save is cancelled
        QCOMPARE(save.count, 1);
        // The request is logged even though it was cancelled, which shows that the Save button did
        // reach the panel.
        QCOMPARE(h.calls.size(), std::size_t(1));
        QVERIFY(h.window.isVisible());
        // Now the queue holds one path, so the same window's second close gets through the save.
        // The same PromptAnswer is still polling and counts both questions, hence 2 below.
        h.answers.push_back(h.path("kept.quillstead"));
        QVERIFY(h.window.close());
        QCOMPARE(save.count, 2);
        QVERIFY(std::filesystem::exists(h.path("kept.quillstead")));
        QVERIFY(!h.state.isDocumentModified());
    }
}

// The steps share one window and their order matters: every answer before the last leaves the
// document modified, so the next step has something to ask about, and the final quit hides the
// window. Each PromptAnswer lives in its own block, since two alive at once would both try to
// answer the same box.
void SafetyWindowTest::quitAndOpenAskFirst() {
    Harness h;
    h.action("menuNewStory")->trigger();
    {
        PromptAnswer cancel("saveChangesPrompt", "promptCancel");
        h.action("menuQuit")->trigger();
        QCOMPARE(cancel.text, QStringLiteral("Save changes to the document before quitting?"));
        QVERIFY(h.window.isVisible());
    }
    {
        PromptAnswer cancel("saveChangesPrompt", "promptCancel");
        h.action("toolOpen")->trigger();
        QCOMPARE(cancel.text, QStringLiteral("Save changes to the document before opening another document?"));
        QVERIFY(h.calls.empty());  // the open panel was never shown
    }
    {
        // Discarding lets the open go on to its panel, but no answer is queued, so the open itself
        // is cancelled. The document stays as it was, still modified, and the quit below asks
        // again.
        PromptAnswer discard("saveChangesPrompt", "promptDontSave");
        h.action("menuOpen")->trigger();
        QCOMPARE(discard.count, 1);
        QCOMPARE(h.calls.size(), std::size_t(1));
        QCOMPARE(h.calls[0].title, std::string("Open Quillstead Document"));
    }
    {
        PromptAnswer discard("saveChangesPrompt", "promptDontSave");
        h.action("menuQuit")->trigger();
        QCOMPARE(discard.count, 1);
        QVERIFY(!h.window.isVisible());
    }
}

void SafetyWindowTest::titleShowsTheFileAndTheModifiedMarker() {
    Harness h;
    QCOMPARE(displayedTitle(h.window), QStringLiteral("Quillstead"));
    h.action("menuNewStory")->trigger();
    QVERIFY(h.window.isWindowModified());
    QCOMPARE(displayedTitle(h.window), QStringLiteral("Quillstead*"));
    h.answers.push_back(h.path("Book.quillstead"));
    h.action("toolSave")->trigger();
    QCOMPARE(displayedTitle(h.window), QStringLiteral("Book.quillstead \u2014 Quillstead"));
    // Save proposes the current file's folder and name.
    h.action("toolSave")->trigger();
    // The queue is empty again, so this second save is cancelled; what counts is the logged
    // request, whose proposed name is the full path and not just the file name.
    QCOMPARE(h.calls.back().proposedName, h.path("Book.quillstead").string());
    // Opening, selecting and reading change nothing; typing does.
    WordContent content;
    content.paragraphs = {"Text."};
    content.footnote = "A note.";
    testing::writeDocx(h.path("n.docx"), content);
    // The placed story comes second, after the untitled one, and brings the footnote that the
    // toggle and the field further down need.
    h.place(h.path("n.docx"));
    // Saving before the reopen clears the modified state, so the open does not raise the
    // unsaved-changes question, which nothing in this test would answer.
    h.answers.push_back(h.path("Book.quillstead"));
    h.action("toolSave")->trigger();
    h.answers.push_back(h.path("Book.quillstead"));
    h.action("toolOpen")->trigger();
    QCOMPARE(h.state.document().stories.size(), std::size_t(2));
    // Story 1 is the placed one with the footnote. Its footnote field takes the focus, then the
    // selection goes back to story 0 and the editor takes the focus, so a write-back on focus loss
    // or on a story switch would show as a modified window.
    h.state.setSelectedStoryID(h.story(1).id);
    QVERIFY(h.widget<QToolButton>("footnotesToggle")->isVisible());
    QTest::mouseClick(h.widget<QToolButton>("footnotesToggle"), Qt::LeftButton);
    h.window.findChild<QTextEdit*>(QStringLiteral("footnoteField"))->setFocus();
    h.state.setSelectedStoryID(h.story(0).id);
    h.window.editor()->setFocus();
    QVERIFY(!h.window.isWindowModified());
    QTest::keyClicks(h.window.editor(), QStringLiteral("x"));
    QVERIFY(h.window.isWindowModified());
    // The marker belongs to the file name, so it stands before the dash and not at the end of the
    // whole title.
    QCOMPARE(displayedTitle(h.window), QStringLiteral("Book.quillstead* \u2014 Quillstead"));
}

// Runs the answers one after another on a single linked file. Each push that goes through sets a
// new common state for the next comparison, so the texts in a later step depend on the ones before
// it.
void SafetyWindowTest::pushOverAChangedFileAsks() {
    Harness h;
    WordContent content;
    content.paragraphs = {"Shared text."};
    const auto file = h.path("shared.docx");
    testing::writeDocx(file, content);
    h.place(file);
    const Uuid id = h.story().id;
    // Replaces all blocks of the selected story, here the placed one, with a single paragraph.
    auto editStory = [&](const char* text) { h.state.setSelectedStoryBlocks({Block(Paragraph("Body", text))}); };
    // Rewrites the file outside the application, keeping the first paragraph as it was placed and
    // adding one after it.
    auto colleagueWrites = [&](const char* text) {
        content.paragraphs = {"Shared text.", text};
        testing::writeDocx(file, content);
    };
    // Reads the file back from disk, so the checks see what was really written and not what the
    // story holds. A block that is no paragraph gives an empty string, which keeps the count of
    // blocks comparable.
    auto fileTexts = [&] {
        std::vector<std::string> out;
        for (const Block& b : DocxReader::read(file, {}).blocks) out.push_back(b.paragraph() ? b.paragraph()->text() : "");
        return out;
    };

    // Cancel: nothing written, nothing merged.
    editStory("Mine.");
    colleagueWrites("Theirs.");
    {
        PromptAnswer cancel("pushConflictPrompt", "promptCancel");
        h.action("toolPush")->trigger();
        QCOMPARE(cancel.count, 1);
        QCOMPARE(cancel.text, QStringLiteral("\u201Cshared.docx\u201D changed since the last sync."));
        QCOMPARE(cancel.buttons, (QStringList{QStringLiteral("Merge First"), QStringLiteral("Overwrite"), QStringLiteral("Cancel")}));
    }
    QCOMPARE(fileTexts(), (std::vector<std::string>{"Shared text.", "Theirs."}));
    QCOMPARE(h.story().blocks.size(), std::size_t(1));

    // Merge First without conflicts: the colleague's paragraph comes in, then the push writes both.
    h.state.setSelectedStoryBlocks({Block(Paragraph("Body", "Shared text, edited."))});
    {
        // Since the placement, the story has changed "Shared text." and the file has gained
        // "Theirs." after it. The two changes touch different paragraphs, so both can be taken
        // without a conflict.
        PromptAnswer merge("pushConflictPrompt", "promptMergeFirst");
        h.action("menuPush")->trigger();
        QCOMPARE(merge.count, 1);
    }
    QVERIFY(!h.state.lastError());
    QVERIFY(h.story().notes.empty());
    QCOMPARE(fileTexts(), (std::vector<std::string>{"Shared text, edited.", "Theirs."}));

    // Merge First with a conflict: the update makes a note and nothing is pushed.
    h.state.setSelectedStoryBlocks({Block(Paragraph("Body", "Shared text, edited.")), Block(Paragraph("Body", "Mine again."))});
    // Both sides last agreed on "Shared text, edited." and "Theirs.". Now each has its own second
    // paragraph, "Mine again." against "Theirs again.", which is the conflict. The list is set
    // directly because colleagueWrites would put the old first paragraph back.
    content.paragraphs = {"Shared text, edited.", "Theirs again."};
    testing::writeDocx(file, content);
    {
        PromptAnswer merge("pushConflictPrompt", "promptMergeFirst");
        h.action("menuPush")->trigger();
        QCOMPARE(merge.count, 1);
    }
    QVERIFY(!h.story().notes.empty());
    QCOMPARE(fileTexts(), (std::vector<std::string>{"Shared text, edited.", "Theirs again."}));

    // Overwrite: the story replaces the file.
    editStory("Only mine.");
    colleagueWrites("Theirs, once more.");
    {
        PromptAnswer overwrite("pushConflictPrompt", "promptOverwrite");
        // This push goes through the story's context menu, as a third way in beside the toolbar
        // and the menu bar. The menu has no parent, so the test owns it. The entry is found by its
        // text; if none matched, nothing would be triggered and the count below would stay 0.
        std::unique_ptr<QMenu> menu(h.window.contextMenuFor(id, nullptr));
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Update Linked Document (Push)")) a->trigger();
        QCOMPARE(overwrite.count, 1);
        QCOMPARE(overwrite.role, QMessageBox::DestructiveRole);
    }
    QCOMPARE(fileTexts(), std::vector<std::string>{"Only mine."});

    // An unchanged file is pushed without a question.
    editStory("Quietly.");
    // The overwrite above left story and file in step, so only the story has changed since. An
    // unexpected question would be cancelled, leaving "Only mine." in the file and a count of 1,
    // so both checks would notice it.
    PromptAnswer none("pushConflictPrompt", "promptCancel");
    h.action("toolPush")->trigger();
    QCOMPARE(none.count, 0);
    QCOMPARE(fileTexts(), std::vector<std::string>{"Quietly."});
}

void SafetyWindowTest::deleteStoryAsksNamingTheStory() {
    Harness h;
    h.action("menuNewStory")->trigger();
    // Copied, since the story it comes from is gone by the end of the test.
    const Uuid id = h.story().id;
    // Builds a fresh menu each time and relies on Delete being its last entry. The menu lives
    // until trigger() returns, which is after the question has been answered.
    auto deleteItem = [&] {
        std::unique_ptr<QMenu> menu(h.window.contextMenuFor(id, nullptr));
        menu->actions().last()->trigger();
    };
    {
        PromptAnswer cancel("deleteStoryPrompt", "promptCancel");
        deleteItem();
        QCOMPARE(cancel.count, 1);
        QCOMPARE(cancel.text, QStringLiteral("Delete the story \u201CUntitled Story 1\u201D?"));
        QCOMPARE(cancel.buttons, (QStringList{QStringLiteral("Delete"), QStringLiteral("Cancel")}));
    }
    QCOMPARE(h.state.document().stories.size(), std::size_t(1));
    {
        PromptAnswer remove("deleteStoryPrompt", "promptDelete");
        deleteItem();
        QCOMPARE(remove.count, 1);
        QCOMPARE(remove.role, QMessageBox::DestructiveRole);
        // The helper reads the property before it clicks, while the button still exists.
        QVERIFY(remove.destructive);
    }
    QVERIFY(h.state.document().stories.empty());
}

// Checks that typing in a footnote changes just the text typed at. The formatted note is spliced
// into the package by hand, because WordContent carries a footnote as plain text.
void SafetyWindowTest::footnoteFormattingSurvivesAnEdit() {
    Harness h;
    WordContent content;
    content.paragraphs = {"Body text."};
    content.footnote = "placeholder";
    testing::Members members = testing::docxMembers(content);
    for (auto& [name, bytes] : members)
        if (name == "word/footnotes.xml") {
            // Made with the same function that wrote the note, so the search text follows any
            // change to that markup. If it were not found, replace() would throw on the npos
            // position.
            const std::string plain = testing::paragraphXML("placeholder");
            // Three runs, "A ", bold "bold" and " word.", then a second paragraph in italics. The
            // preserve attribute keeps the spaces at the run edges, without which the words could
            // run together.
            const std::string rich = "<w:p><w:r><w:t xml:space=\"preserve\">A </w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
                                     "<w:t>bold</w:t></w:r><w:r><w:t xml:space=\"preserve\"> word.</w:t></w:r></w:p>"
                                     "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>Second paragraph.</w:t></w:r></w:p>";
            bytes.replace(bytes.find(plain), plain.size(), rich);
        }
    testing::writeZip(h.path("rich.docx"), members);
    h.place(h.path("rich.docx"));
    // A copy, as the typing below changes the story's own paragraphs.
    const std::vector<Paragraph> before = h.story().footnotes.at(0).paragraphs;
    QCOMPARE(before.size(), std::size_t(2));
    QTest::mouseClick(h.window.findChild<QToolButton*>(QStringLiteral("footnotesToggle")), Qt::LeftButton);
    auto* field = h.window.findChild<QTextEdit*>(QStringLiteral("footnoteField"));
    QVERIFY(field);

    // Focus and caret moves write nothing back.
    const auto savedDocument = h.state.document();
    field->setFocus();
    QTextCursor cursor = field->textCursor();
    // textCursor() returns a copy, so moving it has no effect on the field until setTextCursor()
    // hands it back.
    cursor.setPosition(0);
    field->setTextCursor(cursor);
    QVERIFY(h.state.document() == savedDocument);

    // "word" becomes "words": the bold word and the second paragraph stay.
    cursor.setPosition(QStringLiteral("A bold word").size());
    field->setTextCursor(cursor);
    QTest::keyClicks(field, QStringLiteral("s"));
    const std::vector<Paragraph>& after = h.story().footnotes.at(0).paragraphs;
    QCOMPARE(after.size(), std::size_t(2));
    QCOMPARE(after[0].text(), std::string("A bold words."));
    bool boldKept = false;
    // The run must be exactly "bold" and still bold, so formatting that had spread to its
    // neighbours, or a merged run, would not pass.
    for (const TextRun& run : after[0].runs) boldKept = boldKept || (run.text == "bold" && run.bold);
    QVERIFY(boldKept);
    QCOMPARE(after[1], before[1]);
    QVERIFY(h.state.isDocumentModified());
}

QTEST_MAIN(SafetyWindowTest)
// The save of a large document runs while the window stays usable: the busy bar has its name,
// the commands that conflict are disabled, the editor takes typing. Closing meanwhile waits for
// the save; typing made meanwhile is not in the file, so the close then asks about it.
void SafetyWindowTest::largeSaveRunsInTheBackgroundAndCloseWaits() {
    for (const bool typeMeanwhile : {false, true}) {
        Harness h;
        TarnDocument doc;
        doc.stories = {longStory("Long")};
        h.state.setDocument(doc);
        h.state.setSelectedStoryID(doc.stories[0].id);
        QCoreApplication::processEvents();
        const auto file = h.path("Big.quillstead");
        h.answers.push_back(file);
        TurnCounter counter;
        h.action("toolSave")->trigger();
        QCOMPARE(h.state.busyOperation(), OptionalString("Saving \u201C" "Big.quillstead" "\u201D"));
        auto* bar = h.window.findChild<BusyIndicator*>(QStringLiteral("busyIndicator"));
        QVERIFY(bar && bar->isPending());
        QCOMPARE(bar->operationText(), QStringLiteral("Saving \u201C" "Big.quillstead" "\u201D…"));
        for (const char* name : {"toolSave", "toolOpen", "menuPlace", "toolPlace", "menuPush"})
            QVERIFY2(!h.action(name)->isEnabled(), name);
        QVERIFY(!h.window.editor()->isReadOnly());
        if (typeMeanwhile) {
            h.window.editor()->setFocus();
            QTest::keyClick(h.window.editor(), Qt::Key_X);
        }
        PromptAnswer discard("saveChangesPrompt", "promptDontSave");
        QVERIFY(!h.window.close());  // waits for the save
        QVERIFY(h.window.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!h.window.isVisible(), 30000);
        QVERIFY(counter.turns > 0);
        QCOMPARE(discard.count, typeMeanwhile ? 1 : 0);
        QCOMPARE(h.state.isDocumentModified(), typeMeanwhile);
        QCOMPARE(DocumentFile::readFile(file), doc);
    }
}

// A push of a long story checks the file in the background; found changed, the window asks.
void SafetyWindowTest::largePushAsksAfterItsCheck() {
    Harness h;
    std::string text;
    for (std::size_t i = 0; i < AppState::backgroundBlockCount; ++i) text += "Line " + std::to_string(i) + "\n";
    const auto file = h.path("long.txt");
    testing::writeFile(file, text);
    h.place(file);
    QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
    testing::writeFile(file, text + "Added outside\n");
    PromptAnswer cancel("pushConflictPrompt", "promptCancel");
    h.action("menuPush")->trigger();
    QCOMPARE(h.state.busyOperation(), OptionalString("Pushing \u201C" "long" "\u201D"));
    QCOMPARE(cancel.count, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
    QTRY_COMPARE(cancel.count, 1);
    QCOMPARE(readWholeFile(file), text + "Added outside\n");
    QVERIFY(!h.state.lastError());
}

namespace {

// A long Word story with a footnote and a table, placed in the window: its update, push and
// export, and the open of a document holding it, run in the background.
std::vector<std::string> longParagraphs(const std::string& last) {
    std::vector<std::string> paragraphs;
    for (std::size_t i = 0; i < AppState::backgroundBlockCount; ++i) paragraphs.push_back("Paragraph " + std::to_string(i));
    paragraphs.back() = last;
    return paragraphs;
}

WordContent longWord(const std::string& last, const std::string& cell) {
    WordContent content;
    content.paragraphs = longParagraphs(last);
    content.footnote = "A note.";
    content.table = {{"Head", "Count"}, {"Apples", cell}};
    return content;
}

std::optional<Uuid> tableID(const Story& story) {
    for (const Block& b : story.blocks)
        if (b.table()) return b.id;
    return std::nullopt;
}

} // namespace

// While an operation works from the story as it was, the window takes no edit of the document:
// the editor is read-only, the edit and format commands are disabled, the footnote fields take
// no typing and no table opens for editing. Once the result is in, undo has nothing from before.
void SafetyWindowTest::editsWaitForARunningOperation() {
    for (const char* operation : {"toolUpdateLink", "toolPush", "toolExport", "toolOpen"}) {
        const std::string op = operation;
        Harness h;
        const auto file = h.path("long.docx");
        testing::writeDocx(file, longWord("Last", "3"));
        h.place(file);
        QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
        QCOMPARE(h.state.document().stories.size(), std::size_t(1));
        const Uuid id = h.story().id;
        QTest::mouseClick(h.widget<QToolButton>("footnotesToggle"), Qt::LeftButton);
        if (op == "toolUpdateLink") {
            testing::writeDocx(file, longWord("Last, from a colleague", "4"));
            h.state.refreshLinkStatus(id);
        } else if (op == "toolExport") {
            h.answers.push_back(h.path("exported.docx"));
        } else if (op == "toolOpen") {
            h.answers.push_back(h.path("saved.quillstead"));
            QVERIFY(h.state.saveDocument());
            h.answers.push_back(h.path("saved.quillstead"));
        }
        QCoreApplication::processEvents();
        QVERIFY2(h.action(operation)->isEnabled(), operation);
        h.action(operation)->trigger();
        QVERIFY2(h.state.busyOperation(), operation);

        // Everything below runs before the result can arrive (it is queued to this thread).
        const TarnDocument before = h.state.document();
        const OptionalString running = h.state.busyOperation();
        // A second click, or another operation on the story, the document or its file, waits.
        for (const char* name : {"toolUpdateLink", "menuUpdateLink", "toolPush", "menuPush", "toolExport", "toolOpen",
                                 "menuOpen", "toolSave", "menuNewStory", "toolNewStory", "toolPlace"}) {
            QVERIFY2(!h.action(name)->isEnabled(), name);
            h.action(name)->trigger();
        }
        QCOMPARE(h.state.busyOperation(), running);
        QVERIFY(!h.widget<QWidget>("storyList")->isEnabled());  // no other story, no delete, unlink or rename
        QVERIFY(!h.window.findChild<StoryHeader*>()->isEnabled());
        StoryEditor* editor = h.window.editor();
        QVERIFY(editor->isReadOnly());
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(0);
        cursor.setPosition(5, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        editor->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("PASTED"));
        for (const char* name : {"menuPaste", "menuCut", "menuUndo", "menuRedo", "menuStrike", "menuSmallCaps", "menuSuper",
                                 "menuStyleHeading1", "menuStyleQuote"}) {
            QVERIFY2(!h.action(name)->isEnabled(), name);
            h.action(name)->trigger();
        }
        QTest::keyClick(editor, Qt::Key_X);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        auto* field = h.widget<QTextEdit>("footnoteField");
        QVERIFY(field);
        QVERIFY(!field->isEnabled());
        QTest::keyClicks(field, QStringLiteral("typed"));
        CommandCenter::instance().post(QString(editTableNotification), QVariant::fromValue(*tableID(h.story())));
        QVERIFY(!h.window.tableEditorSheet());
        QVERIFY2(h.state.document() == before, operation);
        QVERIFY(h.state.busyOperation());

        QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
        QVERIFY2(!h.state.lastError(), h.state.lastError().value_or("").c_str());
        QVERIFY(!editor->isReadOnly());
        // The footnote fields are built again for the story the result brought, the old ones
        // deleted later: look the field up afresh until the new one is in.
        QTRY_VERIFY_WITH_TIMEOUT(h.widget<QTextEdit>("footnoteField") && h.widget<QTextEdit>("footnoteField")->isEnabled(),
                                 5000);
        if (op == "toolUpdateLink") {
            QCOMPARE(h.story().blocks.at(AppState::backgroundBlockCount - 1).paragraph()->text(),
                     std::string("Last, from a colleague"));
            QCOMPARE(h.story().blocks.back().table()->rows.at(1).at(1).text(), std::string("4"));
        }
        const TarnDocument after = h.state.document();
        h.action("menuUndo")->trigger();
        QVERIFY2(h.state.document() == after, operation);
        QCOMPARE(h.story().id, op == "toolOpen" ? before.stories[0].id : id);
    }
}

// During a save the story stays the user's to edit, but what would change its link waits, and
// says so: the story menu's update and push, the merge button and the list's update-all button
// are disabled (unlinking and deleting change only the document, which the save has copied).
void SafetyWindowTest::commandsOnAStoryWaitForASave() {
    Harness h;
    const auto file = h.path("long.docx");
    testing::writeDocx(file, longWord("Last", "3"));
    h.place(file);
    QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
    const Uuid id = h.story().id;
    const auto small = h.path("small.txt");
    testing::writeFile(small, "small");
    h.place(small);
    h.state.setSelectedStoryID(id);
    testing::writeDocx(file, longWord("Changed", "3"));
    testing::writeFile(small, "small, changed");
    h.state.refreshAllLinkStatuses();
    QCoreApplication::processEvents();
    auto* merge = h.widget<QPushButton>("mergeButton");
    QVERIFY(merge && merge->isVisible() && merge->isEnabled());
    auto* updateAll = h.widget<QPushButton>("updateAllLinksButton");
    QVERIFY(updateAll && updateAll->isVisible() && updateAll->isEnabled());
    h.answers.push_back(h.path("saved.quillstead"));
    h.action("toolSave")->trigger();
    QVERIFY(h.state.busyOperation());
    QVERIFY(!merge->isEnabled());
    QVERIFY(!updateAll->isEnabled());
    std::unique_ptr<QMenu> menu(h.window.contextMenuFor(id, nullptr));
    QStringList disabled;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && !a->isEnabled()) disabled << a->text();
    QCOMPARE(disabled, (QStringList{QStringLiteral("Update Link (Merge)"), QStringLiteral("Update Linked Document (Push)")}));
    QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
    QVERIFY(merge->isEnabled());
    QVERIFY(updateAll->isEnabled());
    std::unique_ptr<QMenu> later(h.window.contextMenuFor(id, nullptr));
    for (QAction* a : later->actions()) QVERIFY(a->isEnabled());
}

// Closing the window while an update, push or export runs waits for it: its result is applied
// (the file written, the merge in the story) and then the close asks about the unsaved changes.
void SafetyWindowTest::closeWaitsForARunningOperation() {
    for (const char* operation : {"toolUpdateLink", "toolPush", "toolExport"}) {
        const std::string op = operation;
        Harness h;
        const auto file = h.path("long.docx");
        testing::writeDocx(file, longWord("Last", "3"));
        h.place(file);
        QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
        const Uuid id = h.story().id;
        if (op == "toolUpdateLink") {
            testing::writeDocx(file, longWord("Last, from a colleague", "3"));
            h.state.refreshLinkStatus(id);
        } else {
            Blocks blocks = h.story().blocks;
            blocks[0] = Block(Paragraph("Body", "Edited here"));
            h.state.setSelectedStoryBlocks(blocks);
        }
        if (op == "toolExport") h.answers.push_back(h.path("exported.docx"));
        QCoreApplication::processEvents();
        h.action(operation)->trigger();
        QVERIFY2(h.state.busyOperation(), operation);
        PromptAnswer discard("saveChangesPrompt", "promptDontSave");
        QVERIFY(!h.window.close());
        QVERIFY(h.window.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!h.window.isVisible(), 30000);
        QCOMPARE(discard.count, 1);
        QVERIFY(!h.state.lastError());
        QVERIFY(h.state.linkStatuses().at(id) == LinkStatus::upToDate);
        const auto written = op == "toolExport" ? h.path("exported.docx") : file;
        const std::string first = DocxReader::read(written, {}).blocks.at(0).paragraph()->text();
        QVERIFY2(first.starts_with(op == "toolUpdateLink" ? "Paragraph 0" : "Edited here"), first.c_str());
        if (op == "toolUpdateLink")
            QCOMPARE(h.story().blocks.at(AppState::backgroundBlockCount - 1).paragraph()->text(),
                     std::string("Last, from a colleague"));
    }
}

#include "safety_window_test.moc"

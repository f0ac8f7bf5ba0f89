// Drives the real window through its menus, toolbar, list, header buttons, fields and sheets,
// with a scripted file panel and fixtures in a fresh temporary folder.
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QUrl>
#include <QRegularExpression>
#include <QScreen>
#include <QComboBox>
#include <QListView>
#include <QFileDialog>
#include <QTimer>
#include <QTableView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include "editor/command_center.h"
#include "editor/story_editor.h"
#include "model/document_file.h"
#include "state/app_state.h"
#include "ui/application.h"
#include "ui/change_review_view.h"
#include "ui/file_drop.h"
#include "ui/icons.h"
#include "ui/busy_indicator.h"
#include "ui/qt_file_panels.h"
#include "support/blocks.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/story_list_model.h"
#include "ui/story_notes_list.h"
#include "ui/story_row_delegate.h"
#include "ui/style_mapping_sheet.h"
#include "ui/table_editor_sheet.h"
#include "ui/prompt_answer.h"
#include "ui/ui_fixtures.h"
#include "ui/window_harness.h"

using namespace quillstead;
using quillstead::testing::cell;
using quillstead::testing::WordContent;
using quillstead::testing::ScriptedPanels;

namespace {

// The bytes are read as UTF-8, so names and texts with non-ASCII characters compare equal to the
// QStringLiteral expectations.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The tooltip `widget` shows for a hover at `pos`, as Qt delivers it; empty when none.
QString tooltipAt(QWidget* widget, const QPoint& pos) {
    // A tooltip left over from an earlier hover would be read as this widget's answer, so it is
    // hidden first. Hiding may take a moment, hence the wait of at most three seconds before the
    // new hover is sent.
    QToolTip::hideText();
    (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000);
    // The help event carries both the widget's own coordinates and the screen's. Sending it
    // directly skips the hover delay, so whatever the widget shows is up once sendEvent returns.
    QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &help);
    // The text is copied before the tooltip is hidden below. An invisible tooltip gives an empty
    // string, which callers use to assert that a spot has no help.
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

// The parameter replaces the first paragraph only. Writing the same file again with another
// `first` is therefore an outside edit of exactly one paragraph, which tests then look for in the
// story's first block.
WordContent simpleDoc(const std::string& first = "Alpha beta gamma.") {
    WordContent content;
    content.paragraphs = {first, "Second paragraph."};
    return content;
}

// The shared window harness, with what these tests ask of the window.
struct Harness : testing::WindowHarness {
    // Places a Word file with one footnote and unfolds the footnotes group.
    WordContent placeWithFootnote(const char* file, const char* note) {
        // The content is returned as well as written, so a test can change one part of it and
        // write the file again as an outside edit, leaving everything else equal to what was
        // placed.
        WordContent content = simpleDoc();
        content.footnote = note;
        testing::writeDocx(path(file), content);
        place(path(file));
        // The footnotes group starts folded, so without this click the field named footnoteField
        // is not there to be typed in.
        QTest::mouseClick(widget<QToolButton>("footnotesToggle"), Qt::LeftButton);
        return content;
    }

    // Lists the visible toolbar items in order, with "|" for a separator. Tests compare the whole
    // list, so an item that should be absent, or stands in the wrong place, fails as well as a
    // wrong title does.
    QStringList toolbarItems() {
        QStringList out;
        for (QAction* a : widget<QToolBar>("toolbar")->actions())
            if (a->isVisible()) out << (a->isSeparator() ? QStringLiteral("|") : a->text());
        return out;
    }

    QListView* list() { return widget<QListView>("storyList"); }
    int rowCount() { return list()->model()->rowCount(); }
    // Gives -1 when the list has no current row, since an invalid model index has that row.
    int currentRow() { return list()->currentIndex().row(); }
    // Goes through the list's current index and not through the state, so a test that uses it also
    // checks that the list writes its selection to the state.
    void selectRow(int i) { list()->setCurrentIndex(list()->model()->index(i, 0)); }
    // Only "storyName" is told apart; other names, such as the "linkFile" the tests pass, give the
    // link text. The comparison goes through string_view because == on two char pointers would
    // compare addresses.
    QString rowText(int i, const char* part) {
        const int role = std::string_view(part) == "storyName" ? int(Qt::DisplayRole) : int(StoryListModel::LinkTextRole);
        return list()->model()->index(i, 0).data(role).toString();
    }
    // The result is the symbol's name, not a drawn icon: "circle.dashed" for no link,
    // "checkmark.circle.fill" for up to date, "exclamationmark.triangle.fill" for changed and
    // "questionmark.circle.fill" for a missing file.
    QString rowIcon(int i) { return list()->model()->index(i, 0).data(StoryListModel::StatusSymbolRole).toString(); }
    // The tooltip the row shows over one of its icons, as the list delivers a hover there; empty
    // when that icon is not drawn.
    QString rowHelp(int i, QRect StoryRowDelegate::Parts::*part) {
        // `part` is a pointer to member that picks one rectangle out of the delegate's layout. The
        // rectangles are in viewport coordinates, as visualRect is, so the hover goes to the
        // viewport and to the centre of the icon.
        const QModelIndex index = list()->model()->index(i, 0);
        const QRect r = StoryRowDelegate::layout(list()->visualRect(index), list()->font(), index).*part;
        return r.isEmpty() ? QString() : tooltipAt(list()->viewport(), r.center());
    }
    QString rowIconHelp(int i) { return rowHelp(i, &StoryRowDelegate::Parts::status); }

    // An index out of range throws instead of reading past the vector; a negative one becomes a
    // huge size and throws too. The reference points into the current document, so fetch the story
    // again after an operation that may replace it.
    const Story& story(int i) { return state.document().stories.at(static_cast<std::size_t>(i)); }

    // Asks whether the widget would show if the window did, so a hidden ancestor inside the window
    // counts as hidden while the window's own state does not matter. A name that finds no widget
    // counts as not visible.
    bool visible(const char* name) {
        QWidget* w = widget(name);
        return w && w->isVisibleTo(&window);
    }
    // The menu is made without a parent, so the caller owns it and the unique_ptr frees it.
    // Nothing is triggered here; tests that want to run an item build the menu themselves and pick
    // the action by position.
    QStringList contextMenu(int i) {
        std::unique_ptr<QMenu> menu(window.contextMenuFor(story(i).id, nullptr));
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("|") : a->text());
        return out;
    }
};


} // namespace

// Each private slot is one test, run by Qt Test in the order declared here. Tests that need a
// window build their own Harness, so no document passes from one to the next. The clipboard, the
// CommandCenter instance and the default locale belong to the whole process, so a test that
// changes one of them can affect those after it.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void emptyWindowShowsPlaceholderAndShortToolbar();
    void menusHaveTheirTitlesOrderAndKeys();
    void storyCommandsWithoutSelectionDoNothing();
    void newStoryShowsUnlinkedStory();
    void placingWordDocumentShowsLinkedRow();
    void excelRowHasNoPushItems();
    void modifiedStatusShowsMergeButtonsUntilMerged();
    void updateAllButtonsFollowModifiedCount();
    void conflictShowsNotesPanelAndDismissRemovesNote();
    void reviewPopoverListsTheReport();
    void styleMappingSheetEditsTheDocumentMap();
    void tableEditorSavesAndCancels();
    void tableEditorGridRules();
    void typingInFootnoteFieldRewritesFootnote();
    void footnotesPanelKeepsItsHeightAfterMerge();
    void errorAlertShowsAndOkClearsIt();
    void shortcutsReachTheirOperations();
    void formatShortcutTogglesStrikeInEditor();
    void editMenuActsOnEditor();
    void qtFilePanelsShowTitlesFiltersAndNames();
    void tableEditorFieldsAndReturn();
    void statusBarShowsAbbreviatedSyncDate();
    void toolbarHelpTextsAsTooltips();
    void windowedModeIgnoresOtherArguments();
    void keyboardAloneReachesEveryCommand();
    void tabOrderRunsFromListToNotes();
    void controlsHaveAccessibleNamesInWords();
    void droppedFilesArePlacedOrOpened();
    void commandLineNamesTheDocumentToOpen();
    void unreachableDisplayIsOneLineAndStatusOne();
    void largePlaceRunsInTheBackground();
    void largeOpenRunsInTheBackground();
    void busyBarShowsAfterItsDelay();
};

void MainWindowTest::emptyWindowShowsPlaceholderAndShortToolbar() {
    Harness h;
    // windowTitle() returns the raw text with Qt's [*] placeholder. The placeholder is where the
    // mark of an unsaved document goes, so the modified flag is checked on its own next.
    QCOMPARE(h.window.windowTitle(), QStringLiteral("Quillstead[*]"));
    QVERIFY(!h.window.isWindowModified());
    // The design's minimum, cut to the screen where it has less room (the test screen has 800×600).
    QCOMPARE(h.window.minimumSize(), QSize(980, 620).boundedTo(h.window.screen()->availableSize()));
    QCOMPARE(h.widget<QStackedWidget>("detailStack")->currentWidget()->objectName(), QStringLiteral("placeholder"));
    QCOMPARE(h.widget<QLabel>("placeholderTitle")->text(), QStringLiteral("No Story Selected"));
    QCOMPARE(h.widget<QLabel>("placeholderDescription")->text(),
             QStringLiteral("Place a Word or Excel document with Quillstead, or create a new story."));
    // Without a selected story the toolbar leaves out the link and export items altogether, rather
    // than showing them disabled. Compare the longer lists expected for an unlinked and for a
    // linked story.
    QCOMPARE(h.toolbarItems(), (QStringList{QStringLiteral("Place with Quillstead"), QStringLiteral("New Story"), QStringLiteral("|"),
                                            QStringLiteral("Style Mapping"), QStringLiteral("Open"), QStringLiteral("Save")}));
    QCOMPARE(h.action("toolPlace")->toolTip(), QStringLiteral("Place a Word document or Excel spreadsheet and create a dynamic link"));
    QCOMPARE(h.action("toolStyleMapping")->toolTip(), QStringLiteral("Configure how Word style names map to Quillstead styles"));
    QCOMPARE(h.rowCount(), 0);
    QVERIFY(!h.visible("updateAllLinksButton"));
}

void MainWindowTest::menusHaveTheirTitlesOrderAndKeys() {
    // Menus are found by object name and compared as complete lists, so adding, moving or renaming
    // an item, or giving it another key, has to be matched here.
    Harness h;
    // Titles as shown (without the mnemonic marks), then every key of the item.
    auto items = [&](const char* menuName) {
        QStringList out;
        for (QAction* a : h.window.findChild<QMenu*>(QString::fromLatin1(menuName))->actions()) {
            QStringList keys;
            for (const QKeySequence& k : a->shortcuts()) keys << k.toString();
            // Mnemonic marks are removed so that the lists read as the user sees them. All keys of
            // an item are joined, so one without a shortcut ends in "[]" and one with two shows
            // both, as in "Superscript [Meta+Ctrl+=, Ctrl++]".
            out << (a->isSeparator() ? QStringLiteral("|")
                                     : QString(a->text()).remove(u'&') + QStringLiteral(" [") + keys.join(QStringLiteral(", ")) +
                                           QStringLiteral("]"));
        }
        return out;
    };
    QCOMPARE(items("quillsteadMenu"),
             (QStringList{QStringLiteral("Place with Quillstead… [Ctrl+Shift+D]"), QStringLiteral("Link to Original… []"),
                          QStringLiteral("|"), QStringLiteral("Update Link (Merge External Changes) [Ctrl+Shift+U]"),
                          QStringLiteral("Update All Links [Ctrl+Alt+Shift+U]"),
                          QStringLiteral("Update Linked Document (Push Edits) []"), QStringLiteral("Export with Quillstead… []")}));
    // The four format commands first and in their order, then the paragraph styles and the mapping sheet.
    QCOMPARE(items("formatMenu"), (QStringList{QStringLiteral("Strikethrough [Ctrl+Shift+X]"), QStringLiteral("Small Caps [Ctrl+Shift+K]"),
                                               QStringLiteral("Superscript [Meta+Ctrl+=, Ctrl++]"),
                                               QStringLiteral("Subscript [Meta+Ctrl+-, Ctrl+=]"), QStringLiteral("|"),
                                               QStringLiteral("Body [Ctrl+0]"), QStringLiteral("Heading 1 [Ctrl+1]"),
                                               QStringLiteral("Heading 2 [Ctrl+2]"), QStringLiteral("Quote [Ctrl+5]"),
                                               QStringLiteral("Title [Ctrl+Shift+T]"), QStringLiteral("|"),
                                               QStringLiteral("Style Mapping… []")}));
    // Open, Save and Quit use Qt's standard keys, which depend on the platform, so the expected
    // text is taken from Qt and not written out.
    auto standard = [](QKeySequence::StandardKey key) { return QKeySequence(key).toString(); };
    QCOMPARE(items("fileMenu"), (QStringList{QStringLiteral("New Story [Ctrl+N]"), QStringLiteral("Open… [") + standard(QKeySequence::Open) + u']',
                                             QStringLiteral("Save… [") + standard(QKeySequence::Save) + u']', QStringLiteral("|"),
                                             QStringLiteral("Quit [") + standard(QKeySequence::Quit) + u']'}));
    QStringList bar;
    for (QAction* a : h.window.menuBar()->actions()) bar << a->text();
    QCOMPARE(bar, (QStringList{QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("&Quillstead"), QStringLiteral("F&ormat")}));
    QCOMPARE(h.action("menuOpen")->shortcut(), QKeySequence(QKeySequence::Open));
    QCOMPARE(h.action("menuSave")->shortcut(), QKeySequence(QKeySequence::Save));
    for (QMenu* m : h.window.menuBar()->findChildren<QMenu*>()) {
        // The set starts anew for each menu: a mnemonic must be unique among the items of one menu
        // but may appear again in another.
        QSet<QChar> mnemonics;
        for (QAction* a : m->actions()) {
            // No item is ever disabled; each has its own mnemonic within its menu.
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
            if (a->isSeparator()) continue;
            // The mark must have a character after it, and that character is the key. "F&ormat"
            // has its mark at index 1, so its key would be "o". Lower case is used because
            // mnemonics ignore case.
            const qsizetype amp = a->text().indexOf(u'&');
            QVERIFY2(amp >= 0 && amp + 1 < a->text().size(), qPrintable(a->text()));
            const QChar key = a->text().at(amp + 1).toLower();
            QVERIFY2(!mnemonics.contains(key), qPrintable(a->text()));
            mnemonics.insert(key);
        }
    }
}

void MainWindowTest::storyCommandsWithoutSelectionDoNothing() {
    Harness h;
    // The queued answer would let a command that opens a file panel go through. As none is
    // expected to, an empty call list afterwards shows that the commands stopped before asking.
    h.answers.push_back(h.path("never.docx"));
    for (const char* name : {"menuLinkToOriginal", "menuUpdateLink", "menuPush", "menuExport"}) h.action(name)->trigger();
    QVERIFY(h.calls.empty());
    QVERIFY(!h.state.lastError());
    QVERIFY(h.state.document().stories.empty());
    QVERIFY(!h.window.errorAlert());
}

void MainWindowTest::newStoryShowsUnlinkedStory() {
    Harness h;
    h.action("toolNewStory")->trigger();
    QCOMPARE(h.rowCount(), 1);
    QCOMPARE(h.rowText(0, "storyName"), QStringLiteral("Untitled Story 1"));
    QCOMPARE(h.rowText(0, "linkFile"), QStringLiteral("Not linked"));
    QCOMPARE(h.rowIcon(0), QStringLiteral("circle.dashed"));
    QCOMPARE(h.rowIconHelp(0), QStringLiteral("Not linked"));
    QCOMPARE(h.currentRow(), 0);
    QCOMPARE(h.widget<QStackedWidget>("detailStack")->currentWidget()->objectName(), QStringLiteral("detail"));
    // An unlinked story adds two items, for linking and for exporting. The update and push items
    // belong to linked stories and stay away.
    QCOMPARE(h.toolbarItems(), (QStringList{QStringLiteral("Place with Quillstead"), QStringLiteral("New Story"),
                                            QStringLiteral("Link to Original"), QStringLiteral("Export with Quillstead"), QStringLiteral("|"),
                                            QStringLiteral("Style Mapping"), QStringLiteral("Open"), QStringLiteral("Save")}));
    QCOMPARE(h.widget<QLabel>("statusLeft")->text(),
             QStringLiteral("Not linked — use Link to Original or Export with Quillstead to create a link."));
    QVERIFY(!h.visible("footnotesSection"));
    QVERIFY(!h.visible("notesSection"));
    QVERIFY(!h.visible("reviewChangesButton"));
    QVERIFY(!h.visible("mergeButton"));
    QCOMPARE(h.contextMenu(0), (QStringList{QStringLiteral("Link to Original…"), QStringLiteral("|"), QStringLiteral("Delete Story")}));

    // Selecting in the list writes the selection; deleting from the context menu removes the row.
    h.action("toolNewStory")->trigger();
    // A new story becomes the selected one, so the current row moves from 0 to 1. The next line
    // selects row 0 again by way of the list.
    QCOMPARE(h.currentRow(), 1);
    h.selectRow(0);
    QCOMPARE(h.state.selectedStoryIndex(), std::optional<int>(0));
    std::unique_ptr<QMenu> menu(h.window.contextMenuFor(h.story(0).id, nullptr));
    // The answer has to be in place before the action is triggered, since the prompt comes up
    // while the action runs. Its count then proves that deletion asked exactly once.
    testing::PromptAnswer confirm("deleteStoryPrompt", "promptDelete");
    menu->actions().last()->trigger();
    QCOMPARE(confirm.count, 1);
    QCOMPARE(h.rowCount(), 1);
    // Story 2 being left shows that the menu deleted the story it was made for, the first, and
    // that the other kept its name.
    QCOMPARE(h.rowText(0, "storyName"), QStringLiteral("Untitled Story 2"));
}

void MainWindowTest::placingWordDocumentShowsLinkedRow() {
    Harness h;
    // The document has a table, a picture and a footnote besides its text, so placing it takes
    // each kind of content through the reader; the footnote is also what makes the footnotes
    // section appear.
    WordContent content = simpleDoc();
    content.table = {{"Name", "Value"}, {"a", "1"}};
    content.picture = true;
    content.footnote = "A footnote.";
    testing::writeDocx(h.path("Chapter 3.docx"), content);
    h.place(h.path("Chapter 3.docx"));

    QCOMPARE(h.calls.size(), std::size_t(1));
    QCOMPARE(h.calls[0].title, std::string("Place with Quillstead"));
    QCOMPARE(h.calls[0].extensions.front(), std::string("docx"));
    // The message prints the error text when there is one. The conditional is needed because the
    // argument must be a valid string when no error is set.
    QVERIFY2(!h.state.lastError(), h.state.lastError() ? h.state.lastError()->c_str() : "");
    QCOMPARE(h.rowCount(), 1);
    QCOMPARE(h.rowText(0, "storyName"), QStringLiteral("Chapter 3"));
    QCOMPARE(h.rowText(0, "linkFile"), QStringLiteral("Chapter 3.docx"));
    QCOMPARE(h.rowIcon(0), QStringLiteral("checkmark.circle.fill"));
    QCOMPARE(h.rowIconHelp(0), QStringLiteral("Linked file is up to date"));
    // No Excel icon is laid out for a Word link, so its rectangle is empty and no hover is sent.
    QVERIFY(h.rowHelp(0, &StoryRowDelegate::Parts::excel).isEmpty());
    // For a linked Word story, Update Link and Update Linked Document take the place of Link to
    // Original. Update Link is shown but disabled while the file is unchanged, as the next check
    // states.
    QCOMPARE(h.toolbarItems(), (QStringList{QStringLiteral("Place with Quillstead"), QStringLiteral("New Story"),
                                            QStringLiteral("Update Link"), QStringLiteral("Update Linked Document"),
                                            QStringLiteral("Export with Quillstead"), QStringLiteral("|"), QStringLiteral("Style Mapping"),
                                            QStringLiteral("Open"), QStringLiteral("Save")}));
    QVERIFY(!h.action("toolUpdateLink")->isEnabled());
    QCOMPARE(h.contextMenu(0), (QStringList{QStringLiteral("Update Link (Merge)"), QStringLiteral("Update Linked Document (Push)"),
                                            QStringLiteral("Unlink"), QStringLiteral("|"), QStringLiteral("Delete Story")}));
    QCOMPARE(h.widget<QLabel>("statusLeft")->text(), qs(h.path("Chapter 3.docx").string()));
    // Only the prefix is compared, because the date is the moment of this run. The date's own form
    // has a test with a fixed time.
    QVERIFY(h.widget<QLabel>("statusRight")->text().startsWith(QStringLiteral("Last sync: ")));
    QVERIFY(h.visible("footnotesSection"));
    QCOMPARE(h.widget<QToolButton>("footnotesToggle")->text(), QStringLiteral("Footnotes (1)"));
    QVERIFY(!h.visible("footnotesPanel"));  // collapsed at first
    QCOMPARE(h.window.editor()->storyID(), std::optional<Uuid>(h.story(0).id));

    // Without a status entry a linked story shows the dashed icon, still naming its file.
    TarnDocument doc = h.state.document();
    // Setting the same document again keeps a status for the story, since its id is the same. The
    // copy made below differs from it only in the id, so that difference alone turns the icon
    // dashed.
    h.state.setDocument(doc);
    h.state.setSelectedStoryID(std::nullopt);
    QVERIFY(h.state.linkStatuses().count(h.story(0).id));
    {
        TarnDocument copy = doc;
        copy.stories.front().id = Uuid::random();  // a story the status map has never seen
        h.state.setDocument(copy);
    }
    QCOMPARE(h.rowIcon(0), QStringLiteral("circle.dashed"));
    QCOMPARE(h.rowIconHelp(0), QStringLiteral("Not linked"));
    // The link itself is still in the copied story, so the file name remains although the status
    // is unknown. Icon and file text come from different sources.
    QCOMPARE(h.rowText(0, "linkFile"), QStringLiteral("Chapter 3.docx"));
    QCOMPARE(h.widget<QStackedWidget>("detailStack")->currentWidget()->objectName(), QStringLiteral("placeholder"));
    h.selectRow(0);
    QCOMPARE(h.state.selectedStoryID(), std::optional<Uuid>(h.story(0).id));

    // Unlinking from the context menu: the row says "Not linked" and the status icon is dashed.
    std::unique_ptr<QMenu> menu(h.window.contextMenuFor(h.story(0).id, nullptr));
    // Position 2 is Unlink in the Word story's menu listed earlier: merge is 0 and push is 1. The
    // Excel menu has no push item, so the same number would hit its separator.
    menu->actions().at(2)->trigger();
    QCOMPARE(h.rowText(0, "linkFile"), QStringLiteral("Not linked"));
    QCOMPARE(h.rowIcon(0), QStringLiteral("circle.dashed"));
}

void MainWindowTest::excelRowHasNoPushItems() {
    Harness h;
    // The sheet has two rows of two cells, which is where the 2×2 in the table editor's title
    // comes from.
    testing::writeZip(h.path("Budget.xlsx"), testing::workbook({{"Item", "Cost"}, {"Paper", "12"}}));
    h.place(h.path("Budget.xlsx"));
    QVERIFY2(!h.state.lastError(), h.state.lastError() ? h.state.lastError()->c_str() : "");
    // The Excel icon has a rectangle for this link kind, so the hover finds its text; for the Word
    // link the same call gives an empty string.
    QCOMPARE(h.rowHelp(0, &StoryRowDelegate::Parts::excel), QStringLiteral("Excel link (one-way)"));
    QCOMPARE(h.rowText(0, "linkFile"), QStringLiteral("Budget.xlsx"));
    QVERIFY(!h.toolbarItems().contains(QStringLiteral("Update Linked Document")));
    QVERIFY(h.toolbarItems().contains(QStringLiteral("Update Link")));
    QCOMPARE(h.contextMenu(0), (QStringList{QStringLiteral("Update Link (Merge)"), QStringLiteral("Unlink"), QStringLiteral("|"),
                                            QStringLiteral("Delete Story")}));
    QVERIFY(h.widget<QLabel>("statusLeft")->text().startsWith(QStringLiteral("Excel (one-way): ")));
    // A double-click on the workbook's table in the editor opens the table editor for it.
    QVERIFY(h.window.editor()->doubleClickedOn(0));
    // The sheet is waited for, not expected at once, both when it opens and when it closes, so the
    // test holds even if the window needs a turn of the event loop for either.
    QTRY_VERIFY(h.window.tableEditorSheet());
    QCOMPARE(h.window.tableEditorSheet()->findChild<QLabel*>(QStringLiteral("tableEditorTitle"))->text(),
             QStringLiteral("Edit Table (2\u00D72)"));
    h.window.tableEditorSheet()->reject();
    QTRY_VERIFY(!h.window.tableEditorSheet());
    // The menu's push still runs and answers with the one-way message.
    h.action("menuPush")->trigger();
    // The menu item runs for an Excel story too, so the refusal has to come from the operation
    // itself. It reaches the user through the same error alert as a failed placement.
    QTRY_VERIFY(h.window.errorAlert());
    QCOMPARE(h.window.errorAlert()->text(),
             QStringLiteral("Excel links are one-way: spreadsheet data merges in, but stories are not pushed back to .xlsx."));
}

void MainWindowTest::modifiedStatusShowsMergeButtonsUntilMerged() {
    Harness h;
    testing::writeDocx(h.path("a.docx"), simpleDoc());
    h.place(h.path("a.docx"));
    QVERIFY(!h.visible("mergeButton"));

    // The file is rewritten behind the application's back and no refresh is asked for. This is
    // what makes the test depend on the status timer; most other tests call refreshAllLinkStatuses
    // to avoid the wait.
    testing::writeDocx(h.path("a.docx"), simpleDoc("Alpha beta gamma, changed outside."));
    // The status timer notices within one interval.
    QTRY_COMPARE_WITH_TIMEOUT(h.rowIcon(0), QStringLiteral("exclamationmark.triangle.fill"), 6000);
    QCOMPARE(h.rowIconHelp(0), QStringLiteral("Linked file has changed — Update Link to merge"));
    QVERIFY(h.visible("mergeButton"));
    QCOMPARE(h.widget<QPushButton>("mergeButton")->text(), QStringLiteral("Merge External Changes"));
    QVERIFY(h.action("toolUpdateLink")->isEnabled());
    // Filtering keeps the items that contain the words, so the one-element list checks three
    // things: the item is there, it is there once, and its count is 1.
    QCOMPARE(h.toolbarItems().filter(QStringLiteral("Update All")), QStringList{QStringLiteral("Update All (1)")});

    QTest::mouseClick(h.widget<QPushButton>("mergeButton"), Qt::LeftButton);
    QCOMPARE(h.rowIcon(0), QStringLiteral("checkmark.circle.fill"));
    QVERIFY(!h.visible("mergeButton"));
    QVERIFY(!h.action("toolUpdateLink")->isEnabled());
    QVERIFY(h.toolbarItems().filter(QStringLiteral("Update All")).isEmpty());
    // The story had no edits of its own, so the outside text is taken over as it is and no
    // conflict arises.
    QCOMPARE(h.story(0).blocks.front().paragraph()->text(), std::string("Alpha beta gamma, changed outside."));
    QVERIFY(h.visible("reviewChangesButton"));
    // The number on the button is the size of the last merge report. It is computed here because
    // this test is not about how many records a merge writes.
    QCOMPARE(h.widget<QPushButton>("reviewChangesButton")->text(),
             QStringLiteral("Review Changes (") + QString::number(h.story(0).lastMergeReport.size()) + QStringLiteral(")"));

    // Deleting the file: missing, shown in red.
    std::filesystem::remove(h.path("a.docx"));
    // The status is refreshed directly because the timer was already covered above. A link whose
    // file is gone is reported as missing, which is a state of its own and not a change to merge.
    h.state.refreshAllLinkStatuses();
    QCOMPARE(h.rowIcon(0), QStringLiteral("questionmark.circle.fill"));
    QCOMPARE(h.rowIconHelp(0), QStringLiteral("Linked file is missing"));
}

void MainWindowTest::updateAllButtonsFollowModifiedCount() {
    Harness h;
    testing::writeDocx(h.path("a.docx"), simpleDoc());
    testing::writeDocx(h.path("b.docx"), simpleDoc());
    h.place(h.path("a.docx"));
    h.place(h.path("b.docx"));
    testing::writeDocx(h.path("a.docx"), simpleDoc("Changed a."));
    h.state.refreshAllLinkStatuses();
    // The two ways to update everything appear at different counts: the toolbar item with the
    // first changed link, the button by the list only with the second. With one changed link the
    // button must still be hidden.
    QCOMPARE(h.toolbarItems().filter(QStringLiteral("Update All")), QStringList{QStringLiteral("Update All (1)")});
    QCOMPARE(h.action("toolUpdateAll")->toolTip(), QStringLiteral("Merge every changed linked document"));
    QVERIFY(!h.visible("updateAllLinksButton"));

    testing::writeDocx(h.path("b.docx"), simpleDoc("Changed b."));
    h.state.refreshAllLinkStatuses();
    QCOMPARE(h.toolbarItems().filter(QStringLiteral("Update All")), QStringList{QStringLiteral("Update All (2)")});
    QVERIFY(h.visible("updateAllLinksButton"));
    QCOMPARE(h.widget<QPushButton>("updateAllLinksButton")->text(), QStringLiteral("Update All Links (2)"));

    QTest::mouseClick(h.widget<QPushButton>("updateAllLinksButton"), Qt::LeftButton);
    // Both files were changed, so the count falls from 2 to 0 with one click. The texts are
    // checked per story to show that each link was merged into its own story.
    QCOMPARE(h.state.modifiedLinkCount(), 0);
    QVERIFY(!h.visible("updateAllLinksButton"));
    QCOMPARE(h.story(0).blocks.front().paragraph()->text(), std::string("Changed a."));
    QCOMPARE(h.story(1).blocks.front().paragraph()->text(), std::string("Changed b."));
}

void MainWindowTest::conflictShowsNotesPanelAndDismissRemovesNote() {
    Harness h;
    WordContent content = simpleDoc("Shared sentence.");
    content.footnote = "Shared note.";
    testing::writeDocx(h.path("c.docx"), content);
    h.place(h.path("c.docx"));
    StoryEditor* editor = h.window.editor();
    // The caret is put at the start so that the typed words come before the existing text. The
    // local version becomes "Mine: Shared sentence."
    editor->setFocus();
    editor->moveCursor(QTextCursor::Start);
    QTest::keyClicks(editor, QStringLiteral("Mine: "));
    QVERIFY(h.story(0).blocks.front().paragraph()->text().starts_with("Mine: Shared sentence."));

    // Both sides now have put different words at the same place of "Shared sentence.", so the
    // merge cannot take both quietly and must leave a note.
    content.paragraphs[0] = "Theirs: Shared sentence.";
    testing::writeDocx(h.path("c.docx"), content);
    h.state.refreshAllLinkStatuses();
    // The key goes to the window, so this also shows that the shortcut merges the selected story.
    // The status was refreshed first so that the outside change is known.
    QTest::keyClick(&h.window, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!h.story(0).notes.empty());
    QVERIFY(h.visible("notesSection"));
    QVERIFY(h.widget<QLabel>("notesHeading")->text().startsWith(QStringLiteral("Story Notes — conflicts from merge")));
    QCOMPARE(h.rowHelp(0, &StoryRowDelegate::Parts::notes), QString::number(h.story(0).notes.size()) + QStringLiteral(" conflict note(s)"));

    // The entries, in note order, with their heading and both versions.
    auto* notes = h.widget<StoryNotesList>("notesPanel");
    // Compares the list entry by entry with the story's notes, so it can be run again after each
    // merge or dismissal without expected texts of its own.
    auto checkEntries = [&] {
        QAbstractItemModel* m = notes->model();
        QCOMPARE(m->rowCount(), int(h.story(0).notes.size()));
        for (int i = 0; i < m->rowCount(); ++i) {
            const ConflictNote& note = h.story(0).notes[static_cast<std::size_t>(i)];
            const QModelIndex e = m->index(i, 0);
            QCOMPARE(e.data(StoryNotesList::NoteIDRole).toString(), qs(note.id.toString()));
            const QString heading = e.data(StoryNotesList::HeadingRole).toString();
            // Paragraph indexes count from zero and are shown counting from one, so index 0 is
            // headed "¶1". A negative index marks a note about a footnote, which has no paragraph
            // number.
            const QString where = note.paragraphIndex < 0 ? QStringLiteral("Footnote")
                                                          : QStringLiteral("\u00B6") + QString::number(note.paragraphIndex + 1);
            QVERIFY2(heading.startsWith(where + QStringLiteral(" \u00B7 ")), qPrintable(heading));
            QCOMPARE(e.data(StoryNotesList::LocalRole).toString(), QStringLiteral("Your version: ") + qs(note.localText));
            QCOMPARE(e.data(StoryNotesList::ExternalRole).toString(), QStringLiteral("External version (kept): ") + qs(note.externalText));
        }
    };
    // A click on an entry's dismiss button, where the list draws it.
    auto dismiss = [&](int row) {
        // The button is painted by the list and is not a widget, so the click is aimed at the
        // rectangle the list computes for it. An empty entry rectangle would mean the row is not
        // laid out, hence the check first.
        const QRect entry = notes->visualRect(notes->model()->index(row, 0));
        QVERIFY(!entry.isEmpty());
        QTest::mouseClick(notes->viewport(), Qt::LeftButton, {}, StoryNotesList::dismissRect(entry).center());
    };
    checkEntries();
    QVERIFY(qs(h.story(0).notes.front().localText).contains(QStringLiteral("Mine")));

    // A second merge with a footnote conflict appends its note, headed "Footnote".
    QTest::mouseClick(h.widget<QToolButton>("footnotesToggle"), Qt::LeftButton);
    auto* field = h.widget<QTextEdit>("footnoteField");
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, QStringLiteral(" (mine)"));
    // The footnote was extended in its field and is now also changed in the file, while the first
    // paragraph is left as in the last merge. The new conflict is therefore about the footnote.
    content.footnote = "Shared note, edited outside.";
    testing::writeDocx(h.path("c.docx"), content);
    h.state.refreshAllLinkStatuses();
    // Taken before the merge, so the comparison shows that notes of an earlier merge stay and new
    // ones are added behind them. The last note is then the footnote's, with index -1.
    const std::size_t afterFirst = h.story(0).notes.size();
    QTest::mouseClick(h.widget<QPushButton>("mergeButton"), Qt::LeftButton);
    QVERIFY(h.story(0).notes.size() > afterFirst);
    QCOMPARE(h.story(0).notes.back().paragraphIndex, -1);
    checkEntries();

    // Dismissing the first note removes exactly its entry.
    const std::size_t before = h.story(0).notes.size();
    // After row 0 is dismissed, the note that was second must be first. Comparing its id tells
    // this apart from removing some other note, which would give the same count.
    const Uuid second = h.story(0).notes[1].id;
    dismiss(0);
    QTRY_COMPARE(h.story(0).notes.size(), before - 1);
    QCOMPARE(h.story(0).notes.front().id, second);
    checkEntries();
    // Dismissing the rest hides the panel and the row's notes icon.
    while (!h.story(0).notes.empty()) {
        // Row 0 is dismissed each time because the remaining rows move up. If a click has no
        // effect, the wait for n - 1 fails and leaves the test, so the loop cannot run on.
        const std::size_t n = h.story(0).notes.size();
        dismiss(0);
        QTRY_COMPARE(h.story(0).notes.size(), n - 1);
    }
    QVERIFY(!h.visible("notesSection"));
    QVERIFY(h.rowHelp(0, &StoryRowDelegate::Parts::notes).isEmpty());
}

void MainWindowTest::reviewPopoverListsTheReport() {
    // The view alone: sizes and the "Yours: " rule.
    std::vector<ChangeRecord> records(3);
    // The three records cover the rule for the "Yours: " line: a conflict with local text, a
    // conflict without any, and a record of another kind that does have local text. Only the first
    // gets the line.
    records[0].kind = ChangeRecord::Kind::conflict;
    records[0].summary = "Both sides changed";
    records[0].localText = "my words";
    records[1].kind = ChangeRecord::Kind::conflict;
    records[1].summary = "Footnote 2 deleted locally";
    records[2].kind = ChangeRecord::Kind::localKept;
    records[2].summary = "Kept yours";
    records[2].localText = "kept text";
    ChangeReviewView view(records);
    // The height is 70 plus 52 for each record, so three records give 226 and one gives 122. Seven
    // would give 434, which is cut to the limit of 420, and forty give 420 as well.
    QCOMPARE(view.size(), QSize(440, 70 + 52 * 3));
    QCOMPARE(ChangeReviewView::preferredSize(1), QSize(440, 122));
    QCOMPARE(ChangeReviewView::preferredSize(7), QSize(440, 420));
    QCOMPARE(ChangeReviewView::preferredSize(40), QSize(440, 420));
    QAbstractItemModel* rows = view.rows()->model();
    QCOMPARE(rows->rowCount(), 3);
    QStringList labels;
    for (int i = 0; i < 3; ++i) labels << rows->index(i, 0).data(ChangeReviewView::LabelRole).toString();
    QCOMPARE(labels, (QStringList{QStringLiteral("CONFLICT"), QStringLiteral("CONFLICT"), QStringLiteral("YOURS KEPT")}));
    QCOMPARE(rows->index(0, 0).data().toString(), QStringLiteral("Both sides changed"));
    QCOMPARE(rows->index(0, 0).data(ChangeReviewView::YoursRole).toString(), QStringLiteral("Yours: my words"));
    // The role gives an invalid value rather than an empty string when there is nothing to show.
    // Row 1 has no local text, and row 2 has some but is not a conflict.
    QVERIFY(!rows->index(1, 0).data(ChangeReviewView::YoursRole).isValid());
    QVERIFY(!rows->index(2, 0).data(ChangeReviewView::YoursRole).isValid());
    QCOMPARE(rows->index(2, 0).data(ChangeReviewView::SymbolRole).toString(), QStringLiteral("person.crop.circle.badge.checkmark"));
    QCOMPARE(rows->index(2, 0).data(ChangeReviewView::ColorRole).value<QColor>(), NamedColor::green());
    // Copy takes the selected rows' summaries.
    view.rows()->selectAll();
    // The copy command is reached through the list's own actions, so the test needs no key or
    // menu. The result is one summary per line, in row order.
    for (QAction* a : view.rows()->actions()) a->trigger();
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("Both sides changed\nFootnote 2 deleted locally\nKept yours"));
    // With an empty report there is no list at all, so code that uses rows() must allow for null.
    QVERIFY(!ChangeReviewView(std::vector<ChangeRecord>{}).rows());
    const std::pair<ChangeRecord::Kind, const char*> kinds[] = {
        {ChangeRecord::Kind::externalEdit, "FROM EXTERNAL"}, {ChangeRecord::Kind::localKept, "YOURS KEPT"},
        {ChangeRecord::Kind::bothSame, "SAME ON BOTH SIDES"}, {ChangeRecord::Kind::structural, "MERGED STRUCTURALLY"},
        {ChangeRecord::Kind::conflict, "CONFLICT"}, {ChangeRecord::Kind::tableCells, "TABLE CELLS"}};
    // Each kind is checked here against its label. A kind added to the records needs a line in the
    // table above to be covered.
    for (const auto& [kind, label] : kinds) QCOMPARE(ChangeReviewView::look(kind).label, QString::fromLatin1(label));

    // Through the window: after a merge the header's button opens the popover with one row per record.
    Harness h;
    testing::writeDocx(h.path("r.docx"), simpleDoc());
    h.place(h.path("r.docx"));
    testing::writeDocx(h.path("r.docx"), simpleDoc("Edited outside."));
    h.state.refreshAllLinkStatuses();
    h.action("toolUpdateLink")->trigger();
    // The number of records is taken from the report after the merge, and both the popover's rows
    // and its size must follow from it.
    const std::size_t n = h.story(0).lastMergeReport.size();
    QVERIFY(n > 0);
    QTest::mouseClick(h.widget<QPushButton>("reviewChangesButton"), Qt::LeftButton);
    QTRY_VERIFY(h.window.changeReview() && h.window.changeReview()->isVisible());
    QCOMPARE(h.window.changeReview()->rows()->model()->rowCount(), int(n));
    QCOMPARE(h.window.changeReview()->size(), ChangeReviewView::preferredSize(n));
    // Under its button, inside the window's screen.
    QPushButton* button = h.widget<QPushButton>("reviewChangesButton");
    // Button and popover are compared in screen coordinates, as the popover is a window of its own
    // while the button's position is relative to its parent.
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    const QRect popup = h.window.changeReview()->frameGeometry();
    QVERIFY2(h.window.screen()->availableGeometry().contains(popup), qPrintable(QStringLiteral("%1,%2").arg(popup.x()).arg(popup.y())));
    QVERIFY(h.window.screen()->availableGeometry().contains(anchor.center()));
    // The popover must start below the button, with at most ten pixels between them. QRect's
    // bottom() is the last row inside the rectangle, so a difference of 1 means that the two
    // touch.
    QVERIFY2(popup.top() > anchor.bottom() && popup.top() <= anchor.bottom() + 10, qPrintable(QString::number(popup.top() - anchor.bottom())));
    // It is enough that the two overlap horizontally. Near a screen edge the popover may have to
    // move sideways to stay on the screen, so equal left edges are not asked for.
    QVERIFY(popup.left() <= anchor.right() && popup.right() >= anchor.left());
    h.window.changeReview()->close();
}

void MainWindowTest::styleMappingSheetEditsTheDocumentMap() {
    Harness h;
    h.action("toolStyleMapping")->trigger();
    QTRY_VERIFY(h.window.styleMappingSheet() && h.window.styleMappingSheet()->isVisible());
    StyleMappingSheet* sheet = h.window.styleMappingSheet();
    QCOMPARE(sheet->size(), QSize(460, 380));
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("newWordStyle"));
    auto* target = sheet->findChild<QComboBox*>(QStringLiteral("newTarget"));
    auto* add = sheet->findChild<QPushButton*>(QStringLiteral("addButton"));
    QCOMPARE(target->currentText(), QStringLiteral("Body"));
    QCOMPARE(field->placeholderText(), QStringLiteral("Word style name (e.g. Subtitle)"));

    // Blanks alone do not make a name, so the button stays disabled. The name typed next has a
    // space on either side and must reach the map without them.
    QTest::keyClicks(field, QStringLiteral("  "));
    QVERIFY(!add->isEnabled());
    field->clear();
    QTest::keyClicks(field, QStringLiteral(" Subtitle "));
    target->setCurrentText(QStringLiteral("Title"));
    QVERIFY(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(h.state.document().styleMap, (StyleMap{{"Subtitle", "Title"}}));
    QCOMPARE(field->text(), QString());
    QCOMPARE(target->currentText(), QStringLiteral("Title"));  // kept for the next entry

    // Same name again overwrites; more names come out sorted by code point.
    target->setCurrentText(QStringLiteral("Quote"));
    // The target is Quote for all four names. Subtitle is already in the map and changes from
    // Title to Quote, so the map ends with four entries and not five.
    for (const char* name : {"Subtitle", "Zeta", "Alpha", "beta"}) {
        QTest::keyClicks(field, QString::fromLatin1(name));
        QTest::keyClick(field, Qt::Key_Return);  // Return in the field adds
    }
    QCOMPARE(h.state.document().styleMap.size(), std::size_t(4));
    QCOMPARE(h.state.document().styleMap.at("Subtitle"), std::string("Quote"));
    // Reads the names from the row widgets, so it checks what the sheet shows and not what the map
    // holds. Upper-case letters come before lower-case ones in code point order, which puts "beta"
    // after "Zeta".
    auto rowNames = [&] {
        QStringList out;
        for (QWidget* row : sheet->findChildren<QWidget*>(QStringLiteral("styleRow")))
            out << row->findChild<QLabel*>(QStringLiteral("wordStyleName"))->text();
        return out;
    };
    QCOMPARE(rowNames(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Subtitle"), QStringLiteral("Zeta"), QStringLiteral("beta")}));

    // A row's picker writes the entry; its trash button removes it at once.
    QWidget* alpha = sheet->findChildren<QWidget*>(QStringLiteral("styleRow")).front();
    auto* picker = alpha->findChild<QComboBox*>(QStringLiteral("targetPicker"));
    QCOMPARE(picker->currentText(), QStringLiteral("Quote"));
    // The signal is emitted by hand because setting the combo box's text from code does not emit
    // textActivated; only a choice by the user does.
    picker->textActivated(QStringLiteral("Heading 2"));  // what choosing an item emits
    QCOMPARE(h.state.document().styleMap.at("Alpha"), std::string("Heading 2"));
    QTest::mouseClick(alpha->findChild<QToolButton*>(QStringLiteral("removeButton")), Qt::LeftButton);
    QCOMPARE(h.state.document().styleMap.count("Alpha"), std::size_t(0));
    // The map is checked directly after the click, while the rows are waited for, so the row
    // widget may go away a little later than its entry.
    QTRY_COMPARE(rowNames(), (QStringList{QStringLiteral("Subtitle"), QStringLiteral("Zeta"), QStringLiteral("beta")}));

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("doneButton")), Qt::LeftButton);
    QTRY_VERIFY(!h.window.styleMappingSheet());
    QCOMPARE(h.state.document().styleMap.size(), std::size_t(3));
    // Only spaces and tabs at the ends are removed. Blanks inside stay, and so do line feeds, even
    // at the ends.
    QCOMPARE(trimSpacesAndTabs(QStringLiteral("\t a b \t")), QStringLiteral("a b"));
    QCOMPARE(trimSpacesAndTabs(QStringLiteral("\na\n")), QStringLiteral("\na\n"));
}

void MainWindowTest::tableEditorSavesAndCancels() {
    Harness h;
    WordContent content = simpleDoc();
    content.table = {{"H1", "H2", "H3"}, {"a", "b", "c"}};
    testing::writeDocx(h.path("t.docx"), content);
    h.place(h.path("t.docx"));
    // Looks the table up in the current document on each call, so the reference is fresh after a
    // save has replaced the table. It throws if there is none, which ends the test instead of
    // returning a bad reference.
    auto tableBlock = [&]() -> const Block& {
        for (const Block& b : h.story(0).blocks)
            if (b.table()) return b;
        throw std::runtime_error("no table");
    };
    const Uuid tableID = tableBlock().id;
    // A full copy of the blocks, kept outside the document. It serves twice: to show that Cancel
    // changed nothing, and later as the old table for comparing the cells that were not edited.
    const Blocks original = h.story(0).blocks;
    QVERIFY(tableBlock().table()->rows[0][0].paragraphs[0].runs[0].bold);

    // What the editor posts on a double-click on the table.
    CommandCenter::instance().post(QString(editTableNotification), QVariant::fromValue(tableID));
    QTRY_VERIFY(h.window.tableEditorSheet() && h.window.tableEditorSheet()->isVisible());
    TableEditorSheet* sheet = h.window.tableEditorSheet();
    QCOMPARE(h.window.editingTableID(), std::optional<Uuid>(tableID));
    QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("tableEditorTitle"))->text(), QStringLiteral("Edit Table (2\u00D73)"));
    auto* grid = sheet->findChild<QTableView*>(QStringLiteral("tableGrid"));
    QCOMPARE(grid->model()->rowCount(), 2);
    QCOMPARE(grid->model()->columnCount(), 3);
    QCOMPARE(grid->model()->index(0, 1).data().toString(), QStringLiteral("H2"));
    QVERIFY(grid->model()->index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!grid->model()->index(1, 0).data(Qt::FontRole).value<QFont>().bold());

    // Add Row / Add Column grow the grid; Cancel leaves the story as it was.
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("addRowButton")), Qt::LeftButton);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("addColumnButton")), Qt::LeftButton);
    QCOMPARE(sheet->cells().size(), std::size_t(3));
    // One row and one column were added to a grid of 2 by 3, giving 3 by 4. The last row is
    // measured because it was added before the column and must have grown with the others.
    QCOMPARE(sheet->cells()[2].size(), std::size_t(4));
    // The title keeps the size the table had when the sheet opened; it does not follow the grid.
    QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("tableEditorTitle"))->text(), QStringLiteral("Edit Table (2\u00D73)"));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY(!h.window.tableEditorSheet());
    QVERIFY(!h.window.editingTableID());
    QVERIFY(h.story(0).blocks == original);

    // Edit one body cell and save: header cells keep their bold runs, the edited cell is plain Body.
    CommandCenter::instance().post(QString(editTableNotification), QVariant::fromValue(tableID));
    QTRY_VERIFY(h.window.tableEditorSheet());
    sheet = h.window.tableEditorSheet();
    grid = sheet->findChild<QTableView*>(QStringLiteral("tableGrid"));
    const QModelIndex cellB = grid->model()->index(1, 1);
    grid->setCurrentIndex(cellB);
    grid->edit(cellB);
    QLineEdit* cell = nullptr;
    // The viewport can hold more than one line edit, for instance one that is closed but not yet
    // deleted, so the visible one is taken.
    for (QLineEdit* field : grid->viewport()->findChildren<QLineEdit*>())
        if (field->isVisible()) cell = field;
    QVERIFY(cell);
    QCOMPARE(cell->text(), QStringLiteral("b"));
    cell->selectAll();
    QTest::keyClicks(cell, QStringLiteral("bee"));  // still open when Save is pressed
    // Read before saving, so that the check at the end can ask for exactly one reload of the
    // editor.
    const qint64 token = h.state.editorReloadToken();
    // The cell's field has not been closed, so Save itself must take over what is typed in it.
    // Otherwise the cell would still hold "b".
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
    QTRY_VERIFY(!h.window.tableEditorSheet());
    const Table& saved = *tableBlock().table();
    QCOMPARE(tableBlock().id, tableID);
    const Table* before = nullptr;
    for (const Block& b : original)
        if (b.id == tableID) before = b.table();
    QVERIFY(before);
    // Cells whose text did not change must come back as the old cells, formatting included. Only
    // the edited one is rebuilt, as a single Body paragraph with one plain run.
    QCOMPARE(saved.rows[0], before->rows[0]);
    QCOMPARE(saved.rows[1][0], before->rows[1][0]);
    QVERIFY(saved.rows[0][0].paragraphs[0].runs[0].bold);
    QCOMPARE(saved.rows[1][1].paragraphs.size(), std::size_t(1));
    QCOMPARE(saved.rows[1][1].paragraphs[0], Paragraph("Body", "bee"));
    QCOMPARE(h.state.editorReloadToken(), token + 1);

    // An id that is not a table of the selected story opens nothing.
    h.window.editTable(h.story(0).blocks.front().id);
    // Besides opening no sheet, the refused call must leave the id of the table being edited
    // unset, or the window would count as editing a table.
    QVERIFY(!h.window.tableEditorSheet());
    QVERIFY(!h.window.editingTableID());
}

void MainWindowTest::tableEditorGridRules() {
    // Ragged: padded to a rectangle; saving unedited keeps the old cells and adds empty Body ones.
    Table ragged;
    // The first row has three cells and the second has one, so the grid is 2 by 3 and the second
    // row gets two empty texts.
    ragged.rows = {{cell({"a"}), cell({"b"}), cell({"c"})}, {cell({"d"})}};
    const auto grid = TableEditorSheet::gridTexts(ragged);
    QCOMPARE(grid.size(), std::size_t(2));
    QCOMPARE(grid[1].size(), std::size_t(3));
    // The rebuild compares each text with the old cell at the same place. It keeps the old cell
    // where they agree and makes a new one where they differ or where no old cell exists.
    const Table rebuilt = TableEditorSheet::buildTable(ragged, grid);
    QCOMPARE(rebuilt.rows[0], ragged.rows[0]);
    QCOMPARE(rebuilt.rows[1][0], ragged.rows[1][0]);
    QCOMPARE(rebuilt.rows[1][1], cell({""}));
    // An added cell holds one Body paragraph without runs, not a run with an empty text, so it
    // equals a cell that was empty from the start.
    QVERIFY(rebuilt.rows[1][1].paragraphs[0].runs.empty());

    // Two paragraphs show as one text with a line feed; an edit makes one paragraph holding it.
    Table two;
    two.rows = {{cell({"first", "second"})}};
    // The grid has one text per cell, so paragraphs are joined with a line feed. Going back, the
    // text is not split again: once edited, two paragraphs become one that contains the line feed.
    QCOMPARE(TableEditorSheet::gridTexts(two)[0][0], QStringLiteral("first\nsecond"));
    const Table edited = TableEditorSheet::buildTable(two, {{QStringLiteral("first\nsecond!")}});
    QCOMPARE(edited.rows[0][0].paragraphs.size(), std::size_t(1));
    QCOMPARE(edited.rows[0][0].paragraphs[0].text(), std::string("first\nsecond!"));

    // Rows without cells stay without cells; a canonically equivalent text counts as unedited.
    Table empties;
    empties.rows = {{}, {}};
    // The widest row has no cells, so there is nothing to pad and both rows stay empty. The round
    // trip must then give an equal table, without cells put in for show.
    QCOMPARE(TableEditorSheet::gridTexts(empties), (std::vector<std::vector<QString>>{{}, {}}));
    QCOMPARE(TableEditorSheet::buildTable(empties, TableEditorSheet::gridTexts(empties)), empties);
    Table decomposed;
    // The cell spells é as e followed by a combining accent, while the grid text passed below uses
    // the single character. The two differ in code points but are the same text under canonical
    // equivalence.
    decomposed.rows = {{cell({"Caf\u0065\u0301"})}};
    // The bold mark shows which way the rebuild went: a kept cell still has it, a cell made anew
    // from the text would be plain.
    decomposed.rows[0][0].paragraphs[0].runs[0].bold = true;
    const Table kept = TableEditorSheet::buildTable(decomposed, {{QStringLiteral("Caf\u00E9")}});
    QVERIFY(kept.rows[0][0].paragraphs[0].runs[0].bold);

    // A table without rows: empty grid, title 0×0, Add Row gives one empty cell.
    TableEditorSheet sheet(TableEditTarget{Uuid::random(), Table{}}, {});
    QVERIFY(sheet.cells().empty());
    QCOMPARE(sheet.findChild<QLabel*>(QStringLiteral("tableEditorTitle"))->text(), QStringLiteral("Edit Table (0\u00D70)"));
    // With no rows there is no width to copy, so the new row gets one cell rather than none.
    // Otherwise there would be nothing to type in.
    sheet.addRow();
    QCOMPARE(sheet.cells(), (std::vector<std::vector<QString>>{{QString()}}));
    sheet.addColumn();
    QCOMPARE(sheet.cells()[0].size(), std::size_t(2));
}

void MainWindowTest::typingInFootnoteFieldRewritesFootnote() {
    Harness h;
    h.placeWithFootnote("f.docx", "Original note.");
    QVERIFY(h.visible("footnotesPanel"));
    auto* field = h.widget<QTextEdit>("footnoteField");
    QCOMPARE(field->toPlainText(), QStringLiteral("Original note."));
    QCOMPARE(field->placeholderText(), QStringLiteral("Footnote text"));
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, QStringLiteral(" More"));
    const Footnote& note = h.story(0).footnotes.front();
    QCOMPARE(note.paragraphs.size(), std::size_t(1));
    // The edited footnote is one plain Body paragraph with the field's whole text, the same shape
    // an edited table cell takes.
    QCOMPARE(note.paragraphs[0], Paragraph("Body", "Original note. More"));
    // The field keeps its caret while the model follows it.
    QCOMPARE(field->textCursor().position(), field->toPlainText().size());
    // The lookup must give the same widget as before, which shows that typing did not rebuild the
    // footnote fields.
    QCOMPARE(h.widget<QTextEdit>("footnoteField"), field);
}

void MainWindowTest::footnotesPanelKeepsItsHeightAfterMerge() {
    Harness h;
    WordContent content = h.placeWithFootnote("m.docx", "First note.");
    auto* panel = h.widget<QScrollArea>("footnotesPanel");
    // The height with the group unfolded, before the merge. The file's footnote is not changed
    // below, so the same note needs the same room afterwards.
    const int expanded = panel->height();
    QVERIFY2(expanded >= h.widget<QTextEdit>("footnoteField")->height(), qPrintable(QString::number(expanded)));

    // The merge reloads the fields; the panel stays as tall as its row, also once the new row is shown.
    content.paragraphs[1] = "Second paragraph, edited outside.";
    testing::writeDocx(h.path("m.docx"), content);
    h.state.refreshAllLinkStatuses();
    QTest::mouseClick(h.widget<QPushButton>("mergeButton"), Qt::LeftButton);
    QVERIFY(!h.story(0).lastMergeReport.empty());
    QVERIFY(h.visible("footnotesPanel"));
    // Measured twice, directly after the merge and again after 50 ms of event processing. A layout
    // that runs later could still shrink or stretch the panel, and the first check alone would
    // miss it.
    QCOMPARE(panel->height(), expanded);
    QTest::qWait(50);
    QCOMPARE(panel->height(), expanded);
    // The field is looked up again because the merge may have replaced it; a pointer kept from
    // before could refer to the old one.
    QTRY_VERIFY(h.widget<QTextEdit>("footnoteField")->isVisible());
    QCOMPARE(h.widget<QTextEdit>("footnoteField")->toPlainText(), QStringLiteral("First note."));
}

// A file this large is placed in the background: while it runs, the commands that would conflict
// are disabled and the editor takes no typing; the result arrives as the direct form's would.
void MainWindowTest::largePlaceRunsInTheBackground() {
    Harness h;
    std::string text;
    while (text.size() <= AppState::backgroundFileBytes) text += "A line of a long plain-text story.\n";
    testing::writeFile(h.path("big.txt"), text);
    // Placing returns while the work is still going on, so the state can be examined in the middle
    // of it. No event loop turn may come between this call and the checks below, or the operation
    // could already be over.
    h.place(h.path("big.txt"));
    QCOMPARE(h.state.busyOperation(), OptionalString("Placing \u201C" "big.txt" "\u201D"));
    // Nothing is added until the operation ends, so a half-read story is not seen in the list.
    QCOMPARE(h.rowCount(), 0);
    for (const char* name : {"toolPlace", "toolOpen", "toolSave", "toolNewStory", "menuUpdateAll", "menuPlace"})
        QVERIFY2(!h.action(name)->isEnabled(), name);
    QVERIFY(h.window.editor()->isReadOnly());
    QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
    QCOMPARE(h.rowCount(), 1);
    QCOMPARE(h.rowText(0, "storyName"), QStringLiteral("big"));
    // The finished story is loaded into the editor once, the same single reload that a small file
    // would cause.
    QCOMPARE(h.state.editorReloadToken(), 1);
    for (const char* name : {"toolPlace", "toolOpen", "toolSave", "toolNewStory", "menuUpdateAll", "menuPlace"})
        QVERIFY2(h.action(name)->isEnabled(), name);
    QVERIFY(!h.window.editor()->isReadOnly());
    QVERIFY(!h.visible("busyIndicator"));
}

// A large document opens in the background: the list and editor wait, the open and place
// commands are disabled, the event loop turns; then the document is shown with its first story.
void MainWindowTest::largeOpenRunsInTheBackground() {
    Harness h;
    TarnDocument doc;
    Story story;
    story.name = "Pictured";
    story.blocks.emplace_back(Paragraph("Body", "Caption"));
    // The picture alone has as many bytes as the background limit, so the saved file, which also
    // carries the rest of the document, is meant to be over it. The bytes need not be a real
    // picture for this.
    story.blocks.emplace_back(ImageBlock{Bytes(std::string(AppState::backgroundFileBytes, 'p')), "p.png"});
    doc.stories = {story};
    const auto file = h.path("Large.quillstead");
    // The file is written without going through the state, so the window starts with an empty,
    // unmodified document and opening it asks no question about unsaved changes.
    DocumentFile::writeFile(doc, file);
    h.answers.push_back(file);
    int turns = 0;
    QTimer spin;
    connect(&spin, &QTimer::timeout, [&] { ++turns; });
    // A timer with interval zero fires once for each turn of the event loop, so `turns` stays at
    // zero if opening blocks the loop. The wait below turns the loop as well, so the count says
    // that the window could react during that time.
    spin.start(0);
    h.action("toolOpen")->trigger();
    QCOMPARE(h.state.busyOperation(), OptionalString("Opening “" "Large.quillstead" "”"));
    for (const char* name : {"toolOpen", "menuOpen", "toolPlace", "toolSave", "menuNewStory"})
        QVERIFY2(!h.action(name)->isEnabled(), name);
    // The list is disabled as a whole, because a selection made now would belong to the document
    // that is about to be replaced.
    QVERIFY(!h.widget<QListView>("storyList")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!h.state.busyOperation(), 30000);
    QVERIFY(turns > 0);
    QCOMPARE(h.rowCount(), 1);
    QCOMPARE(h.rowText(0, "storyName"), QStringLiteral("Pictured"));
    // The id from the file is kept and its first story is selected. Opening is not an edit, so the
    // document must not count as modified.
    QCOMPARE(h.state.selectedStoryID(), OptionalUuid(story.id));
    QVERIFY(!h.state.isDocumentModified());
    QVERIFY(h.action("toolOpen")->isEnabled());
}

void MainWindowTest::busyBarShowsAfterItsDelay() {
    QWidget bar;
    // The indicator belongs to its parent, which deletes it at the end of the test, so there is no
    // delete here.
    auto& busy = *new BusyIndicator(&bar);
    bar.show();
    QElapsedTimer clock;
    // The clock starts before the operation is set, so the measured time includes the whole delay
    // and cannot come out shorter than it.
    clock.start();
    busy.setOperation(QStringLiteral("Merging \u201CChapter\u201D"));
    QVERIFY(!busy.isVisible());  // quick operations never show it
    QTRY_VERIFY(busy.isVisible());
    QVERIFY(clock.elapsed() >= BusyIndicator::delayMs);
    QCOMPARE(busy.operationText(), QStringLiteral("Merging \u201CChapter\u201D…"));
    busy.setOperation(std::nullopt);
    QVERIFY(!busy.isVisible());
    busy.setOperation(QStringLiteral("Placing"));
    // Pending means that an operation is set but the delay has not passed. Ending the operation in
    // that time must also cancel the pending show, or the bar would appear with nothing to report.
    QVERIFY(busy.isPending());
    busy.setOperation(std::nullopt);  // ended before its delay: it will not show
    QVERIFY(!busy.isPending() && !busy.isVisible());
}

void MainWindowTest::errorAlertShowsAndOkClearsIt() {
    Harness h;
    // The name says Word but the content is no zip package, so the reader refuses it. The file is
    // small and is handled directly, so the error is already set when place returns.
    testing::writeFile(h.path("broken.docx"), "this is not a zip package");
    h.place(h.path("broken.docx"));
    QVERIFY(h.state.lastError());
    QTRY_VERIFY(h.window.errorAlert() && h.window.errorAlert()->isVisible());
    QMessageBox* alert = h.window.errorAlert();
    QCOMPARE(alert->windowTitle(), QStringLiteral("Quillstead"));
    QCOMPARE(alert->text(), qs(*h.state.lastError()));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().front()->text(), QStringLiteral("OK"));
    // The reject role makes Escape work like the button, so the alert can be dismissed from the
    // keyboard.
    QCOMPARE(alert->buttonRole(alert->buttons().front()), QMessageBox::RejectRole);
    QVERIFY(h.state.document().stories.empty());
    QTest::mouseClick(alert->buttons().front(), Qt::LeftButton);
    // Clearing the error in the state and closing the alert are two separate results and are
    // waited for one after the other. An error left in the state would still count as unanswered.
    QTRY_VERIFY(!h.state.lastError());
    QTRY_VERIFY(!h.window.errorAlert());
}

void MainWindowTest::shortcutsReachTheirOperations() {
    Harness h;
    testing::writeDocx(h.path("s.docx"), simpleDoc());
    testing::writeDocx(h.path("t.docx"), simpleDoc());
    // The answer is queued before the key is pressed because the panel is asked while the shortcut
    // is being handled.
    h.answers.push_back(h.path("s.docx"));
    QTest::keyClick(&h.window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(h.calls.size(), std::size_t(1));
    QCOMPARE(h.calls[0].title, std::string("Place with Quillstead"));
    QCOMPARE(h.rowCount(), 1);
    h.place(h.path("t.docx"));

    testing::writeDocx(h.path("s.docx"), simpleDoc("S changed."));
    testing::writeDocx(h.path("t.docx"), simpleDoc("T changed."));
    h.state.refreshAllLinkStatuses();
    QCOMPARE(h.state.modifiedLinkCount(), 2);

    // Ctrl+Shift+U merges the selected story (the last placed, t.docx) only.
    QTest::keyClick(&h.window, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    // The count goes from 2 to 1, so the shortcut has merged one link and not both. Story 1 is
    // checked to show that it was the selected one.
    QCOMPARE(h.state.modifiedLinkCount(), 1);
    QCOMPARE(h.story(1).blocks.front().paragraph()->text(), std::string("T changed."));

    // Ctrl+Alt+Shift+U updates every changed link, selection or not.
    h.state.setSelectedStoryID(std::nullopt);
    QTest::keyClick(&h.window, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QCOMPARE(h.state.modifiedLinkCount(), 0);
    QCOMPARE(h.story(0).blocks.front().paragraph()->text(), std::string("S changed."));
}

void MainWindowTest::formatShortcutTogglesStrikeInEditor() {
    Harness h;
    h.action("toolNewStory")->trigger();
    StoryEditor* editor = h.window.editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("strike me"));
    // The selection is not changed again in this test, so each later format applies to the whole
    // paragraph and its first run is enough to check.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier | Qt::ShiftModifier);
    // The pointer is used only until the next edit. Later checks start from the story again, since
    // formatting may replace the paragraph or its runs.
    const Paragraph* p = h.story(0).blocks.front().paragraph();
    QVERIFY(p && !p->runs.empty());
    QVERIFY(p->runs.front().strikethrough);
    QCOMPARE(p->text(), std::string("strike me"));

    // The other three keys reach the editor the same way.
    QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(h.story(0).blocks.front().paragraph()->runs.front().smallCaps);
    QTest::keyClick(editor, Qt::Key_Equal, Qt::ControlModifier | Qt::MetaModifier);
    QVERIFY(h.story(0).blocks.front().paragraph()->runs.front().script == ScriptPosition::superscript);
    QTest::keyClick(editor, Qt::Key_Minus, Qt::ControlModifier | Qt::MetaModifier);
    // Superscript and subscript are values of one field, so setting one removes the other. There
    // is no state in which both apply.
    QVERIFY(h.story(0).blocks.front().paragraph()->runs.front().script == ScriptPosition::subscript);
    // Posting the tags is what the keys come down to. Each format is on by now, so a second toggle
    // takes it off; strikethrough is left on for the button check below.
    for (const char* tag : {"smallcaps", "sub"}) CommandCenter::instance().post(QString(toggleFormatNotification), QString::fromLatin1(tag));
    QVERIFY(!h.story(0).blocks.front().paragraph()->runs.front().smallCaps);
    QVERIFY(h.story(0).blocks.front().paragraph()->runs.front().script == ScriptPosition::normal);

    // The header's format button posts the same command: a second toggle takes it off again.
    QTest::mouseClick(h.widget<QToolButton>("formatStrike"), Qt::LeftButton);
    QVERIFY(!h.story(0).blocks.front().paragraph()->runs.front().strikethrough);
    QCOMPARE(h.widget<QToolButton>("formatStrike")->text(), QStringLiteral("S\u0336"));
    QCOMPARE(h.widget<QToolButton>("formatSmallCaps")->toolTip(), QStringLiteral("Small caps"));

    // The style picker posts applyStyle: the caret's paragraph becomes a heading.
    QSignalSpy posted(&CommandCenter::instance(), &CommandCenter::posted);
    h.widget<QComboBox>("stylePicker")->setCurrentText(QStringLiteral("Heading 1"));
    QCOMPARE(posted.count(), 1);
    QCOMPARE(posted.front().at(1).toString(), QStringLiteral("Heading 1"));
    QCOMPARE(h.story(0).blocks.front().paragraph()->styleName, std::string("Heading 1"));
    QCOMPARE(h.window.currentStyle(), QStringLiteral("Heading 1"));
}

void MainWindowTest::editMenuActsOnEditor() {
    Harness h;
    h.action("toolNewStory")->trigger();
    StoryEditor* editor = h.window.editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("keep this"));
    // From the menu (focus in the story list), Select All and Cut reach the editor; Undo brings the text back.
    h.list()->setFocus();
    h.action("menuSelectAll")->trigger();
    h.action("menuCut")->trigger();
    // Cutting everything may leave either no block or an empty paragraph, and both count as an
    // empty story here. The first half of the condition also keeps front() from being called on an
    // empty vector.
    QVERIFY(h.story(0).blocks.empty() || h.story(0).blocks.front().paragraph()->text().empty());
    h.action("menuUndo")->trigger();
    QCOMPARE(h.story(0).blocks.front().paragraph()->text(), std::string("keep this"));
    // Find opens the editor's own find field.
    h.action("menuFind")->trigger();
    QLineEdit* find = nullptr;
    // The editor may own more line edits than the one in use, so only a visible one proves that
    // Find has opened its field.
    for (QLineEdit* f : editor->findChildren<QLineEdit*>())
        if (f->isVisible()) find = f;
    QVERIFY(find);
}

void MainWindowTest::qtFilePanelsShowTitlesFiltersAndNames() {
    QCOMPARE(QtFilePanels::nameFilters(PanelTypes::placeable),
             (QStringList{QStringLiteral("All Supported Files (*.docx *.xlsx *.txt *.text *.md *.markdown)"),
                          QStringLiteral("Word Documents (*.docx)"), QStringLiteral("Excel Workbooks (*.xlsx)"),
                          QStringLiteral("Plain Text (*.txt *.text *.md *.markdown)")}));
    // Opening takes three extensions, while the save dialog further down offers only one, so a
    // document opened under another name is saved in the one form.
    QCOMPARE(QtFilePanels::nameFilters(PanelTypes::openableDocument),
             QStringList{QStringLiteral("Quillstead Documents (*.quillstead *.ferncastle *.tarnclone)")});

    // The real dialog: answered from a timer while it runs modally.
    const testing::TempDir dir;
    const auto inDir = [&](const char* name) { return QString::fromStdString((dir.path / name).string()); };
    QtFilePanels panels;
    QString seenTitle, seenName;
    QStringList seenFilters;
    // The panel call blocks until its dialog closes, so the answer must be arranged first. A timer
    // looks every 20 ms for a modal dialog, stops and schedules its own deletion when it finds
    // one, and then acts. `act` is copied, since this helper has returned long before the timer
    // fires.
    auto answer = [&](std::function<void(QFileDialog*)> act) {
        auto* timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                act(d);
            }
        });
        timer->start();
    };
    answer([&](QFileDialog* d) {
        seenTitle = d->windowTitle();
        seenFilters = d->nameFilters();
        // This is the object name of the name field in Qt's own file dialog. If it is not found,
        // the dialog is rejected so that the save call returns and the test fails instead of
        // hanging.
        auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) return d->reject();
        seenName = edit->text();
        edit->setText(inDir("Chapter"));  // typed without an extension
        QTest::keyClick(edit, Qt::Key_Return);
    });
    const auto saved = panels.save("Save Quillstead Document", PanelTypes::savableDocument, "Untitled.quillstead");
    QCOMPARE(seenTitle, QStringLiteral("Save Quillstead Document"));
    QCOMPARE(seenFilters, QStringList{QStringLiteral("Quillstead Documents (*.quillstead)")});
    QCOMPARE(seenName, QStringLiteral("Untitled.quillstead"));
    QVERIFY(saved);
    // The name was typed without an extension and comes back with the one of the savable type, so
    // the file will match the filter when it is opened later.
    QCOMPARE(QString::fromStdString(saved->string()), inDir("Chapter.quillstead"));

    answer([](QFileDialog* d) { d->reject(); });
    QVERIFY(!panels.open("Place with Quillstead", PanelTypes::placeable));
}


void MainWindowTest::tableEditorFieldsAndReturn() {
    Table table;
    table.rows = {{cell("H1"), cell("H2")}, {cell("a"), cell("b")}};
    std::optional<Table> saved;
    auto* sheet = new TableEditorSheet(TableEditTarget{Uuid::random(), table}, [&](const Table& t) { saved = t; });
    // The sheet deletes itself when closed, so it is made with new and not on the stack. The
    // QPointer turns null at that moment and is how the end of the test knows that the sheet has
    // closed.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TableEditorSheet> alive(sheet);
    sheet->show();
    // Focus and key input need a window that is really shown, so the test waits for that before
    // opening a field.
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    auto* grid = sheet->findChild<QTableView*>(QStringLiteral("tableGrid"));
    // Making a cell current is enough to open its field; no edit() call is needed. The result is
    // null when no field is visible, and the callers check for it.
    auto openField = [&](int row, int column) -> QLineEdit* {
        const QModelIndex index = grid->model()->index(row, column);
        grid->setCurrentIndex(index);  // opens the cell's field
        for (QLineEdit* field : grid->viewport()->findChildren<QLineEdit*>())
            if (field->isVisible()) return field;
        return nullptr;
    };
    // The header row's field is bold while it is being typed in, a body row's is not.
    QLineEdit* header = openField(0, 0);
    QVERIFY(header);
    QVERIFY(header->font().bold());
    QLineEdit* body = openField(1, 1);
    QVERIFY(body);
    QVERIFY(!body->font().bold());

    // Return in a field saves the sheet with the text as typed.
    body->setFocus();
    body->selectAll();
    QTest::keyClicks(body, QStringLiteral("typed"));
    QTest::keyClick(body, Qt::Key_Return);
    QVERIFY(saved);
    // The typed text arrives as a plain one-paragraph Body cell, while the untouched header row
    // equals the original row.
    QCOMPARE(saved->rows[1][1], cell("typed"));
    QCOMPARE(saved->rows[0], table.rows[0]);
    QTRY_VERIFY(!alive);
}

void MainWindowTest::statusBarShowsAbbreviatedSyncDate() {
    Harness h;
    h.action("toolNewStory")->trigger();
    TarnDocument doc = h.state.document();
    // The link is built by hand and its file is not created. Only the path, the kind and the time
    // of the last sync matter for the status bar.
    StoryLink link;
    link.path = h.path("Report.docx").string();
    link.kind = LinkKind::word;
    // The time is given as local time and converted to seconds, so it is shown as 16:21 in
    // whatever time zone the test runs.
    const QDateTime local(QDate(2026, 12, 18), QTime(16, 21));
    link.lastSync = Date::fromUnixSeconds(double(local.toSecsSinceEpoch()));
    doc.stories.front().link = link;
    // A default-constructed QLocale is a copy of the current default, kept so that it can be put
    // back at the end for the tests that follow.
    const QLocale saved;
    // For en_US the time part is taken from QLocale because the kind of space before AM or PM
    // differs between versions of the locale data. The date and the word "at" are still compared
    // literally.
    const std::pair<const char*, QString> cases[] = {
        {"en_US", QStringLiteral("Last sync: Dec 18, 2026 at ") + QLocale(QStringLiteral("en_US")).toString(local.time(), QLocale::ShortFormat)},
        {"en_GB", QStringLiteral("Last sync: 18 Dec 2026 at 16:21")},
        {"de_DE", QStringLiteral("Last sync: 18. Dez. 2026, 16:21")},
    };
    for (const auto& [name, expected] : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        h.state.setDocument(doc);  // redraws the status bar in the new locale
        QCOMPARE(h.widget<QLabel>("statusRight")->text(), expected);
    }
    // Elsewhere too: no weekday, no separator left over where it stood.
    for (const char* name : {"fr_FR", "es_ES", "ru_RU", "ja_JP", "zh_CN", "ar_EG", "ko_KR"}) {
        const QLocale locale{QString::fromLatin1(name)};
        QLocale::setDefault(locale);
        h.state.setDocument(doc);
        const QString shown = h.widget<QLabel>("statusRight")->text().mid(QStringLiteral("Last sync: ").size());
        // The weekday is looked up in the language being tested, since each locale has its own
        // name for it. The year is also formatted by the locale, as some write it with other
        // digits.
        QVERIFY2(!shown.contains(locale.dayName(local.date().dayOfWeek(), QLocale::LongFormat)), qPrintable(shown));
        // If the weekday is cut out but its comma or space is left behind, the text starts with
        // that character. The first one must therefore be a letter or a digit.
        QVERIFY2(shown.front().isLetterOrNumber(), qPrintable(shown));
        QVERIFY2(shown.contains(locale.toString(local.date(), QStringLiteral("yyyy"))), qPrintable(shown));
    }
    QLocale::setDefault(saved);
}

void MainWindowTest::toolbarHelpTextsAsTooltips() {
    Harness h;
    QToolBar* bar = h.widget<QToolBar>("toolbar");
    // Point (4, 4) lies just inside the button's corner, which is enough for a hover. The button
    // is found through the toolbar because the action itself has no area.
    auto tooltipOf = [&](const char* action) { return tooltipAt(bar->widgetForAction(h.action(action)), QPoint(4, 4)); };
    QCOMPARE(tooltipOf("toolPlace"), QStringLiteral("Place a Word document or Excel spreadsheet and create a dynamic link"));
    // Qt uses an action's text as its tooltip when none is set, so an empty result here means that
    // the repetition of the title is held back on purpose.
    for (const char* none : {"toolNewStory", "toolOpen", "toolSave"}) QVERIFY2(tooltipOf(none).isEmpty(), none);
    QToolTip::hideText();
}

void MainWindowTest::windowedModeIgnoresOtherArguments() {
    // Qt's own options (a bad -platform aborts a Qt program) are ignored like every other argument.
    const auto app = quillstead::testing::runChild({QUILLSTEAD_EXE, "-platform", "no-such-platform", "--dump"},
                                                   {.env = {"QT_QPA_PLATFORM=offscreen"}, .timeout = std::chrono::milliseconds(1500)});
    QVERIFY(app.started);
    // Running into the time limit is the success: after 1.5 seconds the program was still up and
    // had to be killed. Had it stopped over an argument, it would have ended earlier and its error
    // output would be printed.
    QVERIFY2(app.timedOut, app.err.c_str());
}

namespace {
// Presses keys where a user's keys would go: the widget holding the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // An open menu takes the keys while the focus widget stays what it was, so a popup is
    // preferred. Without either there is nowhere to send the key and the check fails.
    QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, key, modifiers);
}
QString focusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("<none>"); }
} // namespace

void MainWindowTest::keyboardAloneReachesEveryCommand() {
    Harness h;
    h.list()->setFocus();
    // File ▸ New Story by its mnemonics, then Ctrl+N: the typing goes into the new story.
    press(Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget());
    // The menu is open now, so the key is read as the item's mnemonic and not as text. The wait
    // before it matters, since pressed too early the letter would go to the list.
    press(Qt::Key_N);
    QTRY_COMPARE(h.rowCount(), 1);
    press(Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(h.rowCount(), 2);
    // After Ctrl+N the focus has moved from the list into the editor, so typing can start at once.
    // The row count of 2 shows that both ways made a story.
    QTRY_COMPARE(focusName(), QStringLiteral("storyEditor"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Typed"));
    QCOMPARE(h.story(1).blocks.front().paragraph()->text(), std::string("Typed"));

    // Paragraph styles on their keys; the picker shows the style applied last.
    const std::pair<QKeyCombination, const char*> styles[] = {
        {Qt::CTRL | Qt::Key_1, "Heading 1"}, {Qt::CTRL | Qt::Key_2, "Heading 2"}, {Qt::CTRL | Qt::Key_5, "Quote"},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_T, "Title"}, {Qt::CTRL | Qt::Key_0, "Body"}};
    // The keys go to the focused editor, whose caret is in the one typed paragraph. Body comes
    // last so that the picker starts from it in the steps below.
    for (const auto& [keys, style] : styles) {
        press(keys.key(), keys.keyboardModifiers());
        QCOMPARE(h.story(1).blocks.front().paragraph()->styleName, std::string(style));
        QCOMPARE(h.window.currentStyle(), QString::fromLatin1(style));
    }
    // Superscript on Ctrl++, subscript on Ctrl+=.
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Plus, Qt::ControlModifier);
    QVERIFY(h.story(1).blocks.front().paragraph()->runs.front().script == ScriptPosition::superscript);
    press(Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(h.story(1).blocks.front().paragraph()->runs.front().script == ScriptPosition::subscript);

    // Tab reaches the style picker and the format buttons, which work from the keyboard.
    h.list()->setFocus();
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("stylePicker"));
    // The Down key chooses the next style without opening the picker's list. Body was current, and
    // Quote is the entry after it.
    press(Qt::Key_Down);  // the next style: applied to the editor's paragraph
    QCOMPARE(h.window.currentStyle(), QStringLiteral("Quote"));
    QCOMPARE(h.story(1).blocks.front().paragraph()->styleName, std::string("Quote"));
    press(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("formatStrike"));
    press(Qt::Key_Space);
    // The text is still selected in the editor although the focus is on the button, so the format
    // reaches the whole run.
    QVERIFY(h.story(1).blocks.front().paragraph()->runs.front().strikethrough);

    // Format ▸ Style Mapping…: the sheet opens with the focus in its name field.
    press(Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget());
    press(Qt::Key_M);
    QTRY_VERIFY(h.window.styleMappingSheet() && h.window.styleMappingSheet()->isVisible());
    QTRY_COMPARE(focusName(), QStringLiteral("newWordStyle"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Subtitle"));
    // Return adds the entry with the target the sheet starts with, Body. It does not close the
    // sheet, which is why Escape follows.
    press(Qt::Key_Return);
    QCOMPARE(h.state.document().styleMap, (StyleMap{{"Subtitle", "Body"}}));
    press(Qt::Key_Escape);
    QTRY_VERIFY(!h.window.styleMappingSheet());
}

void MainWindowTest::tabOrderRunsFromListToNotes() {
    // A story with a merge report, footnotes and a conflict note, so every part of the chain shows.
    Harness h;
    WordContent content = simpleDoc("Shared sentence.");
    content.footnote = "Shared note.";
    content.table = {{"A", "B"}, {"1", "2"}};
    testing::writeDocx(h.path("k.docx"), content);
    h.place(h.path("k.docx"));
    h.window.editor()->setFocus();
    h.window.editor()->moveCursor(QTextCursor::Start);
    QTest::keyClicks(h.window.editor(), QStringLiteral("Mine: "));
    content.paragraphs[0] = "Theirs: Shared sentence.";
    testing::writeDocx(h.path("k.docx"), content);
    h.state.refreshAllLinkStatuses();
    press(Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!h.story(0).notes.empty());

    h.list()->setFocus();
    QStringList order{focusName()};
    // Seven steps lead from the list over the picker, the four format buttons and the review
    // button to the editor. The review button is part of the chain only because the merge has left
    // a report.
    for (int i = 0; i < 7; ++i) {
        press(Qt::Key_Tab);
        order << focusName();
    }
    // Tab types into the editor; Ctrl+Tab leaves it.
    press(Qt::Key_Tab, Qt::ControlModifier);
    order << focusName();
    press(Qt::Key_Space);  // unfolds the footnotes
    // The footnote field can be reached only once the group is unfolded; folded, the chain would
    // go on without it. Together with the start and the step out of the editor this makes the
    // eleven names expected below.
    for (int i = 0; i < 2; ++i) {
        press(Qt::Key_Tab);
        order << focusName();
    }
    QCOMPARE(order, (QStringList{QStringLiteral("storyList"), QStringLiteral("stylePicker"), QStringLiteral("formatStrike"),
                                 QStringLiteral("formatSmallCaps"), QStringLiteral("formatSuper"), QStringLiteral("formatSub"),
                                 QStringLiteral("reviewChangesButton"), QStringLiteral("storyEditor"), QStringLiteral("footnotesToggle"),
                                 QStringLiteral("footnoteField"), QStringLiteral("notesPanel")}));
    // Delete in the notes list dismisses its current entry.
    const std::size_t notes = h.story(0).notes.size();
    // The Down key gives the list a current entry, since Delete needs one to act on.
    press(Qt::Key_Down);
    press(Qt::Key_Delete);
    QTRY_COMPARE(h.story(0).notes.size(), notes - 1);

    // The table editor opens in its first cell's field.
    Uuid tableID;
    for (const Block& b : h.story(0).blocks)
        if (b.table()) tableID = b.id;
    h.window.editTable(tableID);
    QTRY_VERIFY(h.window.tableEditorSheet() && h.window.tableEditorSheet()->isVisible());
    // Cast to a line edit because the field inside the grid has no name to look for. Its text "A"
    // identifies the first cell.
    QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    QCOMPARE(qobject_cast<QLineEdit*>(QApplication::focusWidget())->text(), QStringLiteral("A"));
    press(Qt::Key_Escape);  // leaves the field
    press(Qt::Key_Escape);  // closes the sheet
    QTRY_VERIFY(!h.window.tableEditorSheet());
}

void MainWindowTest::controlsHaveAccessibleNamesInWords() {
    Harness h;
    h.placeWithFootnote("Spoken.docx", "A note.");
    // Asks the accessibility interface, as a screen reader does, so names that Qt derives by
    // itself are seen as well as those set explicitly.
    auto spoken = [](QWidget* w, QAccessible::Text what) { return QAccessible::queryAccessibleInterface(w)->text(what); };
    const std::pair<const char*, const char*> names[] = {
        {"formatStrike", "Strikethrough"}, {"formatSmallCaps", "Small capitals"}, {"formatSuper", "Superscript"},
        {"formatSub", "Subscript"},        {"storyList", "Stories"},              {"storyEditor", "Story text"},
        {"stylePicker", "Paragraph style"}, {"footnoteField", "Footnote 1"}};
    for (const auto& [object, name] : names) QCOMPARE(spoken(h.widget(object), QAccessible::Name), QString::fromUtf8(name));

    // Every control the keyboard reaches is named and described in words.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3}"));
    for (QWidget* w : h.window.findChildren<QWidget*>()) {
        // Widgets inside the window that are hidden or cannot be reached with Tab are left out.
        // The focus policy is a set of bits, so the test also matches policies that accept clicks
        // or the wheel besides Tab.
        if (!w->isVisibleTo(&h.window) || !(w->focusPolicy() & Qt::TabFocus)) continue;
        const QByteArray what = w->objectName().toUtf8() + ' ' + w->metaObject()->className();
        QVERIFY2(spoken(w, QAccessible::Name).contains(word), what.constData());
        QVERIFY2(!spoken(w, QAccessible::Description).isEmpty(), what.constData());
    }

    // A row is read with its link status, not only its name.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(h.list());
    QStringList rows;
    // A list view can have children other than its rows, so only those with the list item role are
    // collected.
    for (int i = 0; i < list->childCount(); ++i)
        if (list->child(i)->role() == QAccessible::ListItem) rows << list->child(i)->text(QAccessible::Name);
    QCOMPARE(rows, QStringList{QStringLiteral("Spoken, Linked file is up to date, Spoken.docx")});
    h.state.newStory();
    // The second row is read from the model's accessible text, the same words a reader is given,
    // with the link status after the name.
    QCOMPARE(h.list()->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Untitled Story 2, Not linked"));
}

namespace {
// Drags `files` onto `viewport` and drops them there, as a file manager does; true when taken.
bool dropOn(QWidget* viewport, const std::vector<std::filesystem::path>& files, const QString& text = {}) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
    if (!urls.isEmpty()) mime.setUrls(urls);
    if (!text.isEmpty()) mime.setText(text);
    const QPoint at = viewport->rect().center();
    // The drag is entered first, as in a real one, and a refusal there ends it without a drop. The
    // events go to the viewport because that is where item views and text editors receive drags.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}
} // namespace

void MainWindowTest::droppedFilesArePlacedOrOpened() {
    Harness h;
    testing::writeDocx(h.path("One.docx"), simpleDoc("First."));
    testing::writeDocx(h.path("Two.docx"), simpleDoc("Second."));
    testing::writeFile(h.path("notes.pdf"), "%PDF-1.4");
    // Two Word files on the story list: two linked stories, in drop order; the PDF is passed over.
    QVERIFY(dropOn(h.list()->viewport(), {h.path("One.docx"), h.path("notes.pdf"), h.path("Two.docx")}));
    // Three files were dropped and two rows appeared: one unsupported file neither stops the
    // others nor takes a row.
    QCOMPARE(h.rowCount(), 2);
    QCOMPARE(h.rowText(0, "storyName"), QStringLiteral("One"));
    QCOMPARE(h.rowText(1, "storyName"), QStringLiteral("Two"));
    QVERIFY(h.story(0).link && h.story(1).link);
    QCOMPARE(h.story(1).blocks.front().paragraph()->text(), std::string("Second."));

    // On the editor, a file becomes a story, not its address typed into the text; dragged text
    // is still the editor's own.
    const Blocks before = h.story(1).blocks;
    testing::writeFile(h.path("Plain.txt"), "Plain text.");
    QVERIFY(dropOn(h.window.editor()->viewport(), {h.path("Plain.txt")}));
    QCOMPARE(h.rowCount(), 3);
    QVERIFY(h.story(1).blocks == before);
    // With no usable file at all the drop is refused, whereas above the same PDF was passed over
    // because other files could be taken.
    QVERIFY(!dropOn(h.list()->viewport(), {h.path("notes.pdf")}));
    QCOMPARE(h.rowCount(), 3);

    // A Quillstead document dropped with other files opens, and only it.
    h.answers.push_back(h.path("Saved.quillstead"));
    // The document has no file yet, so saving asks the panel and takes the answer queued above.
    // The saved file holds the three stories One, Two and Plain.
    QVERIFY(h.state.saveDocument());
    h.state.newStory();
    testing::PromptAnswer discard("saveChangesPrompt", "promptDontSave");  // the new story is unsaved
    // The dropped Word file would have been placed if it had come alone. The row count below shows
    // that it was not: four stories were open, and after the drop the three saved ones are there.
    QVERIFY(dropOn(h.window.editor()->viewport(), {h.path("One.docx"), h.path("Saved.quillstead")}));
    QCOMPARE(discard.count, 1);
    QCOMPARE(h.rowCount(), 3);
    QCOMPARE(h.rowText(2, "storyName"), QStringLiteral("Plain"));
}

void MainWindowTest::commandLineNamesTheDocumentToOpen() {
    const testing::TempDir dir;
    const QByteArray saved = QByteArray::fromStdString((dir.path / "Book.quillstead").string());
    {
        // The inner scope destroys the first window before the second one is made, so the story
        // seen later can only come from the file.
        Harness h;
        h.state.newStory();
        h.answers.push_back(saved.toStdString());
        QVERIFY(h.state.saveDocument());
    }
    // Byte arrays are used because argv needs pointers to writable characters, and they must
    // outlive the arrays that point into them.
    QByteArray program("quillstead"), other("-style"), relative("Draft.QUILLSTEAD"), path = saved;
    char* none[] = {program.data(), other.data()};
    QVERIFY(!documentArgument(2, none));
    char* two[] = {program.data(), other.data(), relative.data(), path.data()};
    // The first argument that names a document wins, so the relative one is taken and not the
    // saved path after it. Upper case in the extension is accepted, and the result is made
    // absolute although no such file exists.
    QCOMPARE(documentArgument(4, two), std::optional(std::filesystem::absolute("Draft.QUILLSTEAD")));

    char* one[] = {program.data(), path.data()};
    Harness h;
    // Passes on what the command line gave, as an optional path, so the test covers the way from
    // the argument to the opened window.
    h.window.openDocument(documentArgument(2, one));
    QVERIFY2(!h.state.lastError(), h.state.lastError() ? h.state.lastError()->c_str() : "");
    QCOMPARE(h.rowCount(), 1);
    QCOMPARE(h.rowText(0, "storyName"), QStringLiteral("Untitled Story 1"));
    QCOMPARE(h.widget<QStackedWidget>("detailStack")->currentWidget()->objectName(), QStringLiteral("detail"));
}

void MainWindowTest::unreachableDisplayIsOneLineAndStatusOne() {
    // Names without "=" are removed from the child's environment. That takes away a platform
    // chosen for the tests and a Wayland session, so the program has only the X display given
    // here, which cannot be reached.
    const auto app = quillstead::testing::runChild(
        {QUILLSTEAD_EXE},
        {.env = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY=:987654"},  // no such display anywhere
         .timeout = std::chrono::seconds(20)});
    // Ending by itself within twenty seconds is part of the expectation: the program must give up
    // and not wait for the display.
    QVERIFY(app.started && !app.timedOut);
    QCOMPARE(app.status, 1);  // -1 when it did not exit normally
    const QString err = QString::fromStdString(app.err);
    // Exactly one line feed means one line of output, so messages that Qt would print itself in
    // this case must not appear next to the program's own.
    QCOMPARE(err.count(u'\n'), 1);
    QVERIFY2(err.startsWith(QStringLiteral("quillstead: cannot reach the display :987654")), qPrintable(err));
    QVERIFY(app.out.empty());
}

// Makes the application object and runs the slots. The generated file is included after it because
// the test class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

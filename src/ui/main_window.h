#pragma once
// The application's window: the menus and the toolbar over a split view of the story list and
// the selected story (header, editor, footnotes, story notes, status bar). It composes those
// components, hands each what it shows from the one AppState at every change, and turns their
// requests into the state's operations and bindings (selection, editor blocks, footnote texts,
// style map, alert).

#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "model/document.h"

class QAction;
class QMenu;
class QMessageBox;
class QStackedWidget;

namespace quillstead {

class AppState;
class BusyIndicator;
class ChangeReviewView;
class FootnotesPanel;
class StoryEditor;
class StoryHeader;
class StoryList;
class StoryNotesSection;
class StoryStatusBar;
class StyleMappingSheet;
class TableEditorSheet;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppState& state, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppState& state() { return state_; }
    StoryEditor* editor() const { return editor_; }
    StoryList* storyList() const { return storyList_; }

    // The context menu of a story's row, built for its current conditions (the caller owns it).
    QMenu* contextMenuFor(const Uuid& storyID, QWidget* parent);

    // What the view shows, for the sheets and the popover (null while not shown).
    StyleMappingSheet* styleMappingSheet() const;
    TableEditorSheet* tableEditorSheet() const;
    ChangeReviewView* changeReview() const;
    QMessageBox* errorAlert() const;
    const QString& currentStyle() const;
    std::optional<Uuid> editingTableID() const { return editingTableID_; }

    // Opens the table editor for a table block of the selected story (what "quillstead.editTable"
    // does); nothing when the id names no table there.
    void editTable(const Uuid& blockID);
    // Open: the given document, or the one chosen in the open panel. Every way of opening a
    // document (menu, toolbar, a dropped file, the command line) comes through here, and asks
    // first when the open document has unsaved changes.
    void openDocument(const std::optional<std::filesystem::path>& file = std::nullopt);
    // Files dropped on the window: a Quillstead document among them is opened (the first one);
    // otherwise each Word, Excel or text file is placed as a linked story, in drop order.
    void dropFiles(const std::vector<std::filesystem::path>& files);
    void showStyleMapping();
    void showChangeReview();

    // The user's commands that could lose work, each asking first (safety_prompts.h).
    void quit();
    void deleteStory(const Uuid& storyID);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Menus and toolbar (main_window_commands.cpp).
    QAction* addCommand(QMenu* menu, const char* name, const QString& title, const QKeySequence& keys,
                        std::function<void()> action);
    void buildMenus();
    void buildFileMenu();
    void buildEditMenu();
    void buildLinkMenu();
    void buildFormatMenu();
    void buildToolbar();
    void refreshToolbar(const Story* story);
    void fitToolbar();
    void editAction(const char* slot);

    QWidget* buildPlaceholder();
    QWidget* buildDetail();
    void connectComponents();
    // The design's minimum size where the screen has room for it, the screen's size where not.
    void fitToScreen();

    // Redraws from the state; each component redraws only what changed in what it shows.
    void refresh();
    void refreshDetail(const Story* story);
    void refreshAlert();
    void refreshTitle();
    // With unsaved changes, asks whether to save them before `action`: true to go on (saved or
    // discarded), false when cancelled or the save did not happen.
    // A save that goes to the background answers false; `resume` then runs once it is written.
    bool settleUnsavedChanges(const QString& action, const std::function<void()>& resume);
    // The push of a story whose linked file changed since the last sync, as the user answers.
    void pushChangedStory(const Uuid& storyID);

    const Story* selectedStory() const;
    const Story* storyByID(const Uuid& storyID) const;
    std::optional<LinkStatus> statusOf(const Uuid& storyID) const;
    // Runs `op` with the selected story's id; nothing without a selection.
    void withSelection(const std::function<void(const Uuid&)>& op);
    // Merges or pushes a story under a wait cursor.
    void mergeStory(const Uuid& storyID);
    void pushStory(const Uuid& storyID);
    void linkStory(const Uuid& storyID);
    void exportStory(const Uuid& storyID);
    void saveDocument();
    void updateAll();
    // While an operation runs in the background: its busy bars, and the commands that would
    // conflict with it disabled.
    void refreshBusy();
    bool busy() const;
    // A new story, with the typing focus in its editor.
    void newStory();
    // Tab order: list, header controls, editor, footnotes, notes.
    void chainFocus();

    AppState& state_;
    std::optional<Uuid> editingTableID_;
    // The user already answered for this close (quitting asks once, then closes the window).
    bool closeSettled_ = false;
    // What waits for the running background operation to end (a close, a quit, an open).
    std::function<void()> afterBusy_;

    // Toolbar items whose visibility follows the selection and the statuses.
    QAction* toolLink_ = nullptr;
    QAction* toolUpdate_ = nullptr;
    QAction* toolPush_ = nullptr;
    QAction* toolExport_ = nullptr;
    QAction* toolUpdateAll_ = nullptr;

    // Components.
    StoryList* storyList_ = nullptr;
    QStackedWidget* detailStack_ = nullptr;
    StoryHeader* header_ = nullptr;
    StoryEditor* editor_ = nullptr;
    FootnotesPanel* footnotes_ = nullptr;
    StoryNotesSection* notes_ = nullptr;
    StoryStatusBar* statusBar_ = nullptr;
    BusyIndicator* placeholderBusy_ = nullptr;  // the busy bar while no story is shown

    // Presented views.
    QPointer<StyleMappingSheet> styleSheet_;
    QPointer<TableEditorSheet> tableSheet_;
    QPointer<ChangeReviewView> changeReview_;
    QPointer<QMessageBox> alert_;
};

} // namespace quillstead

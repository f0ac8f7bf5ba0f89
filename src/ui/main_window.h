#pragma once
// The application's window: the menus, the toolbar, the story list with link statuses, and the
// selected story's header, editor, footnotes, story notes and status bar. It reads everything
// from the one AppState at each change and changes the document only through its operations and
// the bindings (selection, editor blocks, footnote texts, style map, alert).

#include <QMainWindow>
#include <QPointer>

#include <optional>
#include <vector>

#include "model/document.h"

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quillstead {

class AppState;
class ChangeReviewView;
class StoryEditor;
class StoryNotesList;
class StyleMappingSheet;
class TableEditorSheet;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppState& state, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppState& state() { return state_; }
    StoryEditor* editor() const { return editor_; }

    // The context menu of a story's row, built for its current conditions (the caller owns it).
    QMenu* contextMenuFor(const Uuid& storyID, QWidget* parent);

    // What the view shows, for the sheets and the popover (null while not shown).
    StyleMappingSheet* styleMappingSheet() const;
    TableEditorSheet* tableEditorSheet() const;
    ChangeReviewView* changeReview() const;
    QMessageBox* errorAlert() const;
    const QString& currentStyle() const { return currentStyle_; }
    std::optional<Uuid> editingTableID() const { return editingTableID_; }

    // Opens the table editor for a table block of the selected story (what "quillstead.editTable"
    // does); nothing when the id names no table there.
    void editTable(const Uuid& blockID);
    void showStyleMapping();
    void showChangeReview();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    QWidget* buildSidebar();
    QWidget* buildDetail();
    QWidget* buildHeader();

    // Redraws from the state; each part rebuilds its widgets only when what it shows changed.
    void refresh();
    void refreshToolbar(const Story* story);
    void refreshStoryList();
    void colorRows();
    void refreshDetail(const Story* story);
    void refreshFootnotes(const Story& story);
    void fitFootnotesPanel();
    void refreshNotes(const Story& story);
    void refreshStatusBar(const Story& story);
    void refreshAlert();

    const Story* selectedStory() const;
    std::optional<LinkStatus> statusOf(const Uuid& storyID) const;
    // Runs `op` with the selected story's id; nothing without a selection.
    template <class Op> void withSelection(Op op);
    void editAction(const char* slot);

    AppState& state_;

    // View state.
    QString currentStyle_ = QStringLiteral("Body");
    std::optional<Uuid> editingTableID_;
    bool footnotesExpanded_ = false;

    // Toolbar items whose visibility follows the selection and the statuses.
    QAction* toolLink_ = nullptr;
    QAction* toolUpdate_ = nullptr;
    QAction* toolPush_ = nullptr;
    QAction* toolExport_ = nullptr;
    QAction* toolUpdateAll_ = nullptr;

    // Story list.
    QListWidget* storyList_ = nullptr;
    QPushButton* updateAllButton_ = nullptr;
    QString listSignature_;
    bool syncingSelection_ = false;

    // Detail.
    QStackedWidget* detailStack_ = nullptr;
    QComboBox* stylePicker_ = nullptr;
    QPushButton* reviewButton_ = nullptr;
    QPushButton* mergeButton_ = nullptr;
    StoryEditor* editor_ = nullptr;
    QWidget* footnotesSection_ = nullptr;
    QToolButton* footnotesToggle_ = nullptr;
    QScrollArea* footnotesScroll_ = nullptr;
    QVBoxLayout* footnotesLayout_ = nullptr;
    std::vector<int> footnoteIDs_;
    std::optional<Uuid> footnotesStory_;
    qint64 footnotesToken_ = -1;
    bool updatingFootnotes_ = false;
    QWidget* notesSection_ = nullptr;
    StoryNotesList* notesList_ = nullptr;
    QLabel* statusLeft_ = nullptr;
    QLabel* statusRight_ = nullptr;

    // Presented views.
    QPointer<StyleMappingSheet> styleSheet_;
    QPointer<TableEditorSheet> tableSheet_;
    QPointer<ChangeReviewView> changeReview_;
    QPointer<QMessageBox> alert_;
};

} // namespace quillstead

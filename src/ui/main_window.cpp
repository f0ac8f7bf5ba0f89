/*
 * Turns user requests from the child widgets, menus and dialogs into calls on one AppState, and
 * redraws from that state whenever it reports a change, so the widgets show the document but do
 * not own it. The state's busyOperation gates both directions: while it is set, most document
 * commands are disabled or return early, and a close or quit is parked in afterBusy_ until
 * refreshBusy resumes it through the event loop. That member holds a single continuation, so a
 * later one replaces an earlier one. The child widgets must exist before the connections, the
 * focus chain and the first refresh.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "editor/command_center.h"
#include "editor/story_editor.h"
#include "state/app_state.h"
#include "ui/busy_indicator.h"
#include "ui/change_review_view.h"
#include "ui/file_drop.h"
#include "ui/footnotes_panel.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/safety_prompts.h"
#include "ui/story_header.h"
#include "ui/story_list.h"
#include "ui/story_notes_section.h"
#include "ui/story_status_bar.h"
#include "ui/style_mapping_sheet.h"
#include "ui/table_editor_sheet.h"

namespace quillstead {
namespace {

// Layout constants of the window's design.
constexpr int kMinWidth = 980;
// Like kMinWidth, this is a wish, not a guarantee: fitToScreen lowers both on a screen with less
// available room.
constexpr int kMinHeight = 620;
constexpr int kSidebarIdeal = 260;
constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 760;

// A wait cursor for the length of one synchronous operation (imports and merges of big files).
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so every set needs exactly one restore; the destructor
    // supplies it on each way out of the scope.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore a cursor it never set.
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

MainWindow::MainWindow(AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillstead"));
    setWindowIcon(Icons::appIcon());
    // The minimum has to be lowered before the resize, or Qt would hold the window at the larger
    // minimum. With 1024 x 600 available, the minimum becomes 980 x 600 and the window opens at
    // 1024 x 600.
    fitToScreen();
    const QSize room = screen() ? screen()->availableSize() : QSize(kDefaultWidth, kDefaultHeight);
    resize(std::min(kDefaultWidth, room.width()), std::min(kDefaultHeight, room.height()));
    setUnifiedTitleAndToolBarOnMac(true);

    buildMenus();
    buildToolbar();

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("splitView"));
    split->setChildrenCollapsible(false);
    storyList_ = new StoryList(split);
    split->addWidget(storyList_);
    split->addWidget(buildDetail());
    // Extra width goes to the detail; the story list keeps its width when the window grows.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    // The splitter treats these as weights when its real width differs from their sum, here 260 to
    // 940.
    split->setSizes({kSidebarIdeal, kDefaultWidth - kSidebarIdeal});
    setCentralWidget(split);
    connectComponents();
    chainFocus();

    // A payload that holds no id is ignored, so editTable is reached only with one.
    CommandCenter::instance().observe(QString(editTableNotification), this, [this](const QVariant& payload) {
        if (std::optional<Uuid> id = uuidPayload(payload)) editTable(*id);
    });
    connect(&state_, &AppState::changed, this, &MainWindow::refresh);
    connect(&state_, &AppState::busyOperationChanged, this, &MainWindow::refreshBusy);
    connect(&state_, &AppState::pushNeedsAnswer, this, &MainWindow::pushChangedStory);
    // The connections above report later changes only, so the state's present content is drawn
    // once here.
    refresh();
}

MainWindow::~MainWindow() = default;

StyleMappingSheet* MainWindow::styleMappingSheet() const { return styleSheet_; }
TableEditorSheet* MainWindow::tableEditorSheet() const { return tableSheet_; }
ChangeReviewView* MainWindow::changeReview() const { return changeReview_; }
QMessageBox* MainWindow::errorAlert() const { return alert_; }
const QString& MainWindow::currentStyle() const { return header_->currentStyle(); }

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The native window handle does not exist yet in the constructor, so the screen is followed
    // from the first show on. The property makes this happen once, although a show event comes
    // each time the window is shown again.
    if (QWindow* window = windowHandle(); window && !property("followsScreen").toBool()) {
        setProperty("followsScreen", true);
        // Each screen has its own geometry signal, so it is connected anew when the window moves
        // to another one. The unique connection keeps a return to an earlier screen from adding a
        // second call.
        connect(window, &QWindow::screenChanged, this, [this](QScreen* now) {
            fitToScreen();
            if (now) connect(now, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen, Qt::UniqueConnection);
        });
        if (QScreen* now = window->screen())
            connect(now, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen, Qt::UniqueConnection);
    }
    // Come to the front whenever the window is shown, like a freshly launched application.
    raise();
    activateWindow();
}

// Tab types a tab into the story, so Ctrl+Tab and Ctrl+Shift+Tab leave the editor, as in the
// text views of Linux desktops.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only the editor is handled here; connectComponents installs the filter on it. The result of
    // focusNextChild or focusPreviousChild is also the filter's verdict: true consumes the key,
    // false lets the editor have it.
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        if (ctrl && key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier)) return focusNextChild();
        // Shift+Tab usually arrives as Key_Backtab; a Key_Tab that gets past the line above with
        // Ctrl held must have Shift held too.
        if (ctrl && (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab)) return focusPreviousChild();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Queued, so the toolbar is fitted from the event loop after this resize has been handled, not
    // in the middle of it.
    QMetaObject::invokeMethod(this, &MainWindow::fitToolbar, Qt::QueuedConnection);
}

// A minimum larger than the screen (a small display, or a scale factor of 2 on a laptop) would
// leave part of the window out of reach.
void MainWindow::fitToScreen() {
    const QScreen* now = screen();
    if (!now) return;
    const QSize room = now->availableSize();
    setMinimumSize(std::min(kMinWidth, room.width()), std::min(kMinHeight, room.height()));
    // Only the side that is too long shrinks: 1200 x 700 in a room of 1024 x 740 becomes 1024 x
    // 700.
    if (width() > room.width() || height() > room.height()) resize(size().boundedTo(room));
}

// Does nothing without a selection. The id is a local copy, so the reference given to op holds
// even if op changes the selection.
void MainWindow::withSelection(const std::function<void(const Uuid&)>& op) {
    if (const OptionalUuid id = state_.selectedStoryID()) op(*id);
}

void MainWindow::mergeStory(const Uuid& storyID) {
    // A request made during another operation is dropped, not parked in afterBusy_, so it does not
    // run later by surprise.
    if (busy()) return;
    BusyCursor cursor;  // while a small one runs here; a large one goes to the background
    state_.updateFromLinkedAsNeeded(storyID);
}

void MainWindow::linkStory(const Uuid& storyID) {
    if (!busy()) state_.linkToOriginal(storyID);
}

void MainWindow::exportStory(const Uuid& storyID) {
    if (!busy()) state_.exportWithQuillstead(storyID);
}

// The push asks first when the linked file changed since the last sync (pushNeedsAnswer).
void MainWindow::pushStory(const Uuid& storyID) {
    if (busy()) return;
    BusyCursor cursor;
    // The definite answer comes back through pushChangedStory, which either merges first, calls
    // this again with the overwriting mode, or leaves the file alone.
    state_.pushAsNeeded(storyID, AppState::PushMode::askFirst);
}

// Merge First pushes only after a clean update: a conflict note means the user has something to
// look at before the file is written.
void MainWindow::pushChangedStory(const Uuid& storyID) {
    // The story pointer is used only up to the question. The document may change while the dialog
    // is open, so the calls after it go by storyID.
    const Story* story = storyByID(storyID);
    if (!story || !story->link) return;
    const QString file = QFileInfo(Look::qs(story->link->path)).fileName();
    switch (SafetyPrompts::askAboutChangedLinkedFile(this, file)) {
    case SafetyPrompts::PushChoice::mergeFirst: {
        // Created after the answer, so this cursor does not cover the question. Inside the block
        // the name hides the method busy().
        BusyCursor busy;
        state_.mergeThenPushAsNeeded(storyID);
        return;
    }
    case SafetyPrompts::PushChoice::overwrite: {
        BusyCursor busy;
        state_.pushAsNeeded(storyID, AppState::PushMode::overwriteExternalChanges);
        return;
    }
    case SafetyPrompts::PushChoice::cancel: return;
    }
}

void MainWindow::deleteStory(const Uuid& storyID) {
    // An id that no longer matches a story ends here without a question.
    if (const Story* story = storyByID(storyID))
        if (SafetyPrompts::confirmDeleteStory(this, Look::qs(story->name))) state_.deleteStory(storyID);
}

// True means the caller may go on at once: nothing was modified, the save is done, or the user
// discarded the changes. False means stop, either for good or until a background save ends and
// calls resume. Callers pass themselves as resume, so the whole action starts again with all its
// checks.
bool MainWindow::settleUnsavedChanges(const QString& action, const std::function<void()>& resume) {
    if (!state_.isDocumentModified()) return true;
    switch (SafetyPrompts::askToSaveChanges(this, action)) {
    case SafetyPrompts::SaveChoice::save:
        switch (state_.saveDocumentAsNeeded()) {
        case AppState::SaveOutcome::saved: return true;
        case AppState::SaveOutcome::notSaved: return false;
        case AppState::SaveOutcome::saving:
            // Goes on once the file is written, unless the save failed or the document was edited
            // meanwhile (then the user decides again).
            afterBusy_ = [this, resume] {
                if (!state_.isDocumentModified()) resume();
            };
            // The caller gives up for now; when resume repeats it, the document is unmodified and
            // passes the first check.
            return false;
        }
        return false;
    // Only the answer is returned; nothing here marks the document as unmodified. That is why quit
    // and closeEvent remember the answer in closeSettled_.
    case SafetyPrompts::SaveChoice::discard: return true;
    case SafetyPrompts::SaveChoice::cancel: return false;
    }
    // A value that no case handles counts as a refusal, which keeps the unsaved changes.
    return false;
}

// Asks once: the window then closes without asking again, and the application ends with it.
// While an operation runs (a save above all) quitting waits for it, then asks as usual.
void MainWindow::quit() {
    if (busy()) {
        afterBusy_ = [this] { quit(); };
        return;
    }
    if (!settleUnsavedChanges(QStringLiteral("quitting"), [this] { quit(); })) return;
    // Set before close(), whose closeEvent would otherwise ask a second time after the user chose
    // to discard.
    closeSettled_ = true;
    close();
    QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (busy()) {
        event->ignore();
        // The event cannot be held back until later, so it is refused and a fresh close is issued
        // when the operation ends.
        afterBusy_ = [this] { close(); };
        return;
    }
    // If the save goes to the background, this event is ignored and the continuation calls close()
    // again, which brings a new event.
    if (closeSettled_ || settleUnsavedChanges(QStringLiteral("closing"), [this] { close(); })) {
        closeSettled_ = true;
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::updateAll() {
    if (busy()) return;
    BusyCursor cursor;
    state_.updateAllLinksAsNeeded();
}

// Asked of the state each time, so the window keeps no flag of its own that could fall out of
// step.
bool MainWindow::busy() const { return state_.busyOperation().has_value(); }

// Every command that changes the document, its links or its file waits for the running
// operation; the editor too, since the merge's result replaces the story's text.
void MainWindow::refreshBusy() {
    const OptionalString& operation = state_.busyOperation();
    const std::optional<QString> name = operation ? std::optional(Look::qs(*operation)) : std::nullopt;
    // Both indicators are told, because either page of the detail stack may be in front: the
    // status bar sits on the story's page, the other on the placeholder.
    statusBar_->busyIndicator()->setOperation(name);
    placeholderBusy_->setOperation(name);
    // Actions are found by object name, so a renamed action must be renamed here too. A name that
    // finds nothing is skipped without notice, and an action not listed stays enabled during an
    // operation.
    static const char* const conflicting[] = {
        "menuNewStory", "menuOpen", "menuSave", "menuPlace", "menuLinkToOriginal", "menuUpdateLink", "menuUpdateAll",
        "menuPush", "menuExport", "menuStyleMapping", "toolPlace", "toolNewStory", "toolLinkToOriginal",
        "toolPush", "toolExport", "toolUpdateAll", "toolStyleMapping", "toolOpen", "toolSave"};
    for (const char* action : conflicting)
        if (QAction* a = findChild<QAction*>(QString::fromLatin1(action))) a->setEnabled(!operation);
    // A save works on a copy: the story stays the user's to read and edit meanwhile. Any other
    // operation's result replaces the story or the whole document, so nothing edits them until it
    // is in: not the editor's keys, not the commands that reach a read-only editor from outside
    // (edit, format and style), not the footnote fields or the notes.
    const bool locked = operation && !state_.busyAllowsEditing();
    // Without an operation locked is false, so the same lines that lock the widgets also unlock
    // them when the operation ends.
    editor_->setReadOnly(locked);
    storyList_->setEnabled(!locked);
    header_->setEnabled(!locked);
    // Follows the operation, not locked: during a save the header stays usable, but a merge must
    // not start. The story list's update button below is treated the same way.
    header_->setMergeEnabled(!operation);
    storyList_->updateAllButton()->setEnabled(!operation);
    footnotes_->setEnabled(!locked);
    notes_->setEnabled(!locked);
    // These follow locked, unlike the list above, so they remain usable while a save runs.
    static const char* const editing[] = {
        "menuUndo", "menuRedo", "menuCut", "menuPaste", "menuStrike", "menuSmallCaps", "menuSuper", "menuSub",
        "menuStyleBody", "menuStyleHeading1", "menuStyleHeading2", "menuStyleQuote", "menuStyleTitle"};
    for (const char* action : editing)
        if (QAction* a = findChild<QAction*>(QString::fromLatin1(action))) a->setEnabled(!locked);
    // The loops above enable by the operation alone, whatever is selected, so the toolbar is
    // refreshed after them with the selected story.
    refreshToolbar(selectedStory());
    // What waited for the operation (a close, a quit, an open after a save) goes on once this
    // notification is over, if nothing else started meanwhile.
    if (!operation && afterBusy_)
        QMetaObject::invokeMethod(this, [this] {
            // Checked again because time has passed since the call was queued. If another
            // operation has started, the continuation stays parked for its end; if an earlier
            // queued call already took it, there is nothing left to run.
            if (busy() || !afterBusy_) return;
            // The member is emptied before the call, since the continuation may park a new one, as
            // quit() does when it finds a save under way. Emptying it afterwards would lose that
            // one.
            std::exchange(afterBusy_, nullptr)();
        }, Qt::QueuedConnection);
}

void MainWindow::chainFocus() {
    std::vector<QWidget*> chain{storyList_->view(), storyList_->updateAllButton()};
    for (QWidget* w : header_->focusChain()) chain.push_back(w);
    chain.push_back(editor_);
    chain.push_back(footnotes_->firstInFocusChain());
    // Each call puts the second widget directly after the first, so the pairs are linked from
    // front to back.
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
    // The footnote fields are rebuilt as stories change, so the panel is told what follows them
    // and relinks its own stretch each time: toggle, fields, then the notes.
    footnotes_->setFocusSuccessor(notes_->firstInFocusChain());
}

void MainWindow::openDocument(const std::optional<std::filesystem::path>& file) {
    if (busy()) return;
    // The lambda copies file, because the caller's reference may be gone by the time a background
    // save finishes.
    if (!settleUnsavedChanges(QStringLiteral("opening another document"), [this, file] { openDocument(file); })) return;
    if (file) state_.openDocumentFileAsNeeded(*file);
    else state_.openDocumentAsNeeded();
}

void MainWindow::dropFiles(const std::vector<std::filesystem::path>& files) {
    if (busy()) return;
    // One document among the dropped files decides: the first is opened and the rest are ignored.
    // Only a drop without any document is placed as stories.
    for (const std::filesystem::path& file : files)
        if (FileDrop::isDocument(file)) return openDocument(file);
    BusyCursor cursor;
    state_.placeFilesAsNeeded(files);
}

void MainWindow::saveDocument() {
    if (busy()) return;
    // The outcome is not needed here, as no further step depends on it; settleUnsavedChanges is
    // where it matters.
    state_.saveDocumentAsNeeded();
}

void MainWindow::newStory() {
    state_.newStory();
    // The editor is hidden while the placeholder page is in front, and then the focus is left
    // where it is.
    if (editor_->isVisible()) editor_->setFocus(Qt::OtherFocusReason);
}

// ----------------------------------------------------------------------------------- components

QWidget* MainWindow::buildPlaceholder() {
    auto* placeholder = new QWidget(detailStack_);
    placeholder->setObjectName(QStringLiteral("placeholder"));
    auto* pv = new QVBoxLayout(placeholder);
    pv->addStretch(1);
    pv->addWidget(Look::iconLabel(QStringLiteral("doc.text"), NamedColor::secondary(), 44, placeholder), 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("No Story Selected"), placeholder);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    QFont tf = Look::headline();
    tf.setPointSizeF(tf.pointSizeF() + 5);
    title->setFont(tf);
    pv->addWidget(title, 0, Qt::AlignHCenter);
    auto* description =
        new QLabel(QStringLiteral("Place a Word or Excel document with Quillstead, or create a new story."), placeholder);
    description->setObjectName(QStringLiteral("placeholderDescription"));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter);
    Look::setTextColor(description, NamedColor::secondary());
    pv->addWidget(description, 0, Qt::AlignHCenter);
    pv->addStretch(1);
    placeholderBusy_ = new BusyIndicator(placeholder);
    pv->addWidget(placeholderBusy_, 0, Qt::AlignRight);
    return placeholder;
}

QWidget* MainWindow::buildDetail() {
    detailStack_ = new QStackedWidget(this);
    detailStack_->setObjectName(QStringLiteral("detailStack"));
    // The order of the pages is relied upon: refreshDetail selects the placeholder as index 0 and
    // the story's page as index 1.
    detailStack_->addWidget(buildPlaceholder());

    auto* detail = new QWidget(detailStack_);
    detail->setObjectName(QStringLiteral("detail"));
    auto* v = new QVBoxLayout(detail);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    header_ = new StoryHeader(detail);
    v->addWidget(header_);
    v->addWidget(Look::divider(detail));
    editor_ = new StoryEditor(detail);
    editor_->setObjectName(QStringLiteral("storyEditor"));
    editor_->setFrameShape(QFrame::NoFrame);
    Look::describe(editor_, QStringLiteral("Story text"), QStringLiteral("The text of the selected story; Ctrl+Tab leaves it"));
    // The only stretch in this column, so the editor takes the height that the header, footnotes,
    // notes and status bar leave over.
    v->addWidget(editor_, 1);
    footnotes_ = new FootnotesPanel(detail);
    v->addWidget(footnotes_);
    notes_ = new StoryNotesSection(detail);
    v->addWidget(notes_);
    v->addWidget(Look::divider(detail));
    statusBar_ = new StoryStatusBar(detail);
    v->addWidget(statusBar_);
    detailStack_->addWidget(detail);
    return detailStack_;
}

// The components' requests, as the state's operations and bindings.
void MainWindow::connectComponents() {
    connect(storyList_, &StoryList::storySelected, this, [this](const Uuid& id) {
        // Skipped when the state already has this selection, so a list that reports the selection
        // it was just given does not set off another change.
        if (state_.selectedStoryID() != id) state_.setSelectedStoryID(id);
    });
    connect(storyList_, &StoryList::contextMenuRequested, this, [this](const Uuid& id, const QPoint& pos) {
        QMenu* menu = contextMenuFor(id, this);
        // popup() returns at once, so the menu cannot be freed here and deletes itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(pos);
    });
    connect(storyList_, &StoryList::updateAllRequested, this, &MainWindow::updateAll);
    connect(header_, &StoryHeader::reviewRequested, this, &MainWindow::showChangeReview);
    connect(header_, &StoryHeader::mergeRequested, this, [this] { withSelection([this](const Uuid& id) { mergeStory(id); }); });
    editor_->installEventFilter(this);
    auto* drop = new FileDrop(this);
    // In a scrolling view, drops arrive at the viewport and not at the view itself, so the
    // viewports are watched.
    drop->watch(storyList_->view()->viewport());
    drop->watch(editor_->viewport());
    connect(drop, &FileDrop::filesDropped, this, &MainWindow::dropFiles);
    // The splice's numbers are handed to the state unchanged, so the special value for all blocks
    // must be the same on both sides; a mismatch stops the build.
    static_assert(BlockSplice::all == AppState::allBlocks);
    // The edit is handed over for good, so its inserted blocks are moved on to the state. The
    // state's result goes back to the editor as the answer to the write.
    editor_->setSpliceWriteBack([this](BlockSplice&& edit) {
        return state_.spliceSelectedStoryBlocks(edit.first, edit.removed, std::move(edit.inserted), edit.sizeBefore);
    });
    connect(footnotes_, &FootnotesPanel::footnoteEdited, this,
            [this](qint64 id, const std::vector<Paragraph>& paragraphs) { state_.setSelectedFootnoteParagraphs(id, paragraphs); });
    connect(notes_, &StoryNotesSection::dismissRequested, this, [this](const Uuid& noteID) {
        // The story is looked up when the request comes, not when the connection is made, so the
        // note is dismissed in the story selected at that moment.
        if (const Story* story = selectedStory()) state_.dismissNote(story->id, noteID);
    });
}

QMenu* MainWindow::contextMenuFor(const Uuid& storyID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("storyContextMenu"));
    const Story* story = storyByID(storyID);
    // An unknown id yields an empty menu, never null, so the caller can use the result unchecked.
    if (!story) return menu;
    // The actions run after this method has returned, so they capture a copy of the id and not the
    // caller's reference.
    const Uuid id = storyID;
    // What waits for a running operation (a save) shows it.
    const bool idle = !busy();
    if (!story->link) {
        menu->addAction(QStringLiteral("Link to Original…"), this, [this, id] { linkStory(id); })->setEnabled(idle);
    } else {
        menu->addAction(QStringLiteral("Update Link (Merge)"), this, [this, id] { mergeStory(id); })->setEnabled(idle);
        // A story linked to an Excel file can be merged from it but gets no push command.
        if (story->link->kind != LinkKind::excel)
            menu->addAction(QStringLiteral("Update Linked Document (Push)"), this, [this, id] { pushStory(id); })
                ->setEnabled(idle);
        menu->addAction(QStringLiteral("Unlink"), this, [this, id] { state_.unlink(id); });
    }
    menu->addSeparator();
    QAction* del = menu->addAction(Icons::symbol(QStringLiteral("trash"), NamedColor::red()), QStringLiteral("Delete Story"), this,
                                   [this, id] { deleteStory(id); });
    del->setProperty("destructive", true);
    return menu;
}

// ---------------------------------------------------------------------------------------- redraw

const Story* MainWindow::selectedStory() const {
    // The pointer leads into the state's own list of stories and is good only until that list
    // changes, so callers use it at once and do not store it.
    const std::optional<int> index = state_.selectedStoryIndex();
    if (!index) return nullptr;
    const auto& stories = state_.document().stories;
    // With three stories, indexes 0 to 2 pass, while -1 and 3 give null. The sign is tested before
    // the cast, which would turn -1 into a huge number.
    if (*index < 0 || static_cast<std::size_t>(*index) >= stories.size()) return nullptr;
    return &stories[static_cast<std::size_t>(*index)];
}

const Story* MainWindow::storyByID(const Uuid& storyID) const {
    for (const Story& s : state_.document().stories)
        if (s.id == storyID) return &s;
    return nullptr;
}

std::optional<LinkStatus> MainWindow::statusOf(const Uuid& storyID) const {
    const auto& statuses = state_.linkStatuses();
    auto it = statuses.find(storyID);
    // A story without a recorded status is a normal case, passed on to the header as an empty
    // value.
    if (it == statuses.end()) return std::nullopt;
    return it->second;
}

void MainWindow::refresh() {
    // One pointer serves the whole redraw, so nothing called from here may change the list of
    // stories.
    const Story* story = selectedStory();
    refreshToolbar(story);
    storyList_->setStories(state_.document().stories, state_.linkStatuses(), state_.selectedStoryIndex(),
                           state_.modifiedLinkCount());
    refreshDetail(story);
    refreshAlert();
    refreshTitle();
}

// The document's file name once it has one, with the modified marker.
void MainWindow::refreshTitle() {
    const auto& file = state_.documentFile();
    // Qt shows its modified marker where the title has "[*]" and hides the placeholder otherwise.
    // A file named Report gives "Report[*] — Quillstead"; without the placeholder,
    // setWindowModified would have nowhere to show the marker.
    const QString title = file ? QFileInfo(Look::qs(file->string())).fileName() + QStringLiteral("[*] — Quillstead")
                               : QStringLiteral("Quillstead[*]");
    if (windowTitle() != title) setWindowTitle(title);
    setWindowModified(state_.isDocumentModified());
}

void MainWindow::refreshDetail(const Story* story) {
    if (!story) {
        detailStack_->setCurrentIndex(0);
        // The review belongs to a story's last merge, so it closes when no story is left to show.
        if (changeReview_) changeReview_->close();
        return;
    }
    detailStack_->setCurrentIndex(1);
    header_->setStory(*story, statusOf(story->id));
    if (story->lastMergeReport.empty() && changeReview_) changeReview_->close();
    // The editor and the footnotes get the same token, so both learn of a reload together. While
    // the token, the story and the footnote ids stay the same, the footnotes panel keeps its
    // fields, and typing survives the refresh that it causes.
    editor_->updateStory(story->blocks, story->id, state_.editorReloadToken());
    footnotes_->setStory(*story, state_.editorReloadToken());
    notes_->setStory(*story);
    statusBar_->setStory(*story);
}

// ------------------------------------------------------------------------- sheets, popover, alert

void MainWindow::showStyleMapping() {
    if (styleSheet_) return;
    // The sheet gets two functions, not a snapshot, so it reads the state's map when it asks and
    // writes through the state.
    StyleMapBinding binding{[this] { return state_.document().styleMap; },
                            [this](const StyleMap& map) { state_.setStyleMap(map); }};
    styleSheet_ = new StyleMappingSheet(std::move(binding), this);
    styleSheet_->setAttribute(Qt::WA_DeleteOnClose);
    // open() makes the sheet modal to this window and returns at once, so refreshes go on while it
    // is shown.
    styleSheet_->open();
}

// Not while an operation that replaces the story runs: the sheet's table, saved after the result
// is in, would replace what the merge brought into it.
void MainWindow::editTable(const Uuid& blockID) {
    // Only one table sheet is open at a time; a second request is ignored, not queued.
    if (tableSheet_ || (busy() && !state_.busyAllowsEditing())) return;
    const Story* story = selectedStory();
    const Table* table = nullptr;
    if (story)
        for (const Block& b : story->blocks)
            if (b.id == blockID) {
                // A null result is possible when the block with this id is not a table; the check
                // below then ends the request.
                table = b.table();
                break;
            }
    if (!table) return;
    editingTableID_ = blockID;
    // Keeps the block's id and not the table pointer, because the blocks may have been replaced by
    // the time the user saves. The story is the one selected at that moment, and without a
    // selection the edit is not stored.
    auto onSave = [this, blockID](const Table& edited) {
        if (const OptionalUuid storyID = state_.selectedStoryID()) state_.updateTable(*storyID, blockID, edited);
        editingTableID_.reset();
    };
    tableSheet_ = new TableEditorSheet(TableEditTarget{blockID, *table}, onSave, this);
    tableSheet_->setAttribute(Qt::WA_DeleteOnClose);
    // Also clears the id when the sheet is dismissed without onSave having run.
    connect(tableSheet_, &QDialog::finished, this, [this] { editingTableID_.reset(); });
    tableSheet_->open();
}

void MainWindow::showChangeReview() {
    const Story* story = selectedStory();
    if (!story || story->lastMergeReport.empty()) return;
    // The old view is closed first, so the new one shows the report as it is now and two never
    // stand side by side.
    if (changeReview_) changeReview_->close();
    changeReview_ = ChangeReviewView::popUp(story->lastMergeReport, header_->reviewButton());
}

void MainWindow::refreshAlert() {
    const OptionalString& error = state_.lastError();
    if (!error) {
        // An error cleared elsewhere takes its alert with it.
        if (alert_) alert_->close();
        return;
    }
    if (alert_) {
        // A newer error replaces the text of the open alert, so alerts do not pile up.
        alert_->setText(Look::qs(*error));
        return;
    }
    alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillstead"), Look::qs(*error), QMessageBox::NoButton, this);
    alert_->setObjectName(QStringLiteral("errorAlert"));
    // By default the message box guesses the format, and an error text that looks like markup
    // would be rendered instead of shown as written.
    alert_->setTextFormat(Qt::PlainText);
    QPushButton* ok = alert_->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    ok->setObjectName(QStringLiteral("alertOK"));
    alert_->setDefaultButton(ok);
    alert_->setEscapeButton(ok);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    // Without this the error would still be set after the alert closes, and the next refresh would
    // open it again.
    connect(alert_, &QDialog::finished, this, [this] { state_.clearLastError(); });
    alert_->open();
}

} // namespace quillstead

// The window's menus and toolbar: each command routed to an AppState operation, to the editor or
// to a sheet.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolBar>

#include "editor/command_center.h"
#include "editor/story_editor.h"
#include "state/app_state.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/story_header.h"

namespace quillstead {
namespace {

// Toolbar buttons whose item has no help text: Qt would show the button's title as its
// tooltip, so that tooltip is dropped.
class NoToolTip : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true stops the event before it reaches the watched button, so the button never
    // gets to show a tooltip. Other events take the base class's answer, which lets them through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::ToolTip || QObject::eventFilter(watched, event);
    }
};

// `title` carries the menu mnemonic after its `&`, while `style` is the plain name handed to the
// header.
struct ParagraphStyleCommand {
    const char* name;
    const char* title;
    const char* style;
    QKeyCombination keys;
};

// Each `style` has to be spelled as one of the entries in the header's style picker. The picker is
// not editable, so a name it does not hold would select nothing and the command would post no
// style.
const ParagraphStyleCommand paragraphStyleCommands[] = {
    {"menuStyleBody", "B&ody", "Body", Qt::CTRL | Qt::Key_0},
    {"menuStyleHeading1", "Heading &1", "Heading 1", Qt::CTRL | Qt::Key_1},
    {"menuStyleHeading2", "Heading &2", "Heading 2", Qt::CTRL | Qt::Key_2},
    {"menuStyleQuote", "&Quote", "Quote", Qt::CTRL | Qt::Key_5},
    {"menuStyleTitle", "&Title", "Title", Qt::CTRL | Qt::SHIFT | Qt::Key_T},
};

// The closure keeps the pointer rather than a copy of the text, so `tag` must outlive the menu
// action; the callers pass string literals. The notification and the tags are the ones the
// header's format buttons post, so a menu command and its button have the same effect.
std::function<void()> toggleFormat(const char* tag) {
    return [tag] { CommandCenter::instance().post(QString(toggleFormatNotification), QString::fromLatin1(tag)); };
}

} // namespace

// Creates the action inside `menu`, which owns it, and returns it so that a caller can add a menu
// role, further shortcuts or a second handler. An empty `keys` gives a command without a shortcut.
QAction* MainWindow::addCommand(QMenu* menu, const char* name, const QString& title, const QKeySequence& keys,
                                std::function<void()> action) {
    QAction* a = menu->addAction(title);
    // The untranslated object name stays a stable way to look the action up when its title
    // changes.
    a->setObjectName(QString::fromLatin1(name));
    if (!keys.isEmpty()) a->setShortcut(keys);
    // Menu shortcuts work wherever the focus is in the window, the editor included.
    a->setShortcutContext(Qt::WindowShortcut);
    // With the window as the context object, the connection ends when the window is destroyed, so
    // `action` may capture `this`.
    connect(a, &QAction::triggered, this, std::move(action));
    return a;
}

// The menus stand in the menu bar in the order of these calls.
void MainWindow::buildMenus() {
    buildFileMenu();
    buildEditMenu();
    buildLinkMenu();
    buildFormatMenu();
}

void MainWindow::buildFileMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    addCommand(file, "menuNewStory", QStringLiteral("&New Story"), QKeySequence::New, [this] { newStory(); });
    addCommand(file, "menuOpen", QStringLiteral("&Open…"), QKeySequence::Open, [this] { openDocument(); });
    addCommand(file, "menuSave", QStringLiteral("&Save…"), QKeySequence::Save, [this] { saveDocument(); });
    file->addSeparator();
    // The local action hides the member function of the same name, even inside its own
    // initializer, hence the explicit `this->quit()`.
    QAction* quit = addCommand(file, "menuQuit", QStringLiteral("&Quit"), QKeySequence::Quit, [this] { this->quit(); });
    // On macOS the role makes Qt move the command into the application menu, where users expect
    // it.
    quit->setMenuRole(QAction::QuitRole);
}

void MainWindow::buildEditMenu() {
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    // The clipboard, undo and selection commands pass the name of a Qt slot, not a function,
    // because the widget that receives it is only known when the command runs. See editAction().
    addCommand(edit, "menuUndo", QStringLiteral("&Undo"), QKeySequence::Undo, [this] { editAction("undo"); });
    addCommand(edit, "menuRedo", QStringLiteral("&Redo"), QKeySequence::Redo, [this] { editAction("redo"); });
    edit->addSeparator();
    addCommand(edit, "menuCut", QStringLiteral("Cu&t"), QKeySequence::Cut, [this] { editAction("cut"); });
    addCommand(edit, "menuCopy", QStringLiteral("&Copy"), QKeySequence::Copy, [this] { editAction("copy"); });
    addCommand(edit, "menuPaste", QStringLiteral("&Paste"), QKeySequence::Paste, [this] { editAction("paste"); });
    addCommand(edit, "menuSelectAll", QStringLiteral("Select &All"), QKeySequence::SelectAll, [this] { editAction("selectAll"); });
    edit->addSeparator();
    // The handler needs the action itself in order to disable it, and the action does not exist
    // until addCommand() returns. So an empty handler is given here and the real one is connected
    // just after.
    QAction* find = addCommand(edit, "menuFind", QStringLiteral("&Find…"), QKeySequence::Find, [] {});
    connect(find, &QAction::triggered, this, [this, find] {
        if (!editor_ || !editor_->isVisible()) return;
        // The editor owns its find field and opens it on its own Find key. The key event would
        // match this action's shortcut again, so the action steps aside while it is delivered.
        editor_->setFocus();
        // The event can live on the stack because sendEvent() delivers it before returning and
        // takes no ownership. For the same reason the action can be enabled again on the line
        // after the call; a posted event would arrive when the shortcut was active again.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
        find->setEnabled(false);
        QApplication::sendEvent(editor_, &press);
        find->setEnabled(true);
    });
}

// Command becomes Ctrl and Control becomes Meta, so these sequences hold on every platform.
void MainWindow::buildLinkMenu() {
    QMenu* app = menuBar()->addMenu(QStringLiteral("&Quillstead"));
    app->setObjectName(QStringLiteral("quillsteadMenu"));
    // Placing needs no selected story, so it checks busy() itself and calls the state directly.
    // The commands for one story go through withSelection() instead, which does nothing without a
    // selection and otherwise hands them the story's id.
    addCommand(app, "menuPlace", QStringLiteral("&Place with Quillstead…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
               [this] { if (!busy()) state_.placeWithQuillstead(); });
    addCommand(app, "menuLinkToOriginal", QStringLiteral("&Link to Original…"), {},
               [this] { withSelection([this](const Uuid& id) { linkStory(id); }); });
    app->addSeparator();
    addCommand(app, "menuUpdateLink", QStringLiteral("&Update Link (Merge External Changes)"),
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U), [this] { withSelection([this](const Uuid& id) { mergeStory(id); }); });
    addCommand(app, "menuUpdateAll", QStringLiteral("Update &All Links"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_U),
               [this] { updateAll(); });
    addCommand(app, "menuPush", QStringLiteral("Update Linked &Document (Push Edits)"), {},
               [this] { withSelection([this](const Uuid& id) { pushStory(id); }); });
    addCommand(app, "menuExport", QStringLiteral("&Export with Quillstead…"), {},
               [this] { withSelection([this](const Uuid& id) { exportStory(id); }); });
}

// The four format commands keep their keys; superscript and subscript also answer Ctrl++ and
// Ctrl+=, as word processors on Linux desktops use them, since desktops often take Ctrl+Meta.
void MainWindow::buildFormatMenu() {
    QMenu* format = menuBar()->addMenu(QStringLiteral("F&ormat"));
    format->setObjectName(QStringLiteral("formatMenu"));
    addCommand(format, "menuStrike", QStringLiteral("&Strikethrough"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X),
               toggleFormat("strike"));
    addCommand(format, "menuSmallCaps", QStringLiteral("Small &Caps"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
               toggleFormat("smallcaps"));
    // The Meta combination goes in first, so that it can be read back and kept when the second key
    // is added.
    QAction* super = addCommand(format, "menuSuper", QStringLiteral("Su&perscript"),
                                QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Equal), toggleFormat("super"));
    // setShortcuts() replaces the whole list, so the key set by addCommand() has to be repeated.
    // It stays first because Qt treats the first entry as the primary shortcut, the one the menu
    // displays.
    super->setShortcuts({super->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Plus)});
    QAction* sub = addCommand(format, "menuSub", QStringLiteral("Su&bscript"), QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Minus),
                              toggleFormat("sub"));
    sub->setShortcuts({sub->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    format->addSeparator();
    // The styles go through the header rather than straight to the command center, so the picker
    // shows what was chosen from the menu. `header_` is read when the command runs, not when the
    // menu is built, so the menu does not need the header to exist yet. The style name is copied
    // into the closure.
    for (const ParagraphStyleCommand& c : paragraphStyleCommands)
        addCommand(format, c.name, QString::fromUtf8(c.title), QKeySequence(c.keys),
                   [this, style = QString::fromLatin1(c.style)] { header_->chooseStyle(style); });
    format->addSeparator();
    addCommand(format, "menuStyleMapping", QStringLiteral("Style &Mapping…"), {}, [this] { showStyleMapping(); });
}

// Calls `slot` by name on the target. QLineEdit, QPlainTextEdit and QTextEdit share the slots
// undo, redo, cut, copy, paste and selectAll, which is what makes one function enough. A
// misspelled name still compiles; Qt only warns about it when the command runs.
void MainWindow::editAction(const char* slot) {
    // The focused text field (a footnote, the find field) when there is one, otherwise the editor.
    QWidget* target = QApplication::focusWidget();
    // With the focus in the story list, or with no focus at all, the three casts give null and the
    // command goes to the editor. With the focus in a footnote's field, Undo stays in that field
    // and leaves the story text alone.
    if (!qobject_cast<QLineEdit*>(target) && !qobject_cast<QPlainTextEdit*>(target) && !qobject_cast<QTextEdit*>(target))
        target = editor_;
    // A hidden target is left alone, so these commands cannot change an editor the user does not
    // see.
    if (target && target->isVisible()) QMetaObject::invokeMethod(target, slot);
}

// -------------------------------------------------------------------------------------- toolbar

namespace {

// The strings are literals and none may be null: buildToolbar() reads the first character of
// `help` to see whether there is a tooltip.
struct ToolItem {
    const char* name;
    const char* title;
    const char* symbol;
    const char* help;  // empty: no tooltip
};

// In toolbar order; the divider stands before Style Mapping.
const ToolItem toolItems[] = {
    {"toolPlace", "Place with Quillstead", "square.and.arrow.down.on.square",
     "Place a Word document or Excel spreadsheet and create a dynamic link"},
    {"toolNewStory", "New Story", "doc.badge.plus", ""},
    {"toolLinkToOriginal", "Link to Original", "link.badge.plus", "Link this story to an existing Word/Excel/text file"},
    {"toolUpdateLink", "Update Link", "arrow.triangle.merge", "Merge changes from the linked document into this story"},
    {"toolPush", "Update Linked Document", "square.and.arrow.up", "Push this story's edits back to the linked Word document"},
    {"toolExport", "Export with Quillstead", "doc.badge.arrow.up", "Export this story as a .docx and link to it"},
    {"toolUpdateAll", "Update All (0)", "arrow.triangle.2.circlepath", "Merge every changed linked document"},
    {"toolStyleMapping", "Style Mapping", "paintpalette", "Configure how Word style names map to Quillstead styles"},
    {"toolOpen", "Open", "folder", ""},
    {"toolSave", "Save", "square.and.arrow.down", ""},
};

} // namespace

void MainWindow::buildToolbar() {
    QToolBar* bar = addToolBar(QStringLiteral("Toolbar"));
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(18, 18));
    // The symbols are drawn once in the text color of the palette at this moment, and
    // refreshToolbar() does not draw them again.
    const QColor ink = palette().color(QPalette::WindowText);
    // One filter serves every button without help text, and it lives as long as the bar that owns
    // it.
    auto* noToolTip = new NoToolTip(bar);
    // Paired with `toolItems` by position alone: the first entry belongs to toolPlace, the tenth
    // to toolSave. Adding, removing or moving an item means doing the same at the same place in
    // both tables, otherwise buttons run their neighbor's command.
    const std::function<void()> actions[] = {
        [this] { if (!busy()) state_.placeWithQuillstead(); },
        [this] { newStory(); },
        [this] { withSelection([this](const Uuid& id) { linkStory(id); }); },
        [this] { withSelection([this](const Uuid& id) { mergeStory(id); }); },
        [this] { withSelection([this](const Uuid& id) { pushStory(id); }); },
        [this] { withSelection([this](const Uuid& id) { exportStory(id); }); },
        [this] { updateAll(); },
        [this] { showStyleMapping(); },
        [this] { openDocument(); },
        [this] { saveDocument(); },
    };
    std::size_t i = 0;
    for (const ToolItem& item : toolItems) {
        // Wrapping the name in a string_view compares the characters; `==` on two `const char*`
        // would compare addresses.
        if (std::string_view(item.name) == "toolStyleMapping") bar->addSeparator()->setObjectName(QStringLiteral("toolDivider"));
        const QString symbol = QString::fromLatin1(item.symbol);
        QAction* a = bar->addAction(Icons::symbol(symbol, ink), QString::fromLatin1(item.title));
        a->setObjectName(QString::fromLatin1(item.name));
        a->setProperty("symbol", symbol);
        // The button exists as soon as addAction() returns, so the filter can be installed on it
        // here.
        if (*item.help) a->setToolTip(QString::fromLatin1(item.help));
        else if (QWidget* button = bar->widgetForAction(a)) button->installEventFilter(noToolTip);
        // `i` must advance exactly once per item, whichever branch ran above, to keep the two
        // tables in step.
        connect(a, &QAction::triggered, this, actions[i++]);
    }
    // Only the items that refreshToolbar() changes are kept. They are found by the object names
    // set in the loop, and refreshToolbar() uses them without a null check, so renaming one in
    // `toolItems` requires the same change here.
    toolLink_ = findChild<QAction*>(QStringLiteral("toolLinkToOriginal"));
    toolUpdate_ = findChild<QAction*>(QStringLiteral("toolUpdateLink"));
    toolPush_ = findChild<QAction*>(QStringLiteral("toolPush"));
    toolExport_ = findChild<QAction*>(QStringLiteral("toolExport"));
    toolUpdateAll_ = findChild<QAction*>(QStringLiteral("toolUpdateAll"));
}

// `story` is the story shown, or null without one. Link to Original and the commands for a linked
// story exclude each other: an unlinked story shows the first, a linked one the others.
// buildToolbar() must have run before.
void MainWindow::refreshToolbar(const Story* story) {
    const bool linked = story && story->link;
    toolLink_->setVisible(story && !story->link);
    toolUpdate_->setVisible(linked);
    // `linked` comes first because it also guarantees that `story` is not null. For a linked story
    // the button stays visible but gray while its file has no changes to merge or an operation is
    // running.
    toolUpdate_->setEnabled(linked && statusOf(story->id) == LinkStatus::modified && !busy());
    // A story linked to an Excel file gets no push button.
    toolPush_->setVisible(linked && story->link->kind != LinkKind::excel);
    toolExport_->setVisible(story != nullptr);
    // This count comes from the state as a whole and not from the selected story, so the button
    // can appear without a selection. At 0 it is hidden; at 3 it reads "Update All (3)".
    const int modified = state_.modifiedLinkCount();
    toolUpdateAll_->setVisible(modified >= 1);
    toolUpdateAll_->setText(QStringLiteral("Update All (") + QString::number(modified) + QStringLiteral(")"));
    // Once the bar has laid out its items anew.
    QMetaObject::invokeMethod(this, &MainWindow::fitToolbar, Qt::QueuedConnection);
}

// Labels beside their symbols while they fit, under them otherwise (a large system font, a
// narrow window), so no item hides behind the overflow arrow while there is room for it.
void MainWindow::fitToolbar() {
    auto* bar = findChild<QToolBar*>(QStringLiteral("toolbar"));
    if (!bar) return;
    // The wide style is restored before measuring, because sizeHint() describes the style in
    // force. Otherwise a bar that had once switched would be measured with its labels underneath
    // and might not return to the wide form when there is room again.
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // If the wide form needs 900 pixels and the bar has 800, the labels go under the symbols; at
    // 1000 they stay beside them. A width of 0 means the bar has no size yet, so nothing is
    // decided from it.
    if (bar->sizeHint().width() > bar->width() && bar->width() > 0) bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

} // namespace quillstead

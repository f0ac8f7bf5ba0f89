#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/command_center.h"
#include "editor/story_editor.h"
#include "model/style_sheet.h"
#include "state/app_state.h"
#include "ui/change_review_view.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/story_notes_list.h"
#include "ui/style_mapping_sheet.h"
#include "ui/table_editor_sheet.h"

namespace quillstead {
namespace {

// Layout constants of the window's design.
constexpr int kMinWidth = 980;
constexpr int kMinHeight = 620;
constexpr int kSidebarMin = 220;
constexpr int kSidebarIdeal = 260;

// A wait cursor for the length of one synchronous operation (imports and merges of big files).
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QString num(std::size_t n) { return QString::number(n); }
QString uuidText(const Uuid& id) { return Look::qs(id.toString()); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Mid));
    line->setPalette(p);
    return line;
}

QLabel* iconLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    label->setProperty("symbol", symbol);
    return label;
}

// A one-line label that elides its text in the middle when it does not fit (file paths).
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
        p.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
};

// Toolbar buttons whose item has no help text: Qt would show the button's title as its
// tooltip, so that tooltip is dropped.
class NoToolTip : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::ToolTip || QObject::eventFilter(watched, event);
    }
};

struct StatusLook {
    QString symbol;
    QColor color;
    QString help;
};

StatusLook statusLook(std::optional<LinkStatus> status) {
    if (!status) return {QStringLiteral("circle.dashed"), NamedColor::secondary(), QStringLiteral("Not linked")};
    switch (*status) {
    case LinkStatus::upToDate:
        return {QStringLiteral("checkmark.circle.fill"), NamedColor::green(), QStringLiteral("Linked file is up to date")};
    case LinkStatus::modified:
        return {QStringLiteral("exclamationmark.triangle.fill"), NamedColor::yellow(),
                QStringLiteral("Linked file has changed — Update Link to merge")};
    case LinkStatus::missing:
        return {QStringLiteral("questionmark.circle.fill"), NamedColor::red(), QStringLiteral("Linked file is missing")};
    }
    return {};
}

QString fileName(const std::string& path) {
    const QString p = Look::qs(path);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? p : p.mid(slash + 1);
}

QDateTime toDateTime(const Date& date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0));
}

// An abbreviated date and a short time, after the locale's own long date pattern without the
// weekday and with the month's short name: "Dec 18, 2026 at 4:21 PM" in the US, "18 Dec 2026 at
// 16:21" in Britain, "18. Dez. 2026, 16:21" in Germany.
QString abbreviatedDateTime(const Date& date) {
    const QLocale locale;
    const QDateTime dt = toDateTime(date).toLocalTime();
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("[,\\x{060C}\\s]*\\bdddd?\\b[,\\x{060C}\\s]*"));
    const QRegularExpressionMatch m = weekday.match(pattern);
    if (m.hasMatch()) {
        // Keep one separator when the weekday stood between two parts of the date.
        const bool inside = m.capturedStart() > 0 && m.capturedEnd() < pattern.size();
        pattern.replace(m.capturedStart(), m.capturedLength(), inside ? QStringLiteral(" ") : QString());
    }
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    const QString joiner = locale.language() == QLocale::English ? QStringLiteral(" at ") : QStringLiteral(", ");
    return locale.toString(dt.date(), pattern.trimmed()) + joiner + locale.toString(dt.time(), QLocale::ShortFormat);
}

} // namespace

MainWindow::MainWindow(AppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quillstead"));
    setWindowIcon(Icons::appIcon());
    setMinimumSize(kMinWidth, kMinHeight);
    resize(1200, 760);
    setUnifiedTitleAndToolBarOnMac(true);

    buildMenus();
    buildToolbar();

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("splitView"));
    split->setChildrenCollapsible(false);
    split->addWidget(buildSidebar());
    split->addWidget(buildDetail());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({kSidebarIdeal, 1200 - kSidebarIdeal});
    setCentralWidget(split);

    CommandCenter::instance().observe(QString(editTableNotification), this, [this](const QVariant& payload) {
        if (std::optional<Uuid> id = uuidPayload(payload)) editTable(*id);
    });

    connect(&state_, &AppState::changed, this, &MainWindow::refresh);
    refresh();
}

MainWindow::~MainWindow() = default;

StyleMappingSheet* MainWindow::styleMappingSheet() const { return styleSheet_; }
TableEditorSheet* MainWindow::tableEditorSheet() const { return tableSheet_; }
ChangeReviewView* MainWindow::changeReview() const { return changeReview_; }
QMessageBox* MainWindow::errorAlert() const { return alert_; }

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Come to the front whenever the window is shown, like a freshly launched application.
    raise();
    activateWindow();
}

template <class Op> void MainWindow::withSelection(Op op) {
    if (const OptionalUuid id = state_.selectedStoryID()) op(*id);
}

// ---------------------------------------------------------------------------------------- menus

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    auto add = [this](QMenu* menu, const QString& name, const QString& title, const QKeySequence& keys, auto slot) {
        QAction* a = menu->addAction(title);
        a->setObjectName(name);
        if (!keys.isEmpty()) a->setShortcut(keys);
        // Menu shortcuts work wherever the focus is in the window, the editor included.
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    add(file, QStringLiteral("menuOpen"), QStringLiteral("&Open…"), QKeySequence::Open, [this] { state_.openDocument(); });
    add(file, QStringLiteral("menuSave"), QStringLiteral("&Save…"), QKeySequence::Save, [this] { state_.saveDocument(); });
    file->addSeparator();
    QAction* quit = add(file, QStringLiteral("menuQuit"), QStringLiteral("&Quit"), QKeySequence::Quit, [] { QApplication::quit(); });
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    add(edit, QStringLiteral("menuUndo"), QStringLiteral("&Undo"), QKeySequence::Undo, [this] { editAction("undo"); });
    add(edit, QStringLiteral("menuRedo"), QStringLiteral("&Redo"), QKeySequence::Redo, [this] { editAction("redo"); });
    edit->addSeparator();
    add(edit, QStringLiteral("menuCut"), QStringLiteral("Cu&t"), QKeySequence::Cut, [this] { editAction("cut"); });
    add(edit, QStringLiteral("menuCopy"), QStringLiteral("&Copy"), QKeySequence::Copy, [this] { editAction("copy"); });
    add(edit, QStringLiteral("menuPaste"), QStringLiteral("&Paste"), QKeySequence::Paste, [this] { editAction("paste"); });
    add(edit, QStringLiteral("menuSelectAll"), QStringLiteral("Select &All"), QKeySequence::SelectAll,
        [this] { editAction("selectAll"); });
    edit->addSeparator();
    QAction* find = add(edit, QStringLiteral("menuFind"), QStringLiteral("&Find…"), QKeySequence::Find, [] {});
    connect(find, &QAction::triggered, this, [this, find] {
        if (!editor_ || !editor_->isVisible()) return;
        // The editor owns its find field and opens it on its own Find key. The key event would
        // match this action's shortcut again, so the action steps aside while it is delivered.
        editor_->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
        find->setEnabled(false);
        QApplication::sendEvent(editor_, &press);
        find->setEnabled(true);
    });

    // Command becomes Ctrl and Control becomes Meta, so these sequences hold on every platform.
    QMenu* app = bar->addMenu(QStringLiteral("Quillstead"));
    app->setObjectName(QStringLiteral("quillsteadMenu"));
    add(app, QStringLiteral("menuPlace"), QStringLiteral("Place with Quillstead…"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), [this] { state_.placeWithQuillstead(); });
    add(app, QStringLiteral("menuLinkToOriginal"), QStringLiteral("Link to Original…"), {},
        [this] { withSelection([this](const Uuid& id) { state_.linkToOriginal(id); }); });
    app->addSeparator();
    add(app, QStringLiteral("menuUpdateLink"), QStringLiteral("Update Link (Merge External Changes)"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U),
        [this] { withSelection([this](const Uuid& id) { BusyCursor busy; state_.updateFromLinked(id); }); });
    add(app, QStringLiteral("menuUpdateAll"), QStringLiteral("Update All Links"),
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_U), [this] { BusyCursor busy; state_.updateAllLinks(); });
    add(app, QStringLiteral("menuPush"), QStringLiteral("Update Linked Document (Push Edits)"), {},
        [this] { withSelection([this](const Uuid& id) { BusyCursor busy; state_.updateLinkedDocument(id); }); });
    add(app, QStringLiteral("menuExport"), QStringLiteral("Export with Quillstead…"), {},
        [this] { withSelection([this](const Uuid& id) { state_.exportWithQuillstead(id); }); });

    QMenu* format = bar->addMenu(QStringLiteral("Format"));
    format->setObjectName(QStringLiteral("formatMenu"));
    auto toggle = [](const char* tag) {
        return [tag] { CommandCenter::instance().post(QString(toggleFormatNotification), QString::fromLatin1(tag)); };
    };
    add(format, QStringLiteral("menuStrike"), QStringLiteral("Strikethrough"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X),
        toggle("strike"));
    add(format, QStringLiteral("menuSmallCaps"), QStringLiteral("Small Caps"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
        toggle("smallcaps"));
    add(format, QStringLiteral("menuSuper"), QStringLiteral("Superscript"), QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Equal),
        toggle("super"));
    add(format, QStringLiteral("menuSub"), QStringLiteral("Subscript"), QKeySequence(Qt::CTRL | Qt::META | Qt::Key_Minus),
        toggle("sub"));
}

void MainWindow::editAction(const char* slot) {
    // The focused text field (a footnote, the find field) when there is one, otherwise the editor.
    QWidget* target = QApplication::focusWidget();
    if (!qobject_cast<QLineEdit*>(target) && !qobject_cast<QPlainTextEdit*>(target) && !qobject_cast<QTextEdit*>(target))
        target = editor_;
    if (target && target->isVisible()) QMetaObject::invokeMethod(target, slot);
}

// -------------------------------------------------------------------------------------- toolbar

void MainWindow::buildToolbar() {
    QToolBar* bar = addToolBar(QStringLiteral("Toolbar"));
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(18, 18));
    const QColor ink = palette().color(QPalette::WindowText);
    auto* noToolTip = new NoToolTip(bar);

    auto add = [&](const QString& name, const QString& title, const QString& symbol, const QString& help, auto slot) {
        QAction* a = bar->addAction(Icons::symbol(symbol, ink), title);
        a->setObjectName(name);
        if (!help.isEmpty()) a->setToolTip(help);
        else if (QWidget* button = bar->widgetForAction(a)) button->installEventFilter(noToolTip);
        a->setProperty("symbol", symbol);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    add(QStringLiteral("toolPlace"), QStringLiteral("Place with Quillstead"), QStringLiteral("square.and.arrow.down.on.square"),
        QStringLiteral("Place a Word document or Excel spreadsheet and create a dynamic link"),
        [this] { state_.placeWithQuillstead(); });
    add(QStringLiteral("toolNewStory"), QStringLiteral("New Story"), QStringLiteral("doc.badge.plus"), QString(),
        [this] { state_.newStory(); });
    toolLink_ = add(QStringLiteral("toolLinkToOriginal"), QStringLiteral("Link to Original"), QStringLiteral("link.badge.plus"),
                    QStringLiteral("Link this story to an existing Word/Excel/text file"),
                    [this] { withSelection([this](const Uuid& id) { state_.linkToOriginal(id); }); });
    toolUpdate_ = add(QStringLiteral("toolUpdateLink"), QStringLiteral("Update Link"), QStringLiteral("arrow.triangle.merge"),
                      QStringLiteral("Merge changes from the linked document into this story"),
                      [this] { withSelection([this](const Uuid& id) { BusyCursor busy; state_.updateFromLinked(id); }); });
    toolPush_ = add(QStringLiteral("toolPush"), QStringLiteral("Update Linked Document"), QStringLiteral("square.and.arrow.up"),
                    QStringLiteral("Push this story's edits back to the linked Word document"),
                    [this] { withSelection([this](const Uuid& id) { BusyCursor busy; state_.updateLinkedDocument(id); }); });
    toolExport_ = add(QStringLiteral("toolExport"), QStringLiteral("Export with Quillstead"), QStringLiteral("doc.badge.arrow.up"),
                      QStringLiteral("Export this story as a .docx and link to it"),
                      [this] { withSelection([this](const Uuid& id) { state_.exportWithQuillstead(id); }); });
    toolUpdateAll_ = add(QStringLiteral("toolUpdateAll"), QStringLiteral("Update All (0)"), QStringLiteral("arrow.triangle.2.circlepath"),
                         QStringLiteral("Merge every changed linked document"), [this] { BusyCursor busy; state_.updateAllLinks(); });
    QAction* sep = bar->addSeparator();
    sep->setObjectName(QStringLiteral("toolDivider"));
    add(QStringLiteral("toolStyleMapping"), QStringLiteral("Style Mapping"), QStringLiteral("paintpalette"),
        QStringLiteral("Configure how Word style names map to Quillstead styles"), [this] { showStyleMapping(); });
    add(QStringLiteral("toolOpen"), QStringLiteral("Open"), QStringLiteral("folder"), QString(), [this] { state_.openDocument(); });
    add(QStringLiteral("toolSave"), QStringLiteral("Save"), QStringLiteral("square.and.arrow.down"), QString(),
        [this] { state_.saveDocument(); });
}

void MainWindow::refreshToolbar(const Story* story) {
    const bool linked = story && story->link;
    toolLink_->setVisible(story && !story->link);
    toolUpdate_->setVisible(linked);
    toolUpdate_->setEnabled(linked && statusOf(story->id) == LinkStatus::modified);
    toolPush_->setVisible(linked && story->link->kind != LinkKind::excel);
    toolExport_->setVisible(story != nullptr);
    const int modified = state_.modifiedLinkCount();
    toolUpdateAll_->setVisible(modified >= 1);
    toolUpdateAll_->setText(QStringLiteral("Update All (") + QString::number(modified) + QStringLiteral(")"));
}

// ----------------------------------------------------------------------------------- story list

QWidget* MainWindow::buildSidebar() {
    auto* side = new QWidget(this);
    side->setObjectName(QStringLiteral("sidebar"));
    side->setMinimumWidth(kSidebarMin);
    auto* v = new QVBoxLayout(side);
    v->setContentsMargins(0, 6, 0, 6);
    v->setSpacing(4);

    auto* header = new QLabel(QStringLiteral("Stories & Links"), side);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setFont(Look::captionBold());
    header->setContentsMargins(10, 2, 10, 2);
    Look::setTextColor(header, NamedColor::secondary());
    v->addWidget(header);

    storyList_ = new QListWidget(side);
    storyList_->setObjectName(QStringLiteral("storyList"));
    storyList_->setSelectionMode(QAbstractItemView::SingleSelection);
    storyList_->setFrameShape(QFrame::NoFrame);
    storyList_->setContextMenuPolicy(Qt::CustomContextMenu);
    storyList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->addWidget(storyList_, 1);

    updateAllButton_ = new QPushButton(side);
    updateAllButton_->setObjectName(QStringLiteral("updateAllLinksButton"));
    updateAllButton_->setFlat(true);
    updateAllButton_->setIcon(Icons::symbol(QStringLiteral("arrow.triangle.2.circlepath"), NamedColor::blue()));
    updateAllButton_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 10px; border: none; }"));
    updateAllButton_->setVisible(false);
    v->addWidget(updateAllButton_);
    connect(updateAllButton_, &QPushButton::clicked, this, [this] { BusyCursor busy; state_.updateAllLinks(); });

    connect(storyList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (syncingSelection_ || !item) return;
        const std::optional<Uuid> id = Uuid::parse(Look::ss(item->data(Qt::UserRole).toString()));
        if (id && state_.selectedStoryID() != id) state_.setSelectedStoryID(id);
    });
    connect(storyList_, &QListWidget::itemSelectionChanged, this, &MainWindow::colorRows);
    connect(storyList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QListWidgetItem* item = storyList_->itemAt(pos);
        if (!item) return;
        const std::optional<Uuid> id = Uuid::parse(Look::ss(item->data(Qt::UserRole).toString()));
        if (!id) return;
        QMenu* menu = contextMenuFor(*id, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(storyList_->viewport()->mapToGlobal(pos));
    });
    return side;
}

QMenu* MainWindow::contextMenuFor(const Uuid& storyID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("storyContextMenu"));
    const Story* story = nullptr;
    for (const Story& s : state_.document().stories)
        if (s.id == storyID) { story = &s; break; }
    if (!story) return menu;
    const Uuid id = storyID;
    if (!story->link) {
        menu->addAction(QStringLiteral("Link to Original…"), this, [this, id] { state_.linkToOriginal(id); });
    } else {
        menu->addAction(QStringLiteral("Update Link (Merge)"), this, [this, id] { BusyCursor busy; state_.updateFromLinked(id); });
        if (story->link->kind != LinkKind::excel)
            menu->addAction(QStringLiteral("Update Linked Document (Push)"), this, [this, id] { BusyCursor busy; state_.updateLinkedDocument(id); });
        menu->addAction(QStringLiteral("Unlink"), this, [this, id] { state_.unlink(id); });
    }
    menu->addSeparator();
    QAction* del = menu->addAction(Icons::symbol(QStringLiteral("trash"), NamedColor::red()), QStringLiteral("Delete Story"), this,
                                   [this, id] { state_.deleteStory(id); });
    del->setProperty("destructive", true);
    return menu;
}

std::optional<LinkStatus> MainWindow::statusOf(const Uuid& storyID) const {
    const auto& statuses = state_.linkStatuses();
    auto it = statuses.find(storyID);
    if (it == statuses.end()) return std::nullopt;
    return it->second;
}

void MainWindow::refreshStoryList() {
    // Rebuild the rows only when something a row shows has changed, so typing in the editor
    // (which rewrites the story's blocks) does not redraw the list.
    QString signature;
    for (const Story& s : state_.document().stories) {
        const std::optional<LinkStatus> st = statusOf(s.id);
        signature += uuidText(s.id) + u'\x1f' + Look::qs(s.name) + u'\x1f' +
                     (s.link ? Look::qs(s.link->path) + QString::number(int(s.link->kind)) : QStringLiteral("-")) + u'\x1f' +
                     (st ? QString::number(int(*st)) : QStringLiteral("-")) + u'\x1f' + num(s.notes.size()) + u'\x1e';
    }
    if (signature != listSignature_) {
        listSignature_ = signature;
        syncingSelection_ = true;
        storyList_->clear();
        for (const Story& s : state_.document().stories) {
            auto* item = new QListWidgetItem(storyList_);
            item->setData(Qt::UserRole, uuidText(s.id));
            item->setData(Qt::AccessibleTextRole, Look::qs(s.name));

            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("storyRow"));
            row->setProperty("storyID", uuidText(s.id));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(8, 4, 8, 4);
            h->setSpacing(8);

            const StatusLook look = statusLook(statusOf(s.id));
            QLabel* status = iconLabel(look.symbol, look.color, 16, row);
            status->setObjectName(QStringLiteral("statusIcon"));
            status->setToolTip(look.help);
            h->addWidget(status, 0, Qt::AlignVCenter);

            auto* column = new QVBoxLayout;
            column->setSpacing(2);
            auto* name = new QLabel(Look::qs(s.name), row);
            name->setObjectName(QStringLiteral("storyName"));
            name->setTextFormat(Qt::PlainText);
            column->addWidget(name);
            if (s.link) {
                auto* linkLine = new QHBoxLayout;
                linkLine->setSpacing(4);
                if (s.link->kind == LinkKind::excel) {
                    QLabel* excel = iconLabel(QStringLiteral("tablecells"), NamedColor::green(), 11, row);
                    excel->setObjectName(QStringLiteral("excelIcon"));
                    excel->setToolTip(QStringLiteral("Excel link (one-way)"));
                    linkLine->addWidget(excel);
                }
                auto* file = new QLabel(fileName(s.link->path), row);
                file->setObjectName(QStringLiteral("linkFile"));
                file->setTextFormat(Qt::PlainText);
                file->setFont(Look::caption());
                file->setProperty("colorRole", QStringLiteral("secondary"));
                linkLine->addWidget(file, 1);
                column->addLayout(linkLine);
            } else {
                auto* none = new QLabel(QStringLiteral("Not linked"), row);
                none->setObjectName(QStringLiteral("linkFile"));
                none->setFont(Look::caption());
                none->setProperty("colorRole", QStringLiteral("tertiary"));
                column->addWidget(none);
            }
            h->addLayout(column, 1);
            if (!s.notes.empty()) {
                QLabel* notes = iconLabel(QStringLiteral("note.text"), NamedColor::orange(), 14, row);
                notes->setObjectName(QStringLiteral("notesIcon"));
                notes->setToolTip(num(s.notes.size()) + QStringLiteral(" conflict note(s)"));
                h->addWidget(notes, 0, Qt::AlignVCenter);
            }
            item->setSizeHint(row->sizeHint());
            storyList_->setItemWidget(item, row);
        }
        syncingSelection_ = false;
    }

    // Follow the state's selection.
    const std::optional<int> index = state_.selectedStoryIndex();
    syncingSelection_ = true;
    if (index && *index < storyList_->count()) {
        if (storyList_->currentRow() != *index) storyList_->setCurrentRow(*index);
        storyList_->item(*index)->setSelected(true);
    } else {
        storyList_->setCurrentRow(-1);
        storyList_->clearSelection();
    }
    syncingSelection_ = false;
    colorRows();

    const int modified = state_.modifiedLinkCount();
    updateAllButton_->setVisible(modified >= 2);
    updateAllButton_->setText(QStringLiteral("Update All Links (") + QString::number(modified) + QStringLiteral(")"));
}

// Greys are unreadable on the selection colour: a selected row's texts take the highlighted
// text colour, dimmed for the secondary and tertiary lines.
void MainWindow::colorRows() {
    const QColor onSelection = storyList_->palette().color(QPalette::HighlightedText);
    const QColor normal = storyList_->palette().color(QPalette::Text);
    for (int i = 0; i < storyList_->count(); ++i) {
        QWidget* row = storyList_->itemWidget(storyList_->item(i));
        if (!row) continue;
        const bool selected = storyList_->item(i)->isSelected();
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull()) continue;
            const QString role = label->property("colorRole").toString();
            QColor c = selected ? onSelection : normal;
            if (role == u"secondary") {
                if (selected) c.setAlphaF(0.8); else c = NamedColor::secondary();
            } else if (role == u"tertiary") {
                if (selected) c.setAlphaF(0.65); else c = NamedColor::tertiary();
            }
            Look::setTextColor(label, c);
        }
    }
}

// --------------------------------------------------------------------------------------- detail

QWidget* MainWindow::buildDetail() {
    detailStack_ = new QStackedWidget(this);
    detailStack_->setObjectName(QStringLiteral("detailStack"));

    // Placeholder while no story is selected.
    auto* placeholder = new QWidget(detailStack_);
    placeholder->setObjectName(QStringLiteral("placeholder"));
    auto* pv = new QVBoxLayout(placeholder);
    pv->addStretch(1);
    QLabel* symbol = iconLabel(QStringLiteral("doc.text"), NamedColor::secondary(), 44, placeholder);
    pv->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("No Story Selected"), placeholder);
    title->setObjectName(QStringLiteral("placeholderTitle"));
    QFont tf = Look::headline();
    tf.setPointSizeF(tf.pointSizeF() + 5);
    title->setFont(tf);
    pv->addWidget(title, 0, Qt::AlignHCenter);
    auto* description =
        new QLabel(QStringLiteral("Place a Word or Excel document with Quillstead, or create a new story."), placeholder);
    description->setObjectName(QStringLiteral("placeholderDescription"));
    Look::setTextColor(description, NamedColor::secondary());
    pv->addWidget(description, 0, Qt::AlignHCenter);
    pv->addStretch(1);
    detailStack_->addWidget(placeholder);

    // The selected story.
    auto* detail = new QWidget(detailStack_);
    detail->setObjectName(QStringLiteral("detail"));
    auto* v = new QVBoxLayout(detail);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(buildHeader());
    v->addWidget(divider(detail));

    editor_ = new StoryEditor(detail);
    editor_->setObjectName(QStringLiteral("storyEditor"));
    editor_->setFrameShape(QFrame::NoFrame);
    v->addWidget(editor_, 1);
    connect(editor_, &StoryEditor::blocksEdited, this, [this](const Blocks& blocks) { state_.setSelectedStoryBlocks(blocks); });

    // Footnotes: a collapsible group, initially collapsed.
    footnotesSection_ = new QWidget(detail);
    footnotesSection_->setObjectName(QStringLiteral("footnotesSection"));
    auto* fv = new QVBoxLayout(footnotesSection_);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(0);
    fv->addWidget(divider(footnotesSection_));
    auto* group = new QWidget(footnotesSection_);
    auto* gv = new QVBoxLayout(group);
    gv->setContentsMargins(10, 4, 10, 4);
    gv->setSpacing(2);
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(0);
    auto* chevron = new QToolButton(group);
    chevron->setObjectName(QStringLiteral("footnotesChevron"));
    chevron->setAutoRaise(true);
    chevron->setArrowType(Qt::RightArrow);
    chevron->setIconSize(QSize(8, 8));
    chevron->setFocusPolicy(Qt::NoFocus);
    toggleRow->addWidget(chevron);
    footnotesToggle_ = new QToolButton(group);
    footnotesToggle_->setObjectName(QStringLiteral("footnotesToggle"));
    footnotesToggle_->setCheckable(true);
    footnotesToggle_->setAutoRaise(true);
    footnotesToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    footnotesToggle_->setFont(Look::captionBold());
    // A disclosure label, not a push button: no pressed look while expanded.
    footnotesToggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    footnotesToggle_->setIcon(Icons::symbol(QStringLiteral("text.append"), palette().color(QPalette::WindowText)));
    toggleRow->addWidget(footnotesToggle_);
    toggleRow->addStretch(1);
    gv->addLayout(toggleRow);
    connect(chevron, &QToolButton::clicked, footnotesToggle_, &QToolButton::toggle);
    footnotesScroll_ = new QScrollArea(group);
    footnotesScroll_->setObjectName(QStringLiteral("footnotesPanel"));
    footnotesScroll_->setWidgetResizable(true);
    footnotesScroll_->setMaximumHeight(120);
    footnotesScroll_->setFrameShape(QFrame::NoFrame);
    footnotesScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* fnHost = new QWidget(footnotesScroll_);
    footnotesLayout_ = new QVBoxLayout(fnHost);
    footnotesLayout_->setContentsMargins(0, 4, 0, 4);
    footnotesLayout_->setSpacing(4);
    footnotesLayout_->addStretch(1);
    footnotesScroll_->setWidget(fnHost);
    footnotesScroll_->setVisible(false);
    gv->addWidget(footnotesScroll_);
    fv->addWidget(group);
    v->addWidget(footnotesSection_);
    connect(footnotesToggle_, &QToolButton::toggled, this, [this, chevron](bool on) {
        footnotesExpanded_ = on;
        chevron->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        footnotesScroll_->setVisible(on);
    });

    // Story notes.
    notesSection_ = new QWidget(detail);
    notesSection_->setObjectName(QStringLiteral("notesSection"));
    auto* nv = new QVBoxLayout(notesSection_);
    nv->setContentsMargins(0, 0, 0, 0);
    nv->setSpacing(0);
    nv->addWidget(divider(notesSection_));
    auto* notesBody = new QWidget(notesSection_);
    auto* nbv = new QVBoxLayout(notesBody);
    nbv->setContentsMargins(8, 8, 8, 8);
    nbv->setSpacing(4);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(4);
    headingRow->addWidget(iconLabel(QStringLiteral("note.text"), NamedColor::orange(), 13, notesBody));
    auto* heading = new QLabel(
        QStringLiteral("Story Notes — conflicts from merge (external content won; your text is preserved here)"), notesBody);
    heading->setObjectName(QStringLiteral("notesHeading"));
    heading->setFont(Look::captionBold());
    Look::setTextColor(heading, NamedColor::orange());
    headingRow->addWidget(heading, 1);
    nbv->addLayout(headingRow);
    notesList_ = new StoryNotesList(notesBody);
    notesList_->setMaximumHeight(130);
    connect(notesList_, &StoryNotesList::dismissRequested, this, [this](const Uuid& noteID) {
        if (const Story* story = selectedStory()) state_.dismissNote(story->id, noteID);
    });
    nbv->addWidget(notesList_);
    nv->addWidget(notesBody);
    v->addWidget(notesSection_);

    // Status bar.
    v->addWidget(divider(detail));
    auto* statusBar = new QWidget(detail);
    statusBar->setObjectName(QStringLiteral("storyStatusBar"));
    auto* sh = new QHBoxLayout(statusBar);
    sh->setContentsMargins(10, 5, 10, 5);
    statusLeft_ = new MiddleElidedLabel(statusBar);
    statusLeft_->setObjectName(QStringLiteral("statusLeft"));
    statusLeft_->setFont(Look::caption());
    Look::setTextColor(statusLeft_, NamedColor::secondary());
    sh->addWidget(statusLeft_, 1);
    statusRight_ = new QLabel(statusBar);
    statusRight_->setObjectName(QStringLiteral("statusRight"));
    statusRight_->setFont(Look::caption());
    Look::setTextColor(statusRight_, NamedColor::secondary());
    sh->addWidget(statusRight_);
    v->addWidget(statusBar);

    detailStack_->addWidget(detail);
    return detailStack_;
}

QWidget* MainWindow::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("editorHeader"));
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(8, 8, 8, 8);
    h->setSpacing(10);

    // Style picker: its label and popup together 170 wide.
    auto* picker = new QWidget(header);
    picker->setFixedWidth(170);
    auto* ph = new QHBoxLayout(picker);
    ph->setContentsMargins(0, 0, 0, 0);
    ph->setSpacing(6);
    ph->addWidget(new QLabel(QStringLiteral("Style"), picker));
    stylePicker_ = new QComboBox(picker);
    stylePicker_->setObjectName(QStringLiteral("stylePicker"));
    for (std::string_view name : StyleSheet::styles)
        stylePicker_->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    stylePicker_->setCurrentText(currentStyle_);
    stylePicker_->setFocusPolicy(Qt::NoFocus);  // keep the editor's selection while choosing
    ph->addWidget(stylePicker_, 1);
    h->addWidget(picker);
    connect(stylePicker_, &QComboBox::currentTextChanged, this, [this](const QString& style) {
        if (style == currentStyle_) return;
        currentStyle_ = style;
        stylePicker_->setProperty("justChanged", true);
        CommandCenter::instance().post(QString(applyStyleNotification), style);
    });
    // The picker does not follow the caret's paragraph, so choosing the style it already shows
    // applies that style again (to the paragraph now under the caret).
    connect(stylePicker_, &QComboBox::activated, this, [this] {
        if (!stylePicker_->property("justChanged").toBool())
            CommandCenter::instance().post(QString(applyStyleNotification), currentStyle_);
        stylePicker_->setProperty("justChanged", false);
    });

    // Format buttons, one control group 170 wide.
    auto* group = new QFrame(header);
    group->setObjectName(QStringLiteral("formatGroup"));
    group->setFixedWidth(170);
    group->setFrameShape(QFrame::StyledPanel);
    auto* gh = new QHBoxLayout(group);
    gh->setContentsMargins(1, 1, 1, 1);
    gh->setSpacing(0);
    struct FormatButton {
        const char* name;
        QString label;
        const char* help;
        const char* tag;
    };
    const FormatButton buttons[] = {
        {"formatStrike", QStringLiteral("S\u0336"), "Strikethrough", "strike"},
        {"formatSmallCaps", QStringLiteral("\u1D00\u0299"), "Small caps", "smallcaps"},
        {"formatSuper", QStringLiteral("x\u00B2"), "Superscript", "super"},
        {"formatSub", QStringLiteral("x\u2082"), "Subscript", "sub"},
    };
    for (const FormatButton& b : buttons) {
        auto* button = new QToolButton(group);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setText(b.label);
        button->setToolTip(QString::fromLatin1(b.help));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        const QString tag = QString::fromLatin1(b.tag);
        connect(button, &QToolButton::clicked, this,
                [tag] { CommandCenter::instance().post(QString(toggleFormatNotification), tag); });
        gh->addWidget(button);
    }
    h->addWidget(group);
    h->addStretch(1);

    reviewButton_ = new QPushButton(header);
    reviewButton_->setObjectName(QStringLiteral("reviewChangesButton"));
    reviewButton_->setIcon(Icons::symbol(QStringLiteral("list.bullet.rectangle"), palette().color(QPalette::ButtonText)));
    reviewButton_->setVisible(false);
    h->addWidget(reviewButton_);
    connect(reviewButton_, &QPushButton::clicked, this, &MainWindow::showChangeReview);

    mergeButton_ = new QPushButton(QStringLiteral("Merge External Changes"), header);
    mergeButton_->setObjectName(QStringLiteral("mergeButton"));
    mergeButton_->setIcon(Icons::symbol(QStringLiteral("arrow.triangle.merge"), Qt::white));
    const QColor orange = NamedColor::orange();
    mergeButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                                               " padding: 5px 12px; font-weight: bold; }"
                                               "QPushButton:hover { background: %2; }"
                                               "QPushButton:pressed { background: %3; }")
                                    .arg(orange.name(), orange.lighter(110).name(), orange.darker(115).name()));
    mergeButton_->setVisible(false);
    h->addWidget(mergeButton_);
    connect(mergeButton_, &QPushButton::clicked, this,
            [this] { withSelection([this](const Uuid& id) { BusyCursor busy; state_.updateFromLinked(id); }); });
    return header;
}

const Story* MainWindow::selectedStory() const {
    const std::optional<int> index = state_.selectedStoryIndex();
    if (!index) return nullptr;
    const auto& stories = state_.document().stories;
    if (*index < 0 || static_cast<std::size_t>(*index) >= stories.size()) return nullptr;
    return &stories[static_cast<std::size_t>(*index)];
}

void MainWindow::refresh() {
    const Story* story = selectedStory();
    refreshToolbar(story);
    refreshStoryList();
    refreshDetail(story);
    refreshAlert();
}

void MainWindow::refreshDetail(const Story* story) {
    if (!story) {
        detailStack_->setCurrentIndex(0);
        if (changeReview_) changeReview_->close();
        return;
    }
    detailStack_->setCurrentIndex(1);

    const std::size_t changes = story->lastMergeReport.size();
    reviewButton_->setVisible(changes > 0);
    reviewButton_->setText(QStringLiteral("Review Changes (") + num(changes) + QStringLiteral(")"));
    if (changes == 0 && changeReview_) changeReview_->close();
    mergeButton_->setVisible(statusOf(story->id) == LinkStatus::modified);

    editor_->updateStory(story->blocks, story->id, state_.editorReloadToken());

    footnotesSection_->setVisible(!story->footnotes.empty());
    if (!story->footnotes.empty()) refreshFootnotes(*story);
    notesSection_->setVisible(!story->notes.empty());
    refreshNotes(*story);
    refreshStatusBar(*story);
}

void MainWindow::refreshFootnotes(const Story& story) {
    footnotesToggle_->setText(QStringLiteral("Footnotes (") + num(story.footnotes.size()) + QStringLiteral(")"));
    footnotesToggle_->setChecked(footnotesExpanded_);
    footnotesScroll_->setVisible(footnotesExpanded_);

    std::vector<int> ids;
    for (const Footnote& f : story.footnotes) ids.push_back(f.id);
    const bool rebuild = ids != footnoteIDs_ || footnotesStory_ != story.id || footnotesToken_ != state_.editorReloadToken();
    updatingFootnotes_ = true;
    if (rebuild) {
        footnoteIDs_ = ids;
        footnotesStory_ = story.id;
        footnotesToken_ = state_.editorReloadToken();
        while (footnotesLayout_->count() > 1) {
            QLayoutItem* item = footnotesLayout_->takeAt(0);
            delete item->widget();
            delete item;
        }
        int index = 0;
        for (const Footnote& f : story.footnotes) {
            auto* row = new QWidget(footnotesLayout_->parentWidget());
            row->setObjectName(QStringLiteral("footnoteRow"));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(6);
            auto* number = new QLabel(QString::number(f.id) + QStringLiteral("."), row);
            number->setFont(Look::captionBold());
            Look::setTextColor(number, NamedColor::orange());
            h->addWidget(number, 0, Qt::AlignTop);
            auto* field = new QPlainTextEdit(row);
            field->setObjectName(QStringLiteral("footnoteField"));
            field->setProperty("footnoteID", f.id);
            field->setPlaceholderText(QStringLiteral("Footnote text"));
            field->setFont(Look::caption());
            field->setFrameShape(QFrame::NoFrame);
            field->setTabChangesFocus(true);
            field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            field->setPlainText(Look::qs(f.text()));
            field->document()->setDocumentMargin(1);
            // Grow with the text, like a multi-line field, up to the panel's own height.
            auto fit = [field] {
                const int lines = std::max(1, field->document()->lineCount());
                field->setFixedHeight(std::min(lines, 5) * field->fontMetrics().lineSpacing() + 6);
            };
            fit();
            const int id = f.id;
            connect(field, &QPlainTextEdit::textChanged, this, [this, field, id, fit] {
                fit();
                fitFootnotesPanel();
                if (!updatingFootnotes_) state_.setSelectedFootnoteText(id, Look::ss(field->toPlainText()));
            });
            h->addWidget(field, 1);
            footnotesLayout_->insertWidget(index++, row);
        }
    } else {
        // Same footnotes: bring fields in line with the model without disturbing the one being typed in.
        for (QPlainTextEdit* field : footnotesLayout_->parentWidget()->findChildren<QPlainTextEdit*>(QStringLiteral("footnoteField"))) {
            const int id = field->property("footnoteID").toInt();
            for (const Footnote& f : story.footnotes)
                if (f.id == id && Look::ss(field->toPlainText()) != f.text()) field->setPlainText(Look::qs(f.text()));
        }
    }
    updatingFootnotes_ = false;
    fitFootnotesPanel();
}

// As tall as its rows, at most 120; beyond that it scrolls.
void MainWindow::fitFootnotesPanel() {
    footnotesScroll_->widget()->adjustSize();
    footnotesScroll_->setFixedHeight(std::min(120, footnotesLayout_->sizeHint().height() + 2));
}

void MainWindow::refreshNotes(const Story& story) {
    notesList_->setNotes(story);
    // As tall as the entries need, up to the panel's limit; beyond it the list scrolls.
    notesList_->setFixedHeight(std::max(20, notesList_->contentHeight(130)));
}

void MainWindow::refreshStatusBar(const Story& story) {
    if (story.link) {
        const QString prefix = story.link->kind == LinkKind::excel ? QStringLiteral("Excel (one-way): ") : QString();
        statusLeft_->setText(prefix + Look::qs(story.link->path));
        statusLeft_->setToolTip(Look::qs(story.link->path));
        statusRight_->setText(QStringLiteral("Last sync: ") + abbreviatedDateTime(story.link->lastSync));
        statusRight_->setVisible(true);
    } else {
        statusLeft_->setText(QStringLiteral("Not linked — use Link to Original or Export with Quillstead to create a link."));
        statusLeft_->setToolTip(QString());
        statusRight_->clear();
        statusRight_->setVisible(false);
    }
    statusLeft_->update();
}

// ------------------------------------------------------------------------- sheets, popover, alert

void MainWindow::showStyleMapping() {
    if (styleSheet_) return;
    StyleMapBinding binding{[this] { return state_.document().styleMap; },
                            [this](const StyleMap& map) { state_.setStyleMap(map); }};
    styleSheet_ = new StyleMappingSheet(std::move(binding), this);
    styleSheet_->setAttribute(Qt::WA_DeleteOnClose);
    styleSheet_->open();
}

void MainWindow::editTable(const Uuid& blockID) {
    if (tableSheet_) return;
    editingTableID_ = blockID;
    const Story* story = selectedStory();
    const Table* table = nullptr;
    if (story)
        for (const Block& b : story->blocks)
            if (b.id == blockID) {
                table = b.table();
                break;
            }
    if (!table) {
        editingTableID_.reset();
        return;
    }
    auto onSave = [this, blockID](const Table& edited) {
        if (const OptionalUuid storyID = state_.selectedStoryID()) state_.updateTable(*storyID, blockID, edited);
        editingTableID_.reset();
    };
    tableSheet_ = new TableEditorSheet(TableEditTarget{blockID, *table}, onSave, this);
    tableSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(tableSheet_, &QDialog::finished, this, [this] { editingTableID_.reset(); });
    tableSheet_->open();
}

void MainWindow::showChangeReview() {
    const Story* story = selectedStory();
    if (!story || story->lastMergeReport.empty()) return;
    if (changeReview_) changeReview_->close();
    changeReview_ = ChangeReviewView::popUp(story->lastMergeReport, reviewButton_);
}

void MainWindow::refreshAlert() {
    const OptionalString& error = state_.lastError();
    if (!error) {
        if (alert_) alert_->close();
        return;
    }
    if (alert_) {
        alert_->setText(Look::qs(*error));
        return;
    }
    alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillstead"), Look::qs(*error), QMessageBox::NoButton, this);
    alert_->setObjectName(QStringLiteral("errorAlert"));
    alert_->setTextFormat(Qt::PlainText);
    QPushButton* ok = alert_->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    ok->setObjectName(QStringLiteral("alertOK"));
    alert_->setDefaultButton(ok);
    alert_->setEscapeButton(ok);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    connect(alert_, &QDialog::finished, this, [this] { state_.clearLastError(); });
    alert_->open();
}

} // namespace quillstead

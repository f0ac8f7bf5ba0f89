/*
 * Edits a map from Word paragraph style names to built-in styles. The sheet holds no copy of the
 * map between actions: adding, retargeting and removing each fetch it with the binding's get,
 * change that copy and hand the whole map back with set. The constructor builds the fixed parts
 * and reloadRows builds one row per entry from a fresh get, so the rows follow the map and not the
 * other way round. Adding and removing rebuild the rows, while retargeting leaves them alone
 * because the picker already shows the choice.
 */
#include "ui/style_mapping_sheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/style_sheet.h"
#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {
namespace {

// Serves both the rows and the entry line, so they offer the same styles at the same width. The
// names are string views, which carry no guarantee of a terminating zero, hence the explicit
// length.
QComboBox* stylePicker(QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (std::string_view name : StyleSheet::styles)
        box->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    box->setFixedWidth(130);
    return box;
}

void addHeading(QVBoxLayout* outer, QWidget* parent) {
    auto* title = new QLabel(QStringLiteral("Style Mapping"), parent);
    title->setFont(Look::headline());
    outer->addWidget(title);

    auto* explanation = new QLabel(
        QStringLiteral("Map Word paragraph style names to Quillstead styles. Applied when documents are placed or updated."),
        parent);
    explanation->setFont(Look::caption());
    explanation->setWordWrap(true);
    Look::setTextColor(explanation, NamedColor::secondary());
    outer->addWidget(explanation);
}

// "Done", at the right; returned for connecting.
QPushButton* addDoneRow(QVBoxLayout* outer, QWidget* parent) {
    auto* closing = new QHBoxLayout;
    closing->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), parent);
    done->setObjectName(QStringLiteral("doneButton"));
    // Return reaches this button unless the event filter on the name field has used the key to add
    // an entry.
    done->setDefault(true);
    closing->addWidget(done);
    outer->addLayout(closing);
    return done;
}

} // namespace

// Moves one index in from each end and copies what lies between. "\t Sub title " has 12
// characters: begin stops at 2 and end at 11, so mid(2, 9) gives "Sub title" with its inner space
// kept. In a blank text begin meets end and the result is empty.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// The order matters: makeRowsList and makeEntryRow create the widgets that the connections,
// updateAddEnabled and reloadRows then use through the members. The binding needs a callable get
// already here, since the first reloadRows calls it.
StyleMappingSheet::StyleMappingSheet(StyleMapBinding binding, QWidget* parent)
    : QDialog(parent), binding_(std::move(binding)) {
    setObjectName(QStringLiteral("styleMappingSheet"));
    setWindowTitle(QStringLiteral("Style Mapping"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(460, 380);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    addHeading(outer, this);
    outer->addWidget(makeRowsList(), 1);
    outer->addLayout(makeEntryRow());
    QPushButton* done = addDoneRow(outer, this);

    connect(newWordStyle_, &QLineEdit::textChanged, this, &StyleMappingSheet::updateAddEnabled);
    // Return in the name field adds the typed entry instead of closing the sheet with "Done".
    newWordStyle_->installEventFilter(this);
    connect(addButton_, &QPushButton::clicked, this, &StyleMappingSheet::addEntry);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);

    updateAddEnabled();
    reloadRows();
    newWordStyle_->setFocus();  // the sheet opens ready for a new name
}

// The scrolling list the mapping's rows are shown in; reloadRows fills it.
QWidget* StyleMappingSheet::makeRowsList() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("styleMappingList"));
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(160);
    rowsHost_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(6, 6, 6, 6);
    rowsLayout_->setSpacing(4);
    // This stretch stays the layout's last item. It pushes the rows to the top when they are few,
    // and reloadRows counts on it being there.
    rowsLayout_->addStretch(1);
    scroll->setWidget(rowsHost_);
    return scroll;
}

// The row for a new entry: the Word style's name, the style it maps to, and "Add".
QLayout* StyleMappingSheet::makeEntryRow() {
    auto* entry = new QHBoxLayout;
    newWordStyle_ = new QLineEdit(this);
    newWordStyle_->setObjectName(QStringLiteral("newWordStyle"));
    newWordStyle_->setPlaceholderText(QStringLiteral("Word style name (e.g. Subtitle)"));
    newTarget_ = stylePicker(this);
    newTarget_->setObjectName(QStringLiteral("newTarget"));
    newTarget_->setCurrentText(QStringLiteral("Body"));
    Look::describe(newWordStyle_, QStringLiteral("Word style name"), QStringLiteral("The Word paragraph style to map; Return adds it"));
    Look::describe(newTarget_, QStringLiteral("Quillstead style"), QStringLiteral("The built-in style the new entry maps to"));
    addButton_ = new QPushButton(QStringLiteral("Add"), this);
    addButton_->setObjectName(QStringLiteral("addButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and "Add" could then take
    // Return away from "Done" when focused.
    addButton_->setAutoDefault(false);
    entry->addWidget(newWordStyle_, 1);
    entry->addWidget(newTarget_);
    entry->addWidget(addButton_);
    return entry;
}

// Takes Return and Enter from the name field only while "Add" is enabled. With a blank name the
// key goes on to the dialog, whose default button closes the sheet.
bool StyleMappingSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == newWordStyle_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && addButton_->isEnabled()) {
            addEntry();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Uses the same trimming as addEntry, so the button is enabled exactly when addEntry would find a
// name.
void StyleMappingSheet::updateAddEnabled() {
    addButton_->setEnabled(!trimSpacesAndTabs(newWordStyle_->text()).isEmpty());
}

void StyleMappingSheet::addEntry() {
    const QString name = trimSpacesAndTabs(newWordStyle_->text());
    // Needed although the button is disabled for blank names, because addEntry is public and can
    // be called directly.
    if (name.isEmpty()) return;
    StyleMap map = binding_.get();
    map[Look::ss(name)] = Look::ss(newTarget_->currentText());
    binding_.set(map);
    // Clearing emits textChanged, which runs updateAddEnabled and disables "Add" again. The chosen
    // target style stays for the next entry.
    newWordStyle_->clear();
    reloadRows();
}

// Runs from a row's picker, which already displays the new target, so no rebuild follows; a
// rebuild here would delete the picker during its own signal.
void StyleMappingSheet::setTarget(const std::string& wordStyle, const QString& target) {
    StyleMap map = binding_.get();
    map[wordStyle] = Look::ss(target);
    binding_.set(map);
}

// Erasing a name that is no longer in the map changes nothing, though the map is still written
// back.
void StyleMappingSheet::removeEntry(const std::string& wordStyle) {
    StyleMap map = binding_.get();
    map.erase(wordStyle);
    binding_.set(map);
    // Rebuilding deletes the clicked button, so do it after its signal has returned.
    QMetaObject::invokeMethod(this, &StyleMappingSheet::reloadRows, Qt::QueuedConnection);
}

// Empties the layout down to its trailing stretch, then inserts the rows in front of it. takeAt
// hands over the layout item but not its widget's deletion, so both are deleted here; deleting a
// row widget also deletes its label, picker and button.
void StyleMappingSheet::reloadRows() {
    while (rowsLayout_->count() > 1) {
        QLayoutItem* item = rowsLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    int index = 0;
    // std::map orders UTF-8 keys bytewise, which is code point order: case-sensitive, "Zeta" before "beta".
    for (const auto& [wordStyle, target] : binding_.get()) {
        auto* row = new QWidget(rowsHost_);
        row->setObjectName(QStringLiteral("styleRow"));
        row->setProperty("wordStyle", Look::qs(wordStyle));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(Look::qs(wordStyle), row);
        name->setObjectName(QStringLiteral("wordStyleName"));
        // A style name containing something like "<b>" is shown as typed instead of being read as
        // rich text.
        name->setTextFormat(Qt::PlainText);
        h->addWidget(name);
        h->addStretch(1);
        auto* arrow = new QLabel(row);
        arrow->setPixmap(Icons::pixmap(QStringLiteral("arrow.right"), NamedColor::secondary(), 14, devicePixelRatioF()));
        h->addWidget(arrow);
        QComboBox* picker = stylePicker(row);
        picker->setObjectName(QStringLiteral("targetPicker"));
        // A target that is not among the built-in styles gives index -1, which leaves the picker
        // blank. The map keeps that target until the user picks another.
        picker->setCurrentIndex(picker->findText(Look::qs(target)));
        Look::describe(picker, QStringLiteral("Quillstead style for ") + Look::qs(wordStyle),
                       QStringLiteral("The built-in style Word's ") + Look::qs(wordStyle) + QStringLiteral(" paragraphs take"));
        h->addWidget(picker);
        auto* trash = new QToolButton(row);
        trash->setObjectName(QStringLiteral("removeButton"));
        trash->setAutoRaise(true);
        trash->setIcon(Icons::symbol(QStringLiteral("trash"), palette().color(QPalette::WindowText)));
        trash->setToolTip(QStringLiteral("Remove"));
        Look::describe(trash, QStringLiteral("Remove ") + Look::qs(wordStyle), QStringLiteral("Removes this entry from the mapping"));
        h->addWidget(trash);

        // The loop's names refer into the map returned by get, which is gone when the loop ends.
        // The handlers run later, so they capture their own copy of the key.
        const std::string key = wordStyle;
        // textActivated comes from the user's choice and not from setCurrentIndex, so filling a
        // picker never writes to the map.
        connect(picker, &QComboBox::textActivated, this, [this, key](const QString& t) { setTarget(key, t); });
        connect(trash, &QToolButton::clicked, this, [this, key] { removeEntry(key); });
        // Counting up from 0 keeps the map's order and leaves the stretch behind the last row.
        rowsLayout_->insertWidget(index++, row);
    }
}

} // namespace quillstead

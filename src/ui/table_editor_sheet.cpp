/*
 * Edits a table's cell texts in a grid and passes a new table to the save callback. gridTexts
 * turns the table into equal-width rows of strings, TableGridModel holds and changes them, and
 * buildTable combines them with the original table on saving. The sheet keeps that original
 * untouched so that cells with unchanged text can be copied back whole. Text in an open field is
 * not yet in the model, so adding a row, adding a column and saving each commit it first.
 * Cancelling drops the model without calling the callback.
 */
#include "ui/table_editor_sheet.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "model/text.h"
#include "ui/look.h"

namespace quillstead {

// Pads each row with empty strings to the width of the widest, because the grid is rectangular.
// Rows of 3 and 1 cells become two rows of 3, the second ending in two empty strings.
std::vector<std::vector<QString>> TableEditorSheet::gridTexts(const Table& table) {
    std::vector<std::vector<QString>> out;
    // Rows without cells stay without cells, so such a table saves back unchanged.
    std::size_t width = 0;
    for (const auto& row : table.rows) width = std::max(width, row.size());
    if (table.rows.empty()) width = 1;
    for (const auto& row : table.rows) {
        std::vector<QString> texts;
        for (const TableCell& cell : row) texts.push_back(Look::qs(cell.text()));
        texts.resize(width);
        out.push_back(std::move(texts));
    }
    return out;
}

// Compares by position, which works because the grid adds rows and columns only at the end: an
// original cell keeps its row and column numbers. Positions beyond the original row, from padding
// or from added rows and columns, always get a new cell.
Table TableEditorSheet::buildTable(const Table& original, const std::vector<std::vector<QString>>& cells) {
    Table out;
    for (std::size_t r = 0; r < cells.size(); ++r) {
        std::vector<TableCell> row;
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            const std::string edited = Look::ss(cells[r][c]);
            if (r < original.rows.size() && c < original.rows[r].size() &&
                text::canonicalEqual(original.rows[r][c].text(), edited)) {
                // Copies the original cell whole, so its paragraphs survive as they were and are
                // not flattened to plain text.
                row.push_back(original.rows[r][c]);
            } else {
                // A changed text replaces the cell's content with a single "Body" paragraph; the
                // paragraphs it had before are not carried over.
                TableCell cell;
                cell.paragraphs.emplace_back("Body", edited);
                row.push_back(std::move(cell));
            }
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

// The grid's texts as an item model, so a sheet of tens of thousands of cells opens at once: the
// view makes a field only for the cell being edited.
class TableGridModel : public QAbstractTableModel {
public:
    explicit TableGridModel(std::vector<std::vector<QString>> cells, QObject* parent)
        : QAbstractTableModel(parent), cells_(std::move(cells)) {}

    // A reference to the live texts, not a copy: later edits show through it, and text still in an
    // open field is missing from it.
    const std::vector<std::vector<QString>>& cells() const { return cells_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        // Cells have no children in a table model, so a valid parent has no rows, and likewise no
        // columns below.
        return parent.isValid() ? 0 : static_cast<int>(cells_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid()) return 0;
        std::size_t width = 0;
        // The rows keep equal widths: gridTexts pads them, addRow copies the first row's width and
        // addColumn extends each row by one.
        for (const auto& row : cells_) width = std::max(width, row.size());
        return static_cast<int>(width);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const QString* text = at(index);
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        // The tooltip gives the full text where the fixed column width cuts it off.
        case Qt::ToolTipRole: return text ? *text : QString();
        case Qt::FontRole: {
            // The first row reads as a header row.
            QFont f = Look::body();
            f.setBold(index.row() == 0);
            return f;
        }
        default: return {};
        }
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        // Writes only to a position that still exists.
        QString* text = at(index);
        if (role != Qt::EditRole || !text) return false;
        *text = value.toString();
        // The view repaints the cell on this signal, so it must follow the write.
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Items without a stored text can be neither selected nor edited.
        return at(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
    }

    // Appends a row as wide as the first one, or one cell wide in an empty grid. A grid of 2 rows
    // by 3 columns gets row 2 with 3 empty cells.
    void addRow() {
        const std::size_t width = cells_.empty() ? 1 : cells_.front().size();
        const int r = static_cast<int>(cells_.size());
        const int oldColumns = columnCount();
        beginInsertRows({}, r, r);
        cells_.emplace_back(width);
        endInsertRows();
        // The insert signals announce rows only. When the first row takes the column count from 0
        // to 1, the view learns of the new column through the reset.
        if (columnCount() != oldColumns) {  // a first row into an empty grid
            beginResetModel();
            endResetModel();
        }
    }
    // Lengthens the existing rows by one empty cell, so a grid without rows stays empty. The reset
    // makes the view drop its current cell and any open field.
    void addColumn() {
        beginResetModel();
        for (auto& row : cells_) row.emplace_back();
        endResetModel();
    }

private:
    const QString* at(const QModelIndex& index) const { return const_cast<TableGridModel*>(this)->at(index); }
    // The one place that checks bounds; data, setData and flags rely on its null for a position
    // outside the grid. Negative numbers are ruled out before the casts to an unsigned type, where
    // they would turn into huge ones.
    QString* at(const QModelIndex& index) {
        if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= cells_.size()) return nullptr;
        auto& row = cells_[static_cast<std::size_t>(index.row())];
        if (index.column() < 0 || static_cast<std::size_t>(index.column()) >= row.size()) return nullptr;
        return &row[static_cast<std::size_t>(index.column())];
    }

    std::vector<std::vector<QString>> cells_;
};

// A subclass is needed because commitData is protected in Qt's item views. Committing writes the
// text through the delegate to the model but does not close the field.
class TableGridView : public QTableView {
public:
    using QTableView::QTableView;
    // Hands the text of a field still open to the model (Save pressed while typing).
    void commitOpenEditor() {
        // Open editors are the viewport's direct children.
        for (QWidget* editor : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (editor->isVisible()) commitData(editor);
    }
};

// The field over a cell: in the cell's font (the first row bold), and Return in it saves the
// sheet, as Return does anywhere else in it.
class TableCellDelegate : public QStyledItemDelegate {
public:
    TableCellDelegate(TableEditorSheet* sheet, QObject* parent) : QStyledItemDelegate(parent), sheet_(sheet) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Asks the model for the font, so its rule about the first row holds while typing too. The
        // base class may return no editor, hence the check.
        if (editor) editor->setFont(index.data(Qt::FontRole).value<QFont>());
        return editor;
    }

protected:
    // The view installs its delegate as event filter on the fields it opens, so keys arrive here
    // before the field sees them. The keypad's Enter carries KeypadModifier, which is masked out;
    // Shift+Return keeps its modifier and goes to the base class, as Tab does.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                sheet_->save();  // hands the open field's text to the grid first
                // Stops the key here; the base class would otherwise treat it as the end of
                // editing this one cell.
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TableEditorSheet* sheet_;
};

// Reads target_ in the body because the parameter has been moved from. The size in the title, such
// as 3×4, is that of the table as opened and does not follow added rows or columns.
TableEditorSheet::TableEditorSheet(TableEditTarget target, std::function<void(const Table&)> onSave, QWidget* parent)
    : QDialog(parent), target_(std::move(target)), onSave_(std::move(onSave)) {
    setObjectName(QStringLiteral("tableEditorSheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(520, 360);
    const QString size = QString::number(target_.table.rows.size()) + QChar(0x00D7) +
                         QString::number(target_.table.columnCount());
    const QString titleText = QStringLiteral("Edit Table (") + size + QStringLiteral(")");
    setWindowTitle(titleText);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);

    auto* title = new QLabel(titleText, this);
    title->setObjectName(QStringLiteral("tableEditorTitle"));
    title->setFont(Look::headline());
    outer->addWidget(title);

    outer->addWidget(makeGrid(), 1);
    outer->addLayout(makeButtons());
}

// The grid of cell fields over the table's texts.
QWidget* TableEditorSheet::makeGrid() {
    // The sheet is the parent of model and view, so Qt deletes both with it.
    model_ = new TableGridModel(gridTexts(target_.table), this);
    view_ = new TableGridView(this);
    view_->setObjectName(QStringLiteral("tableGrid"));
    Look::describe(view_, QStringLiteral("Table cells"), QStringLiteral("The texts of the table's cells; Tab moves to the next cell"));
    view_->setModel(model_);
    // A view does not take ownership of its delegate; making the view its parent ties their
    // lifetimes.
    view_->setItemDelegate(new TableCellDelegate(this, view_));
    view_->horizontalHeader()->hide();
    view_->verticalHeader()->hide();
    // A field 130 wide plus the style sheet's margin of 2 on each side.
    view_->horizontalHeader()->setDefaultSectionSize(130 + 4);
    // Fixed sections keep the default size without measuring cell contents, which matters for very
    // large tables.
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 14);
    view_->setShowGrid(false);
    // These triggers include a change of the current cell, so moving to a cell by Tab, arrow or
    // click opens its field at once.
    view_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setTabKeyNavigation(true);
    // Every cell drawn as a rounded field, 4 points apart.
    view_->setStyleSheet(QStringLiteral("QTableView { padding: 4px; }"
                                        "QTableView::item { border: 1px solid palette(mid); border-radius: 4px; margin: 2px;"
                                        " background: palette(base); color: palette(text); padding: 0 3px; }"
                                        "QTableView::item:selected { border: 2px solid palette(highlight); }"));
    return view_;
}

// Add Row and Add Column at the left, Cancel and Save (the default) at the right.
QLayout* TableEditorSheet::makeButtons() {
    auto* buttons = new QHBoxLayout;
    auto* addRowButton = new QPushButton(QStringLiteral("Add Row"), this);
    addRowButton->setObjectName(QStringLiteral("addRowButton"));
    auto* addColumnButton = new QPushButton(QStringLiteral("Add Column"), this);
    addColumnButton->setObjectName(QStringLiteral("addColumnButton"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    // Without this, a focused button would become the default and take Return from Save.
    for (QPushButton* b : {addRowButton, addColumnButton, cancel}) b->setAutoDefault(false);
    saveButton->setDefault(true);
    buttons->addWidget(addRowButton);
    buttons->addWidget(addColumnButton);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);

    connect(addRowButton, &QPushButton::clicked, this, &TableEditorSheet::addRow);
    connect(addColumnButton, &QPushButton::clicked, this, &TableEditorSheet::addColumn);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &TableEditorSheet::save);
    return buttons;
}

// The sheet opens in the first cell's field.
void TableEditorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    view_->setFocus();
    // Making the first cell current opens its field through the edit triggers. A sheet shown again
    // keeps the cell it was at, and a grid without rows or columns has no cell to open.
    if (!view_->currentIndex().isValid() && model_->rowCount() > 0 && model_->columnCount() > 0)
        view_->setCurrentIndex(model_->index(0, 0));
}

TableEditorSheet::~TableEditorSheet() = default;

const std::vector<std::vector<QString>>& TableEditorSheet::cells() const { return model_->cells(); }

// Commits first so that the typed text is in the grid before its structure changes; a first row
// into an empty grid also resets the model.
void TableEditorSheet::addRow() {
    view_->commitOpenEditor();
    model_->addRow();
}

void TableEditorSheet::addColumn() {
    // addColumn resets the model, which discards open fields, so text not committed by now would
    // be lost.
    view_->commitOpenEditor();
    model_->addColumn();
}

// Runs for the Save button and for Return in a cell. The order is fixed: commit the open field,
// build the table from the model, hand it over, then close, so the callback has finished before
// the dialog reports acceptance. With no callback set, the sheet just closes.
void TableEditorSheet::save() {
    view_->commitOpenEditor();
    const Table table = buildTable(target_.table, model_->cells());
    if (onSave_) onSave_(table);
    accept();
}

} // namespace quillstead

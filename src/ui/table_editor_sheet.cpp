#include "ui/table_editor_sheet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/look.h"

namespace quillstead {

std::vector<std::vector<QString>> TableEditorSheet::gridTexts(const Table& table) {
    std::vector<std::vector<QString>> out;
    std::size_t width = 1;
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

Table TableEditorSheet::buildTable(const Table& original, const std::vector<std::vector<QString>>& cells) {
    Table out;
    for (std::size_t r = 0; r < cells.size(); ++r) {
        std::vector<TableCell> row;
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            const std::string edited = Look::ss(cells[r][c]);
            if (r < original.rows.size() && c < original.rows[r].size() && original.rows[r][c].text() == edited) {
                row.push_back(original.rows[r][c]);
            } else {
                TableCell cell;
                cell.paragraphs.emplace_back("Body", edited);
                row.push_back(std::move(cell));
            }
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

TableEditorSheet::TableEditorSheet(TableEditTarget target, std::function<void(const Table&)> onSave, QWidget* parent)
    : QDialog(parent), target_(std::move(target)), onSave_(std::move(onSave)), cells_(gridTexts(target_.table)) {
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

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    gridHost_ = new QWidget(scroll);
    auto* hostLayout = new QVBoxLayout(gridHost_);
    hostLayout->setContentsMargins(4, 4, 4, 4);
    grid_ = new QGridLayout;
    grid_->setSpacing(4);
    // Keep the fields at their width, packed to the left, however wide the sheet is.
    auto* packed = new QHBoxLayout;
    packed->addLayout(grid_);
    packed->addStretch(1);
    hostLayout->addLayout(packed);
    hostLayout->addStretch(1);
    scroll->setWidget(gridHost_);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    auto* addRowButton = new QPushButton(QStringLiteral("Add Row"), this);
    addRowButton->setObjectName(QStringLiteral("addRowButton"));
    auto* addColumnButton = new QPushButton(QStringLiteral("Add Column"), this);
    addColumnButton->setObjectName(QStringLiteral("addColumnButton"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    for (QPushButton* b : {addRowButton, addColumnButton, cancel}) b->setAutoDefault(false);
    saveButton->setDefault(true);
    buttons->addWidget(addRowButton);
    buttons->addWidget(addColumnButton);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    outer->addLayout(buttons);

    connect(addRowButton, &QPushButton::clicked, this, &TableEditorSheet::addRow);
    connect(addColumnButton, &QPushButton::clicked, this, &TableEditorSheet::addColumn);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &TableEditorSheet::save);

    rebuildGrid();
}

void TableEditorSheet::addRow() {
    const std::size_t width = cells_.empty() ? 1 : cells_.front().size();
    cells_.emplace_back(width);
    rebuildGrid();
}

void TableEditorSheet::addColumn() {
    for (auto& row : cells_) row.emplace_back();
    rebuildGrid();
}

void TableEditorSheet::save() {
    const Table table = buildTable(target_.table, cells_);
    if (onSave_) onSave_(table);
    accept();
}

void TableEditorSheet::rebuildGrid() {
    while (QLayoutItem* item = grid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QFont headerFont = Look::body();
    headerFont.setBold(true);
    for (std::size_t r = 0; r < cells_.size(); ++r) {
        for (std::size_t c = 0; c < cells_[r].size(); ++c) {
            auto* field = new QLineEdit(cells_[r][c], gridHost_);
            field->setObjectName(QStringLiteral("cell_%1_%2").arg(r).arg(c));
            field->setFixedWidth(130);
            field->setFont(r == 0 ? headerFont : Look::body());
            field->setCursorPosition(0);
            connect(field, &QLineEdit::textEdited, this, [this, r, c](const QString& text) {
                if (r < cells_.size() && c < cells_[r].size()) cells_[r][c] = text;
            });
            grid_->addWidget(field, static_cast<int>(r), static_cast<int>(c), Qt::AlignLeft | Qt::AlignTop);
        }
    }
}

} // namespace quillstead

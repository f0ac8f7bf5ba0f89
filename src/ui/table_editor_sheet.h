#pragma once
// The sheet that edits one table's texts as a grid of fields. Saving keeps every cell whose
// text was not changed exactly as it was (paragraphs, styles, run formatting).

#include <QDialog>

#include <functional>
#include <vector>

#include "model/document.h"

class QGridLayout;
class QLineEdit;

namespace quillstead {

struct TableEditTarget {
    Uuid blockID;
    Table table;  // as it was when the sheet opened
};

class TableEditorSheet : public QDialog {
    Q_OBJECT
public:
    TableEditorSheet(TableEditTarget target, std::function<void(const Table&)> onSave, QWidget* parent = nullptr);

    const TableEditTarget& target() const { return target_; }
    const std::vector<std::vector<QString>>& cells() const { return cells_; }

    void addRow();
    void addColumn();
    void save();

    // The table the grid describes: unchanged cells come from the original table.
    static Table buildTable(const Table& original, const std::vector<std::vector<QString>>& cells);
    // The grid's texts for a table: rectangular, at least one column wide.
    static std::vector<std::vector<QString>> gridTexts(const Table& table);

private:
    void rebuildGrid();

    TableEditTarget target_;
    std::function<void(const Table&)> onSave_;
    std::vector<std::vector<QString>> cells_;
    QWidget* gridHost_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

} // namespace quillstead

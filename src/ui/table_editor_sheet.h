#pragma once
// The sheet that edits one table's texts as a grid of fields. Saving keeps every cell whose
// text was not changed exactly as it was (paragraphs, styles, run formatting).

#include <QDialog>

#include <functional>
#include <vector>

#include "model/document.h"

class QLayout;

namespace quillstead {

class TableGridModel;
class TableGridView;

struct TableEditTarget {
    Uuid blockID;
    Table table;  // as it was when the sheet opened
};

class TableEditorSheet : public QDialog {
    Q_OBJECT
public:
    TableEditorSheet(TableEditTarget target, std::function<void(const Table&)> onSave, QWidget* parent = nullptr);
    ~TableEditorSheet() override;

    const TableEditTarget& target() const { return target_; }
    const std::vector<std::vector<QString>>& cells() const;

    void addRow();
    void addColumn();
    void save();

    // The table the grid describes: unchanged cells come from the original table.
    static Table buildTable(const Table& original, const std::vector<std::vector<QString>>& cells);
    // The grid's texts for a table: rectangular, at least one column wide.
    static std::vector<std::vector<QString>> gridTexts(const Table& table);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeGrid();
    QLayout* makeButtons();

    TableEditTarget target_;
    std::function<void(const Table&)> onSave_;
    TableGridModel* model_ = nullptr;
    TableGridView* view_ = nullptr;
};

} // namespace quillstead

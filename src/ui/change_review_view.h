#pragma once
// The read-only report of a story's last merge: one row per change record, in report order.
// Rows are painted by a delegate over a list model, so a report of thousands of records opens
// at once; selected rows' summaries copy with the usual Copy key.

#include <QFrame>

#include <vector>

#include "model/document.h"

class QListView;

namespace quillstead {

class ChangeReviewView : public QFrame {
    Q_OBJECT
public:
    explicit ChangeReviewView(std::vector<ChangeRecord> changes, QWidget* parent = nullptr);

    // Data roles of the rows, besides Qt::DisplayRole (the summary).
    enum Role { SymbolRole = Qt::UserRole + 1, LabelRole, ColorRole, YoursRole };

    // 440 wide; min(70 + 52 × records, 420) high.
    static QSize preferredSize(std::size_t recordCount);

    struct KindLook {
        QString symbol;
        QString label;
        QColor color;
    };
    static KindLook look(ChangeRecord::Kind kind);

    // The row list (null for an empty report, which shows only the title).
    QListView* rows() const { return rows_; }

    // Shows the view as a popup under `anchor` (closes on a click outside or Escape).
    static ChangeReviewView* popUp(std::vector<ChangeRecord> changes, QWidget* anchor);

private:
    void copySelection() const;

    std::vector<ChangeRecord> changes_;
    QListView* rows_ = nullptr;
};

} // namespace quillstead

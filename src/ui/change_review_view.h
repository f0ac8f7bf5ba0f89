#pragma once
// The read-only report of a story's last merge: one row per change record, in report order.

#include <QFrame>

#include <vector>

#include "model/document.h"

namespace quillstead {

class ChangeReviewView : public QFrame {
    Q_OBJECT
public:
    explicit ChangeReviewView(std::vector<ChangeRecord> changes, QWidget* parent = nullptr);

    // 440 wide; min(70 + 52 × records, 420) high.
    static QSize preferredSize(std::size_t recordCount);

    struct KindLook {
        QString symbol;
        QString label;
        QColor color;
    };
    static KindLook look(ChangeRecord::Kind kind);

    // Shows the view as a popup under `anchor` (closes on a click outside or Escape).
    static ChangeReviewView* popUp(std::vector<ChangeRecord> changes, QWidget* anchor);

private:
    std::vector<ChangeRecord> changes_;
};

} // namespace quillstead

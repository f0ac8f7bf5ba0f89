/*
 * Builds the merge report popup from a vector of change records. The view keeps the vector, a list
 * model reads it through a reference, and a delegate asks the model's roles for what it needs to
 * measure and paint a row. The kind of a record decides its symbol, label and colour. Summaries
 * wrap, so row heights depend on the viewport's width, and the delegate's sizeHint and paint must
 * be changed together.
 */
#include "ui/change_review_view.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QGuiApplication>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {
namespace {

constexpr int kSymbolFrame = 18;  // width of the symbol column
constexpr int kGap = 8;           // between symbol and texts
constexpr int kLineGap = 2;       // between the texts of a row
constexpr int kRowPad = 2;        // above and below a row
constexpr int kRowSpacing = 6;    // between rows
constexpr int kPopupGap = 4;      // between the button and the popup

class RecordModel : public QAbstractListModel {
public:
    RecordModel(const std::vector<ChangeRecord>& records, QObject* parent) : QAbstractListModel(parent), records_(records) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // The list is flat: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(records_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const ChangeRecord& r = records_[static_cast<std::size_t>(index.row())];
        const ChangeReviewView::KindLook look = ChangeReviewView::look(r.kind);
        switch (role) {
        case Qt::DisplayRole: return Look::qs(r.summary);
        case ChangeReviewView::SymbolRole: return look.symbol;
        case ChangeReviewView::LabelRole: return look.label;
        case ChangeReviewView::ColorRole: return look.color;
        case ChangeReviewView::YoursRole:
            // Only a conflict shows the text of yours that lost; other kinds keep it to themselves.
            if (r.kind == ChangeRecord::Kind::conflict && r.localText) return QStringLiteral("Yours: ") + Look::qs(*r.localText);
            // The invalid value tells both sizeHint and paint to leave the line out, along with
            // its gap.
            return {};
        default: return {};
        }
    }

private:
    // Refers to the view's changes_ and holds no copy. The vector must stay unchanged while rows
    // are shown, because the model sends no signals for added or removed records.
    const std::vector<ChangeRecord>& records_;
};

// Paints a row: the kind's symbol, its label, the summary (wrapped) and, for a conflict, the
// "Yours: " line clipped to two lines.
class RecordDelegate : public QStyledItemDelegate {
public:
    explicit RecordDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        if (option.state & QStyle::State_Selected) {
            QColor fill = option.palette.color(QPalette::Highlight);
            // Mostly transparent, because the texts keep their normal colours on a selected row.
            fill.setAlphaF(0.18);
            painter->fillRect(option.rect, fill);
        }
        // Takes off the padding that sizeHint adds as 2 * kRowPad.
        const QRect r = option.rect.adjusted(0, kRowPad, 0, -kRowPad);
        const QColor color = index.data(ChangeReviewView::ColorRole).value<QColor>();
        Icons::paint(*painter, QRectF(r.left() + 1, r.top() + 1, 16, 16), index.data(ChangeReviewView::SymbolRole).toString(), color);

        const int x = r.left() + kSymbolFrame + kGap;
        const int w = std::max(10, r.right() - x);
        int y = r.top();
        painter->setFont(Look::caption2Bold());
        painter->setPen(color);
        const QFontMetrics labelFm(Look::caption2Bold());
        painter->drawText(QRect(x, y, w, labelFm.height()), Qt::AlignLeft | Qt::AlignTop, index.data(ChangeReviewView::LabelRole).toString());
        y += labelFm.height() + kLineGap;

        painter->setFont(Look::caption());
        painter->setPen(option.palette.color(QPalette::Text));
        const QString summary = index.data(Qt::DisplayRole).toString();
        const QRect summaryRect = summaryBounds(summary, w);
        painter->drawText(QRect(x, y, w, summaryRect.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, summary);
        y += summaryRect.height();

        const QVariant yours = index.data(ChangeReviewView::YoursRole);
        if (yours.isValid()) {
            y += kLineGap;
            painter->setFont(Look::caption2());
            painter->setPen(NamedColor::secondary());
            // The height and the text are limited separately: yoursHeight caps the rectangle at
            // two lines, and clipToTwoLines shortens the text to match.
            painter->drawText(QRect(x, y, w, yoursHeight(yours.toString(), w)), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                              clipToTwoLines(yours.toString(), w));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int w = textWidth();
        int h = QFontMetrics(Look::caption2Bold()).height() + kLineGap + summaryBounds(index.data(Qt::DisplayRole).toString(), w).height();
        const QVariant yours = index.data(ChangeReviewView::YoursRole);
        if (yours.isValid()) h += kLineGap + yoursHeight(yours.toString(), w);
        // Leaves room for the 16 pixel symbol, which paint draws one pixel below the top, even
        // when the texts are lower.
        h = std::max(h, 18);
        return {view_->viewport()->width(), h + 2 * kRowPad};
    }

    static QString clipToTwoLines(const QString& text, int width) {
        const QFontMetrics fm(Look::caption2());
        // Line breaks become spaces, so a short first paragraph does not use up one of the two
        // lines.
        const QString flat = QString(text).replace(QChar(u'\n'), QChar(u' '));
        if (fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, flat).height() <= 2 * fm.lineSpacing()) return flat;
        // Longest prefix that fits in two lines, with an ellipsis.
        qsizetype lo = 0, hi = flat.size();
        // Binary search over the prefix length: a length that fits raises lo, one that does not
        // lowers hi below it. If not even one character fits, lo stays 0 and the ellipsis stands
        // alone.
        while (lo < hi) {
            // Rounds up so that lo = mid makes progress. With lo 4 and hi 5, mid is 5; rounding
            // down would give 4 again and the loop would not end when that fits.
            const qsizetype mid = (lo + hi + 1) / 2;
            const QString candidate = flat.left(mid) + QChar(0x2026);
            if (fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, candidate).height() <= 2 * fm.lineSpacing())
                lo = mid;
            else
                hi = mid - 1;
        }
        return flat.left(lo) + QChar(0x2026);
    }

private:
    // The width left beside the symbol column: a viewport of 400 gives 400 - 18 - 8 - 2 = 372. The
    // floor of 10 keeps the wrapping width positive in a very narrow viewport.
    int textWidth() const { return std::max(10, view_->viewport()->width() - kSymbolFrame - kGap - 2); }
    static QRect summaryBounds(const QString& summary, int width) {
        return QFontMetrics(Look::caption()).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, summary);
    }
    static int yoursHeight(const QString& yours, int width) {
        const QFontMetrics fm(Look::caption2());
        return std::min(fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, yours).height(), 2 * fm.lineSpacing());
    }

    QListView* view_;
};

} // namespace

ChangeReviewView::KindLook ChangeReviewView::look(ChangeRecord::Kind kind) {
    switch (kind) {
    case ChangeRecord::Kind::externalEdit: return {QStringLiteral("arrow.down.doc"), QStringLiteral("FROM EXTERNAL"), NamedColor::blue()};
    case ChangeRecord::Kind::localKept:
        return {QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("YOURS KEPT"), NamedColor::green()};
    case ChangeRecord::Kind::bothSame: return {QStringLiteral("equal.circle"), QStringLiteral("SAME ON BOTH SIDES"), NamedColor::secondary()};
    case ChangeRecord::Kind::structural:
        return {QStringLiteral("arrow.triangle.branch"), QStringLiteral("MERGED STRUCTURALLY"), NamedColor::purple()};
    case ChangeRecord::Kind::conflict: return {QStringLiteral("exclamationmark.triangle"), QStringLiteral("CONFLICT"), NamedColor::orange()};
    case ChangeRecord::Kind::tableCells: return {QStringLiteral("tablecells"), QStringLiteral("TABLE CELLS"), NamedColor::teal()};
    }
    // Reached only by a value outside the cases above. A new kind needs a case there, or its rows
    // get no symbol or label.
    return {};
}

QSize ChangeReviewView::preferredSize(std::size_t recordCount) {
    // Three records give 70 + 156 = 226; seven would give 434 and are cut to 420, where the list
    // scrolls. The limit is applied before the cast to int.
    const std::size_t height = std::min<std::size_t>(70 + 52 * recordCount, 420);
    return {440, static_cast<int>(height)};
}

ChangeReviewView::ChangeReviewView(std::vector<ChangeRecord> changes, QWidget* parent)
    : QFrame(parent), changes_(std::move(changes)) {
    setObjectName(QStringLiteral("changeReview"));
    setFrameShape(QFrame::StyledPanel);
    // Reads the member, because the parameter has already been moved from.
    setFixedSize(preferredSize(changes_.size()));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Last Merge — Change Review"), this);
    title->setObjectName(QStringLiteral("changeReviewTitle"));
    title->setFont(Look::headline());
    outer->addWidget(title);
    // rows_ stays null on this path, so code that uses the list must check it first, as
    // copySelection does.
    if (changes_.empty()) {
        outer->addStretch(1);
        return;
    }

    rows_ = new QListView(this);
    rows_->setObjectName(QStringLiteral("changeRows"));
    // The view does not take ownership of a model or delegate it is given; their parent, rows_,
    // deletes them.
    rows_->setModel(new RecordModel(changes_, rows_));
    rows_->setItemDelegate(new RecordDelegate(rows_));
    rows_->setFrameShape(QFrame::NoFrame);
    // The spacing surrounds each item, so two neighbours contribute 3 pixels each to the 6 between
    // them.
    rows_->setSpacing(kRowSpacing / 2);
    // Lays the rows out again when the viewport changes width, for instance when the scroll bar
    // appears, since the wrapped heights change with it.
    rows_->setResizeMode(QListView::Adjust);
    // Lays out 200 rows at a time and returns to the event loop in between, so 2000 records take
    // ten batches.
    rows_->setLayoutMode(QListView::Batched);
    rows_->setBatchSize(200);
    rows_->setUniformItemSizes(false);
    rows_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    rows_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rows_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rows_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rows_->viewport()->setAutoFillBackground(false);
    rows_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));

    auto* copy = new QAction(QStringLiteral("Copy"), rows_);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &ChangeReviewView::copySelection);
    rows_->addAction(copy);
    // Builds the context menu from the list's own actions, so the Copy action above serves both
    // key and menu.
    rows_->setContextMenuPolicy(Qt::ActionsContextMenu);
    outer->addWidget(rows_, 1);
}

void ChangeReviewView::copySelection() const {
    if (!rows_) return;
    QModelIndexList picked = rows_->selectionModel()->selectedIndexes();
    // The selection model promises no row order; sorting puts the copied lines in report order.
    std::sort(picked.begin(), picked.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& i : picked) lines << i.data(Qt::DisplayRole).toString();
    // With nothing selected the clipboard keeps what it had.
    if (!lines.isEmpty()) QApplication::clipboard()->setText(lines.join(u'\n'));
}

// Under the button, centred on it, kept inside the screen the button is on (the window's, not
// the primary one); above the button when there is no room below.
ChangeReviewView* ChangeReviewView::popUp(std::vector<ChangeRecord> changes, QWidget* anchor) {
    auto* view = new ChangeReviewView(std::move(changes), anchor);
    // Makes the view a window of its own although it has a parent; the anchor still owns it.
    view->setWindowFlags(Qt::Popup);
    // The returned pointer is valid only until the popup closes.
    view->setAttribute(Qt::WA_DeleteOnClose);
    const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = QGuiApplication::screenAt(button.center());
    // screenAt gives null when the button's centre lies on no screen.
    if (!screen) screen = anchor->window()->screen();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A button at y 100 and
    // 30 high has bottom 129, so the popup starts at 129 + 1 + 4 = 134.
    QPoint pos(button.center().x() - view->width() / 2, button.bottom() + 1 + kPopupGap);
    if (screen) {
        view->setScreen(screen);
        const QRect avail = screen->availableGeometry();
        // std::clamp needs its lower bound not above the upper one. The inner max ensures this
        // when the view is wider than the screen, and the left edge then wins.
        pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - view->width())));
        if (pos.y() + view->height() > avail.bottom() + 1) pos.setY(button.top() - kPopupGap - view->height());
        // Runs after the move above the button, which may have put the popup past the top of the
        // screen.
        pos.setY(std::clamp(pos.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - view->height())));
    }
    view->move(pos);
    view->show();
    return view;
}

} // namespace quillstead

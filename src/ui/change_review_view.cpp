#include "ui/change_review_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {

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
    return {};
}

QSize ChangeReviewView::preferredSize(std::size_t recordCount) {
    const std::size_t height = std::min<std::size_t>(70 + 52 * recordCount, 420);
    return {440, static_cast<int>(height)};
}

ChangeReviewView::ChangeReviewView(std::vector<ChangeRecord> changes, QWidget* parent)
    : QFrame(parent), changes_(std::move(changes)) {
    setObjectName(QStringLiteral("changeReview"));
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(preferredSize(changes_.size()));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Last Merge — Change Review"), this);
    title->setFont(Look::headline());
    outer->addWidget(title);

    if (changes_.empty()) {
        outer->addStretch(1);
        return;
    }

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("changeReviewScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);

    for (const ChangeRecord& record : changes_) {
        const KindLook kind = look(record.kind);
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("changeRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(8);
        auto* icon = new QLabel(row);
        icon->setObjectName(QStringLiteral("kindIcon"));
        icon->setFixedWidth(18);
        icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        icon->setPixmap(Icons::pixmap(kind.symbol, kind.color, 16, devicePixelRatioF()));
        icon->setProperty("symbol", kind.symbol);
        h->addWidget(icon, 0, Qt::AlignTop);

        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* label = new QLabel(kind.label, row);
        label->setObjectName(QStringLiteral("kindLabel"));
        label->setFont(Look::caption2Bold());
        Look::setTextColor(label, kind.color);
        column->addWidget(label);

        auto* summary = new QLabel(Look::qs(record.summary), row);
        summary->setObjectName(QStringLiteral("summary"));
        summary->setTextFormat(Qt::PlainText);
        summary->setFont(Look::caption());
        summary->setWordWrap(true);
        summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(summary);

        if (record.kind == ChangeRecord::Kind::conflict && record.localText) {
            auto* yours = new QLabel(row);
            yours->setObjectName(QStringLiteral("yours"));
            yours->setTextFormat(Qt::PlainText);
            yours->setFont(Look::caption2());
            yours->setWordWrap(true);
            Look::setTextColor(yours, NamedColor::secondary());
            const QString full = QStringLiteral("Yours: ") + Look::qs(*record.localText);
            yours->setToolTip(full);
            // At most two lines: elide what the label cannot show within two line heights.
            const QFontMetrics fm(yours->font());
            const int width = preferredSize(0).width() - 14 * 2 - 18 - 8 - 20;
            yours->setText(fm.elidedText(QString(full).replace(QChar(u'\n'), QChar(u' ')), Qt::ElideRight, width * 2 - fm.averageCharWidth() * 2));
            yours->setMaximumHeight(fm.lineSpacing() * 2 + 2);
            column->addWidget(yours);
        }
        h->addLayout(column, 1);
        rows->addWidget(row);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
}

ChangeReviewView* ChangeReviewView::popUp(std::vector<ChangeRecord> changes, QWidget* anchor) {
    auto* view = new ChangeReviewView(std::move(changes), anchor);
    view->setWindowFlags(Qt::Popup);
    view->setAttribute(Qt::WA_DeleteOnClose);
    QPoint pos = anchor->mapToGlobal(QPoint(anchor->width() / 2 - view->width() / 2, anchor->height() + 4));
    if (const QScreen* screen = anchor->screen()) {
        const QRect avail = screen->availableGeometry();
        pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() - view->width())));
        if (pos.y() + view->height() > avail.bottom()) pos.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - view->height() - 4);
    }
    view->move(pos);
    view->show();
    return view;
}

} // namespace quillstead


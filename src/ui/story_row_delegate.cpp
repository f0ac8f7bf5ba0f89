/*
 * Paints a story row, gives its size and shows tooltips for its icons. layout works out the place
 * of each icon and text from the row's rectangle, font and model data; paint and helpEvent both
 * call it, so a tooltip belongs to exactly the area where the icon is drawn. An icon the row lacks
 * keeps an empty rectangle, which paint skips and a hit test cannot match.
 */
#include "ui/story_row_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/icons.h"
#include "ui/look.h"
#include "ui/story_list_model.h"

namespace quillstead {
namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 4;
constexpr int kGap = 8;         // between the icons and the text column
constexpr int kLineGap = 2;     // between the name and the link line
constexpr int kStatusIcon = 16;
constexpr int kNotesIcon = 14;
constexpr int kExcelIcon = 11;

// The + 1 makes up for QRect::center rounding down: in a band from 0 to 23 the centre is 11, and
// an icon of 16 starts at 11 - 8 + 1 = 4, with 4 pixels free on both sides.
QRect centred(int x, const QRect& band, int size) { return {x, band.center().y() - size / 2 + 1, size, size}; }

} // namespace

StoryRowDelegate::Parts StoryRowDelegate::layout(const QRect& rect, const QFont& font, const QModelIndex& index) {
    Parts parts;
    const QRect inner = rect.adjusted(kPadX, kPadY, -kPadX, -kPadY);
    parts.status = centred(inner.left(), inner, kStatusIcon);
    int right = inner.right();
    if (index.data(StoryListModel::NotesHelpRole).isValid()) {
        // right() is the last pixel inside the rectangle, hence the + 1: with inner.right() at 191
        // the icon covers 178 to 191, and the text may run up to 170.
        parts.notes = centred(inner.right() - kNotesIcon + 1, inner, kNotesIcon);
        right = parts.notes.left() - kGap;
    }
    // With inner.left() at 8 the status icon ends at 23 and the text column starts at 32.
    const int left = parts.status.right() + 1 + kGap;
    const int nameHeight = QFontMetrics(font).height();
    const int lineHeight = QFontMetrics(Look::caption()).height();
    const int top = inner.center().y() - (nameHeight + kLineGap + lineHeight) / 2 + 1;
    // Clamped to zero, so a row narrower than its icons gives an empty name and not a negative
    // width.
    parts.name = QRect(left, top, std::max(0, right - left + 1), nameHeight);
    QRect line(left, top + nameHeight + kLineGap, parts.name.width(), lineHeight);
    if (index.data(StoryListModel::ExcelHelpRole).isValid()) {
        parts.excel = centred(left, line, kExcelIcon);
        // Only the left edge moves, so the file name gives up the icon's width plus 4 pixels and
        // still ends level with the name.
        line.setLeft(parts.excel.right() + 1 + 4);
    }
    parts.file = line;
    return parts;
}

void StoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // initStyleOption has filled in the row's text; it is emptied so that the style draws just the
    // background and selection, and the name is not painted twice.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const Parts parts = layout(option.rect, option.font, index);
    // Pixmaps are requested for the device's pixel ratio to stay sharp on scaled displays.
    const qreal dpr = painter->device()->devicePixelRatioF();
    auto icon = [&](const QRect& r, const QString& symbol, const QColor& color) {
        if (!r.isEmpty()) painter->drawPixmap(r, Icons::pixmap(symbol, color, r.width(), dpr));
    };
    icon(parts.status, index.data(StoryListModel::StatusSymbolRole).toString(),
         index.data(StoryListModel::StatusColorRole).value<QColor>());
    icon(parts.excel, QStringLiteral("tablecells"), NamedColor::green());
    icon(parts.notes, QStringLiteral("note.text"), NamedColor::orange());

    // Greys are unreadable on the selection colour: a selected row's texts take the highlighted
    // text colour, dimmed for the secondary and tertiary lines.
    const bool selected = option.state & QStyle::State_Selected;
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const bool linked = index.data(StoryListModel::LinkedRole).toBool();
    QColor lineInk = linked ? NamedColor::secondary() : NamedColor::tertiary();
    if (selected) {
        lineInk = ink;
        lineInk.setAlphaF(linked ? 0.8 : 0.65);
    }
    painter->save();
    painter->setFont(option.font);
    painter->setPen(ink);
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(option.font).elidedText(name, Qt::ElideRight, parts.name.width()));
    painter->setFont(Look::caption());
    painter->setPen(lineInk);
    // Shortened in the middle, so the end of the file name with its extension stays visible; the
    // story name above loses its end instead.
    const QString file = index.data(StoryListModel::LinkTextRole).toString();
    painter->drawText(parts.file, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(Look::caption()).elidedText(file, Qt::ElideMiddle, parts.file.width()));
    painter->restore();
}

// The height must stay independent of the index, because StoryList turns on uniform item sizes.
// Texts of 30 pixels in all give 30 + 2 * 4 = 38; the width falls back to 200 while the option has
// none.
QSize StoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int text = QFontMetrics(option.font).height() + kLineGap + QFontMetrics(Look::caption()).height();
    return {option.rect.width() > 0 ? option.rect.width() : 200, std::max(text, kStatusIcon) + 2 * kPadY};
}

bool StoryRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    // Other kinds of help, and positions outside the rows, keep the default handling.
    if (event->type() != QEvent::ToolTip || !index.isValid()) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Parts parts = layout(option.rect, option.font, index);
    QVariant help;
    if (parts.status.contains(event->pos())) help = index.data(StoryListModel::StatusHelpRole);
    else if (parts.excel.contains(event->pos())) help = index.data(StoryListModel::ExcelHelpRole);
    else if (parts.notes.contains(event->pos())) help = index.data(StoryListModel::NotesHelpRole);
    // Passing the row's rectangle lets Qt hide the tooltip once the pointer leaves the row.
    // Between the icons help is invalid, and a tooltip still showing is hidden.
    if (help.isValid()) QToolTip::showText(event->globalPos(), help.toString(), view->viewport(), option.rect);
    else QToolTip::hideText();
    return true;
}

} // namespace quillstead

#pragma once
// Paints a story list row, left to right: the status icon; the story's name over its link line
// (the green table icon for an Excel link, then the linked file's name, or "Not linked"); the
// orange notes icon while the story has conflict notes. Each icon's help text is its tooltip.

#include <QStyledItemDelegate>

namespace quillstead {

class StoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where a row drawn in `rect` puts its parts; excel and notes are empty when not shown.
    struct Parts {
        QRect status;
        QRect name;
        QRect excel;
        QRect file;
        QRect notes;
    };
    static Parts layout(const QRect& rect, const QFont& font, const QModelIndex& index);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

} // namespace quillstead

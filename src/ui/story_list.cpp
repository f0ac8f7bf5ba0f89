/*
 * Builds the left column and keeps two flows apart. Incoming state enters through setStories,
 * which hands the rows to the model, then moves the selection and refreshes the update button.
 * User actions leave as signals, with rows translated to story ids first. Both flows meet in the
 * view's currentChanged signal, so syncing_ is held true during an incoming change and the handler
 * then emits nothing.
 */
#include "ui/story_list.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/look.h"
#include "ui/story_list_model.h"
#include "ui/story_row_delegate.h"

namespace quillstead {
namespace {
constexpr int kMinWidth = 220;
} // namespace

StoryList::StoryList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(kMinWidth);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 6, 0, 6);
    v->setSpacing(4);

    auto* header = new QLabel(QStringLiteral("Stories & Links"), this);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setFont(Look::captionBold());
    header->setContentsMargins(10, 2, 10, 2);
    Look::setTextColor(header, NamedColor::secondary());
    v->addWidget(header);

    model_ = new StoryListModel(this);
    view_ = new QListView(this);
    view_->setObjectName(QStringLiteral("storyList"));
    view_->setModel(model_);
    view_->setItemDelegate(new StoryRowDelegate(view_));
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Holds because StoryRowDelegate::sizeHint takes its height from the fonts and ignores the
    // row's data.
    view_->setUniformItemSizes(true);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Look::describe(view_, QStringLiteral("Stories"),
                   QStringLiteral("The document's stories with their link status; the context menu holds the link commands"));
    v->addWidget(view_, 1);

    updateAll_ = new QPushButton(this);
    updateAll_->setObjectName(QStringLiteral("updateAllLinksButton"));
    updateAll_->setFlat(true);
    updateAll_->setIcon(Icons::symbol(QStringLiteral("arrow.triangle.2.circlepath"), NamedColor::blue()));
    updateAll_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 10px; border: none; }"));
    updateAll_->setVisible(false);
    updateAll_->setAccessibleDescription(QStringLiteral("Merges every changed linked document"));
    v->addWidget(updateAll_);
    connect(updateAll_, &QPushButton::clicked, this, &StoryList::updateAllRequested);

    // Needs the setModel call above: the view gets its selection model there, and another setModel
    // would replace it and leave this connection on the old one.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (syncing_) return;
        // Clearing the selection reports row -1, for which storyID returns nothing and no signal
        // goes out.
        if (const std::optional<Uuid> id = model_->storyID(current.row())) emit storySelected(*id);
    });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The position is in viewport coordinates. Below the last row indexAt is invalid, so no
        // menu is asked for.
        if (const std::optional<Uuid> id = model_->storyID(view_->indexAt(pos).row()))
            emit contextMenuRequested(*id, view_->viewport()->mapToGlobal(pos));
    });
}

void StoryList::setStories(const std::vector<Story>& stories, const LinkStatusMap& statuses, std::optional<int> selected,
                           int modifiedLinkCount) {
    {
        const QScopedValueRollback syncing(syncing_, true);
        model_->setStories(stories, statuses);
    }
    select(selected);
    // One changed link leaves the button hidden.
    updateAll_->setVisible(modifiedLinkCount >= 2);
    updateAll_->setText(QStringLiteral("Update All Links (") + QString::number(modifiedLinkCount) + QStringLiteral(")"));
}

// Follows the state's selection without writing it back.
void StoryList::select(std::optional<int> row) {
    const QScopedValueRollback syncing(syncing_, true);
    QItemSelectionModel* selection = view_->selectionModel();
    if (row && *row < model_->rowCount()) {
        const QModelIndex index = model_->index(*row);
        if (view_->currentIndex() != index) view_->setCurrentIndex(index);
        // Qt keeps "current" and "selected" apart, so the row is selected here even when it was
        // already current.
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    } else {
        // Drops the current index too, so a later click on the same row counts as a change and is
        // reported.
        selection->clear();
    }
}

} // namespace quillstead

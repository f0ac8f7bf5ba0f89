#pragma once
// The window's left column: the "Stories & Links" section with one painted row per story
// (StoryListModel, StoryRowDelegate), following and writing the selection, and the
// "Update All Links (N)" button while two or more links have changed.

#include <QWidget>

#include <optional>
#include <vector>

#include "model/document.h"
#include "state/app_state.h"

class QListView;
class QPushButton;

namespace quillstead {

class StoryListModel;

class StoryList : public QWidget {
    Q_OBJECT
public:
    explicit StoryList(QWidget* parent = nullptr);

    // Shows the stories with their statuses, selects the row at `selected`.
    void setStories(const std::vector<Story>& stories, const LinkStatusMap& statuses, std::optional<int> selected,
                    int modifiedLinkCount);

    QListView* view() const { return view_; }
    StoryListModel* model() const { return model_; }
    QPushButton* updateAllButton() const { return updateAll_; }

signals:
    void storySelected(const quillstead::Uuid& storyID);
    void contextMenuRequested(const quillstead::Uuid& storyID, const QPoint& globalPos);
    void updateAllRequested();

private:
    void select(std::optional<int> row);

    StoryListModel* model_ = nullptr;
    QListView* view_ = nullptr;
    QPushButton* updateAll_ = nullptr;
    bool syncing_ = false;
};

} // namespace quillstead

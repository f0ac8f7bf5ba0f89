#pragma once
// The selected story's status bar: where its link points (path elided in the middle) and when it
// was last synchronised, or how to create a link when it has none.

#include <QWidget>

#include "model/document.h"

class QHBoxLayout;
class QLabel;

namespace quillstead {

class StoryStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StoryStatusBar(QWidget* parent = nullptr);

    void setStory(const Story& story);

    // An abbreviated date and a short time in the user's locale ("Dec 18, 2026 at 4:21 PM").
    static QString abbreviatedDateTime(const Date& date);

private:
    QHBoxLayout* row_ = nullptr;
    QLabel* left_ = nullptr;
    QLabel* right_ = nullptr;
};

} // namespace quillstead

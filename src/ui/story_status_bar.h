#pragma once
// The selected story's status bar: where its link points (path elided in the middle) and when it
// was last synchronised, or how to create a link when it has none; and the busy bar of an
// operation running in the background.

#include <QWidget>

#include "model/document.h"

class QHBoxLayout;
class QLabel;

namespace quillstead {

class BusyIndicator;

class StoryStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StoryStatusBar(QWidget* parent = nullptr);

    void setStory(const Story& story);
    BusyIndicator* busyIndicator() const { return busy_; }

    // An abbreviated date and a short time in the user's locale ("Dec 18, 2026 at 4:21 PM").
    static QString abbreviatedDateTime(const Date& date);

private:
    QHBoxLayout* row_ = nullptr;
    QLabel* left_ = nullptr;
    QLabel* right_ = nullptr;
    BusyIndicator* busy_ = nullptr;
};

} // namespace quillstead

#pragma once
// A busy bar with the name of the operation running in the background. It appears only when the
// operation has run for 200 ms, so quick ones do not flicker, and goes when it ends.

#include <optional>

#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace quillstead {

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int delayMs = 200;

    explicit BusyIndicator(QWidget* parent = nullptr);
    // The running operation's name, or nothing when none runs.
    void setOperation(const std::optional<QString>& name);
    QString operationText() const;
    // An operation runs and the bar waits for its delay to show.
    bool isPending() const { return delay_.isActive(); }

private:
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QTimer delay_;
};

} // namespace quillstead

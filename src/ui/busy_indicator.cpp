/*
 * Shows a label and an endless bar, hidden until a single-shot timer fires. Passing a name starts
 * the timer, and passing nothing stops it and hides the widget.
 */
#include "ui/busy_indicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include "ui/look.h"

namespace quillstead {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("busyIndicator"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("busyOperation"));
    label_->setFont(Look::caption());
    row->addWidget(label_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("busyBar"));
    bar_->setRange(0, 0);  // no known end: the bar runs to and fro
    bar_->setTextVisible(false);
    bar_->setFixedSize(120, 10);
    bar_->setAccessibleName(QStringLiteral("Working"));
    row->addWidget(bar_);
    setVisible(false);
    delay_.setSingleShot(true);
    delay_.setInterval(delayMs);
    connect(&delay_, &QTimer::timeout, this, [this] { setVisible(true); });
}

void BusyIndicator::setOperation(const std::optional<QString>& name) {
    if (!name) {
        // Stopped as well as hidden, or a pending timeout would show the bar after the operation
        // ended.
        delay_.stop();
        setVisible(false);
        return;
    }
    label_->setText(*name + QStringLiteral("…"));
    bar_->setAccessibleDescription(*name);
    // A later name changes only the text: one set at 150 ms still shows at 200 ms.
    if (!isVisible() && !delay_.isActive()) delay_.start();
}

QString BusyIndicator::operationText() const { return label_->text(); }

} // namespace quillstead

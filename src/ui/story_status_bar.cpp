/*
 * Shows the selected story's link in one row: its path, the time of its last sync, and a busy bar
 * at the right end. The constructor builds the widgets once, and setStory only rewrites the two
 * texts, so it can be called again for each new selection. It leaves the busy bar alone, which
 * callers reach through busyIndicator(). The path is shortened only while painting, so the label's
 * text() stays the full path at any width.
 */
#include "ui/story_status_bar.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>

#include "ui/busy_indicator.h"
#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {
namespace {

// A one-line label that elides its text in the middle when it does not fit (file paths).
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The small fixed width lets the layout squeeze the label below the length of its text. With
    // QLabel's own minimum a long path would widen the whole bar instead of being elided.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
        p.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
};

QLabel* captionLabel(QLabel* label, const char* name) {
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(Look::caption());
    Look::setTextColor(label, NamedColor::secondary());
    return label;
}

} // namespace

StoryStatusBar::StoryStatusBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("storyStatusBar"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(10, 5, 10, 5);
    left_ = captionLabel(new MiddleElidedLabel(this), "statusLeft");
    row_->addWidget(left_, 1);
    right_ = captionLabel(new QLabel(this), "statusRight");
    row_->addWidget(right_);
    busy_ = new BusyIndicator(this);
    row_->addWidget(busy_);
}

void StoryStatusBar::setStory(const Story& story) {
    if (story.link) {
        const QString prefix = story.link->kind == LinkKind::excel ? QStringLiteral("Excel (one-way): ") : QString();
        left_->setText(prefix + Look::qs(story.link->path));
        left_->setToolTip(Look::qs(story.link->path));
        right_->setText(QStringLiteral("Last sync: ") + abbreviatedDateTime(story.link->lastSync));
        right_->setVisible(true);
    } else {
        left_->setText(QStringLiteral("Not linked — use Link to Original or Export with Quillstead to create a link."));
        left_->setToolTip(QString());
        right_->clear();
        right_->setVisible(false);
    }
    left_->update();
}

// After the locale's own long date pattern without the weekday and with the month's short name:
// "Dec 18, 2026 at 4:21 PM" in the US, "18 Dec 2026 at 16:21" in Britain, "18. Dez. 2026, 16:21"
// in Germany.
QString StoryStatusBar::abbreviatedDateTime(const Date& date) {
    const QLocale locale;
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0)).toLocalTime();
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // Matches "ddd" or "dddd" with the commas and spaces around it, never the day numbers "d" and
    // "dd". From "dddd, MMMM d, yyyy" it takes "dddd, " at the start, which leaves "MMMM d, yyyy"
    // and, after the month is shortened below, "MMM d, yyyy".
    static const QRegularExpression weekday(QStringLiteral("[,\\x{060C}\\s]*\\bdddd?\\b[,\\x{060C}\\s]*"));
    const QRegularExpressionMatch m = weekday.match(pattern);
    if (m.hasMatch()) {
        // Keep one separator when the weekday stood between two parts of the date.
        const bool inside = m.capturedStart() > 0 && m.capturedEnd() < pattern.size();
        pattern.replace(m.capturedStart(), m.capturedLength(), inside ? QStringLiteral(" ") : QString());
    }
    // A pattern that already has "MMM", or a numeric month, passes through unchanged.
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    const QString joiner = locale.language() == QLocale::English ? QStringLiteral(" at ") : QStringLiteral(", ");
    return locale.toString(dt.date(), pattern.trimmed()) + joiner + locale.toString(dt.time(), QLocale::ShortFormat);
}

} // namespace quillstead

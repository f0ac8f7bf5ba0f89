#include "ui/footnotes_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {
namespace {

constexpr int kPanelMaxHeight = 120;
constexpr int kRowSpacing = 4;
constexpr int kPanelPadding = 4;  // above and below the rows
constexpr int kFieldMaxLines = 5;

// Grows a field with its text, like a multi-line field, up to a few lines; beyond that the
// panel scrolls.
void fitField(QPlainTextEdit* field) {
    const int lines = std::max(1, field->document()->lineCount());
    field->setFixedHeight(std::min(lines, kFieldMaxLines) * field->fontMetrics().lineSpacing() + 6);
}

} // namespace

FootnotesPanel::FootnotesPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("footnotesSection"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(Look::divider(this));
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(10, 4, 10, 4);
    column->setSpacing(2);
    column->addLayout(buildToggle(group));
    scroll_ = new QScrollArea(group);
    scroll_->setObjectName(QStringLiteral("footnotesPanel"));
    scroll_->setWidgetResizable(true);
    scroll_->setMaximumHeight(kPanelMaxHeight);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);  // its fields take the focus
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* host = new QWidget(scroll_);
    rows_ = new QVBoxLayout(host);
    rows_->setContentsMargins(0, kPanelPadding, 0, kPanelPadding);
    rows_->setSpacing(kRowSpacing);
    rows_->addStretch(1);
    scroll_->setWidget(host);
    scroll_->setVisible(false);
    column->addWidget(scroll_);
    outer->addWidget(group);
}

// The disclosure row: a chevron and the "Footnotes (N)" label, both toggling the panel.
QHBoxLayout* FootnotesPanel::buildToggle(QWidget* group) {
    auto* toggleRow = new QHBoxLayout;
    toggleRow->setSpacing(0);
    chevron_ = new QToolButton(group);
    chevron_->setObjectName(QStringLiteral("footnotesChevron"));
    chevron_->setAutoRaise(true);
    chevron_->setArrowType(Qt::RightArrow);
    chevron_->setIconSize(QSize(8, 8));
    chevron_->setFocusPolicy(Qt::NoFocus);
    Look::describe(chevron_, QStringLiteral("Footnotes"), QStringLiteral("Shows or hides the story's footnotes"));
    toggleRow->addWidget(chevron_);
    toggle_ = new QToolButton(group);
    toggle_->setObjectName(QStringLiteral("footnotesToggle"));
    toggle_->setCheckable(true);
    toggle_->setAutoRaise(true);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setFont(Look::captionBold());
    // A disclosure label, not a push button: no pressed look while expanded.
    toggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    toggle_->setAccessibleDescription(QStringLiteral("Shows or hides the story's footnotes"));
    toggle_->setIcon(Icons::symbol(QStringLiteral("text.append"), palette().color(QPalette::WindowText)));
    toggleRow->addWidget(toggle_);
    toggleRow->addStretch(1);
    connect(chevron_, &QToolButton::clicked, toggle_, &QToolButton::toggle);
    connect(toggle_, &QToolButton::toggled, this, &FootnotesPanel::setExpanded);
    return toggleRow;
}

void FootnotesPanel::setExpanded(bool on) {
    expanded_ = on;
    chevron_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    scroll_->setVisible(on);
    fitPanel();
}

void FootnotesPanel::setStory(const Story& story, qint64 reloadToken) {
    setVisible(!story.footnotes.empty());
    if (story.footnotes.empty()) return;
    toggle_->setText(QStringLiteral("Footnotes (") + QString::number(story.footnotes.size()) + QStringLiteral(")"));
    toggle_->setChecked(expanded_);

    std::vector<int> ids;
    for (const Footnote& f : story.footnotes) ids.push_back(f.id);
    updating_ = true;
    if (ids != ids_ || story_ != story.id || token_ != reloadToken) {
        ids_ = std::move(ids);
        story_ = story.id;
        token_ = reloadToken;
        rebuild(story);
    } else {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            const std::string text = story.footnotes[i].text();
            if (Look::ss(fields_[i]->toPlainText()) != text) fields_[i]->setPlainText(Look::qs(text));
        }
    }
    updating_ = false;
    fitPanel();
}

void FootnotesPanel::rebuild(const Story& story) {
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        delete item->widget();
        delete item;
    }
    fields_.clear();
    int index = 0;
    for (const Footnote& f : story.footnotes) rows_->insertWidget(index++, makeRow(f, rows_->parentWidget()));
    chainFocus();
}

QWidget* FootnotesPanel::firstInFocusChain() const { return toggle_; }

void FootnotesPanel::setFocusSuccessor(QWidget* next) {
    successor_ = next;
    chainFocus();
}

// New fields join the end of the window's Tab chain; they belong between the toggle and what
// follows the panel.
void FootnotesPanel::chainFocus() {
    QWidget* previous = toggle_;
    for (QPlainTextEdit* field : fields_) {
        QWidget::setTabOrder(previous, field);
        previous = field;
    }
    if (successor_) QWidget::setTabOrder(previous, successor_);
}

QWidget* FootnotesPanel::makeRow(const Footnote& footnote, QWidget* host) {
    auto* row = new QWidget(host);
    row->setObjectName(QStringLiteral("footnoteRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* number = new QLabel(QString::number(footnote.id) + QStringLiteral("."), row);
    number->setObjectName(QStringLiteral("footnoteNumber"));
    number->setFont(Look::captionBold());
    Look::setTextColor(number, NamedColor::orange());
    h->addWidget(number, 0, Qt::AlignTop);
    auto* field = new QPlainTextEdit(row);
    field->setObjectName(QStringLiteral("footnoteField"));
    field->setProperty("footnoteID", footnote.id);
    Look::describe(field, QStringLiteral("Footnote ") + QString::number(footnote.id),
                   QStringLiteral("The text of footnote ") + QString::number(footnote.id));
    field->setPlaceholderText(QStringLiteral("Footnote text"));
    field->setFont(Look::caption());
    field->setFrameShape(QFrame::NoFrame);
    field->setTabChangesFocus(true);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->setPlainText(Look::qs(footnote.text()));
    field->document()->setDocumentMargin(1);
    fitField(field);
    const int id = footnote.id;
    connect(field, &QPlainTextEdit::textChanged, this, [this, field, id] {
        fitField(field);
        fitPanel();
        if (!updating_) emit footnoteEdited(id, field->toPlainText());
    });
    h->addWidget(field, 1);
    fields_.push_back(field);
    return row;
}

// Summed from the rows themselves: rows just added to a shown panel are shown only later, and
// until then a layout counts them as empty, which left the panel a few pixels high after a merge.
int FootnotesPanel::panelHeight() const {
    int height = 2 * kPanelPadding + 2;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const QWidget* number = fields_[i]->parentWidget()->findChild<QLabel*>(QStringLiteral("footnoteNumber"));
        height += std::max(fields_[i]->maximumHeight(), number ? number->sizeHint().height() : 0);
        if (i > 0) height += kRowSpacing;
    }
    return std::min(kPanelMaxHeight, height);
}

void FootnotesPanel::fitPanel() { scroll_->setFixedHeight(panelHeight()); }

} // namespace quillstead

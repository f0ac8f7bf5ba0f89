#include "ui/footnotes_panel.h"

#include <algorithm>
#include <utility>

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/attributed_mapper.h"
#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {
namespace {

constexpr int kPanelMaxHeight = 120;
constexpr int kRowSpacing = 4;
constexpr int kPanelPadding = 4;  // above and below the rows
constexpr int kFieldMaxLines = 5;

// Grows a field with its text, like a multi-line field, up to a few lines; beyond that the
// panel scrolls. Lines are counted as laid out once the field is shown (a field not shown yet has
// no width to wrap at: one line per paragraph), in lines of the note's "Body" text.
void fitField(QTextEdit* field) {
    const int line = QFontMetrics(AttributedMapper::separatorAttributes("Body").font()).lineSpacing();
    int lines = 0;
    for (QTextBlock b = field->document()->begin(); b.isValid(); b = b.next()) {
        const int laidOut = field->isVisible() && b.layout() ? b.layout()->lineCount() : 0;
        lines += std::max(laidOut, 1);
    }
    field->setFixedHeight(std::clamp(lines, 1, kFieldMaxLines) * line + 6);
}

// A note's paragraphs as the field shows them; a note without any shows one empty paragraph.
std::vector<Paragraph> shownParagraphs(const std::vector<Paragraph>& paragraphs) {
    if (paragraphs.empty()) return {Paragraph("Body", "")};
    return paragraphs;
}

// The field's text back as paragraphs, through the story editor's mapping.
std::vector<Paragraph> paragraphsOf(const QTextDocument& document) {
    std::vector<Paragraph> out;
    for (Block& block : AttributedMapper::blocks(document, {}))
        if (Paragraph* p = block.paragraph()) out.push_back(std::move(*p));
    return out;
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

    std::vector<NoteID> ids;
    for (const Footnote& f : story.footnotes) ids.push_back(f.id);
    {
        const QScopedValueRollback updating(updating_, true);
        if (ids != ids_ || story_ != story.id || token_ != reloadToken) {
            ids_ = std::move(ids);
            story_ = story.id;
            token_ = reloadToken;
            rebuild(story);
        } else {
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                const std::vector<Paragraph> model = shownParagraphs(story.footnotes[i].paragraphs);
                if (model != shown_[i]) show(i, model);
            }
        }
    }
    fitPanel();
}

void FootnotesPanel::rebuild(const Story& story) {
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        delete item->widget();
        delete item;
    }
    fields_.clear();
    shown_.clear();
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
    for (QTextEdit* field : fields_) {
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
    auto* field = new QTextEdit(row);
    field->setObjectName(QStringLiteral("footnoteField"));
    field->setProperty("footnoteID", QVariant::fromValue<qint64>(footnote.id));
    Look::describe(field, QStringLiteral("Footnote ") + QString::number(footnote.id),
                   QStringLiteral("The text of footnote ") + QString::number(footnote.id));
    field->setPlaceholderText(QStringLiteral("Footnote text"));
    field->setFont(Look::caption());
    field->setFrameShape(QFrame::NoFrame);
    field->setTabChangesFocus(true);
    // Pasted text takes the note's own formatting; markup from elsewhere has no place in a note.
    field->setAcceptRichText(false);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field->document()->setDocumentMargin(1);
    const std::size_t index = fields_.size();
    fields_.push_back(field);
    shown_.emplace_back();
    show(index, shownParagraphs(footnote.paragraphs));
    connect(field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this, field] {
        fitField(field);
        fitPanel();
    });
    connect(field, &QTextEdit::textChanged, this, [this, index] { fieldEdited(index); });
    h->addWidget(field, 1);
    return row;
}

void FootnotesPanel::show(std::size_t index, const std::vector<Paragraph>& paragraphs) {
    {
        const QScopedValueRollback updating(updating_, true);
        Blocks blocks;
        for (const Paragraph& p : paragraphs) blocks.emplace_back(Block::Kind(p));
        AttributedMapper::fill(*fields_[index]->document(), blocks);
        shown_[index] = paragraphs;
    }
    fitField(fields_[index]);
}

// Reported only when the content changed: a change of format alone that the mapping does not
// keep, or a refill, is no edit of the note.
void FootnotesPanel::fieldEdited(std::size_t index) {
    if (updating_) return;
    std::vector<Paragraph> paragraphs = paragraphsOf(*fields_[index]->document());
    if (paragraphs == shown_[index]) return;
    shown_[index] = paragraphs;
    emit footnoteEdited(ids_[index], paragraphs);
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

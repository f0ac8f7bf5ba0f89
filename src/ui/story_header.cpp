/*
 * Builds the bar of style picker, format buttons and merge buttons that stands with the editor,
 * and moves the merge buttons to a second row when the width runs short. Style and format choices
 * are posted to the command center instead of being applied here, while the review and merge
 * buttons only emit the header's own signals. The picker and chooseStyle() share `currentStyle_`
 * and the picker's "justChanged" property, which together make one choice post one notification.
 * setStory() decides which buttons show and then has the rows arranged again, as a resize does.
 */
#include "ui/story_header.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QToolButton>

#include "editor/command_center.h"
#include "model/style_sheet.h"
#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {
namespace {

constexpr int kControlWidth = 170;  // the style picker and the format group
// The margin and the spacing are used both to set up the layouts and in the sums of
// minimumSizeHint() and arrange(). A layout given other values would make those sums wrong.
constexpr int kMargin = 8;
constexpr int kSpacing = 10;

// `label` is UTF-16 because the symbols use combining and phonetic characters that Latin-1 lacks.
struct FormatButton {
    const char* name;
    const char16_t* label;
    const char* help;
    const char* tag;
    const char* spoken;  // the labels are symbols, read aloud as these words
};

// The order here is the order on screen and also the Tab order, through `formatButtons_`.
const FormatButton formatButtons[] = {
    {"formatStrike", u"S\u0336", "Strikethrough", "strike", "Strikethrough"},
    {"formatSmallCaps", u"\u1D00\u0299", "Small caps", "smallcaps", "Small capitals"},
    {"formatSuper", u"x\u00B2", "Superscript", "super", "Superscript"},
    {"formatSub", u"x\u2082", "Subscript", "sub", "Subscript"},
};

} // namespace

StoryHeader::StoryHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("editorHeader"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    v->setSpacing(kSpacing);
    controls_ = new QWidget(this);
    auto* c = new QHBoxLayout(controls_);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(kSpacing);
    c->addWidget(buildStylePicker());
    c->addWidget(buildFormatGroup());
    firstRow_ = new QHBoxLayout;
    firstRow_->setSpacing(kSpacing);
    firstRow_->addWidget(controls_);
    firstRow_->addStretch(1);
    v->addLayout(firstRow_);
    // Holds only a stretch until arrange() moves the buttons here. The stretch keeps them at the
    // right edge, as in the first row.
    secondRow_ = new QHBoxLayout;
    secondRow_->addStretch(1);
    v->addLayout(secondRow_);

    buttons_ = new QWidget(this);
    auto* b = new QHBoxLayout(buttons_);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(kSpacing);
    // Must come before the two addWidget() calls, which need the buttons it creates. Adding them
    // to the layout makes `buttons_` their parent.
    buildButtons();
    b->addWidget(reviewButton_);
    b->addWidget(mergeButton_);
    firstRow_->addWidget(buttons_);
}

// Narrow (a small screen, a large font): the buttons move under the style controls rather than
// widen the window past its screen.
QSize StoryHeader::minimumSizeHint() const {
    const QSize controls = controls_->minimumSizeHint();
    const QSize buttons = buttons_->minimumSizeHint();
    // The width is that of the wider group, not of both together, so the window may shrink below
    // what one row needs and arrange() can then wrap. With controls of 350 by 30 and buttons of
    // 240 by 28, the minimum is 366 by 46 in one row and 366 by 84 in two.
    const int height = wrapped_ ? controls.height() + kSpacing + buttons.height() : std::max(controls.height(), buttons.height());
    return {std::max(controls.width(), buttons.width()) + 2 * kMargin, height + 2 * kMargin};
}

void StoryHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void StoryHeader::arrange() {
    // isHidden() tells whether a button was hidden explicitly. isVisible() would also be false for
    // as long as the window itself is not on screen, and the buttons would then be left out of the
    // calculation.
    const bool anyButton = !reviewButton_->isHidden() || !mergeButton_->isHidden();
    const bool wrap = anyButton && width() < controls_->sizeHint().width() + kSpacing + buttons_->sizeHint().width() + 2 * kMargin;
    // Resizing calls this constantly, so the layouts are touched only when the answer changes.
    // With controls of 350 and buttons of 300, one row needs 350 + 10 + 300 + 16 = 676, so a width
    // of 675 wraps.
    if (wrap == wrapped_) return;
    wrapped_ = wrap;
    (wrap ? firstRow_ : secondRow_)->removeWidget(buttons_);
    (wrap ? secondRow_ : firstRow_)->addWidget(buttons_);
    // minimumSizeHint() depends on `wrapped_`, so the parent layout has to ask for it again.
    updateGeometry();
}

QWidget* StoryHeader::buildStylePicker() {
    // Its label and popup together 170 wide.
    auto* picker = new QWidget(this);
    picker->setFixedWidth(kControlWidth);
    auto* ph = new QHBoxLayout(picker);
    ph->setContentsMargins(0, 0, 0, 0);
    ph->setSpacing(6);
    auto* label = new QLabel(QStringLiteral("Style"), picker);
    ph->addWidget(label);
    stylePicker_ = new QComboBox(picker);
    stylePicker_->setObjectName(QStringLiteral("stylePicker"));
    for (std::string_view name : StyleSheet::styles)
        stylePicker_->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // Done before the signals are connected, so filling the picker and setting its first value
    // post nothing.
    stylePicker_->setCurrentText(currentStyle_);
    // Reached by Tab, but a click does not take the focus, so the editor keeps its selection.
    stylePicker_->setFocusPolicy(Qt::TabFocus);
    Look::describe(stylePicker_, QStringLiteral("Paragraph style"), QStringLiteral("Applies a paragraph style to the selected paragraphs"));
    label->setBuddy(stylePicker_);
    ph->addWidget(stylePicker_, 1);
    // Runs for a choice by the user and for setCurrentText() in chooseStyle(). When the user picks
    // another entry, Qt emits this signal before `activated`, and "justChanged" tells the handler
    // below that the style has already been posted.
    connect(stylePicker_, &QComboBox::currentTextChanged, this, [this](const QString& style) {
        if (style == currentStyle_) return;
        currentStyle_ = style;
        stylePicker_->setProperty("justChanged", true);
        CommandCenter::instance().post(QString(applyStyleNotification), style);
    });
    // The picker does not follow the caret's paragraph, so choosing the style it already shows
    // applies that style again (to the paragraph now under the caret).
    connect(stylePicker_, &QComboBox::activated, this, [this] {
        // Going from Body to Heading 1 posts above and only clears the mark here. Picking Heading
        // 1 once more changes no text, so this handler alone runs and posts it.
        if (!stylePicker_->property("justChanged").toBool())
            CommandCenter::instance().post(QString(applyStyleNotification), currentStyle_);
        stylePicker_->setProperty("justChanged", false);
    });
    return picker;
}

QWidget* StoryHeader::buildFormatGroup() {
    auto* group = new QFrame(this);
    group->setObjectName(QStringLiteral("formatGroup"));
    group->setFixedWidth(kControlWidth);
    group->setFrameShape(QFrame::StyledPanel);
    auto* gh = new QHBoxLayout(group);
    gh->setContentsMargins(1, 1, 1, 1);
    gh->setSpacing(0);
    for (const FormatButton& b : formatButtons) {
        auto* button = new QToolButton(group);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setText(QString::fromUtf16(b.label));
        button->setToolTip(QString::fromLatin1(b.help));
        Look::describe(button, QString::fromLatin1(b.spoken),
                       QStringLiteral("Turns ") + QString::fromLatin1(b.spoken).toLower() + QStringLiteral(" on or off for the selected text"));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        // Expanding lets the buttons share the group's fixed width among them.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        const QString tag = QString::fromLatin1(b.tag);
        connect(button, &QToolButton::clicked, this,
                [tag] { CommandCenter::instance().post(QString(toggleFormatNotification), tag); });
        gh->addWidget(button);
        formatButtons_.push_back(button);
    }
    return group;
}

void StoryHeader::buildButtons() {
    reviewButton_ = new QPushButton(this);
    reviewButton_->setObjectName(QStringLiteral("reviewChangesButton"));
    reviewButton_->setIcon(Icons::symbol(QStringLiteral("list.bullet.rectangle"), palette().color(QPalette::ButtonText)));
    // Both buttons start hidden, and this one without a text; setStory() supplies what the story
    // calls for.
    reviewButton_->setVisible(false);
    reviewButton_->setAccessibleDescription(QStringLiteral("Lists what the last merge changed in this story"));
    connect(reviewButton_, &QPushButton::clicked, this, &StoryHeader::reviewRequested);

    mergeButton_ = new QPushButton(QStringLiteral("Merge External Changes"), this);
    mergeButton_->setObjectName(QStringLiteral("mergeButton"));
    mergeButton_->setIcon(Icons::symbol(QStringLiteral("arrow.triangle.merge"), Qt::white));
    const QColor orange = NamedColor::orange();
    mergeButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                                               " padding: 5px 12px; font-weight: bold; }"
                                               "QPushButton:hover { background: %2; }"
                                               "QPushButton:pressed { background: %3; }")
                                    .arg(orange.name(), orange.lighter(110).name(), orange.darker(115).name()));
    mergeButton_->setVisible(false);
    mergeButton_->setAccessibleDescription(QStringLiteral("Merges the changes of the linked file into this story"));
    connect(mergeButton_, &QPushButton::clicked, this, &StoryHeader::mergeRequested);
}

void StoryHeader::chooseStyle(const QString& style) {
    // Setting another text on the picker runs its change handler, which updates `currentStyle_`
    // and posts. For the style already shown the picker would emit nothing, so the last line posts
    // it directly.
    if (style != currentStyle_) {
        stylePicker_->setCurrentText(style);  // posts the style as a change of the picker
        // A change made in code is not followed by `activated`, which would normally clear the
        // mark. Left set, it would swallow the user's next choice of this same style.
        stylePicker_->setProperty("justChanged", false);
        return;
    }
    CommandCenter::instance().post(QString(applyStyleNotification), style);
}

// Hidden buttons are included, since Tab skips them while they are hidden, and the order stays
// valid when setStory() shows them.
std::vector<QWidget*> StoryHeader::focusChain() const {
    std::vector<QWidget*> chain{stylePicker_};
    chain.insert(chain.end(), formatButtons_.begin(), formatButtons_.end());
    chain.push_back(reviewButton_);
    chain.push_back(mergeButton_);
    return chain;
}

// Three entries in the last merge report give "Review Changes (3)", and an empty report hides the
// button. A story without a status gets no merge button, because an empty optional never equals
// `modified`.
void StoryHeader::setStory(const Story& story, std::optional<LinkStatus> status) {
    const std::size_t changes = story.lastMergeReport.size();
    reviewButton_->setVisible(changes > 0);
    reviewButton_->setText(QStringLiteral("Review Changes (") + QString::number(changes) + QStringLiteral(")"));
    mergeButton_->setVisible(status == LinkStatus::modified);
    // Comes last because both the visibility and the new text of the buttons change the width that
    // arrange() compares.
    arrange();
}

// Independent of visibility: setStory() does not touch the enabled state, so it lasts across
// stories until the next call.
void StoryHeader::setMergeEnabled(bool enabled) { mergeButton_->setEnabled(enabled); }

} // namespace quillstead

/*
 * Stacks a divider, the heading and the notes list, and passes the list's dismissRequested on as
 * its own signal. State comes in through setStory, which sets the visibility, hands over the notes
 * and then fits the list's height to them.
 */
#include "ui/story_notes_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/look.h"
#include "ui/story_notes_list.h"

namespace quillstead {
namespace {
constexpr int kListMaxHeight = 130;
} // namespace

StoryNotesSection::StoryNotesSection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notesSection"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(Look::divider(this));

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(4);
    headingRow->addWidget(Look::iconLabel(QStringLiteral("note.text"), NamedColor::orange(), 13, body));
    auto* heading = new QLabel(
        QStringLiteral("Story Notes — conflicts from merge (external content won; your text is preserved here)"), body);
    heading->setObjectName(QStringLiteral("notesHeading"));
    heading->setFont(Look::captionBold());
    heading->setWordWrap(true);  // a narrow window wraps it rather than widen
    Look::setTextColor(heading, NamedColor::orange());
    headingRow->addWidget(heading, 1);
    column->addLayout(headingRow);

    list_ = new StoryNotesList(body);
    // Applies until the first setStory; setFixedHeight there replaces both the minimum and the
    // maximum.
    list_->setMaximumHeight(kListMaxHeight);
    connect(list_, &StoryNotesList::dismissRequested, this, &StoryNotesSection::dismissRequested);
    column->addWidget(list_);
    outer->addWidget(body);
}

QWidget* StoryNotesSection::firstInFocusChain() const { return list_; }

void StoryNotesSection::setStory(const Story& story) {
    // The list is updated even when the section hides, so it keeps no entries of the story shown
    // before.
    setVisible(!story.notes.empty());
    // Must come before the height is computed, since contentHeight measures the rows the model
    // holds now. The result lies between 20 and 130.
    list_->setNotes(story);
    // As tall as the entries need, up to the panel's limit; beyond it the list scrolls.
    list_->setFixedHeight(std::max(20, list_->contentHeight(kListMaxHeight)));
}

} // namespace quillstead

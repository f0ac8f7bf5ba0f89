#pragma once
// The story notes section under the editor: its orange heading and the list of conflict notes
// (StoryNotesList), shown only while the story has notes.

#include <QWidget>

#include "model/document.h"

namespace quillstead {

class StoryNotesList;

class StoryNotesSection : public QWidget {
    Q_OBJECT
public:
    explicit StoryNotesSection(QWidget* parent = nullptr);

    // Shows the story's notes, or hides the section when it has none.
    void setStory(const Story& story);
    QWidget* firstInFocusChain() const;

signals:
    void dismissRequested(const quillstead::Uuid& noteID);

private:
    StoryNotesList* list_ = nullptr;
};

} // namespace quillstead

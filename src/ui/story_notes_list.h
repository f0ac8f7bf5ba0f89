#pragma once
// The story notes panel's list: one entry per conflict note (where, when, your version, the
// external version kept) with a dismiss button. Entries are painted by a delegate over a list
// model, so a story with a thousand notes shows and dismisses without delay.

#include <QListView>

#include <vector>

#include "model/document.h"

namespace quillstead {

class StoryNotesModel;

class StoryNotesList : public QListView {
    Q_OBJECT
public:
    enum Role { HeadingRole = Qt::UserRole + 1, LocalRole, ExternalRole, NoteIDRole };

    explicit StoryNotesList(QWidget* parent = nullptr);

    // Shows the story's notes; a dismissal or a merge changes only the entries it touched.
    void setNotes(const Story& story);
    // The entry's heading: "Footnote" or "¶N", " · ", the time in the locale's short format.
    static QString heading(const ConflictNote& note);
    // Where the dismiss button of an entry drawn in `entryRect` lies.
    static QRect dismissRect(const QRect& entryRect);
    // Height that shows every entry, up to `limit`.
    int contentHeight(int limit) const;

signals:
    // Asked by a click on an entry's dismiss button, or Delete on the current entry.
    void dismissRequested(const quillstead::Uuid& noteID);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    StoryNotesModel* model_;
};

} // namespace quillstead

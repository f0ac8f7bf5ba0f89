#pragma once
// The questions the window asks before an operation could lose work: unsaved changes before
// closing, quitting or opening another document; a linked file that changed since the last sync
// before a push; a story about to be deleted. Each is a window-modal message box run to its
// answer; the boxes and their buttons carry object names so they can be found and answered.

#include <QString>

class QWidget;

namespace quillstead::SafetyPrompts {

enum class SaveChoice { save, discard, cancel };
// "Save changes to the document before <action>?" with Save, Don't Save and Cancel.
SaveChoice askToSaveChanges(QWidget* parent, const QString& action);

enum class PushChoice { mergeFirst, overwrite, cancel };
// The linked file `fileName` changed since the last sync: Merge First, Overwrite or Cancel.
PushChoice askAboutChangedLinkedFile(QWidget* parent, const QString& fileName);

// "Delete the story “<name>”?" with a destructive Delete and Cancel (the default).
bool confirmDeleteStory(QWidget* parent, const QString& storyName);

} // namespace quillstead::SafetyPrompts

/*
 * Shows each question as a blocking message box and turns the button chosen into the caller's
 * answer. The public functions supply texts and a list of buttons to ask, which returns an index
 * into that list; they then map the index to an enum value or a bool. The order of the buttons and
 * the order of the results therefore have to match. Dismissing a box counts as Cancel in all three
 * questions.
 */
#include "ui/safety_prompts.h"

#include <QMessageBox>
#include <QPushButton>

#include <utility>
#include <vector>

namespace quillstead::SafetyPrompts {
namespace {

// The role lets the platform decide where the button stands, so its place on screen may differ
// from its place in the list. Answers rely on the list alone.
struct Button {
    const char* name;
    QString title;
    QMessageBox::ButtonRole role;
};

// Runs a question to its answer: the index of the button chosen, or the escape button's when
// the box is dismissed otherwise (window closed, Escape).
std::size_t ask(QWidget* parent, const char* name, const QString& text, const QString& detail,
                const std::vector<Button>& buttons, std::size_t defaultButton, std::size_t escapeButton) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillstead"), text, QMessageBox::NoButton, parent);
    box.setObjectName(QString::fromLatin1(name));
    // The text can contain a file or story name, and as plain text any markup characters in it
    // appear literally.
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(detail);
    box.setWindowModality(Qt::WindowModal);
    // Filled in the order of buttons, so an index means the same in both. The box owns the
    // buttons, and the pointers are used only while it exists.
    std::vector<QPushButton*> made;
    for (const Button& b : buttons) {
        QPushButton* button = box.addButton(b.title, b.role);
        button->setObjectName(QString::fromLatin1(b.name));
        if (b.role == QMessageBox::DestructiveRole) button->setProperty("destructive", true);
        made.push_back(button);
    }
    // Both indexes must lie within buttons, since neither is checked.
    box.setDefaultButton(made[defaultButton]);
    box.setEscapeButton(made[escapeButton]);
    // For custom buttons the value exec returns does not identify the choice, so the clicked
    // button is compared with the ones made above.
    box.exec();
    for (std::size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return i;
    return escapeButton;
}

} // namespace

// The action completes the sentence: "closing" gives "Save changes to the document before
// closing?".
SaveChoice askToSaveChanges(QWidget* parent, const QString& action) {
    const std::size_t answer =
        ask(parent, "saveChangesPrompt", QStringLiteral("Save changes to the document before ") + action + QStringLiteral("?"),
            QStringLiteral("Your changes will be lost if you don\u2019t save them."),
            {{"promptSave", QStringLiteral("Save"), QMessageBox::AcceptRole},
             {"promptDontSave", QStringLiteral("Don\u2019t Save"), QMessageBox::DestructiveRole},
             {"promptCancel", QStringLiteral("Cancel"), QMessageBox::RejectRole}},
            0, 2);
    // In the order of the buttons above: index 1, Don't Save, gives discard, and Escape gives
    // index 2, cancel.
    const SaveChoice choices[] = {SaveChoice::save, SaveChoice::discard, SaveChoice::cancel};
    return choices[answer];
}

// Return picks Merge First, the choice that keeps the changes in the file; overwriting takes a
// deliberate click.
PushChoice askAboutChangedLinkedFile(QWidget* parent, const QString& fileName) {
    const std::size_t answer = ask(
        parent, "pushConflictPrompt",
        QStringLiteral("\u201C") + fileName + QStringLiteral("\u201D changed since the last sync."),
        QStringLiteral("Merge First brings those changes into the story and then pushes, unless the merge makes "
                       "conflict notes. Overwrite replaces the file with this story and loses those changes."),
        {{"promptMergeFirst", QStringLiteral("Merge First"), QMessageBox::AcceptRole},
         {"promptOverwrite", QStringLiteral("Overwrite"), QMessageBox::DestructiveRole},
         {"promptCancel", QStringLiteral("Cancel"), QMessageBox::RejectRole}},
        0, 2);
    // Must follow the button order too, or a press of Merge First could come back as overwrite.
    const PushChoice choices[] = {PushChoice::mergeFirst, PushChoice::overwrite, PushChoice::cancel};
    return choices[answer];
}

// Cancel, index 1, is both the default and the escape button, so neither Return on the freshly
// opened box nor closing it deletes anything. Only Delete, index 0, gives true.
bool confirmDeleteStory(QWidget* parent, const QString& storyName) {
    return ask(parent, "deleteStoryPrompt",
               QStringLiteral("Delete the story \u201C") + storyName + QStringLiteral("\u201D?"),
               QStringLiteral("Its text, footnotes, notes and link are removed from the document. This cannot be undone."),
               {{"promptDelete", QStringLiteral("Delete"), QMessageBox::DestructiveRole},
                {"promptCancel", QStringLiteral("Cancel"), QMessageBox::RejectRole}},
               1, 1) == 0;
}

} // namespace quillstead::SafetyPrompts

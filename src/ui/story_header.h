#pragma once
// The header over the story editor: the style picker, the four format buttons, and the buttons
// that follow the story's last merge ("Review Changes (N)") and its link status ("Merge External
// Changes"). Style and format commands go out through the command center to the editor.

#include <QWidget>

#include <optional>

#include "model/document.h"

class QComboBox;
class QPushButton;

namespace quillstead {

class StoryHeader : public QWidget {
    Q_OBJECT
public:
    explicit StoryHeader(QWidget* parent = nullptr);

    void setStory(const Story& story, std::optional<LinkStatus> status);

    const QString& currentStyle() const { return currentStyle_; }
    QPushButton* reviewButton() const { return reviewButton_; }

signals:
    void reviewRequested();
    void mergeRequested();

private:
    QWidget* buildStylePicker();
    QWidget* buildFormatGroup();
    void buildButtons();

    // Not reset when another story is selected; the picker does not follow the caret.
    QString currentStyle_ = QStringLiteral("Body");
    QComboBox* stylePicker_ = nullptr;
    QPushButton* reviewButton_ = nullptr;
    QPushButton* mergeButton_ = nullptr;
};

} // namespace quillstead

#pragma once
// The header over the story editor: the style picker, the four format buttons, and the buttons
// that follow the story's last merge ("Review Changes (N)") and its link status ("Merge External
// Changes"). Style and format commands go out through the command center to the editor.

#include <QWidget>

#include <optional>
#include <vector>

#include "model/document.h"

class QComboBox;
class QHBoxLayout;
class QPushButton;

namespace quillstead {

class StoryHeader : public QWidget {
    Q_OBJECT
public:
    explicit StoryHeader(QWidget* parent = nullptr);

    void setStory(const Story& story, std::optional<LinkStatus> status);
    // The merge button stays visible but takes no click while another operation runs.
    void setMergeEnabled(bool enabled);

    const QString& currentStyle() const { return currentStyle_; }
    // Shows `style` in the picker and applies it to the editor's paragraphs (again, when it is
    // already shown): what the style commands of the Format menu do.
    void chooseStyle(const QString& style);
    // The header's controls in Tab order.
    std::vector<QWidget*> focusChain() const;
    QPushButton* reviewButton() const { return reviewButton_; }

    QSize minimumSizeHint() const override;

signals:
    void reviewRequested();
    void mergeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    QWidget* buildStylePicker();
    QWidget* buildFormatGroup();
    void buildButtons();

    // Not reset when another story is selected; the picker does not follow the caret.
    QString currentStyle_ = QStringLiteral("Body");
    QWidget* controls_ = nullptr;
    QWidget* buttons_ = nullptr;
    QHBoxLayout* firstRow_ = nullptr;
    QHBoxLayout* secondRow_ = nullptr;
    bool wrapped_ = false;
    QComboBox* stylePicker_ = nullptr;
    std::vector<QWidget*> formatButtons_;
    QPushButton* reviewButton_ = nullptr;
    QPushButton* mergeButton_ = nullptr;
};

} // namespace quillstead

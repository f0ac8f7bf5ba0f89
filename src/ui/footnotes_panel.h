#pragma once
// The selected story's footnotes: a collapsible group "Footnotes (N)", initially collapsed, over
// a scrolling panel at most 120 high with one editable field per footnote. Shown only while the
// story has footnotes. The fields are rich text through the story editor's mapping, so a note's
// formatting and paragraph breaks survive an edit.

#include <QWidget>

#include <optional>
#include <vector>

#include "model/document.h"

class QHBoxLayout;
class QTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quillstead {

class FootnotesPanel : public QWidget {
    Q_OBJECT
public:
    explicit FootnotesPanel(QWidget* parent = nullptr);

    // Shows the story's footnotes. The fields are rebuilt when the footnotes, the story or the
    // editor's reload token changed; otherwise they are brought in line with the model without
    // disturbing the one being typed in.
    void setStory(const Story& story, qint64 reloadToken);

    bool isExpanded() const { return expanded_; }
    // Tab goes from the group's toggle through the fields to `next`.
    QWidget* firstInFocusChain() const;
    void setFocusSuccessor(QWidget* next);
    // The height the scrolling panel takes for its rows (at most its limit).
    int panelHeight() const;

signals:
    // The field's content changed: the footnote's paragraphs as the field now holds them.
    void footnoteEdited(qint64 footnoteID, const std::vector<quillstead::Paragraph>& paragraphs);

private:
    QHBoxLayout* buildToggle(QWidget* group);
    void setExpanded(bool on);
    void rebuild(const Story& story);
    QWidget* makeRow(const Footnote& footnote, QWidget* host);
    void show(std::size_t index, const std::vector<Paragraph>& paragraphs);
    void fieldEdited(std::size_t index);
    void fitPanel();
    void chainFocus();

    bool expanded_ = false;
    bool updating_ = false;
    QToolButton* chevron_ = nullptr;
    QToolButton* toggle_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* successor_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::vector<QTextEdit*> fields_;
    // Per field, the paragraphs it was last given or last reported, to tell an edit from noise
    // and the model's own changes from the field's.
    std::vector<std::vector<Paragraph>> shown_;
    std::vector<quillstead::NoteID> ids_;
    std::optional<Uuid> story_;
    qint64 token_ = -1;
};

} // namespace quillstead

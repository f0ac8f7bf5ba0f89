#pragma once
// The rich-text editor of one story. The host (the main window) owns the blocks; the editor shows
// them and writes every user edit back as the whole new block list.
//
// Binding, as the host uses it:
//   - after every change of its state, call updateStory(blocks, storyID, reloadToken). The text is
//     re-read from the blocks only when storyID or reloadToken differ from the last reload (the
//     first call always reloads); otherwise text, caret, selection and undo history stay.
//   - connect blocksEdited: it is emitted after every user edit (typing, deleting, pasting,
//     undo/redo, format and style commands) with the whole new block list, which the host stores
//     as the story's blocks. Paragraph blocks carry fresh ids; tables and pictures keep theirs.
//   Reloads never emit blocksEdited. A host that keeps the list can take it over instead with
//   setWriteBack (no copy of the whole story per keystroke), or take only what each edit changed
//   with setSpliceWriteBack (typing then costs the same whatever the story's length).
//
// Commands arrive through CommandCenter ("quillstead.applyStyle", "quillstead.toggleFormat");
// a double-click on a table posts "quillstead.editTable" with its id. Rich text and undo are on;
// Ctrl+F opens a find field; Ctrl+B / Ctrl+I / Ctrl+U toggle bold, italic, underline.

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QTextEdit>

#include "editor/attributed_mapper.h"
#include "editor/paragraph_cache.h"
#include "model/document.h"

class QLineEdit;
class QTimer;

namespace quillstead {

class StoryEditor : public QTextEdit {
    Q_OBJECT
public:
    explicit StoryEditor(QWidget* parent = nullptr);
    ~StoryEditor() override;

    void updateStory(const Blocks& blocks, const Uuid& storyID, qint64 reloadToken);

    // The binding's write as a callback that receives the new list to keep (moved to it). When set,
    // write-backs go to it instead of blocksEdited; an empty function restores the signal.
    using WriteBack = std::function<void(Blocks&& blocks)>;
    void setWriteBack(WriteBack write) { writeBack_ = std::move(write); }
    // The binding's write one edit at a time: the blocks of the lines the edit touched, as a
    // replacement of the host's blocks there; lines the edit did not touch keep their blocks,
    // paragraph ids included. The host answers false when its list is not the one the splice was
    // made for; the whole list follows then. When set, it is used instead of the two above.
    using SpliceWriteBack = std::function<bool(BlockSplice&& splice)>;
    void setSpliceWriteBack(SpliceWriteBack write) { spliceWriteBack_ = std::move(write); }

    // A long story is shown at once from its first lines and loaded on from the event loop. While
    // it loads, nothing is written back: an edit, a command, a search or currentBlocks() first
    // loads the rest, so that edits apply to the whole story and undo works as after any reload.
    bool isLoading() const { return loading_ != nullptr; }

    std::optional<Uuid> storyID() const { return lastStoryID_; }
    qint64 reloadToken() const { return lastReloadToken_; }  // -1 before the first reload

    // The block list of the text as it stands (what the next write-back sends).
    Blocks currentBlocks();

    // Command handlers (also reachable through CommandCenter).
    // Sets the style over the whole paragraphs of the selection (the caret's paragraph when
    // nothing is selected), including their closing separators, then writes back.
    void applyStyle(const QString& styleName);
    // "strike", "smallcaps", "super", "sub": toggled over the selection, the state read at its first
    // character. An empty selection does nothing and writes nothing back.
    void toggleFormat(const QString& format);
    // What a double-click on the character at `position` does: a table posts
    // "quillstead.editTable" with its id. True when the position holds a table or picture.
    bool doubleClickedOn(int position);

    // Recomputes the fonts of [start, end) from their style and format attributes: explicit bold
    // and italic are kept, heading styles bold, "Quote" italic, sizes and script offsets of the style.
    static void rebuildFonts(QTextDocument& document, int start, int end);

public slots:
    // The whole story, also while it loads (QTextEdit's would select the part loaded so far).
    void selectAll();
    // As QTextEdit's, after loading the rest: the cut is then one step of the history.
    void cut();

signals:
    void blocksEdited(const quillstead::Blocks& blocks);

protected:
    // Copy, cut, paste and drag within the editor carry tables and pictures with their blocks;
    // rich text from elsewhere is pasted as the story would store it.
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reload(const Blocks& blocks);
    // Fills the document from `blocks` without writing back; starts a fresh undo history.
    void fillQuietly(const Blocks& blocks);
    void setInsets();
    // The progressive load: the next slice, all the rest, and what follows the last line.
    void loadSlice();
    void completeLoad();
    void finishLoad();
    void runBackground();
    void rebuildLookup(const Blocks& blocks, bool fresh);
    void adoptPastedObjects(int start, int end, const AttributedMapper::BlockLookup& carried);
    void writeBack();
    ParagraphCache& cache();
    void onTextChanged();
    void toggleCharacterProperty(int property);
    // Whether a character format change also recomputes the fonts from the format attributes
    // (small capitals and script positions size the font; bold, italic and underline do not).
    enum class FontFollows { unchanged, attributes };
    // Every character format reaches the text through here: `change` is applied to each run of the
    // selection as one undo step, then written back; with no selection it changes the typing format.
    void mergeFormatOnSelection(const std::function<void(QTextCharFormat&)>& change,
                                FontFollows font = FontFollows::unchanged);
    // Gives typed text a text format where Qt would give it a table's, a picture's or a footnote
    // mark's; true when it typed `typed` itself (over a selection).
    bool typeBesideObject(const QString& typed);
    int attachmentAt(const QPoint& viewportPos) const;
    void showFindBar();
    void findNext(bool backwards);
    void placeFindBar();

    bool isProgrammaticUpdate_ = false;
    bool atEnd_ = false;  // the view shows the end of the text
    bool inWriteBack_ = false;
    struct PendingReload {
        Blocks blocks;
        Uuid storyID;
        qint64 reloadToken;
    };
    std::optional<PendingReload> pendingReload_;  // asked for by the host while it took a write-back
    qint64 lastReloadToken_ = -1;
    std::optional<Uuid> lastStoryID_;
    AttributedMapper::BlockLookup blockLookup_;
    std::unique_ptr<ParagraphCache> cache_;  // per-line conversions reused by write-backs
    struct Loading {
        Blocks blocks;  // the story being loaded (the fill reads them)
        std::unique_ptr<AttributedMapper::ProgressiveFill> fill;
    };
    std::unique_ptr<Loading> loading_;
    // Ends the load in progress, if any; its copy of a long story is freed on freeing_.
    void dropLoading();
    std::thread freeing_;
    QTimer* background_ = nullptr;  // the load's slices, then the cache's warm-up
    QLineEdit* findField_ = nullptr;
    WriteBack writeBack_;
    SpliceWriteBack spliceWriteBack_;
};

} // namespace quillstead

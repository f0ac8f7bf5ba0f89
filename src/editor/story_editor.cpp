#include "editor/story_editor.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>

#include "editor/command_center.h"
#include "editor/paragraph_cache.h"
#include "editor/story_layout.h"
#include "model/style_sheet.h"

namespace quillstead {

namespace {

using namespace AttributedMapper;

constexpr int insetHorizontal = 24;
constexpr int insetVertical = 20;

// A story of more lines than this is loaded a part at a time: its first lines at once (more than a
// screen holds), the rest in slices short enough for the window to go on drawing and scrolling.
constexpr std::size_t linesFilledAtOnce = 2000;
// From this many blocks a story's copy is made, and freed, off the interface thread's own time:
// a hundred thousand paragraphs take it tens of milliseconds each way.
constexpr std::size_t blocksCopiedInSlices = 20'000;
constexpr std::size_t firstScreenLines = 300;
constexpr std::chrono::milliseconds loadSliceBudget{8};
constexpr qint64 warmSliceNanoseconds = 4'000'000;

// A copy of a long story made in slices on a few threads; the caller waits for it either way,
// but not for the whole of it on one thread. The blocks must not change meanwhile.
Blocks copyInSlices(const Blocks& blocks) {
    const std::size_t slices = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    if (blocks.size() < blocksCopiedInSlices || slices == 1) return blocks;
    std::vector<Blocks> parts(slices);
    auto copy = [&](std::size_t i) {
        parts[i].assign(blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() * i / slices),
                        blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() * (i + 1) / slices));
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t i = 1; i < slices; ++i) helpers.emplace_back(copy, i);
    } catch (const std::system_error&) {
        // No thread to spare: the slices not started are copied here.
        for (std::size_t i = helpers.size() + 1; i < slices; ++i) copy(i);
    }
    copy(0);
    for (auto& helper : helpers) helper.join();
    Blocks out;
    out.reserve(blocks.size());
    for (auto& part : parts) out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return out;
}

std::string styleOf(const QTextCharFormat& f) {
    const QVariant v = f.property(styleAttribute.property);
    return v.typeId() == QMetaType::QString ? v.toString().toStdString() : std::string("Body");
}

ScriptPosition scriptOf(const QTextCharFormat& f) {
    const QString s = f.property(scriptAttribute.property).toString();
    if (s == QLatin1String("super")) return ScriptPosition::superscript;
    if (s == QLatin1String("sub")) return ScriptPosition::subscript;
    return ScriptPosition::normal;
}

// The format of the character at `position`, paragraph separators included (a separator's format
// is the next line's block character format).
QTextCharFormat formatAt(const QTextDocument& document, int position) {
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid()) return {};
    if (position == block.position() + block.length() - 1) {
        const QTextBlock next = block.next();
        return next.isValid() ? next.charFormat() : block.charFormat();
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.isValid() && position >= f.position() && position < f.position() + f.length()) return f.charFormat();
    }
    return block.charFormat();
}

struct Run {
    int position;
    int length;
    QTextCharFormat format;
};

// The maximal format runs of [start, end), separators as runs of their own.
std::vector<Run> runsIn(const QTextDocument& document, int start, int end) {
    std::vector<Run> runs;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.isValid()) continue;
            const int a = std::max(start, f.position()), b = std::min(end, f.position() + f.length());
            if (a < b) runs.push_back({a, b - a, f.charFormat()});
        }
        const int separator = block.position() + block.length() - 1;
        const QTextBlock next = block.next();
        if (next.isValid() && separator >= start && separator < end) runs.push_back({separator, 1, next.charFormat()});
    }
    return runs;
}

void setFormat(QTextDocument& document, const Run& run) {
    QTextCursor c(&document);
    c.setPosition(run.position);
    c.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
    c.setCharFormat(run.format);
}

// Every run of [start, end) through `change`, written back where it changed.
template <class F>
void changeRuns(QTextDocument& document, int start, int end, F change) {
    for (Run& run : runsIn(document, start, end)) {
        const QTextCharFormat before = run.format;
        change(run.format);
        if (!(run.format == before)) setFormat(document, run);
    }
}

// The font a run gets from its attributes: heading styles bold, "Quote" italic; bold and italic
// beyond that are explicit and kept.
void rebuildFont(QTextCharFormat& f) {
    const std::string style = styleOf(f);
    const bool bold = f.fontWeight() > QFont::Medium && !StyleSheet::isHeading(style);
    const bool italic = f.fontItalic() && !StyleSheet::isItalicStyle(style);
    setStyleFont(f, style, bold, italic, f.property(smallCapsAttribute.property).toBool(), scriptOf(f));
}

std::optional<NoteID> footnoteOf(const QTextCharFormat& f) {
    const QVariant v = f.property(footnoteAttribute.property);
    if (!v.isValid()) return std::nullopt;
    return v.toLongLong();
}

// The format text typed at `cursor` should take where Qt would give it another. Qt takes the
// neighbouring character's format: beside a table or picture that is the object's, block id
// included, and the text would be read back as part of the object and lost; at either end of a
// footnote mark it is the mark's, and the text would become part of the mark, which a Word file
// stores as the reference alone. Inside a mark, typing edits the mark.
std::optional<QTextCharFormat> typingFormatAt(const QTextDocument& document, const QTextCursor& cursor) {
    const QTextCharFormat f = cursor.charFormat();
    if (f.objectType() == rawTextObjectType || f.hasProperty(rawTextProperty)) {
        QTextCharFormat text = f;
        text.clearProperty(QTextFormat::ObjectType);
        text.clearProperty(rawTextProperty);
        return text;
    }
    if (f.objectType() != QTextFormat::NoObject || f.hasProperty(blockIDAttribute.property) ||
        f.hasProperty(attachmentImageProperty))
        return separatorAttributes(styleOf(f));
    if (const auto mark = footnoteOf(f)) {
        const int start = cursor.selectionStart(), end = cursor.selectionEnd();
        if (start > 0 && end < document.characterCount() - 1 && footnoteOf(formatAt(document, start - 1)) == mark &&
            footnoteOf(formatAt(document, end)) == mark)
            return std::nullopt;
        QTextCharFormat text = f;
        text.clearProperty(footnoteAttribute.property);
        text.clearProperty(QTextFormat::ForegroundBrush);
        text.clearProperty(scriptAttribute.property);
        rebuildFont(text);
        return text;
    }
    return std::nullopt;
}

// A key that only moves the caret or extends the selection within the loaded lines, or a modifier
// pressed on its own.
bool movesOnly(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta: return true;
    default: break;
    }
    if (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) return false;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End: return true;
    default: return false;
    }
}

} // namespace

StoryEditor::StoryEditor(QWidget* parent) : QTextEdit(parent), cache_(std::make_unique<ParagraphCache>(*document())) {
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    // Typing costs the same anywhere in a long story (QTextDocumentLayout walks every line below
    // the edit); the look is the same.
    auto* layout = new StoryLayout(document());
    document()->setDocumentLayout(layout);
    // While a long story is being laid out, the lines the view shows stay in it.
    layout->setAnchor([this] { return double(verticalScrollBar()->value()); });
    connect(layout, &StoryLayout::shifted, this, [this](double delta) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + qRound(delta));
    });
    // A view scrolled to the end stays there while lines get their true heights (or are loaded),
    // as it would with the whole text laid out at once.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { atEnd_ = value > 0 && value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (atEnd_) bar->setValue(maximum);
    });
    registerObjectHandler(*document());
    setCurrentCharFormat(separatorAttributes("Body"));
    connect(this, &QTextEdit::textChanged, this, &StoryEditor::onTextChanged);
    background_ = new QTimer(this);
    background_->setInterval(0);
    connect(background_, &QTimer::timeout, this, &StoryEditor::runBackground);

    auto& center = CommandCenter::instance();
    center.observe(QString(applyStyleNotification), this, [this](const QVariant& payload) {
        if (auto style = stringPayload(payload)) applyStyle(*style);
    });
    center.observe(QString(toggleFormatNotification), this, [this](const QVariant& payload) {
        if (auto format = stringPayload(payload)) toggleFormat(*format);
    });
}

StoryEditor::~StoryEditor() {
    if (freeing_.joinable()) freeing_.join();
}

void StoryEditor::dropLoading() {
    if (!loading_) return;
    Blocks copy = std::move(loading_->blocks);
    loading_.reset();
    if (copy.size() < blocksCopiedInSlices) return;
    if (freeing_.joinable()) freeing_.join();
    try {
        freeing_ = std::thread([old = std::move(copy)]() mutable { Blocks().swap(old); });
    } catch (const std::system_error&) {
        // No thread to spare: freed here after all.
    }
}

void StoryEditor::updateStory(const Blocks& blocks, const Uuid& storyID, qint64 reloadToken) {
    if (lastReloadToken_ == reloadToken && lastStoryID_ == storyID) {
        // The host's answer to a write-back holds only tables and pictures the lookup has already:
        // walking the whole story for them on every keystroke would cost its length.
        if (!inWriteBack_) rebuildLookup(blocks, false);
        return;
    }
    if (inWriteBack_) {
        // Replacing the text under the key press or paste that is still being handled is not safe;
        // the reload follows as soon as control is back in the event loop.
        const bool scheduled = pendingReload_.has_value();
        pendingReload_ = PendingReload{blocks, storyID, reloadToken};
        if (!scheduled)
            QTimer::singleShot(0, this, [this] {
                if (!pendingReload_) return;
                PendingReload p = std::move(*pendingReload_);
                pendingReload_.reset();
                updateStory(p.blocks, p.storyID, p.reloadToken);
            });
        return;
    }
    pendingReload_.reset();
    lastReloadToken_ = reloadToken;
    lastStoryID_ = storyID;
    rebuildLookup(blocks, true);
    reload(blocks);
}

void StoryEditor::rebuildLookup(const Blocks& blocks, bool fresh) {
    // Only tables and pictures come back through the lookup; paragraphs are read from the text.
    // Between reloads, tables and pictures deleted in the editor stay known, so that undoing the
    // deletion or pasting what was cut brings them back instead of dropping them.
    if (fresh) blockLookup_.clear();
    for (const Block& b : blocks)
        if (!b.paragraph()) blockLookup_.insert_or_assign(b.id, b);
}

void StoryEditor::reload(const Blocks& blocks) {
    dropLoading();
    if (blocks.size() <= linesFilledAtOnce) {
        fillQuietly(blocks);
    } else {
        const QScopedValueRollback programmatic(isProgrammaticUpdate_, true);
        QTextDocument& doc = *document();
        doc.setUndoRedoEnabled(false);  // until all is in: a reload starts a fresh history
        loading_ = std::make_unique<Loading>();
        loading_->blocks = copyInSlices(blocks);
        loading_->fill = std::make_unique<ProgressiveFill>(doc, loading_->blocks);
        setInsets();
        loading_->fill->step(std::chrono::nanoseconds::zero(), firstScreenLines);
        setTextCursor(QTextCursor(&doc));
    }
    // The rest of the story, then every line read once while the user looks at the new text, not
    // on the first keystroke.
    background_->start();
}

void StoryEditor::runBackground() {
    if (loading_) return loadSlice();
    if (&cache_->document() != document() || cache_->warmFor(warmSliceNanoseconds)) background_->stop();
}

void StoryEditor::loadSlice() {
    {
        const QScopedValueRollback programmatic(isProgrammaticUpdate_, true);
        if (!loading_->fill->step(loadSliceBudget)) return;
    }
    finishLoad();
}

void StoryEditor::completeLoad() {
    if (!loading_) return;
    {
        const QScopedValueRollback programmatic(isProgrammaticUpdate_, true);
        loading_->fill->step(std::chrono::nanoseconds::max());
    }
    finishLoad();
}

void StoryEditor::finishLoad() {
    const std::size_t count = loading_->blocks.size();
    dropLoading();
    document()->setUndoRedoEnabled(true);
    cache().trackLoaded(count);
}

void StoryEditor::setInsets() {
    QTextDocument& doc = *document();
    QTextFrameFormat frame = doc.rootFrame()->frameFormat();
    frame.setLeftMargin(insetHorizontal);
    frame.setRightMargin(insetHorizontal);
    frame.setTopMargin(insetVertical);
    frame.setBottomMargin(insetVertical);
    doc.rootFrame()->setFrameFormat(frame);
}

void StoryEditor::fillQuietly(const Blocks& blocks) {
    const QScopedValueRollback programmatic(isProgrammaticUpdate_, true);
    QTextDocument& doc = *document();
    doc.setUndoRedoEnabled(false);
    fill(doc, blocks);
    setInsets();
    doc.setUndoRedoEnabled(true);  // a reload starts a fresh history
    cache().trackLoaded(blocks.size());
    QTextCursor start(&doc);
    setTextCursor(start);
    if (doc.isEmpty()) setCurrentCharFormat(separatorAttributes("Body"));
}

ParagraphCache& StoryEditor::cache() {
    if (&cache_->document() != document()) cache_ = std::make_unique<ParagraphCache>(*document());  // setDocument()
    return *cache_;
}

Blocks StoryEditor::currentBlocks() {
    completeLoad();
    return cache().read(blockLookup_);
}

void StoryEditor::writeBack() {
    if (loading_) {
        // An edit made while loading by a path that does not load the rest first (a context menu's
        // Cut): the text is the edited part and the rest, which the host gets whole.
        completeLoad();
        cache().forgetHost();
    }
    const QScopedValueRollback writing(inWriteBack_, true);
    if (spliceWriteBack_) {
        if (!spliceWriteBack_(cache().takeChanges(blockLookup_))) {
            cache().forgetHost();
            spliceWriteBack_(cache().takeChanges(blockLookup_));
        }
    } else {
        Blocks blocks = currentBlocks();
        if (writeBack_) writeBack_(std::move(blocks));
        else emit blocksEdited(blocks);
    }
}

void StoryEditor::onTextChanged() {
    if (isProgrammaticUpdate_) return;
    writeBack();
}

namespace {

// What copy and drag hand over inside the process: the selection with its formats, and the
// tables and pictures on it (another story's editor may take them).
class StoryMimeData final : public QMimeData {
public:
    StoryMimeData(QTextDocumentFragment f, AttributedMapper::BlockLookup b) : fragment(std::move(f)), blocks(std::move(b)) {}
    QTextDocumentFragment fragment;
    AttributedMapper::BlockLookup blocks;
};

// Rich text from another program, reduced to what a story holds: lines with their character
// formats in the style fonts; pictures and other objects are dropped.
QTextDocumentFragment storyFragmentFrom(const QString& html) {
    // Pasted markup names no file we read: QTextDocument would load a linked style sheet or image
    // from any local path it names (a device such as /dev/zero never ends).
    class ForeignDocument final : public QTextDocument {
    protected:
        QVariant loadResource(int, const QUrl&) override { return {}; }
    };
    ForeignDocument foreign;
    foreign.setHtml(html);
    Blocks pasted = AttributedMapper::blocks(foreign, {});
    const auto document = AttributedMapper::attributedString(pasted);
    return QTextDocumentFragment(document.get());
}

} // namespace

QMimeData* StoryEditor::createMimeDataFromSelection() const {
    const QTextDocumentFragment fragment = textCursor().selection();
    BlockLookup carried;
    const QTextCursor selection = textCursor();
    for (const Run& run : runsIn(*document(), selection.selectionStart(), selection.selectionEnd()))
        if (auto id = blockIDOf(run.format))
            if (auto it = blockLookup_.find(*id); it != blockLookup_.end()) carried.insert(*it);
    auto* data = new StoryMimeData(fragment, std::move(carried));
    QString text = fragment.toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    data->setText(text);
    data->setHtml(fragment.toHtml());
    return data;
}

bool StoryEditor::canInsertFromMimeData(const QMimeData* source) const {
    return source && (source->hasText() || source->hasHtml());
}

void StoryEditor::insertFromMimeData(const QMimeData* source) {
    if (!source) return;
    // Qt drops text dragged within the editor by taking it away and inserting it here, in one edit
    // block of its own. During a load the history is off when the text is taken away, so it could
    // only hold the insertion and undoing that would lose the text: such a drop is left out of it.
    // Inside an open edit block, loading the rest reports no change until that block ends.
    bool historyMissesEdit = false;
    if (loading_) {
        bool reported = false;
        const auto watch = connect(document(), &QTextDocument::contentsChange, this, [&reported] { reported = true; });
        completeLoad();
        disconnect(watch);
        historyMissesEdit = !reported;
    }
    if (historyMissesEdit) document()->setUndoRedoEnabled(false);
    const auto history = qScopeGuard([this, historyMissesEdit] {
        if (historyMissesEdit) document()->setUndoRedoEnabled(true);
    });
    QTextCursor c = textCursor();
    c.beginEditBlock();
    c.removeSelectedText();
    const int start = c.position();
    if (const auto* ours = dynamic_cast<const StoryMimeData*>(source)) {
        c.insertFragment(ours->fragment);
        adoptPastedObjects(start, c.position(), ours->blocks);
    } else if (source->hasHtml() && acceptRichText()) {
        c.insertFragment(storyFragmentFrom(source->html()));
    } else if (source->hasText()) {
        // In the format at the caret, unless that is a table's or picture's.
        c.insertText(source->text(), typingFormatAt(*document(), c).value_or(c.charFormat()));
    }
    c.endEditBlock();
    setTextCursor(c);
    ensureCursorVisible();
}

void StoryEditor::selectAll() {
    completeLoad();
    QTextEdit::selectAll();
}

void StoryEditor::cut() {
    completeLoad();
    QTextEdit::cut();
}

void StoryEditor::contextMenuEvent(QContextMenuEvent* event) {
    // What the menu offers (select all, cut, delete, paste, undo) acts on the whole story and
    // goes into the history.
    completeLoad();
    QTextEdit::contextMenuEvent(event);
}

void StoryEditor::dropEvent(QDropEvent* event) {
    // A drop may take the dragged text from this editor: the whole story first, so that the move
    // is one step of the history.
    completeLoad();
    QTextEdit::dropEvent(event);
}

// Pasted tables and pictures: ones from another story join the lookup; a second copy of one that
// is still in the text gets an id of its own, since block ids are unique within a story.
void StoryEditor::adoptPastedObjects(int start, int end, const BlockLookup& carried) {
    QTextDocument& doc = *document();
    std::vector<Run> pasted;
    for (Run& run : runsIn(doc, start, end))
        if (blockIDOf(run.format)) pasted.push_back(run);
    if (pasted.empty()) return;
    std::unordered_map<Uuid, int> elsewhere;
    for (const Run& run : runsIn(doc, 0, doc.characterCount() - 1))
        if (run.position < start || run.position >= end)
            if (auto id = blockIDOf(run.format)) ++elsewhere[*id];
    for (const Run& run : pasted) {
        for (int i = 0; i < run.length; ++i) {
            const Uuid id = *blockIDOf(run.format);
            std::optional<Block> block;
            if (auto it = blockLookup_.find(id); it != blockLookup_.end()) block = it->second;
            else if (auto c = carried.find(id); c != carried.end()) block = c->second;
            if (!block) continue;  // dropped on the way back, as any unknown object
            if (elsewhere[id]++ == 0) {
                blockLookup_.insert_or_assign(id, *block);
                continue;
            }
            block->id = Uuid::random();
            blockLookup_.insert_or_assign(block->id, *block);
            Run single{run.position + i, 1, run.format};
            single.format.setProperty(blockIDAttribute.property, QString::fromStdString(block->id.toString()));
            setFormat(doc, single);
            ++elsewhere[block->id];
        }
    }
}

void StoryEditor::applyStyle(const QString& styleName) {
    completeLoad();
    QTextDocument& doc = *document();
    const QTextCursor selection = textCursor();
    const int first = selection.selectionStart();
    // A selection that ends at the start of a line does not reach into that line.
    const int last = selection.hasSelection() ? selection.selectionEnd() - 1 : selection.selectionEnd();
    const QTextBlock firstBlock = doc.findBlock(first), lastBlock = doc.findBlock(last);
    if (!firstBlock.isValid() || !lastBlock.isValid()) return;
    int start = firstBlock.position();
    // Whole lines with their closing separator; the last line has none.
    const int end = std::min(lastBlock.position() + lastBlock.length(), doc.characterCount() - 1);
    // An empty last line has no character of its own: it is read in the style of the separator
    // before it, so that one carries the new style (else the command would change nothing).
    if (start == end && start > 0) start = end - 1;

    if (start < end) {
        const QScopedValueRollback programmatic(isProgrammaticUpdate_, true);
        QTextCursor edit(&doc);
        edit.beginEditBlock();
        QTextCharFormat style;
        style.setProperty(styleAttribute.property, styleName);
        edit.setPosition(start);
        edit.setPosition(end, QTextCursor::KeepAnchor);
        edit.mergeCharFormat(style);
        rebuildFonts(doc, start, end);
        edit.endEditBlock();
    }

    if (!selection.hasSelection()) {
        // Typing at the caret continues in the new style (as text, also beside a table or picture).
        QTextCharFormat typing = typingFormatAt(doc, textCursor()).value_or(textCursor().charFormat());
        typing.setProperty(styleAttribute.property, styleName);
        rebuildFont(typing);
        setCurrentCharFormat(typing);
    }
    writeBack();
}

void StoryEditor::toggleFormat(const QString& format) {
    completeLoad();
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection()) return;
    const QTextCharFormat at = formatAt(*document(), selection.selectionStart());
    if (format == QLatin1String("strike")) {
        const bool on = at.fontStrikeOut();
        mergeFormatOnSelection([on](QTextCharFormat& f) {
            if (on) f.clearProperty(QTextFormat::FontStrikeOut);
            else f.setFontStrikeOut(true);
        });
    } else if (format == QLatin1String("smallcaps")) {
        const bool on = at.property(smallCapsAttribute.property).toBool();
        mergeFormatOnSelection(
            [on](QTextCharFormat& f) {
                if (on) f.clearProperty(smallCapsAttribute.property);
                else f.setProperty(smallCapsAttribute.property, true);
            },
            FontFollows::attributes);
    } else if (format == QLatin1String("super") || format == QLatin1String("sub")) {
        const bool on = at.property(scriptAttribute.property).toString() == format;
        mergeFormatOnSelection(
            [on, &format](QTextCharFormat& f) {
                if (on) {
                    f.clearProperty(scriptAttribute.property);
                    f.clearProperty(QTextFormat::TextBaselineOffset);
                } else {
                    f.setProperty(scriptAttribute.property, format);
                }
            },
            FontFollows::attributes);
    } else {
        mergeFormatOnSelection([](QTextCharFormat&) {});  // unknown: nothing changes, still written back
    }
}

void StoryEditor::mergeFormatOnSelection(const std::function<void(QTextCharFormat&)>& change, FontFollows font) {
    completeLoad();
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection()) {
        QTextCharFormat typing = currentCharFormat();
        change(typing);
        setCurrentCharFormat(typing);
        return;
    }
    QTextDocument& doc = *document();
    const int start = selection.selectionStart(), end = selection.selectionEnd();
    {
        const QScopedValueRollback programmatic(isProgrammaticUpdate_, true);
        QTextCursor edit(&doc);
        edit.beginEditBlock();  // one undo step, however many runs change
        changeRuns(doc, start, end, change);
        if (font == FontFollows::attributes) rebuildFonts(doc, start, end);
        edit.endEditBlock();
    }
    writeBack();
}

void StoryEditor::rebuildFonts(QTextDocument& document, int start, int end) {
    changeRuns(document, start, end, [](QTextCharFormat& f) {
        if (f.hasProperty(blockIDAttribute.property)) return;  // tables and pictures keep theirs
        rebuildFont(f);
    });
}

bool StoryEditor::doubleClickedOn(int position) {
    const QTextDocument& doc = *document();
    if (position < 0 || position >= doc.characterCount() - 1) return false;
    if (doc.characterAt(position) != QChar::ObjectReplacementCharacter) return false;
    const auto id = blockIDOf(formatAt(doc, position));
    if (!id) return false;
    if (auto it = blockLookup_.find(*id); it != blockLookup_.end() && it->second.table())
        CommandCenter::instance().post(QString(editTableNotification), QVariant::fromValue(*id));
    return true;
}

int StoryEditor::attachmentAt(const QPoint& viewportPos) const {
    const QTextDocument& doc = *document();
    const QPointF point = QPointF(viewportPos) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int hit = doc.documentLayout()->hitTest(point, Qt::FuzzyHit);
    for (int i : {hit, hit - 1}) {
        if (i < 0 || i >= doc.characterCount() - 1 || doc.characterAt(i) != QChar::ObjectReplacementCharacter) continue;
        const QTextBlock block = doc.findBlock(i);
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        const int rel = i - block.position();
        const QTextLine line = layout->lineForTextPosition(rel);
        if (!line.isValid()) continue;
        const qreal x1 = line.cursorToX(rel), x2 = line.cursorToX(rel + 1);
        const QRectF rect(layout->position() + QPointF(std::min(x1, x2), line.y()),
                          QSizeF(std::abs(x2 - x1), line.height()));
        if (rect.contains(point)) return i;
    }
    return -1;
}

void StoryEditor::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int index = attachmentAt(event->position().toPoint());
        if (index >= 0 && doubleClickedOn(index)) {
            event->accept();
            return;
        }
    }
    QTextEdit::mouseDoubleClickEvent(event);
}

void StoryEditor::toggleCharacterProperty(int property) {
    const QTextCharFormat current = currentCharFormat();
    switch (property) {
    case QTextFormat::FontWeight: {
        const int weight = current.fontWeight() > QFont::Medium ? QFont::Normal : QFont::Bold;
        return mergeFormatOnSelection([weight](QTextCharFormat& f) { f.setFontWeight(weight); });
    }
    case QTextFormat::FontItalic: {
        const bool italic = !current.fontItalic();
        return mergeFormatOnSelection([italic](QTextCharFormat& f) { f.setFontItalic(italic); });
    }
    case QTextFormat::TextUnderlineStyle: {
        const auto style = current.fontUnderline() ? QTextCharFormat::NoUnderline : QTextCharFormat::SingleUnderline;
        return mergeFormatOnSelection([style](QTextCharFormat& f) { f.setUnderlineStyle(style); });
    }
    default: return;
    }
}

void StoryEditor::keyPressEvent(QKeyEvent* event) {
    if (loading_ && !movesOnly(event)) completeLoad();
    if (event->matches(QKeySequence::Find)) return showFindBar();
    if (event->matches(QKeySequence::Bold)) return toggleCharacterProperty(QTextFormat::FontWeight);
    if (event->matches(QKeySequence::Italic)) return toggleCharacterProperty(QTextFormat::FontItalic);
    if (event->matches(QKeySequence::Underline)) return toggleCharacterProperty(QTextFormat::TextUnderlineStyle);
    if (event->matches(QKeySequence::FindNext)) return findNext(false);
    if (event->matches(QKeySequence::FindPrevious)) return findNext(true);
    if (typeBesideObject(event->text())) return;
    QTextEdit::keyPressEvent(event);
}

void StoryEditor::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty() || !event->preeditString().isEmpty()) completeLoad();
    if (!textCursor().hasSelection()) typeBesideObject({});
    QTextEdit::inputMethodEvent(event);
}

bool StoryEditor::typeBesideObject(const QString& typed) {
    QTextCursor c = textCursor();
    const auto format = typingFormatAt(*document(), c);
    if (!format) return false;
    if (!c.hasSelection()) {
        setCurrentCharFormat(*format);  // the key (a character, Return) goes on as usual
        return false;
    }
    // A selection ending on a table or picture is replaced here: with a selection, the typing
    // format can only be given with the text.
    if (typed.isEmpty() || !(typed.front().isPrint() || typed.front() == QLatin1Char('\t'))) return false;
    c.beginEditBlock();
    c.removeSelectedText();
    c.insertText(typed, *format);
    c.endEditBlock();
    setTextCursor(c);
    return true;
}

void StoryEditor::showFindBar() {
    if (!findField_) {
        findField_ = new QLineEdit(this);
        findField_->setPlaceholderText(tr("Find"));
        findField_->setClearButtonEnabled(true);
        findField_->installEventFilter(this);
    }
    placeFindBar();
    findField_->show();
    findField_->raise();
    findField_->setFocus();
    findField_->selectAll();
}

void StoryEditor::findNext(bool backwards) {
    if (!findField_ || findField_->text().isEmpty()) return;
    completeLoad();  // the whole story is searched
    const QString needle = findField_->text();
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (find(needle, flags)) return;
    // Wrap around once.
    QTextCursor c = textCursor();
    c.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
    setTextCursor(c);
    find(needle, flags);
}

void StoryEditor::placeFindBar() {
    if (!findField_) return;
    const int width = std::min(260, std::max(120, viewport()->width() / 2));
    findField_->setFixedWidth(width);
    const QRect area = viewport()->geometry();
    findField_->move(area.right() - width - 8, area.top() + 6);
}

void StoryEditor::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    placeFindBar();
}

bool StoryEditor::eventFilter(QObject* watched, QEvent* event) {
    // The field's keys are handled here: unhandled ones would reach the text below it.
    if (watched == findField_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            findField_->hide();
            setFocus();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    return QTextEdit::eventFilter(watched, event);
}

} // namespace quillstead

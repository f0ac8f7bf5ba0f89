/*
 * Keeps one record per text block (height, space below, width, whether it is laid out) and answers
 * geometry, hit and paint queries from running sums over these records. documentChanged() swaps in
 * fresh records, lays out a small change itself and leaves a larger one to a timer, whose slices
 * work downwards from scan_. draw(), hitTest() and blockBoundingRect() are const but may lay out
 * lines too, through placeLayout(), so the records, the tree, shift_ and dirtyTop_ are mutable
 * state shared with the timer. A new height or spacing in a record must reach the tree as the same
 * difference, or the positions below it go wrong.
 */
#include "editor/story_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimerEvent>

namespace quillstead {

namespace {

// A change over more lines than this is laid out from the event loop; fewer at once.
constexpr int linesLaidAtOnce = 64;
// The budget of one slice; layoutSlice() reads the clock after every 16 lines, so a slice can run
// over it.
constexpr qint64 sliceNanoseconds = 4'000'000;
// Serves as the line width when the page has none, as the extent of open-ended repaints, and as
// "nothing to repaint" in dirtyTop_, whose initializer in the header has to stay equal to it.
constexpr double unbounded = 1e9;
constexpr double nearHeight = 2000;

} // namespace

StoryLayout::StoryLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {}

// ---- the tree of advances ---------------------------------------------------------------------

double StoryLayout::prefix(int count) const {
    double sum = 0;
    for (int i = count; i > 0; i -= i & -i) sum += tree_[static_cast<std::size_t>(i - 1)];
    return sum;
}

void StoryLayout::add(int number, double delta) const {
    const int n = static_cast<int>(tree_.size());
    for (int i = number + 1; i <= n; i += i & -i) tree_[static_cast<std::size_t>(i - 1)] += delta;
}

// Linear in the number of lines: when node i is reached, its lower nodes have already added their
// sums to it, so it can be passed on to its parent as it stands.
void StoryLayout::rebuildTree() const {
    const std::size_t n = lines_.size();
    tree_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        tree_[i] += lines_[i].height + lines_[i].spacing;
        const std::size_t parent = i + ((i + 1) & (~i));  // i | (i + 1), the next node covering i
        if (parent < n) tree_[parent] += tree_[i];
    }
}

int StoryLayout::lineAt(double y) const {
    const int n = static_cast<int>(lines_.size());
    if (n == 0) return -1;
    double rest = y - frameMargins().y();
    int count = 0;  // the most lines whose advances end at or above y
    int step = 1;
    while (step * 2 <= n) step *= 2;
    // count is a multiple of 2 * step here, so tree_[next - 1] covers exactly the step lines after
    // the first count.
    for (; step > 0; step /= 2) {
        const int next = count + step;
        if (next <= n && tree_[static_cast<std::size_t>(next - 1)] <= rest) {
            count = next;
            rest -= tree_[static_cast<std::size_t>(next - 1)];
        }
    }
    return std::clamp(count, 0, n - 1);
}

// Lines above that are not laid out yet count with their estimated heights, so the result can
// change as they are laid out.
double StoryLayout::top(int number) const { return frameMargins().y() + prefix(number); }

// ---- geometry ---------------------------------------------------------------------------------

QRectF StoryLayout::frameMargins() const {
    const QTextFrameFormat f = document()->rootFrame()->frameFormat();
    const double edge = f.border() + f.padding();
    return {f.leftMargin() + edge, f.topMargin() + edge, f.rightMargin() + edge, f.bottomMargin() + edge};
}

double StoryLayout::contentWidth() const {
    const double page = document()->pageSize().width();
    // Without a page width nothing wraps; layLine() then also breaks only at explicit line
    // separators.
    if (page <= 0) return unbounded;
    const QRectF m = frameMargins();
    return std::max(0.0, page - m.x() - m.width());
}

QTextBlock StoryLayout::blockAt(int number) const { return document()->findBlockByNumber(number); }

// The result depends on the next line as well, which is why a change of a line's top margin must
// be followed by setAdvance() for the line before it. Margins of 6 and 10 give 10, not 16.
double StoryLayout::spacingAfter(const QTextBlock& block) const {
    const QTextBlock next = block.next();
    if (!next.isValid()) return 0;  // the last line's bottom margin is not part of the text
    return std::max(block.blockFormat().bottomMargin(), next.blockFormat().topMargin());
}

bool StoryLayout::layLine(const QTextBlock& block, int number, bool anchored) const {
    Line& line = lines_[static_cast<std::size_t>(number)];
    if (line.laid) return false;
    QTextLayout* layout = block.layout();
    const QTextBlockFormat format = block.blockFormat();
    QTextOption option = document()->defaultTextOption();
    const Qt::LayoutDirection direction = block.textDirection();
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    const Qt::Alignment align =
        format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment() : option.alignment();
    // Turns the logical alignment into a visual one, so that left-aligned text in a right-to-left
    // paragraph ends up on the right.
    option.setAlignment(QStyle::visualAlignment(direction, align));
    if (format.nonBreakableLines() || document()->pageSize().width() <= 0) option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);

    const double available = contentWidth() - format.leftMargin() - format.rightMargin();
    double y = 0, widest = 0;
    bool first = true;
    layout->beginLayout();
    for (QTextLine text = layout->createLine(); text.isValid(); text = layout->createLine()) {
        text.setLeadingIncluded(true);
        const double indent = first ? format.textIndent() : 0;
        // Margins and indent may exceed the page width; the row then gets zero width rather than a
        // negative one.
        const double width = std::max(0.0, available - indent);
        text.setLineWidth(width);
        // What cannot be broken (a picture) widens its line instead of overflowing it.
        if (text.naturalTextWidth() > width) text.setLineWidth(text.naturalTextWidth());
        text.setPosition(QPointF(format.leftMargin() + indent, y));
        // As Qt advances: the leading counts even when negative (a picture taller than the font).
        y += std::ceil(text.ascent() + text.descent() + text.leading());
        widest = std::max(widest, text.x() + std::max(text.width(), text.naturalTextWidth()));
        first = false;
    }
    layout->endLayout();
    // A picture line that gave back a negative leading still takes its whole height below it.
    y = std::max(y, layout->boundingRect().bottom());

    // The advance the tree still holds for this line, an estimate or an older height. It has to be
    // read before the record is overwritten, since the tree is given only the difference.
    const double before = line.height + line.spacing;
    // Above the view when it ended there before (positions already moved by this round included).
    const bool aboveView = anchored && anchor_ && top(number) + before <= anchor_() + shift_;
    if (line.width >= widest_ && widest < line.width) widestStale_ = true;
    line.height = y;
    line.spacing = spacingAfter(block);
    line.width = widest;
    line.laid = true;
    // The maximum only grows here; documentSize() lowers it when widestStale_ is set.
    widest_ = std::max(widest_, widest);
    --unlaid_;
    add(number, line.height + line.spacing - before);
    // A line above the view estimated at 26 that turns out 40 high adds 14, which layoutSlice()
    // later reports through shifted().
    if (aboveView) shift_ += line.height + line.spacing - before;
    return true;
}

// Refreshes the space below a line after the line under it changed. Accepts -1, which
// documentChanged() passes when the first line changed. A line not laid out yet is skipped because
// layLine() works out its spacing anyway.
void StoryLayout::setAdvance(int number) const {
    if (number < 0 || number >= static_cast<int>(lines_.size())) return;
    Line& line = lines_[static_cast<std::size_t>(number)];
    if (!line.laid) return;
    const double spacing = spacingAfter(blockAt(number));
    add(number, spacing - line.spacing);
    line.spacing = spacing;
}

void StoryLayout::placeLayout(const QTextBlock& block, int number) const {
    if (layLine(block, number, true)) {
        // The lines just above too, about a screen of them: what is shown with this line is then
        // laid out as it stays, whatever estimates are left further up.
        int from = number;
        double above = 0;
        for (QTextBlock previous = block.previous(); previous.isValid() && from > 0 && above < nearHeight;
             previous = previous.previous()) {
            // Stops at the first line that was already laid out, so scrolling upwards only lays
            // out what is new.
            if (!layLine(previous, from - 1, true)) break;
            --from;
            above += lines_[static_cast<std::size_t>(from)].height;
        }
        // The lines below moved: the next slice repaints them and reports the size.
        dirtyTop_ = std::min(dirtyTop_, top(from));
        schedule();
    }
    // layLine() does not set the position, and lines above may have changed height since the last
    // call, so it is set on each call, after the loop above has settled the lines just above.
    // Callers must come through here before they read layout->position().
    block.layout()->setPosition(QPointF(frameMargins().x(), top(number)));
}

QSizeF StoryLayout::documentSize() const {
    // The widest line shrank or was replaced, so the maximum must be searched again. Lines not
    // laid out yet have width 0 and do not count.
    if (widestStale_) {
        widest_ = 0;
        for (const Line& line : lines_) widest_ = std::max(widest_, line.width);
        widestStale_ = false;
    }
    const QRectF m = frameMargins();
    // Includes estimated heights, so the size keeps changing until the last line is laid out;
    // reportSize() passes the changes on.
    const double height = m.y() + prefix(static_cast<int>(lines_.size())) + m.height();
    const double width = std::max(document()->pageSize().width(), m.x() + widest_ + m.width());
    return {width, height};
}

QRectF StoryLayout::frameBoundingRect(QTextFrame* frame) const {
    if (frame != document()->rootFrame()) return {};
    return {QPointF(0, 0), documentSize()};
}

QRectF StoryLayout::blockBoundingRect(const QTextBlock& block) const {
    if (!block.isValid() || block.document() != document()) return {};
    const int number = block.blockNumber();
    // The records follow the text only in documentChanged(), so a block can have a number they do
    // not cover yet; it gets an empty rectangle.
    if (number < 0 || number >= static_cast<int>(lines_.size())) return {};
    placeLayout(block, number);
    QRectF rect = block.layout()->boundingRect();
    rect.moveTopLeft(block.layout()->position());
    return rect;
}

// A fuzzy hit takes the nearest line, so -1 then means that there is no line to hit. An exact hit
// also returns -1 outside the line's rectangle or beside the text of the row.
int StoryLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    const int number = lineAt(point.y());
    if (number < 0) return -1;
    const QTextBlock block = blockAt(number);
    if (!block.isValid()) return -1;
    placeLayout(block, number);
    const QTextLayout* layout = block.layout();
    const QPointF at = point - layout->position();
    if (accuracy == Qt::ExactHit && !layout->boundingRect().contains(at)) return -1;
    const int count = layout->lineCount();
    if (count == 0) return block.position();
    // Starts with the last row, which stands if the point is below all rows; otherwise the first
    // row whose bottom edge is below the point is taken, also for a point above the first row.
    QTextLine text = layout->lineAt(count - 1);
    for (int i = 0; i < count; ++i)
        if (at.y() < layout->lineAt(i).y() + layout->lineAt(i).height()) {
            text = layout->lineAt(i);
            break;
        }
    if (accuracy == Qt::ExactHit && (at.x() < text.x() || at.x() > text.x() + text.naturalTextWidth())) return -1;
    return block.position() + text.xToCursor(at.x());
}

void StoryLayout::draw(QPainter* painter, const PaintContext& context) {
    const int first = lineAt(context.clip.isValid() ? context.clip.top() : 0);
    if (first < 0) return;
    // Without a clip the whole story is drawn, which lays out every line.
    const double bottom = context.clip.isValid() ? context.clip.bottom() : std::numeric_limits<double>::max();
    const QVariant cursorProperty = property("cursorWidth");
    const int cursorWidth = cursorProperty.isValid() ? cursorProperty.toInt() : 1;
    const QPen pen = painter->pen();
    painter->setPen(context.palette.color(QPalette::Text));
    int number = first;
    for (QTextBlock block = blockAt(first); block.isValid() && number < static_cast<int>(lines_.size());
         block = block.next(), ++number) {
        placeLayout(block, number);
        QTextLayout* layout = block.layout();
        // Can be tested only after placeLayout(), which sets the position; one line below the clip
        // is therefore laid out as well.
        if (layout->position().y() > bottom) break;
        if (!block.isVisible()) continue;
        const int position = block.position(), length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& range : context.selections) {
            // Relative to this block, and possibly beyond its ends: for a block at 100 with length
            // 11, a selection from 95 to 105 gives -5 and 5. The length counts the closing
            // separator.
            const int start = range.cursor.selectionStart() - position, end = range.cursor.selectionEnd() - position;
            if (start < length && end > 0 && end > start) {
                selections.append({start, end - start, range.format});
            } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                       block.contains(range.cursor.position())) {
                // A full-width format without a selection marks the row the cursor is in, as for
                // highlighting the current line.
                const QTextLine line = layout->lineForTextPosition(range.cursor.position() - position);
                QTextLayout::FormatRange whole{line.textStart(), line.textLength(), range.format};
                if (whole.start + whole.length == length - 1) ++whole.length;  // with the separator
                selections.append(whole);
            }
        }
        // The offset is zero because placeLayout() has already put the layout in document
        // coordinates.
        layout->draw(painter, QPointF(0, 0), selections, context.clip);
        const bool preedit = context.cursorPosition < -1 && !layout->preeditAreaText().isEmpty();
        if ((context.cursorPosition >= position && context.cursorPosition < position + length) || preedit) {
            // Qt passes a cursor inside text being composed as a value below -1. With -5 and a
            // preedit area at 7 this gives 7 - (-3) = 10, three characters into the composed text.
            const int at = preedit ? layout->preeditAreaPosition() - (context.cursorPosition + 2)
                                   : context.cursorPosition - position;
            layout->drawCursor(painter, QPointF(0, 0), at, cursorWidth);
        }
    }
    painter->setPen(pen);
}

// ---- changes ----------------------------------------------------------------------------------

// The lines [first, oldLast] of the old text became [first, last]; the rest stayed. A change
// whose old extent cannot be told (the text was replaced) spans every line.
StoryLayout::ChangedLines StoryLayout::changedLines(int from, int charsAdded) const {
    QTextDocument* doc = document();
    const int count = doc->blockCount();
    const int known = static_cast<int>(lines_.size());
    QTextBlock firstBlock = doc->findBlock(from);
    if (!firstBlock.isValid()) firstBlock = doc->lastBlock();
    QTextBlock lastBlock = doc->findBlock(from + charsAdded);
    if (!lastBlock.isValid()) lastBlock = doc->lastBlock();
    ChangedLines c;
    c.first = firstBlock.blockNumber();
    c.last = std::max(c.first, lastBlock.blockNumber());
    c.oldLast = c.last - (count - known);
    // oldLast equal to first - 1 is valid and means that lines were only inserted.
    if (c.oldLast < c.first - 1 || c.oldLast >= known) c = {0, count - 1, known - 1};
    return c;
}

// Puts lines not laid out yet in place of the changed ones; returns the advance the old ones had.
double StoryLayout::replaceLines(const ChangedLines& c) {
    const int changed = c.last - c.first + 1;
    const double estimate = std::ceil(QFontMetricsF(document()->defaultFont()).height()) + 6;
    double advanceBefore = 0;
    for (int i = c.first; i <= c.oldLast; ++i) {
        const Line& old = lines_[static_cast<std::size_t>(i)];
        advanceBefore += old.height + old.spacing;
        if (!old.laid) --unlaid_;
        // The line going away may have been the widest, so the maximum can no longer be relied on.
        if (old.width >= widest_) widestStale_ = true;
    }
    std::vector<Line> fresh(static_cast<std::size_t>(changed));
    for (int i = 0; i < changed; ++i) {
        // Until laid out again, a line keeps the height it had (a new width rarely changes much).
        if (c.first + i <= c.oldLast) fresh[static_cast<std::size_t>(i)] = lines_[static_cast<std::size_t>(c.first + i)];
        else fresh[static_cast<std::size_t>(i)].height = estimate;
        fresh[static_cast<std::size_t>(i)].laid = false;
        fresh[static_cast<std::size_t>(i)].width = 0;
    }
    unlaid_ += changed;
    // With the same number of lines each keeps its place in the tree and differences suffice.
    // Otherwise the lines below get new numbers, and with them other nodes, so the tree is built
    // anew.
    if (c.oldLast - c.first + 1 == changed) {
        for (int i = 0; i < changed; ++i) {
            Line& line = lines_[static_cast<std::size_t>(c.first + i)];
            add(c.first + i, fresh[static_cast<std::size_t>(i)].height + fresh[static_cast<std::size_t>(i)].spacing -
                                 line.height - line.spacing);
            line = fresh[static_cast<std::size_t>(i)];
        }
    } else {
        const auto at = lines_.begin() + c.first;
        lines_.insert(lines_.erase(at, at + (c.oldLast - c.first + 1)), fresh.begin(), fresh.end());
        rebuildTree();
    }
    return advanceBefore;
}

void StoryLayout::documentChanged(int from, int, int charsAdded) {
    // Must come before replaceLines(), because it compares the old number of records with the new
    // number of blocks.
    const ChangedLines c = changedLines(from, charsAdded);
    const bool atOnce = c.last - c.first + 1 <= linesLaidAtOnce;
    const double topBefore = top(c.first);
    const double advanceBefore = replaceLines(c);
    QTextBlock block = document()->findBlockByNumber(c.first);
    for (int i = c.first; i <= c.last && block.isValid(); ++i, block = block.next()) {
        // Drops the rows made from the old text or width; a line not laid out below is then done
        // by a slice or when it is asked for.
        block.clearLayout();
        if (atOnce) layLine(block, i, false);  // an edit moves the text below it, as in any editor
    }
    setAdvance(c.first - 1);  // its space below depends on the first changed line's top margin
    // The background pass must start again no lower than the first changed line; layoutSlice()
    // skips those already laid out.
    scan_ = std::min(scan_, c.first);

    double advanceAfter = 0;
    for (int i = c.first; i <= c.last; ++i)
        advanceAfter += lines_[static_cast<std::size_t>(i)].height + lines_[static_cast<std::size_t>(i)].spacing;
    // When the changed lines take as much height as before, such as for a letter typed within a
    // row, only their own area is repainted.
    const bool moved = !atOnce || advanceAfter != advanceBefore;
    emit update(QRectF(0, std::min(topBefore, top(c.first)) - 1, unbounded, moved ? unbounded : advanceAfter + 2));
    reportSize();
    if (unlaid_ > 0) schedule();
}

void StoryLayout::schedule() const {
    // A zero interval fires from the event loop, so input is handled between slices. The timer
    // repeats until layoutSlice() or layoutAll() stops it.
    if (!slices_.isActive()) slices_.start(0, const_cast<StoryLayout*>(this));
}

void StoryLayout::reportSize() const {
    const QSizeF size = documentSize();
    // Keeps slices that change nothing in the size from emitting the signal again.
    if (size == reportedSize_) return;
    reportedSize_ = size;
    emit const_cast<StoryLayout*>(this)->documentSizeChanged(size);
}

void StoryLayout::timerEvent(QTimerEvent* event) {
    if (event->timerId() != slices_.timerId()) return QAbstractTextDocumentLayout::timerEvent(event);
    layoutSlice();
}

void StoryLayout::layoutSlice() {
    const int n = static_cast<int>(lines_.size());
    while (scan_ < n && lines_[static_cast<std::size_t>(scan_)].laid) ++scan_;
    double movedFrom = dirtyTop_;
    // Reset once its value is taken, so that lines laid out on demand from here on count for the
    // next slice.
    dirtyTop_ = unbounded;
    if (scan_ < n) {
        movedFrom = std::min(movedFrom, top(scan_));
        QElapsedTimer clock;
        clock.start();
        int done = 0;
        for (QTextBlock block = blockAt(scan_); block.isValid() && scan_ < n; block = block.next(), ++scan_) {
            layLine(block, scan_, true);
            if (++done % 16 == 0 && clock.nsecsElapsed() > sliceNanoseconds) {
                // The break skips the loop's own increment, and this line is already done.
                ++scan_;
                break;
            }
        }
    }
    if (movedFrom < unbounded) emit update(QRectF(0, movedFrom - 1, unbounded, unbounded));
    reportSize();  // first: the view's range must hold the shifted position
    if (shift_ != 0) {
        const double delta = shift_;
        // Cleared before the signal, so that a shift added while its receivers run is kept for the
        // next slice.
        shift_ = 0;
        emit shifted(delta);
    }
    // placeLayout() starts the timer even when it laid out the last open line, so one more slice
    // runs to repaint and report the size.
    if (unlaid_ == 0) slices_.stop();
}

void StoryLayout::layoutAll() {
    QTextBlock block = document()->begin();
    // Not anchored: heights that change here add nothing to shift_, so the view is not told to
    // follow.
    for (int i = 0; i < static_cast<int>(lines_.size()) && block.isValid(); ++i, block = block.next())
        layLine(block, i, false);
    scan_ = static_cast<int>(lines_.size());
    emit update(QRectF(0, 0, unbounded, unbounded));
    reportSize();
    slices_.stop();
}

} // namespace quillstead

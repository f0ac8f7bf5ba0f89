#include "editor/paragraph_cache.h"

#include <algorithm>
#include <climits>
#include <numeric>

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextBlockUserData>

namespace quillstead {

namespace {

using AttributedMapper::detail::ParsedLine;

class CachedLine final : public QTextBlockUserData {
public:
    CachedLine(int l, ParsedLine p) : length(l), parsed(std::move(p)) {}
    int length;  // a cheap second check: a line of another length was changed
    ParsedLine parsed;
};

} // namespace

ParagraphCache::ParagraphCache(QTextDocument& document) : document_(document) {
    // Every change of text or format, typed, pasted, undone or made in code, is reported here
    // once per edit block, covering all lines it touched.
    changes_ = QObject::connect(&document, &QTextDocument::contentsChange, &document,
                                [this](int from, int, int charsAdded) { invalidate(from, charsAdded); });
}

ParagraphCache::~ParagraphCache() { QObject::disconnect(changes_); }

void ParagraphCache::invalidate(int from, int charsAdded) {
    const QTextBlock first = document_.findBlock(from);
    const QTextBlock last = document_.findBlock(from + charsAdded);
    for (QTextBlock line = first; line.isValid(); line = line.next()) {
        if (line.userData()) line.setUserData(nullptr);
        if (line == last) break;
    }
    // Lines before the first touched one and after the last are what they were; counted from the
    // end, the latter stay the same whatever happens before them.
    const int lines = document_.blockCount();
    unchangedHead_ = std::min(unchangedHead_, first.isValid() ? first.blockNumber() : 0);
    unchangedTail_ = std::min(unchangedTail_, last.isValid() ? lines - 1 - last.blockNumber() : 0);
}

const ParsedLine& ParagraphCache::lineOf(const QTextBlock& line) {
    auto* cached = dynamic_cast<CachedLine*>(line.userData());
    if (!cached || cached->length != line.length()) {
        cached = new CachedLine(line.length(), reader_.parse(line));
        QTextBlock(line).setUserData(cached);  // the line owns it from now on
    }
    return cached->parsed;
}

void ParagraphCache::warm() {
    for (QTextBlock line = document_.begin(); line.isValid(); line = line.next())
        if (line.length() > 1) lineOf(line);
}

bool ParagraphCache::warmFor(qint64 nanoseconds) {
    QElapsedTimer clock;
    clock.start();
    QTextBlock line = document_.findBlockByNumber(warmed_);
    for (int done = 0; line.isValid(); line = line.next(), ++warmed_) {
        if (line.length() > 1) lineOf(line);
        if (++done % 32 == 0 && clock.nsecsElapsed() > nanoseconds) {
            ++warmed_;
            return !line.next().isValid();
        }
    }
    return true;
}

// The blocks of one line of a text with more than one line; how many.
std::size_t ParagraphCache::appendBlocksOf(const QTextBlock& line, Blocks& out,
                                           const AttributedMapper::BlockLookup& blockLookup) {
    using namespace AttributedMapper::detail;
    const std::size_t before = out.size();
    if (line.length() <= 1) {
        Paragraph p;
        p.styleName = emptyLineStyle(reader_, line);
        out.emplace_back(freshId(), std::move(p));
    } else {
        appendLine(lineOf(line), out, blockLookup);
    }
    return out.size() - before;
}

Blocks ParagraphCache::read(const AttributedMapper::BlockLookup& blockLookup) {
    using namespace AttributedMapper::detail;
    Blocks out;
    out.reserve(static_cast<std::size_t>(document_.blockCount()));
    const QTextBlock first = document_.begin();
    if (!(first.length() <= 1 && !first.next().isValid()))  // not the empty text
        for (QTextBlock line = first; line.isValid(); line = line.next()) appendBlocksOf(line, out, blockLookup);
    if (out.empty()) out.emplace_back(freshId(), Paragraph("Body", ""));
    return out;
}

void ParagraphCache::trackLoaded(std::size_t blockCount) {
    warmed_ = 0;
    tracked_ = blockCount > 1 && static_cast<std::size_t>(document_.blockCount()) == blockCount;
    if (!tracked_) return;
    hostLines_.assign(blockCount, 1u);  // one line per block, as the text was made
    hostSize_ = blockCount;
    unchangedHead_ = unchangedTail_ = INT_MAX;
}

BlockSplice ParagraphCache::takeChanges(const AttributedMapper::BlockLookup& blockLookup) {
    BlockSplice splice;
    const int lines = document_.blockCount();
    if (!tracked_ || lines <= 1) {
        // The whole list; from now on known line by line (a text of one line is read whole each time).
        splice.sizeBefore = tracked_ ? hostSize_ : 0;
        tracked_ = lines > 1;
        hostLines_.clear();
        if (!tracked_) {
            splice.inserted = read(blockLookup);
            return splice;
        }
        for (QTextBlock line = document_.begin(); line.isValid(); line = line.next())
            hostLines_.push_back(static_cast<std::uint32_t>(appendBlocksOf(line, splice.inserted, blockLookup)));
        hostSize_ = splice.inserted.size();
        unchangedHead_ = unchangedTail_ = INT_MAX;
        return splice;
    }
    const int known = static_cast<int>(hostLines_.size());
    // One more line on each side: an empty line takes its style from the separator after it.
    const int head = std::max(0, std::min({unchangedHead_, lines, known}) - 1);
    const int tail = std::max(0, std::min({unchangedTail_, lines - head, known - head}) - 1);
    const auto at = hostLines_.begin() + head, end = hostLines_.end() - tail;
    splice.first = std::accumulate(hostLines_.begin(), at, std::size_t{0});
    splice.removed = std::accumulate(at, end, std::size_t{0});
    splice.sizeBefore = hostSize_;

    std::vector<std::uint32_t> counts;
    QTextBlock line = document_.findBlockByNumber(head);
    for (int i = head; i < lines - tail && line.isValid(); ++i, line = line.next())
        counts.push_back(static_cast<std::uint32_t>(appendBlocksOf(line, splice.inserted, blockLookup)));
    hostLines_.insert(hostLines_.erase(at, end), counts.begin(), counts.end());
    hostSize_ = hostSize_ - splice.removed + splice.inserted.size();
    unchangedHead_ = unchangedTail_ = INT_MAX;
    return splice;
}

} // namespace quillstead

#pragma once
// Keeps each line's reading on the line itself (QTextBlockUserData) and drops it when the document
// reports a change over the line, so that a write-back after one keystroke re-reads one line, not
// the story. read() gives exactly AttributedMapper::blocks() of the same document: the whole list,
// with fresh paragraph ids.
//
// It also follows which lines changed since the host last took the text's blocks: the lines
// before the first change and after the last one are the same as then, so takeChanges() hands
// over only the blocks of the lines in between, as a replacement of the host's blocks there.
// Typing then costs the same in a story of 100,000 paragraphs as in one of ten.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QMetaObject>
#include <QTextDocument>

#include "editor/attributed_mapper.h"
#include "editor/line_reader.h"

namespace quillstead {

// The host's blocks [first, first + removed) become `inserted`; `removed` is `all` when the whole
// list is replaced. `sizeBefore` is the size of the host's list this was computed for.
struct BlockSplice {
    static constexpr std::size_t all = static_cast<std::size_t>(-1);
    std::size_t first = 0;
    std::size_t removed = all;
    Blocks inserted;
    std::size_t sizeBefore = 0;
};

class ParagraphCache {
public:
    explicit ParagraphCache(QTextDocument& document);
    ~ParagraphCache();
    ParagraphCache(const ParagraphCache&) = delete;
    ParagraphCache& operator=(const ParagraphCache&) = delete;

    Blocks read(const AttributedMapper::BlockLookup& blockLookup);
    // Reads every line not read yet, so that the first write-back after a reload is as quick as the rest.
    void warm();
    // The same for about `nanoseconds`, going on from where the last call stopped; true when done.
    bool warmFor(qint64 nanoseconds);
    const QTextDocument& document() const { return document_; }

    // The host holds the text's blocks as they were just loaded from `blockCount` blocks: when
    // each line holds one of them, later changes are handed over line by line.
    void trackLoaded(std::size_t blockCount);
    // What changed since the host last took the blocks (all of them the first time, or when the
    // host's list is not known).
    BlockSplice takeChanges(const AttributedMapper::BlockLookup& blockLookup);
    // The host's list is not known any more: the next takeChanges replaces all of it.
    void forgetHost() { tracked_ = false; }

private:
    void invalidate(int from, int charsAdded);
    const AttributedMapper::detail::ParsedLine& lineOf(const QTextBlock& line);
    std::size_t appendBlocksOf(const QTextBlock& line, Blocks& out, const AttributedMapper::BlockLookup& blockLookup);

    QTextDocument& document_;
    QMetaObject::Connection changes_;
    int warmed_ = 0;  // lines before it were read by warmFor (as far as edits since allow)
    AttributedMapper::detail::LineReader reader_;

    // Blocks per line as the host holds them, and how many lines at the start and at the end of
    // the text are unchanged since then.
    bool tracked_ = false;
    std::vector<std::uint32_t> hostLines_;
    std::size_t hostSize_ = 0;
    int unchangedHead_ = 0;
    int unchangedTail_ = 0;
};

} // namespace quillstead

#pragma once
// Keeps each line's reading on the line itself (QTextBlockUserData), checked against the line's
// text and formats, so that a write-back after one keystroke re-reads one line, not the story.
// The result is exactly AttributedMapper::blocks() of the same document: the whole list, with
// fresh paragraph ids.

#include <QTextDocument>

#include "editor/attributed_mapper.h"
#include "editor/line_reader.h"

namespace quillstead {

class ParagraphCache {
public:
    // Call whenever the document was cleared or refilled (format indexes start over).
    void reset() { reader_.reset(); }
    Blocks read(const QTextDocument& document, const AttributedMapper::BlockLookup& blockLookup);

private:
    AttributedMapper::detail::LineReader reader_;
};

} // namespace quillstead

#pragma once
// Keeps each line's reading on the line itself (QTextBlockUserData) and drops it when the document
// reports a change over the line, so that a write-back after one keystroke re-reads one line, not
// the story. The result is exactly AttributedMapper::blocks() of the same document: the whole
// list, with fresh paragraph ids.

#include <QMetaObject>
#include <QTextDocument>

#include "editor/attributed_mapper.h"
#include "editor/line_reader.h"

namespace quillstead {

class ParagraphCache {
public:
    explicit ParagraphCache(QTextDocument& document);
    ~ParagraphCache();
    ParagraphCache(const ParagraphCache&) = delete;
    ParagraphCache& operator=(const ParagraphCache&) = delete;

    Blocks read(const AttributedMapper::BlockLookup& blockLookup);
    // Reads every line not read yet, so that the first write-back after a reload is as quick as the rest.
    void warm();
    const QTextDocument& document() const { return document_; }

private:
    void invalidate(int from, int charsAdded);
    const AttributedMapper::detail::ParsedLine& lineOf(const QTextBlock& line);

    QTextDocument& document_;
    QMetaObject::Connection changes_;
    AttributedMapper::detail::LineReader reader_;
};

} // namespace quillstead

#include "editor/paragraph_cache.h"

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
    const QTextBlock last = document_.findBlock(from + charsAdded);
    for (QTextBlock line = document_.findBlock(from); line.isValid(); line = line.next()) {
        if (line.userData()) line.setUserData(nullptr);
        if (line == last) break;
    }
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

Blocks ParagraphCache::read(const AttributedMapper::BlockLookup& blockLookup) {
    using namespace AttributedMapper::detail;
    Blocks out;
    out.reserve(static_cast<std::size_t>(document_.blockCount()));
    for (QTextBlock line = document_.begin(); line.isValid(); line = line.next()) {
        if (line.length() <= 1) {
            if (!line.next().isValid() && line == document_.begin()) break;  // empty text
            Paragraph p;
            p.styleName = emptyLineStyle(reader_, line);
            out.emplace_back(freshId(), std::move(p));
            continue;
        }
        appendLine(lineOf(line), out, blockLookup);
    }
    if (out.empty()) out.emplace_back(freshId(), Paragraph("Body", ""));
    return out;
}

} // namespace quillstead

#include "editor/paragraph_cache.h"

#include <vector>

#include <QTextBlock>
#include <QTextBlockUserData>

namespace quillstead {

namespace {

using AttributedMapper::detail::ParsedLine;

// A line's reading and what it was read from: the text and the (length, format index) of every
// fragment. Format indexes name immutable formats, so equal keys mean an equal reading.
struct LineKey {
    QString text;
    std::vector<std::pair<int, int>> fragments;
    friend bool operator==(const LineKey&, const LineKey&) = default;
};

class CachedLine final : public QTextBlockUserData {
public:
    CachedLine(LineKey k, ParsedLine p) : key(std::move(k)), parsed(std::move(p)) {}
    LineKey key;
    ParsedLine parsed;
};

LineKey keyOf(const QTextBlock& line) {
    LineKey key;
    key.text = line.text();
    for (auto it = line.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.isValid()) key.fragments.emplace_back(f.length(), f.charFormatIndex());
    }
    return key;
}

} // namespace

Blocks ParagraphCache::read(const QTextDocument& document, const AttributedMapper::BlockLookup& blockLookup) {
    using namespace AttributedMapper::detail;
    Blocks out;
    out.reserve(static_cast<std::size_t>(document.blockCount()));
    for (QTextBlock line = document.begin(); line.isValid(); line = line.next()) {
        if (line.length() <= 1) {
            if (!line.next().isValid() && line == document.begin()) break;  // empty text
            Paragraph p;
            p.styleName = emptyLineStyle(reader_, line);
            out.emplace_back(freshId(), std::move(p));
            continue;
        }
        LineKey key = keyOf(line);
        auto* cached = dynamic_cast<CachedLine*>(line.userData());
        if (!cached || !(cached->key == key)) {
            // setUserData is a const-safe annotation: it changes no text, format or layout.
            cached = new CachedLine(std::move(key), reader_.parse(line));
            QTextBlock(line).setUserData(cached);
        }
        appendLine(cached->parsed, out, blockLookup);
    }
    if (out.empty()) out.emplace_back(freshId(), Paragraph("Body", ""));
    return out;
}

} // namespace quillstead

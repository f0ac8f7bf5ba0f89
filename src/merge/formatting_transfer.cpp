// Formatting transfer: external text that replaces local text keeps the look the user gave it.
// The local paragraph style always wins; character formatting is only carried over when the
// local paragraph is formatted uniformly (a mixed paragraph has no single look to give), and it
// is only ever added, so external emphasis and colours are never taken away.

#include "merge/merge_engine.h"
#include "merge/merge_internal.h"

namespace quillstead::MergeEngine {

Paragraph transferParagraphFormatting(const Paragraph& from, const Paragraph& to) {
    Paragraph out = to;
    out.styleName = from.styleName;
    if (from.runs.empty()) return out;
    const TextRun& templ = from.runs.front();
    for (const auto& r : from.runs)
        if (!r.sameFormat(templ)) return out;  // mixed local formatting

    for (auto& r : out.runs) {
        if (r.footnoteID) continue;  // a footnote mark keeps its own look
        r.bold = r.bold || templ.bold;
        r.italic = r.italic || templ.italic;
        r.underline = r.underline || templ.underline;
        r.strikethrough = r.strikethrough || templ.strikethrough;
        r.smallCaps = r.smallCaps || templ.smallCaps;
        if (!r.colorHex) r.colorHex = templ.colorHex;
    }
    return out;
}

Block transferFormatting(const Block* from, const Block& to) {
    if (!from || !from->paragraph() || !to.paragraph()) return to;
    return Block(to.id, Block::Kind(transferParagraphFormatting(*from->paragraph(), *to.paragraph())));
}

TableCell styledCell(const TableCell& from, const TableCell& content) {
    TableCell out;
    out.paragraphs.reserve(content.paragraphs.size());
    for (std::size_t i = 0; i < content.paragraphs.size(); ++i)
        out.paragraphs.push_back(i < from.paragraphs.size()
                                     ? transferParagraphFormatting(from.paragraphs[i], content.paragraphs[i])
                                     : content.paragraphs[i]);
    return out;
}

} // namespace quillstead::MergeEngine

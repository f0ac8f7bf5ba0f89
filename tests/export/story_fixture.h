/*
 * Builds story blocks, runs, notes and picture headers from plain strings, so that a test can
 * state a story in a few lines. Runs from run(), bold() and footnoteMark() are gathered by
 * paragraph(), while body() and the table cells use the "Body" style.
 */
#pragma once
// Small builders for the stories the export tests write.

#include <string>
#include <vector>

#include "model/document.h"

namespace quillstead::testing {

inline TextRun run(std::string text) { return TextRun(std::move(text)); }

inline TextRun bold(std::string text) {
    TextRun r(std::move(text));
    r.bold = true;
    return r;
}

// The id goes into both the visible text and footnoteID: 3 gives "[3]". The matching footnote()
// must be given the same id.
inline TextRun footnoteMark(NoteID id) {
    TextRun r("[" + std::to_string(id) + "]");
    r.script = ScriptPosition::superscript;
    r.footnoteID = id;
    return r;
}

inline Block paragraph(std::string style, std::vector<TextRun> runs) {
    Paragraph p;
    p.styleName = std::move(style);
    p.runs = std::move(runs);
    return Block(Block::Kind(std::move(p)));
}

inline Block body(std::string text) { return Block(Block::Kind(Paragraph("Body", text))); }

inline Table tableOf(const std::vector<std::vector<std::string>>& texts) {
    Table t;
    for (const auto& row : texts) {
        std::vector<TableCell> cells;
        for (const auto& text : row) cells.push_back(TableCell{{Paragraph("Body", text)}});
        t.rows.push_back(std::move(cells));
    }
    return t;
}

inline Block table(const std::vector<std::vector<std::string>>& texts) { return Block(Block::Kind(tableOf(texts))); }

inline Block image(std::string bytes, std::string name) {
    return Block(Block::Kind(ImageBlock{Bytes(std::move(bytes)), std::move(name)}));
}

inline Footnote footnote(NoteID id, std::string text) { return Footnote{id, {Paragraph("Body", text)}}; }

// A PNG header (signature and IHDR) claiming the given size: enough for the size reader.
inline std::string pngHeader(std::uint32_t w, std::uint32_t h) {
    // The explicit length keeps the zero bytes. 0x0D is the IHDR data length, 13: 4 + 4 for the
    // size and the 5 bytes appended last.
    std::string s("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
    s.append("\x08\x06\0\0\0", 5);
    return s;
}

} // namespace quillstead::testing

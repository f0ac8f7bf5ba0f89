#pragma once
// Test and benchmark helper: building stories in memory (runs, paragraphs, tables, pictures,
// footnotes) and reading them back in the short forms assertions compare.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/document.h"

namespace quillstead::testing {

// ---- runs ----

inline TextRun run(std::string text) { return TextRun(std::move(text)); }

// A run of `text` with `format` applied to it, e.g. run("x", [](TextRun& r) { r.italic = true; }).
template <class Format>
TextRun run(std::string text, Format&& format) {
    TextRun r(std::move(text));
    if constexpr (std::is_pointer_v<std::decay_t<Format>>) {
        if (format) format(r);
    } else {
        format(r);
    }
    return r;
}

inline TextRun bold(std::string text) {
    return run(std::move(text), [](TextRun& r) { r.bold = true; });
}

inline TextRun superscript(std::string text) {
    return run(std::move(text), [](TextRun& r) { r.script = ScriptPosition::superscript; });
}

// The superscript "[id]" mark that refers to footnote `id`.
inline TextRun footnoteMark(NoteID id) {
    TextRun r = superscript("[" + std::to_string(id) + "]");
    r.footnoteID = id;
    return r;
}

// ---- paragraphs ----

inline Block paragraph(std::string style, std::vector<TextRun> runs) {
    Paragraph p;
    p.styleName = std::move(style);
    p.runs = std::move(runs);
    return Block(Block::Kind(std::move(p)));
}

// One unformatted run, or none when `text` is empty. (A template, so that paragraph(style, {})
// still means no runs.)
template <class Text>
    requires std::convertible_to<const Text&, std::string_view>
Block paragraph(std::string_view style, const Text& text) {
    return Block(Block::Kind(Paragraph(std::string(style), text)));
}

inline Block body(std::string_view text) { return paragraph("Body", text); }

inline Blocks bodies(const std::vector<std::string>& texts) {
    Blocks out;
    for (const auto& t : texts) out.push_back(body(t));
    return out;
}

// ---- tables ----

inline TableCell cell(std::string_view text) {
    TableCell c;
    c.paragraphs.emplace_back("Body", text);
    return c;
}

// A cell of one Body paragraph per text.
inline TableCell cell(std::initializer_list<const char*> paragraphs) {
    TableCell c;
    for (const char* p : paragraphs) c.paragraphs.emplace_back("Body", p);
    return c;
}

// Rows of one-paragraph cells; rows may differ in length.
inline Table tableOf(const std::vector<std::vector<std::string>>& texts) {
    Table t;
    for (const auto& row : texts) {
        auto& r = t.rows.emplace_back();
        for (const auto& text : row) r.push_back(cell(text));
    }
    return t;
}

inline Block table(const std::vector<std::vector<std::string>>& texts) { return Block(Block::Kind(tableOf(texts))); }

// `rows` by `columns` cells, each holding the number `row * step + column`.
inline Table numberedTable(int rows, int columns, int step) {
    Table t;
    for (int r = 0; r < rows; ++r) {
        auto& row = t.rows.emplace_back();
        for (int c = 0; c < columns; ++c) row.push_back(cell(std::to_string(r * step + c)));
    }
    return t;
}

inline Block tableOfSize(int rows, int columns) { return Block(Block::Kind(numberedTable(rows, columns, 10))); }

// ---- pictures ----

inline Block image(std::string bytes, std::string name) {
    return Block(Block::Kind(ImageBlock{Bytes(std::move(bytes)), std::move(name)}));
}

// A PNG header (signature and IHDR) claiming the given size: enough for the size reader.
inline std::string pngHeader(std::uint32_t w, std::uint32_t h) {
    std::string s("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
    s.append("\x08\x06\0\0\0", 5);
    return s;
}

namespace detail {

inline void appendBigEndian(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

inline std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void appendChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    out += body;
    appendBigEndian(out, crc32(body));
}

// A zlib stream holding `raw` in stored (uncompressed) deflate blocks.
inline std::string storedZlib(std::string_view raw) {
    std::string z("\x78\x01", 2);
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw.substr(pos, n));
        pos += n;
    } while (pos < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    appendBigEndian(z, (b << 16) | a);
    return z;
}

} // namespace detail

// A complete PNG (8-bit RGB, stored uncompressed) whose pixel at (x, y) is `colour(x, y)` as
// 0xRRGGBB; any image reader decodes it.
template <class Colour>
Bytes pngFrom(int width, int height, Colour&& colour) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // no filter
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgb = colour(x, y);
            raw.push_back(static_cast<char>((rgb >> 16) & 0xFF));
            raw.push_back(static_cast<char>((rgb >> 8) & 0xFF));
            raw.push_back(static_cast<char>(rgb & 0xFF));
        }
    }
    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string header;
    detail::appendBigEndian(header, static_cast<std::uint32_t>(width));
    detail::appendBigEndian(header, static_cast<std::uint32_t>(height));
    header.append("\x08\x02\0\0\0", 5);
    detail::appendChunk(png, "IHDR", header);
    detail::appendChunk(png, "IDAT", detail::storedZlib(raw));
    detail::appendChunk(png, "IEND", {});
    return Bytes(std::move(png));
}

// A PNG of one colour.
inline Bytes png(int width, int height, std::uint32_t rgb = 0xFF0000) {
    return pngFrom(width, height, [rgb](int, int) { return rgb; });
}

inline Block picture(int width, int height, std::string name = "pic.png") {
    return Block(Block::Kind(ImageBlock{png(width, height), std::move(name)}));
}

// ---- footnotes ----

inline Footnote footnote(NoteID id, std::string_view text) { return Footnote{id, {Paragraph("Body", text)}}; }

// ---- reading back ----

// Blocks without their ids, for comparing two readings of one text.
inline std::vector<Block::Kind> kinds(const Blocks& blocks) {
    std::vector<Block::Kind> out;
    for (const Block& b : blocks) out.push_back(b.kind);
    return out;
}

inline std::vector<std::vector<std::string>> cellTexts(const Table& t) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : t.rows) {
        auto& r = out.emplace_back();
        for (const auto& c : row) r.push_back(c.text());
    }
    return out;
}

// Texts of blocks as the merge report shows them (paragraph text, "T:" and a table's content
// key, "[Image name]").
inline std::vector<std::string> blockTexts(const Blocks& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) {
        if (const auto* p = b.paragraph()) out.push_back(p->text());
        else if (const auto* t = b.table()) out.push_back("T:" + t->contentKey());
        else out.push_back("[Image " + b.image()->name + "]");
    }
    return out;
}

} // namespace quillstead::testing

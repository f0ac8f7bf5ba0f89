/*
 * Turns plain strings into paragraphs, blocks, cells and tables, and turns tables and block lists
 * back into strings, so a test can write input and expected result as literals. The builders nest:
 * table calls cell for each string, and bodies calls body, which calls para. cellTexts undoes
 * table as far as text goes; formatting is not in its result and has to be checked on the cells.
 */
#pragma once
// Small builders shared by the merge tests.

#include <string>
#include <string_view>
#include <vector>

#include "model/document.h"

namespace quillstead::testing {

inline Block para(std::string_view style, std::string_view text) { return Block(Block::Kind(Paragraph(std::string(style), text))); }
inline Block body(std::string_view text) { return para("Body", text); }

inline std::vector<Block> bodies(const std::vector<std::string>& texts) {
    std::vector<Block> out;
    for (const auto& t : texts) out.push_back(body(t));
    return out;
}

inline TableCell cell(std::string_view text) {
    TableCell c;
    c.paragraphs.emplace_back("Body", text);
    return c;
}

inline Table table(const std::vector<std::vector<std::string>>& texts) {
    Table t;
    for (const auto& row : texts) {
        auto& r = t.rows.emplace_back();
        for (const auto& s : row) r.push_back(cell(s));
    }
    return t;
}

inline std::vector<std::vector<std::string>> cellTexts(const Table& t) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : t.rows) {
        auto& r = out.emplace_back();
        for (const auto& c : row) r.push_back(c.text());
    }
    return out;
}

// Texts of blocks as the report shows them (paragraph text, "[Table …]", "[Image …]").
inline std::vector<std::string> blockTexts(const Blocks& blocks) {
    // A block that is neither paragraph nor table is taken as an image, so a further kind would
    // need its own branch before the last one.
    std::vector<std::string> out;
    for (const auto& b : blocks) {
        if (const auto* p = b.paragraph()) out.push_back(p->text());
        else if (const auto* t = b.table()) out.push_back("T:" + t->contentKey());
        else out.push_back("[Image " + b.image()->name + "]");
    }
    return out;
}

} // namespace quillstead::testing

/*
 * Builds word-processing packages in memory, each a variation on one plain package, and judges the
 * file that a push leaves behind. The texts from paragraphTexts go through documentXML into the
 * main part, plainMembers puts the other members round it, and shapes then varies compression,
 * member order, headers, prefix or duplicates. Separately, edited applies an entry of edits to a
 * story's blocks. After a push, pushedFault compares the file with what was there before and with
 * the story expected, and returns the first disagreement as text. The helpers pick members by
 * their position in plainMembers, so its order is relied on throughout.
 */
#pragma once
// The package shapes the push is checked on, the edits made to stories placed from them, and what
// must hold of a pushed package: read in full by python's zipfile and unzip, the story's text,
// every other member as it was, and our own import giving the story back.

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "export/docx_push.h"
#include "export/package_shapes.h"
#include "import/zip_tool.h"

namespace quillstead::testing {

// Some 3,000 paragraphs of made-up words: a main part of a few hundred kilobytes, many deflate
// blocks long for most deflaters.
inline std::vector<std::string> paragraphTexts() {
    // The fixed seed gives the same texts on every call, so a failure can be repeated. The
    // arithmetic wraps at 32 bits, which is well defined for an unsigned type.
    std::uint32_t seed = 777;
    const auto letter = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top eight bits, because the low bits of such a generator repeat in short
        // cycles.
        return static_cast<char>('a' + (seed >> 24) % 26);
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::string text = "Line " + std::to_string(i);
        for (int w = 0; w < 8; ++w) {
            text += ' ';
            for (int k = 0; k < 5; ++k) text += letter();
        }
        texts.push_back(text);
    }
    return texts;
}

inline const std::string wordNS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The texts are pasted in unescaped, so they must hold no markup characters such as & or <. Those
// from paragraphTexts are letters, digits and spaces only.
inline std::string documentXML(const std::vector<std::string>& texts) {
    std::string body;
    for (const auto& t : texts) body += "<w:p><w:pPr><w:spacing w:after=\"60\"/></w:pPr><w:r><w:t>" + t + "</w:t></w:r></w:p>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\"" + wordNS +
           "\"><w:body>" + body + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

// The argument sets the compression of the main part alone; the settings and the binary member
// keep theirs whatever is passed. Other functions count on the main part being at index 2 and the
// settings at index 3, so a new member put before them would make those functions change the wrong
// one.
inline std::vector<ShapeMember> plainMembers(Deflater main = Deflater::zlibBest) {
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
         "relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/"
         "document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+"
         "xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
         "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml", documentXML(paragraphTexts()), main},
        {"word/settings.xml", "<?xml version=\"1.0\"?><w:settings xmlns:w=\"" + wordNS + "\"><w:zoom w:percent=\"120\"/></w:settings>",
         Deflater::zlibFast},
        {"docProps/custom.bin", std::string(5000, '\x07') + "tail", Deflater::stored},
    };
}

inline ShapeArchive plain(Deflater main = Deflater::zlibBest) { return {plainMembers(main)}; }

// Works on a fresh package, so the change made to each member can't leak into another shape.
inline ShapeArchive everyMember(std::function<void(ShapeMember&)> change, Deflater main = Deflater::zlibBest) {
    ShapeArchive a = plain(main);
    for (auto& m : a.members) change(m);
    return a;
}

// Index 2 is word/document.xml in plainMembers.
inline ShapeArchive mainMember(std::function<void(ShapeMember&)> change) {
    ShapeArchive a = plain();
    change(a.members[2]);
    return a;
}

inline ShapeArchive reordered(bool mainFirst) {
    ShapeArchive a = plain();
    std::swap(a.members[0], a.members.back());  // [Content_Types].xml last
    // After the first swap the order is custom.bin, .rels, document, settings, content types. With
    // mainFirst the document trades places with custom.bin at the front. Otherwise the rotation
    // covers just indexes 2 and 3, giving settings, document, so the main part ends up right
    // before the content types.
    if (mainFirst) std::swap(a.members[0], a.members[2]);
    else std::rotate(a.members.begin() + 2, a.members.begin() + 3, a.members.end() - 1);
    return a;
}

// One package to push to, with the name that tells it apart in a failure.
struct Shape {
    std::string name;
    ShapeArchive archive;
    bool replacesPlaced = false;  // the file placed was a plain package, replaced by this one since
};

inline std::vector<Shape> shapes() {
    std::vector<Shape> s = {
        {"deflated by zlib, level 9", plain(Deflater::zlibBest)},
        {"deflated by zlib, level 1", plain(Deflater::zlibFast)},
        {"deflated by zlib, level 0 (stored blocks)", plain(Deflater::zlibNone)},
        {"deflated with memLevel 1 (many small blocks)", plain(Deflater::zlibSmallMemory)},
        {"Huffman codes only", plain(Deflater::huffmanOnly)},
        {"one single fixed-code block", plain(Deflater::oneFixedBlock)},
        {"blocks ended within a byte every 3 KB", plain(Deflater::blockFlushes)},
        {"full flushes (empty stored blocks)", plain(Deflater::fullFlushes)},
        {"ends with an empty stored block", plain(Deflater::finalStored)},
        {"ends with an empty fixed-code block", plain(Deflater::finalEmptyFixed)},
        {"main part stored", plain(Deflater::stored)},
        {"data descriptors", everyMember([](ShapeMember& m) { m.descriptor = true; })},
        {"zip64 extra fields", everyMember([](ShapeMember& m) { m.zip64 = true; })},
        {"zip64 and data descriptors", everyMember([](ShapeMember& m) { m.zip64 = m.descriptor = true; })},
        {"main part first, content types last", reordered(true)},
        {"main part last, content types last", reordered(false)},
    };
    ShapeArchive commented = plain();
    commented.comment = "made by an odd producer";
    s.push_back({"archive comment", commented});
    ShapeArchive prefixed = plain();
    prefixed.prefix = "#!/bin/sh\necho self-extracting\nexit 0\n" + std::string(3000, '\0');
    // push_back stores a copy, so prefixed can be altered below and used again for the next shape
    // without touching this one.
    s.push_back({"bytes before the first member", prefixed, true});
    prefixed.prefixCounted = true;
    s.push_back({"bytes before the first member, offsets counting them", prefixed});
    // 5 GiB is 5,368,709,120 bytes, more than a 32-bit size field can hold; the data itself stays
    // the usual few hundred kilobytes.
    s.push_back({"main part declaring 5 GiB", mainMember([](ShapeMember& m) { m.declaredSize = 5ull << 30; }), true});
    ShapeArchive twice = plain();
    twice.members.push_back(twice.members[3]);
    // The copy keeps the name but gets other contents, so that mixing up the two members shows as
    // a difference.
    twice.members.back().data = "<?xml version=\"1.0\"?><w:settings xmlns:w=\"" + wordNS + "\"/>";
    s.push_back({"a member name twice", twice});
    ShapeArchive mainTwice = plain();
    mainTwice.members.push_back(mainTwice.members[2]);
    mainTwice.members.back().data = documentXML({"Another text altogether"});
    s.push_back({"the main part twice", mainTwice});
    return s;
}

// Where the story is edited.
struct Edit {
    std::string name;
    std::vector<double> at;  // fractions of the way through the paragraphs; empty: no edit
    // Needs at least one entry in at, since the place is worked out from the first one.
    long inserted = 0;       // paragraphs inserted at the first place (negative: removed from it)
};

inline const std::vector<Edit> edits = {
    {"no edit", {}},
    {"start", {0.0}},
    {"middle", {0.5}},
    {"end", {1.0}},
    {"a third removed from the middle", {0.3}, -1000},
    {"600 paragraphs inserted near the start", {0.05}, 600},
    {"scattered", {0.0, 0.13, 0.4, 0.41, 0.77, 1.0}},
};

// Takes the blocks by value, so the caller's story stays as it was. There must be at least one
// block, as size() - 1 would wrap round on none, and each block picked must be a paragraph with a
// run.
inline Blocks edited(Blocks blocks, const Edit& edit) {
    for (double f : edit.at) {
        // The cast rounds down: of 3,000 blocks, 0.5 gives 1499.5 and so index 1499, while 1.0
        // gives 2999, the last one.
        const auto k = static_cast<std::size_t>(f * static_cast<double>(blocks.size() - 1));
        auto& runs = blocks[k].paragraph()->runs;
        runs.back().text.insert(runs.back().text.size() / 2, " (edited here)");
    }
    if (edit.inserted != 0) {
        // One past the paragraph edited above, so that one survives a removal. With 3,000 blocks,
        // 0.3 gives 899 + 1 = 900, and -1000 removes indexes 900 to 1899. The story must have that
        // many blocks after the place, or the erase runs beyond the end.
        const long at = static_cast<long>(edit.at.at(0) * static_cast<double>(blocks.size() - 1)) + 1;
        if (edit.inserted < 0) blocks.erase(blocks.begin() + at, blocks.begin() + at - edit.inserted);
        Blocks added;
        for (long i = 0; i < edit.inserted; ++i)
            added.push_back(Block(Paragraph("Body", "Inserted paragraph " + std::to_string(i) + " of new words")));
        // After a removal the list is empty, because the loop above doesn't run for a negative
        // count, and this inserts nothing.
        blocks.insert(blocks.begin() + at, added.begin(), added.end());
    }
    return blocks;
}

// Picks the lines that start with the kind letter and a space, and returns them without those two
// characters. A line of just the letter and the space gives an empty string instead of being
// dropped, so an empty paragraph still counts.
inline std::vector<std::string> lines(const std::string& text, char kind) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 1 && line[0] == kind && line[1] == ' ') out.push_back(line.substr(2));
    return out;
}

// "" when the pushed file is sound, else what is wrong with it.
inline std::string pushedFault(const std::filesystem::path& file, const std::string& before, const Blocks& story) {
    const std::string reading = pythonReading(file);
    if (reading.rfind("ok\n", 0) != 0) return "python zipfile: " + reading;
    const auto [status, said] = unzipTest(file);
    if (status != 0) return "unzip -t: " + said;
    if (!ZipArchive::open(file).isConsistent()) return "local headers disagree with the central directory";
    std::vector<std::string> texts;
    for (const auto& b : story) texts.push_back(b.paragraph()->text());
    // Compares the whole list, so a missing, extra or moved paragraph fails as well as a changed
    // one.
    if (lines(reading, 'P') != texts) return "python reads other text than the story";
    // Every member is still there, in its place; every one but the main part holds what it held.
    std::vector<std::string> was = lines(pythonReading(before), 'M'), is = lines(reading, 'M');
    if (was.size() != is.size()) return "members lost or added";
    for (std::size_t i = 0; i < was.size(); ++i) {
        // The space after the name keeps a longer name with the same beginning from passing as the
        // main part. For the main part only the name has to match, since a push may change the
        // rest of its line; other lines must be equal in full. Comparing index by index makes a
        // change of order a fault too.
        const bool main = was[i].rfind("word/document.xml ", 0) == 0;
        if (main ? is[i].rfind("word/document.xml ", 0) != 0 : was[i] != is[i])
            return "member changed: " + was[i] + " became " + is[i];
    }
    ImportResult back;
    // An exception from the import becomes a returned fault, so the caller gets it in the same
    // form as the other failures.
    try {
        back = DocxReader::readDocx(file, {});
    } catch (const std::exception& e) {
        return std::string("our import fails: ") + e.what();
    }
    // Equal counts have to be settled first, because the loop below uses one index for both lists.
    if (back.blocks.size() != story.size()) return "our import reads other blocks";
    for (std::size_t i = 0; i < story.size(); ++i)
        if (!DocxPush::sameContent(back.blocks[i], story[i])) return "our import reads other text at " + std::to_string(i);
    return "";
}

} // namespace quillstead::testing

// Every importable .docx of the real-file corpus, placed, edited in one paragraph and pushed: the
// package keeps every member, every untouched member byte for byte, every body element but the
// edited one, its final section properties and the edited paragraph's properties; and it reads
// back as the story. A push without an edit leaves the file as it was. Skipped without a corpus.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "export/docx_push.h"
#include "export/docx_push_internal.h"
#include "import/zip_tool.h"
#include "model/file_io.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using BodyElement = DocumentXMLDelegate::BodyElement;

// One reading of a package, with the raw bytes next to the imported story. The positions in
// parts.body are offsets into document, so the two must come from the same file state.
struct Layout {
    ImportResult imported;
    DocxReader::PackageLayout parts;
    std::string document;
    std::vector<std::string> elements;  // bytes of each body element
};

Layout layoutOf(const fs::path& file) {
    Layout l;
    ZipArchive archive = ZipArchive::open(file);
    // The reader fills the layout through the last argument; mainPart and body are used only after
    // this call.
    l.imported = DocxReader::readDocxPackage(archive, {}, &l.parts);
    l.document = *archive.read(l.parts.mainPart);
    // The end offset is exclusive: an element from 100 to 140 gives 40 bytes.
    for (const auto& e : l.parts.body) l.elements.push_back(l.document.substr(e.begin, e.end - e.begin));
    return l;
}

// The paragraph nearest the middle that has text of its own outside note marks, and whose
// element produced only it, alone.
std::optional<std::size_t> paragraphToEdit(const fs::path& file, const Blocks& blocks) {
    ZipArchive archive = ZipArchive::open(file);
    DocxReader::PackageLayout layout;
    DocxReader::readDocxPackage(archive, {}, &layout);
    const auto& elements = layout.body;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const BodyElement& e = elements[i];
        // Paragraphs joined by a deleted mark are written afresh as one.
        if (e.blockCount != 1 || (i > 0 && elements[i - 1].joinsNext)) continue;
        const Paragraph* p = blocks[e.firstBlock].paragraph();
        // The edit is appended to the last run, so that run must hold text and must not be a note
        // mark.
        if (!p || p->runs.empty() || p->runs.back().footnoteID || p->runs.back().text.empty()) continue;
        // The offsets are unsigned, so the larger one always comes first in the subtraction. With
        // 9 blocks the middle is 4, and blocks 2 and 6 are both 2 away; the strict comparison
        // below then keeps the earlier one.
        const auto distance = [&](std::size_t k) { return k > blocks.size() / 2 ? k - blocks.size() / 2 : blocks.size() / 2 - k; };
        if (!best || distance(e.firstBlock) < distance(*best)) best = e.firstBlock;
    }
    return best;
}

// Returns the bytes of the paragraph's own pPr, or an empty string when it has none. Only direct
// children are looked at, and their offsets count from the start of the element, not of the
// document.
std::string paragraphProperties(const std::string& element) {
    const auto e = DocxPush::outline(element);
    if (!e) return "(not an element)";
    for (const auto& c : e->children)
        if (c.local == "pPr") return element.substr(c.begin, c.end - c.begin);
    return "";
}

// Compares pairwise, so a block that moved counts as a difference even when the same blocks are
// present.
bool sameBlocks(const Blocks& a, const Blocks& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!DocxPush::sameContent(a[i], b[i])) return false;
    return true;
}

// Notes must agree in order, id and number of paragraphs before their contents are compared.
bool sameNotes(const Footnotes& a, const Footnotes& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].paragraphs.size() != b[i].paragraphs.size()) return false;
        for (std::size_t k = 0; k < a[i].paragraphs.size(); ++k)
            if (!DocxPush::sameContent(a[i].paragraphs[k], b[i].paragraphs[k])) return false;
    }
    return true;
}

// Names the members a push of changed text may rewrite. Everything else in the original, such as
// styles, media and headers, has to survive byte for byte.
bool rewrittenMember(const DocxReader::PackageLayout& layout, const std::string& name) {
    return name == layout.mainPart || name == layout.footnotes || name == layout.endnotes ||
           name == layout.relationships || name == "[Content_Types].xml";
}

class PushCorpus : public ::testing::Test {
protected:
    // Must stay declared before dir_, which is initialised from its path; members are initialised
    // in the order of declaration.
    quillstead::testing::TempDir tmp_;
    const fs::path dir_ = tmp_.path;
};

// False when the file has no paragraph to edit.
bool checkEditedPush(const fs::path& original, const fs::path& pushed) {
    const Layout before = layoutOf(original);
    Blocks story = before.imported.blocks;
    const auto edit = paragraphToEdit(original, story);
    if (!edit) return false;
    // Changes only the copy in story. The blocks in before stay as imported, because they serve as
    // the base below.
    story[*edit].paragraph()->runs.back().text += " (edited)";
    const DocxPush::Base base{before.imported.blocks, before.imported.footnotes};
    const auto outcome = DocxPush::push(story, before.imported.footnotes, pushed, {}, &base);
    // These checks do not stop the function: it returns a bool, and the ASSERT macros can only be
    // used where nothing is returned.
    EXPECT_TRUE(outcome && outcome->written);

    const ZipArchive a = ZipArchive::open(original), b = ZipArchive::open(pushed);
    for (const auto& name : a.memberNames()) {
        // A lost member is reported by the expectation, and the test on mine then keeps the
        // missing value from being dereferenced.
        const auto mine = b.read(name);
        EXPECT_TRUE(mine.has_value()) << name << " lost";
        if (mine && !rewrittenMember(before.parts, name)) {
            EXPECT_EQ(*a.read(name), *mine) << name << " changed";
        }
    }
    const Layout after = layoutOf(pushed);
    EXPECT_TRUE(sameBlocks(after.imported.blocks, story)) << "the pushed file does not read back as the story";
    EXPECT_TRUE(sameNotes(after.imported.footnotes, before.imported.footnotes));
    EXPECT_EQ(before.elements.size(), after.elements.size());
    // The loop below indexes both lists with one counter, so it must not run on lists of different
    // length. The mismatch has already been recorded as a failure; true only says that the file
    // had a paragraph to edit.
    if (before.elements.size() != after.elements.size()) return true;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.elements.size(); ++i) {
        if (before.elements[i] == after.elements[i]) continue;
        ++changed;
        // An unedited element never gets here, so this compares the properties of the paragraph
        // whose text grew.
        EXPECT_EQ(paragraphProperties(before.elements[i]), paragraphProperties(after.elements[i]));
    }
    // Zero would mean that the edit never reached the body, two or more that the push rewrote a
    // neighbour.
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(before.elements.back(), after.elements.back()) << "the body's last element (its section properties)";
    return true;
}

TEST_F(PushCorpus, EditedParagraphIsTheOnlyChange) {
    const fs::path corpus = fs::path(QS_CORPUS_DIR) / "docx";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int pushed = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".docx") continue;
        try {
            // Read only to find out whether the file can be imported; the result is dropped, and
            // checkEditedPush reads the file again.
            DocxReader::readDocx(entry.path(), {});
        } catch (const std::exception&) {
            continue;  // not importable: nothing to push into
        }
        SCOPED_TRACE(entry.path().filename().string());
        const fs::path target = dir_ / entry.path().filename();
        // The push works on a copy, so the corpus itself is never written to and the original
        // remains for comparison.
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        // The bool adds 1 for a file that was edited and 0 for one without a suitable paragraph.
        pushed += checkEditedPush(entry.path(), target);
    }
    std::cout << pushed << " files pushed with an edit\n";
    // Guards against a run that succeeds because nearly every file was passed over: 100 edited
    // files still fail, 101 are enough.
    EXPECT_GT(pushed, 100);
}

TEST_F(PushCorpus, PushWithoutEditLeavesTheFileAlone) {
    const fs::path corpus = fs::path(QS_CORPUS_DIR) / "docx";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".docx") continue;
        ImportResult imported;
        try {
            imported = DocxReader::readDocx(entry.path(), {});
        } catch (const std::exception&) {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        const fs::path target = dir_ / entry.path().filename();
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        const DocxPush::Base base{imported.blocks, imported.footnotes};
        const auto outcome = DocxPush::push(imported.blocks, imported.footnotes, target, {}, &base);
        // Stops the test when there is no outcome, since the next line dereferences it. An outcome
        // with written false is a different answer: the package was accepted, but there was
        // nothing to change.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->written);
        EXPECT_EQ(readWholeFile(target), readWholeFile(entry.path()));
    }
}

} // namespace
} // namespace quillstead

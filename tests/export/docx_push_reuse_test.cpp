// What a push reuses to be quick must never change what it writes: the reading remembered from
// placing, the members copied still compressed, and the main part compressed again only around
// the change. Each is checked on a document large enough to span many deflate blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "export/deflate_splice.h"
#include "export/docx_push.h"
#include "export/docx_writer.h"
#include "import/document_xml_delegate.h"
#include "import/zip_tool.h"
#include "model/file_io.h"
#include "support/blocks.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

// Some 8,000 paragraphs of made-up words and a table: a main part of over a megabyte
// that deflates into a good many blocks.
Blocks largeStory() {
    std::uint32_t seed = 12345;
    const auto letter = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<char>('a' + (seed >> 24) % 26);
    };
    Blocks blocks;
    for (int i = 0; i < 8000; ++i) {
        std::string text = "Paragraph " + std::to_string(i);
        for (int w = 0; w < 12; ++w) {
            text += ' ';
            for (int k = 0; k < 5; ++k) text += letter();
        }
        blocks.push_back(body(text));
    }
    blocks.insert(blocks.begin() + 4000, table({{"a", "b"}, {"c", "d"}}));
    return blocks;
}

std::vector<std::string> bodyElements(const fs::path& file) {
    ZipArchive archive = ZipArchive::open(file);
    DocxReader::PackageLayout layout;
    DocxReader::readDocxPackage(archive, {}, &layout);
    const std::string document = *archive.read(layout.mainPart);
    std::vector<std::string> out;
    for (const auto& e : layout.body) out.push_back(document.substr(e.begin, e.end - e.begin));
    return out;
}

void expectSameBlocks(const Blocks& a, const Blocks& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(DocxPush::sameContent(a[i], b[i])) << "block " << i;
}

struct Edit {
    const char* what;
    std::function<void(Blocks&)> apply;
    std::size_t changedElements;  // body elements of the pushed file that differ from the original's
};

class PushReuse : public ::testing::Test {
protected:
    void SetUp() override {
        original_ = tmp_.path / "original.docx";
        pushed_ = tmp_.path / "pushed.docx";
        DocxWriter::write(largeStory(), {}, original_);
        // The reuse is only exercised when the main part spans several deflate blocks.
        const auto stored = ZipArchive::open(original_).readStored("word/document.xml");
        ASSERT_TRUE(stored && stored->deflated);
        ASSERT_GT(DeflateSplice::inflate(stored->bytes, stored->size)->boundaries.size(), 6u);
    }
    TempDir tmp_;
    fs::path original_, pushed_;
};

TEST_F(PushReuse, EditsAnywhereInALargePartReadBackExactly) {
    const std::vector<Edit> edits = {
        {"first paragraph", [](Blocks& b) { b.front().paragraph()->runs[0].text += " (edited)"; }, 1},
        {"middle paragraph", [](Blocks& b) { b[3000].paragraph()->runs[0].text = "Rewritten"; }, 1},
        {"last paragraph", [](Blocks& b) { b.back().paragraph()->runs[0].text += "!"; }, 1},
        {"two far apart", [](Blocks& b) {
             b[10].paragraph()->runs[0].text += " one";
             b[7900].paragraph()->runs[0].text += " two";
         }, 2},
        {"inserted and deleted", [](Blocks& b) {
             b.insert(b.begin() + 2000, body("A new paragraph"));
             b.erase(b.begin() + 6000);
         }, 1},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        fs::copy_file(original_, pushed_, fs::copy_options::overwrite_existing);
        const ImportResult placed = DocxPush::readLinked(pushed_, {});
        Blocks story = placed.blocks;
        e.apply(story);
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        const auto outcome = DocxPush::push(story, placed.footnotes, pushed_, {}, &base);
        ASSERT_TRUE(outcome && outcome->written);

        // The archive checks every member's CRC and size as it inflates it.
        expectSameBlocks(DocxReader::readDocx(pushed_, {}).blocks, story);
        const auto before = bodyElements(original_), after = bodyElements(pushed_);
        std::size_t differing = 0;
        for (const auto& element : after) differing += std::find(before.begin(), before.end(), element) == before.end();
        EXPECT_EQ(differing, e.changedElements);
        const ZipArchive a = ZipArchive::open(original_), b = ZipArchive::open(pushed_);
        for (const auto& name : a.memberNames()) {
            if (name == "word/document.xml") continue;
            const auto x = a.readStored(name), y = b.readStored(name);
            ASSERT_TRUE(x && y) << name;
            EXPECT_EQ(x->bytes, y->bytes) << name << " is copied as it was stored";
        }
    }
}

TEST_F(PushReuse, ARememberedReadingWritesWhatAFreshReadingWrites) {
    const ImportResult placed = DocxPush::readLinked(original_, {});
    Blocks story = placed.blocks;
    story[4000 + 1].paragraph()->runs[0].text = "Changed after the table";
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    // The same bytes under another style map find no reading and are read afresh.
    const StyleMap other{{"No Such Style", "Heading 1"}};
    const fs::path remembered = tmp_.path / "remembered.docx", fresh = tmp_.path / "fresh.docx";
    fs::copy_file(original_, remembered);
    fs::copy_file(original_, fresh);
    ASSERT_TRUE(DocxPush::push(story, placed.footnotes, remembered, {}, &base));
    ASSERT_TRUE(DocxPush::push(story, placed.footnotes, fresh, other, &base));
    const ZipArchive a = ZipArchive::open(remembered), b = ZipArchive::open(fresh);
    ASSERT_EQ(a.memberNames(), b.memberNames());
    for (const auto& name : a.memberNames()) EXPECT_EQ(a.read(name), b.read(name)) << name;
}

TEST_F(PushReuse, ARememberedReadingIsNotUsedForBytesChangedSince) {
    const ImportResult placed = DocxPush::readLinked(original_, {});
    fs::copy_file(original_, pushed_, fs::copy_options::overwrite_existing);
    // Someone else changes the file after it was placed.
    Blocks theirs = placed.blocks;
    theirs[42].paragraph()->runs[0].text = "Their change";
    DocxWriter::write(theirs, {}, pushed_);
    Blocks ours = placed.blocks;
    ours[43].paragraph()->runs[0].text = "Our change";
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    const std::string before = readWholeFile(pushed_);
    EXPECT_THROW(DocxPush::push(ours, placed.footnotes, pushed_, {}, &base), std::runtime_error);
    EXPECT_EQ(readWholeFile(pushed_), before);
    // Unchanged story, changed file: nothing to write, and still refused rather than re-based.
    EXPECT_THROW(DocxPush::push(placed.blocks, placed.footnotes, pushed_, {}, &base), std::runtime_error);
}

} // namespace
} // namespace quillstead

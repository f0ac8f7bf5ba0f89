// Every importable .docx of the real-file corpus pushed with edits at the start, in the middle,
// at the end and scattered: python's zipfile and unzip -t read the pushed package in full, every
// member is still there and every one the push does not rewrite holds what it held, each edit is
// in the main part's text, and our own import reads the story back. Skipped without a corpus.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "export/docx_push.h"
#include "export/package_shapes.h"
#include "export/docx_push_internal.h"
#include "import/zip_tool.h"
#include "model/file_io.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

const std::string mark = " (edited here)";

bool editable(const Block& b) {
    const Paragraph* p = b.paragraph();
    return p && !p->runs.empty() && !p->runs.back().footnoteID && !p->runs.back().text.empty();
}

// The editable paragraphs nearest the given fractions of the way through the story.
std::vector<std::size_t> targets(const Blocks& blocks, const std::vector<double>& at) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (editable(blocks[i])) candidates.push_back(i);
    std::vector<std::size_t> out;
    if (candidates.empty()) return out;
    for (double f : at) {
        const std::size_t k = candidates[static_cast<std::size_t>(f * static_cast<double>(candidates.size() - 1))];
        if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    }
    return out;
}

std::vector<std::string> linesOf(const std::string& text, char kind) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 1 && line[0] == kind && line[1] == ' ') out.push_back(line.substr(2));
    return out;
}

bool rewritable(const std::string& member, const std::string& mainPart) {
    const std::string name = member.substr(0, member.rfind(' '));
    return name == mainPart || name.ends_with(".rels") || name == "[Content_Types].xml" ||
           (name.starts_with("word/") && name.ends_with(".xml") &&
            (name.find("document") != std::string::npos || name.find("notes") != std::string::npos ||
             name.find("styles") != std::string::npos));
}

class PushCorpusPeers : public ::testing::Test {
protected:
    TempDir tmp_;
};

TEST_F(PushCorpusPeers, EditedPackagesReadInFullElsewhere) {
    const fs::path corpus = fs::path(QS_CORPUS_DIR) / "docx";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    const std::vector<std::pair<std::string, std::vector<double>>> edits = {
        {"start", {0.0}}, {"end", {1.0}}, {"scattered", {0.0, 0.2, 0.5, 0.8, 1.0}}};
    int pushed = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".docx") continue;
        ImportResult placed;
        try {
            placed = DocxReader::readDocx(entry.path(), {});
        } catch (const std::exception&) {
            continue;  // not importable: nothing to push into
        }
        DocxReader::PackageLayout layout;
        DocxReader::readDocxPackage(ZipArchive::open(entry.path()), {}, &layout);
        const std::string before = pythonReading(entry.path());
        for (const auto& [name, at] : edits) {
            SCOPED_TRACE(entry.path().filename().string() + ", " + name);
            const auto where = targets(placed.blocks, at);
            if (where.empty()) break;
            Blocks story = placed.blocks;
            for (std::size_t k : where) story[k].paragraph()->runs.back().text += mark;
            const fs::path file = tmp_.path / entry.path().filename();
            fs::copy_file(entry.path(), file, fs::copy_options::overwrite_existing);
            const DocxPush::Base base{placed.blocks, placed.footnotes};
            try {
                const auto outcome = DocxPush::push(story, placed.footnotes, file, {}, &base);
                ASSERT_TRUE(outcome && outcome->written);
            } catch (const std::exception& e) {
                EXPECT_EQ(readWholeFile(file), readWholeFile(entry.path())) << "refused, yet changed: " << e.what();
                std::cout << entry.path().filename().string() << ", " << name << ": refused: " << e.what() << "\n";
                continue;
            }
            ++pushed;
            const std::string after = pythonReading(file);
            ASSERT_EQ(after.rfind("ok\n", 0), 0u) << after;
            const auto [status, said] = unzipTest(file);
            EXPECT_EQ(status, 0) << said;
            EXPECT_TRUE(ZipArchive::open(file).isConsistent()) << "local headers disagree with the central directory";
            // Every member in its place; only the bookkeeping, styles, notes and main part rewritten.
            const auto was = linesOf(before, 'M'), is = linesOf(after, 'M');
            ASSERT_LE(was.size(), is.size());
            for (std::size_t i = 0; i < was.size(); ++i) {
                const std::string member = was[i].substr(0, was[i].rfind(' '));
                EXPECT_EQ(is[i].substr(0, is[i].rfind(' ')), member);
                if (!rewritable(was[i], layout.mainPart)) {
                    EXPECT_EQ(is[i], was[i]) << member << " changed";
                }
            }
            std::size_t marks = 0;
            const std::string text = linesOf(after, 'T').at(0);
            for (std::size_t k = text.find(mark); k != std::string::npos; k = text.find(mark, k + 1)) ++marks;
            // A text box's fallback repeats its text.
            EXPECT_GE(marks, where.size()) << "edits in the main part's text";
            const ImportResult back = DocxReader::readDocx(file, {});
            ASSERT_EQ(back.blocks.size(), story.size());
            for (std::size_t i = 0; i < story.size(); ++i)
                EXPECT_TRUE(DocxPush::sameContent(back.blocks[i], story[i])) << "block " << i;
        }
    }
    std::cout << pushed << " pushes checked\n";
    EXPECT_GT(pushed, 300);
}

} // namespace
} // namespace quillstead

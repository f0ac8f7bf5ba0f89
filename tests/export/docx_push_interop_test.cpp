// Every pushed file of the push scenarios opened by LibreOffice: its text export still holds the
// list numbers and its OpenDocument conversion the header and footer text, all of which live in
// members the story does not describe.
// The peer is installed by the set-up; when that is impossible the test is skipped with the reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "export/docx_push.h"
#include "export/push_fixture.h"
#include "import/zip_tool.h"
#include "model/file_io.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

// Pushes edits into many small packages, converts them all with LibreOffice in two batches, and
// only then looks at the results. Each package is written, imported, edited as a copy of the
// import and pushed back into the same file, with the unedited import as the base. The paths
// gathered in files feed the converter, while inlineTexts and blockTexts remember by file stem
// what to look for afterwards. All output lands in one directory, so stems must be unique, which
// the "inline-" and "blocks-" prefixes help to ensure.
TEST(PushInterop, LibreOfficeReadsEveryPushedFileWithHeaderFooterListNumbersAndFields) {
    const TempDir tmp;
    const fs::path& dir = tmp.path;
    if (!onPath("soffice")) runTool({std::string(QS_SOURCE_DIR) + "/scripts/install-deps", "interop"}, dir / "log", dir / "log");
    // The path is searched again instead of relying on the installer's status, and the log written
    // by that run gives the reason for the skip.
    if (!onPath("soffice")) GTEST_SKIP() << "soffice is not installed and could not be installed: " << readWholeFile(dir / "log");
    const std::string members = zipBytes(pushMembers(readWholeFile(fs::path(QS_TEST_DATA_DIR) / "export" / "red-8x8.png")));
    std::vector<std::string> files;
    for (const auto& scenario : scenarios()) {
        const fs::path file = dir / (std::string(scenario.name) + ".docx");
        // A push changes the file in place, so each scenario starts from a fresh copy of the same
        // bytes.
        writeFileAtomically(file, members);
        const ImportResult placed = DocxReader::readDocx(file, {});
        // The edit works on this copy; placed must stay as imported, because the base below is
        // made from it.
        PushedStory story{placed.blocks, placed.footnotes};
        scenario.edit(story);
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        ASSERT_TRUE(DocxPush::push(story.blocks, story.footnotes, file, {}, &base)) << scenario.name;
        files.push_back(file.string());
    }
    const std::string png = readWholeFile(fs::path(QS_TEST_DATA_DIR) / "export" / "red-8x8.png");
    std::vector<std::pair<std::string, std::string>> inlineTexts;  // file stem, a paragraph's text
    for (const auto& c : inlineCases()) {
        const fs::path file = dir / (std::string("inline-") + c.name + ".docx");
        writeFileAtomically(file, inlineFixture(c, png));
        const ImportResult placed = DocxReader::readDocx(file, {});
        Blocks story = placed.blocks;
        // Only the first block is edited and later looked up, so each inline fixture has to begin
        // with a paragraph.
        c.edit(*story[0].paragraph());
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        ASSERT_TRUE(DocxPush::push(story, placed.footnotes, file, {}, &base)) << c.name;
        files.push_back(file.string());
        // A note mark shows as its number.
        std::string text;
        // Drops the first and last character of a note mark, so a text like "[1]" becomes "1". The
        // mark's text must not be empty, since substr(1) would throw.
        for (const auto& run : story[0].paragraph()->runs)
            text += run.footnoteID ? run.text.substr(1, run.text.size() - 2) : run.text;
        inlineTexts.emplace_back(file.stem().string(), text);
    }
    // Text boxes are not in the text export and a removed mark shows as two paragraphs there, so
    // these are looked up word by word in the document's OpenDocument content.
    std::vector<std::pair<std::string, std::string>> blockTexts;
    for (const auto& c : blockCases()) {
        const fs::path file = dir / (std::string("blocks-") + c.name + ".docx");
        writeFileAtomically(file, blockFixture(c, png));
        const ImportResult placed = DocxReader::readDocx(file, {});
        Blocks story = placed.blocks;
        c.edit(story);
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        ASSERT_TRUE(DocxPush::push(story, placed.footnotes, file, {}, &base)) << c.name;
        files.push_back(file.string());
        // Taken after the edit, so the new wording is what gets looked up; blocks that are not
        // paragraphs are passed over.
        for (const auto& b : story)
            if (const auto* p = b.paragraph()) blockTexts.emplace_back(file.stem().string(), p->text());
    }
    {
        // The picture removed, and its member with it.
        const fs::path file = dir / "nopicture.docx";
        writeFileAtomically(file, members);
        const ImportResult placed = DocxReader::readDocx(file, {});
        Blocks story = placed.blocks;
        // Removes the first picture only, and the story must contain one.
        story.erase(std::find_if(story.begin(), story.end(), [](const Block& b) { return b.image() != nullptr; }));
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        ASSERT_TRUE(DocxPush::push(story, placed.footnotes, file, {}, &base));
        // Checked in the package itself, because a leftover member would not show in the converted
        // text.
        ASSERT_FALSE(ZipArchive::open(file).read("word/media/image1.png").has_value());
        files.push_back(file.string());
    }
    {
        const fs::path file = dir / "table.docx";
        // The same members around another body, whose first block must be the table that growTable
        // changes.
        writeFileAtomically(file, zipBytes(pushMembers(png, shadedTableBody())));
        const ImportResult placed = DocxReader::readDocx(file, {});
        Blocks story = placed.blocks;
        growTable(*story[0].table());
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        ASSERT_TRUE(DocxPush::push(story, placed.footnotes, file, {}, &base));
        files.push_back(file.string());
    }
    // One soffice run per format takes every file at once, which saves a program start per file.
    // The runs follow one another, so they can share the profile directory.
    for (const std::string target : {"txt:Text (encoded):UTF8", "odt"}) {
        std::vector<std::string> args = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                          "--headless", "--norestore", "--nologo", "--convert-to", target, "--outdir",
                                          (dir / "out").string()};
        args.insert(args.end(), files.begin(), files.end());
        ASSERT_EQ(runTool(args, dir / "soffice.out", dir / "soffice.err"), 0) << readWholeFile(dir / "soffice.err");
    }
    for (const auto& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        const fs::path txt = dir / "out" / (std::string(scenario.name) + ".txt");
        const fs::path odt = dir / "out" / (std::string(scenario.name) + ".odt");
        ASSERT_TRUE(fs::exists(txt) && fs::exists(odt)) << readWholeFile(dir / "soffice.err");
        const std::string text = readWholeFile(txt);
        // No scenario may disturb these texts. The "1." and "2." are not typed in the paragraphs
        // but worked out from the list definitions, so finding them shows that the numbering still
        // applies.
        for (const char* expected : {"1. First point", "2. Second point", "Quarterly report", "Landscape text"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from:\n" << text;
        // The scenario named "delete" is the one case where the bullet line is not required.
        if (std::string(scenario.name) != "delete") {
            EXPECT_NE(text.find("\u2022 Bullet one"), std::string::npos) << text;
        }
        // OpenDocument keeps header and footer text and page orientation in styles.xml, not in
        // content.xml. If the member is absent, the empty string makes the expectations below fail
        // instead of throwing.
        const std::string styles = ZipArchive::open(odt).read("styles.xml").value_or("");
        for (const char* expected : {"Header words", "Footer words", "style:print-orientation=\"landscape\""})
            EXPECT_NE(styles.find(expected), std::string::npos) << expected;
    }
    const std::string withoutPicture = readWholeFile(dir / "out" / "nopicture.txt");
    EXPECT_NE(withoutPicture.find("1. First point"), std::string::npos) << withoutPicture;
    const std::string table = readWholeFile(dir / "out" / "table.txt");
    for (const char* expected : {"Note", "Costs", "7"}) EXPECT_NE(table.find(expected), std::string::npos) << table;
    // Splitting at white space lets a paragraph match even if its words are spread over several
    // elements, but each word must stand unbroken in one. The search runs over raw XML, where & is
    // written as &amp;, so a word containing it would not be found.
    for (const auto& [stem, text] : blockTexts) {
        const std::string content = ZipArchive::open(dir / "out" / (stem + ".odt")).read("content.xml").value_or("");
        std::istringstream words(text);
        for (std::string word; words >> word;)
            EXPECT_NE(content.find(word), std::string::npos) << stem << ": " << word << " missing from:\n" << content;
    }
    // The edited paragraphs with their kept links and fields: the text shows the field results.
    for (const auto& [stem, text] : inlineTexts) {
        // Here the whole paragraph must appear as one unbroken string, so lost spaces or reordered
        // runs fail as well as missing words.
        const std::string exported = readWholeFile(dir / "out" / (stem + ".txt"));
        EXPECT_NE(exported.find(text), std::string::npos) << stem << ": " << text << " missing from:\n" << exported;
    }
}

} // namespace
} // namespace quillstead

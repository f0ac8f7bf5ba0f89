// The packages the writer makes, opened by real readers: LibreOffice (conversion to text and to
// OpenDocument) and pandoc (its document tree as JSON). The peers are installed by the set-up;
// when that is impossible the tests are skipped with the reason, never passed.

#include <gtest/gtest.h>

#include <filesystem>

#include "export/docx_writer.h"
#include "export/package_reader.h"
#include "support/blocks.h"
#include "model/file_io.h"
#include "model/uuid.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

// Has outside programs read a package that DocxWriter has just written from one small story. The
// suite's set-up looks for the tools once and runs the install script if either is missing; SetUp
// then writes story.docx into the test's own temporary directory. Each test runs one converter on
// that file and searches the result for fragments. Story and fragments belong together: a word
// changed in storyBlocks must change in the tests too.
class DocxInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (onPath("pandoc") && onPath("soffice")) return;
        // This set-up is static and runs before any fixture object exists, so tmp_ cannot hold the
        // log; the random name keeps parallel test processes apart.
        const fs::path log = fs::temp_directory_path() / ("qs-export-install-" + Uuid::random().toString() + ".log");
        const int rc = runTool({std::string(QS_SOURCE_DIR) + "/scripts/install-deps", "interop"}, log, log);
        if (rc != 0) {
            std::error_code ec;
            // A failed install does not fail the suite: the reason is kept for the skip text, and
            // the log is read before it is deleted below.
            installMessage() = "install-deps interop failed (status " + std::to_string(rc) + ")";
            if (fs::exists(log, ec)) installMessage() += ": " + readWholeFile(log);
        }
        std::error_code ec;
        fs::remove(log, ec);
    }
    // Built on first use and returned by reference so the set-up can fill it; empty unless an
    // install failed.
    static std::string& installMessage() {
        static std::string message;
        return message;
    }

    void SetUp() override {
        dir_ = tmp_.path;
        docx_ = dir_ / "story.docx";
        // The footnote's number 1 has to match footnoteMark(1) in storyBlocks.
        DocxWriter::write(storyBlocks(), {footnote(1, "Footnoteword here.")}, docx_);
    }

    void requireTool(const std::string& tool) {
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed and could not be installed: " << installMessage();
    }

    // Each inline format sits on a word of its own, so the string that fails tells which format
    // was lost. The run after the note mark holds a real tab and the characters & < >, which XML
    // must escape and the readers must give back unchanged.
    static Blocks storyBlocks() {
        TextRun italic("italicword");
        italic.italic = true;
        TextRun struck("struckword");
        struck.strikethrough = true;
        TextRun sup("supword");
        sup.script = ScriptPosition::superscript;
        return {
            paragraph("Title", {run("My Book")}),
            paragraph("Heading 1", {run("Chapter")}),
            paragraph("Body", {run("plain "), bold("boldword"), run(" "), italic, run(" "), struck, run(" "), sup,
                               footnoteMark(1), run("\tafter & <tab>")}),
            paragraph("Heading 2", {run("Section")}),
            table({{"Product", "Price"}, {"Book", "24.99"}}),
            image(readWholeFile(fs::path(QS_TEST_DATA_DIR) / "export" / "red-8x8.png"), "logo.png"),
            paragraph("Quote", {run("Closing words")}),
        };
    }

    // LibreOffice with a profile of its own, so parallel runs do not share (and lock) one.
    int soffice(const std::string& target, const fs::path& outDir) {
        // The output is named after the input: story.docx with target odt becomes story.odt in
        // outDir.
        return runTool({"soffice", "-env:UserInstallation=file://" + (dir_ / "profile").string(), "--headless",
                        "--norestore", "--nologo", "--convert-to", target, "--outdir", outDir.string(),
                        docx_.string()},
                       dir_ / "soffice.out", dir_ / "soffice.err");
    }
    // Gives an empty string when the file was not written, so failure messages can stream it
    // regardless.
    std::string log(const char* name) {
        std::error_code ec;
        return fs::exists(dir_ / name, ec) ? readWholeFile(dir_ / name) : std::string();
    }

    quillstead::testing::TempDir tmp_;
    fs::path dir_;
    fs::path docx_;
};

TEST_F(DocxInterop, LibreOfficeConvertsToText) {
    requireTool("soffice");
    ASSERT_EQ(soffice("txt:Text (encoded):UTF8", dir_ / "txt"), 0) << log("soffice.err");
    const fs::path txt = dir_ / "txt" / "story.txt";
    ASSERT_TRUE(fs::exists(txt)) << log("soffice.out") << log("soffice.err");
    const std::string text = readWholeFile(txt);
    // The long string of words also proves the order of the runs and the single spaces between
    // them. Table cells come out one to a line, row by row.
    for (const char* expected : {"My Book", "Chapter", "plain boldword italicword struckword supword", "after & <tab>",
                                 "Section", "Product\nPrice\nBook\n24.99", "Closing words"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from:\n" << text;
}

TEST_F(DocxInterop, LibreOfficeConvertsToOpenDocument) {
    requireTool("soffice");
    ASSERT_EQ(soffice("odt", dir_ / "odt"), 0) << log("soffice.err");
    const fs::path odt = dir_ / "odt" / "story.odt";
    ASSERT_TRUE(fs::exists(odt)) << log("soffice.out") << log("soffice.err");
    const Package p = readPackage(odt);
    ASSERT_TRUE(p.has("content.xml"));
    const std::string& content = p.text("content.xml");
    // The names with a colon are OpenDocument elements: they show that table, note and picture
    // arrived as such and not as plain text.
    for (const char* expected : {"Chapter", "boldword", "table:table", "text:note", "Footnoteword", "draw:image"})
        EXPECT_NE(content.find(expected), std::string::npos) << expected;
}

TEST_F(DocxInterop, PandocReadsStylesRunsTableAndNote) {
    requireTool("pandoc");
    ASSERT_EQ(runTool({"pandoc", "-f", "docx", "-t", "json", docx_.string()}, dir_ / "ast.json", dir_ / "pandoc.err"), 0)
        << log("pandoc.err");
    const std::string ast = readWholeFile(dir_ / "ast.json");
    // These are matched byte for byte against pandoc's compact JSON, so key order and spacing
    // count. The title is expected in the metadata and not as a header, while "Heading 2" must
    // give level 2. Some fragments stop early, such as the note's after its first word, and leave
    // the rest unchecked. The Product and Price literals join into one pattern, which proves the
    // cells are neighbours.
    const char* expected[] = {
        R"("title":{"t":"MetaInlines","c":[{"t":"Str","c":"My"},{"t":"Space"},{"t":"Str","c":"Book"}]})",
        R"({"t":"Header","c":[1,["chapter",[],[]],[{"t":"Str","c":"Chapter"}]]})",
        R"({"t":"Header","c":[2,["section",[],[]],[{"t":"Str","c":"Section"}]]})",
        R"({"t":"Strong","c":[{"t":"Str","c":"boldword"}]})",
        R"({"t":"Emph","c":[{"t":"Str","c":"italicword"}]})",
        R"({"t":"Strikeout","c":[{"t":"Str","c":"struckword"}]})",
        R"({"t":"Superscript","c":[{"t":"Str","c":"supword"}]})",
        R"({"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"Footnoteword"})",
        R"({"t":"Table")",
        R"([{"t":"Plain","c":[{"t":"Str","c":"Product"}]}]],[["",[],[]],{"t":"AlignDefault"},1,1,)"
        R"([{"t":"Plain","c":[{"t":"Str","c":"Price"}]}]]]])",
        R"([{"t":"Plain","c":[{"t":"Str","c":"24.99"}]}])",
        R"({"t":"BlockQuote","c":[{"t":"Para","c":[{"t":"Str","c":"Closing"})",
        R"({"t":"Image")",
    };
    for (const char* e : expected) EXPECT_NE(ast.find(e), std::string::npos) << e << "\nin: " << ast;
}

} // namespace
} // namespace quillstead

// The built executable's dump mode on a small Word package: exact standard output, exit status,
// and the error line for a package without its main part.

#include <gtest/gtest.h>

#include <filesystem>

#include "word_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

using Output = testing::ChildOutcome;

// Runs the program with an argument list (no shell) and collects both streams.
Output run(const std::vector<std::string>& args) { return testing::runChild(args); }

using quillstead::testing::TempDir;

// QS_BINARY_DIR comes in as a macro from the build, so the path points into the build tree. Both
// tests check that the file exists first and skip when it does not, so a build without the
// application reports skips and not failures.
const fs::path program = fs::path(QS_BINARY_DIR) / "src/app/quillstead";

TEST(WordDump, PrintsTheDocumentInTheDumpFormat) {
    if (!fs::exists(program)) GTEST_SKIP() << "the quillstead executable is not built at " << program;
    using namespace testing;
    // These small builders stay local because their output differs from the shared fixture's: r
    // always writes a w:rPr, empty when no properties are given, and keeps blanks through
    // xml:space, which the trailing one in "Hello " relies on.
    auto p = [](const std::string& inner) { return "<w:p>" + inner + "</w:p>"; };
    auto r = [](const std::string& text, const std::string& props = "") {
        return "<w:r><w:rPr>" + props + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
    };
    auto tc = [](const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; };
    // One body covers each kind of dump line: a styled heading, a paragraph of mixed runs, an
    // empty paragraph, a paragraph holding only a picture, a table whose rows have three cells and
    // one, and an endnote reference. The picture's paragraph prints no [Body] line of its own,
    // while the empty w:p does.
    const std::string body =
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + r("Intro") + "</w:p>" +
        p(r("Hello ") + "<w:r><w:rPr><w:b/><w:i/><w:color w:val=\"C00000\"/></w:rPr><w:t>note</w:t></w:r>"
          "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + r("x", "<w:u/><w:strike/><w:smallCaps/><w:vertAlign w:val=\"subscript\"/>") +
          "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r>") +
        "<w:p/>" + p(drawingRun("rId1")) +
        "<w:tbl><w:tr>" + tc(p(r("a"))) + tc(p(r("b1")) + p(r("b2"))) + tc(p(r("c"))) + "</w:tr><w:tr>" + tc(p(r("d"))) + "</w:tr></w:tbl>" +
        p("<w:r><w:endnoteReference w:id=\"1\"/></w:r>");
    // The id Heading1 is tied to the name "heading 1" here, and the dump prints it as "Heading 1".
    const std::string styles = "<w:styles" + wordNamespaces + "><w:style w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style></w:styles>";
    // The separator note must leave no trace in the output. Note 2 has two paragraphs, so the dump
    // has to join them with a newline.
    const std::string footnotes = notesXML(
        "footnotes", "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote><w:footnote w:id=\"2\"><w:p>" + r("first") +
                         "</w:p><w:p>" + r("second") + "</w:p></w:footnote>");
    // The endnote shares id 1 with its reference in the body. Both come out as 10001, because
    // endnote ids are raised by 10000 to keep them apart from footnote ids.
    const std::string endnotes = notesXML("endnotes", "<w:endnote w:id=\"1\"><w:p>" + r("end") + "</w:p></w:endnote>");

    TempDir dir;
    // The 512 filler bytes are no real image. The dump reports their count and the file name taken
    // from the relationship target.
    writeZip(dir.path / "sample.docx", {{"[Content_Types].xml", "<Types/>"},
                                        {"word/document.xml", documentXML(body)},
                                        {"word/styles.xml", styles},
                                        {"word/_rels/document.xml.rels", relsXML(imageRel("rId1", "media/image1.png"))},
                                        {"word/media/image1.png", std::string(512, '\x01')},
                                        {"word/footnotes.xml", footnotes},
                                        {"word/endnotes.xml", endnotes}});
    const Output o = run({program.string(), "--dump", (dir.path / "sample.docx").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The table header gives two rows by the widest row's three cells, though the second row
    // prints its single cell. The two paragraphs of cell b are parted by a real newline, so that
    // row covers two lines. In USC_ the marks stand for underline, strikethrough, small caps and
    // subscript, in that fixed order.
    EXPECT_EQ(o.out,
              "[Heading 1] «Intro»\n"
              "[Body] «Hello » BI#C00000«note» ^fn2«[2]» USC_«x» «a\tb»\n"
              "[Body] \n"
              "[Image image1.png, 512 bytes]\n"
              "[Table 2×3]\n"
              "  | a | b1\nb2 | c |\n"
              "  | d |\n"
              "[Body] ^fn10001«[10001]»\n"
              "[Footnote 2] first\nsecond\n"
              "[Footnote 10001] end\n");
}

TEST(WordDump, AnImportErrorGoesToStandardError) {
    if (!fs::exists(program)) GTEST_SKIP() << "the quillstead executable is not built at " << program;
    TempDir dir;
    // The two packages fail at different stages: the first has no main part to open, the second
    // has one whose elements are never closed.
    testing::writeZip(dir.path / "broken.docx", {{"word/styles.xml", "<w:styles/>"}});
    testing::writeZip(dir.path / "malformed.docx", {{"word/document.xml", "<w:document><w:body>"}});
    const std::pair<std::string, std::string> cases[] = {
        {"broken.docx", "Archive is missing word/document.xml \u2014 not a valid file.\n"},
        {"malformed.docx", "Could not parse the document (word/document.xml).\n"},
    };
    // An empty standard output matters as much as the message: a failed import must not leave part
    // of a dump behind for a caller that reads the stream.
    for (const auto& [name, message] : cases) {
        const Output o = run({program.string(), "--dump", (dir.path / name).string()});
        EXPECT_EQ(o.status, 1) << name;
        EXPECT_EQ(o.out, "") << name;
        EXPECT_EQ(o.err, message) << name;
    }
}

} // namespace
} // namespace quillstead

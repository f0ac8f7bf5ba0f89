// The dump text of hand-built import results: paragraphs with run tokens, tables, pictures and
// footnotes, exactly as the command line prints them.

#include <gtest/gtest.h>

#include "app/dump.h"
#include "support/blocks.h"

using namespace quillstead;
using namespace quillstead::testing;

// Each run sits alone in a Body paragraph, so the expected line is "[Body] ", the token and a line
// feed. The marks stand before the quoted text in a fixed order: B, I, U, S, C, then ^ or _ for
// the script, then # with the colour, then fn with the footnote number.
TEST(DumpFormat, RunTokens) {
    struct Case {
        TextRun run;
        const char* token;
    };
    const Case cases[] = {
        {run("Hello"), "\u00ABHello\u00BB"},
        {run("note",
             [](TextRun& r) {
                 r.bold = r.italic = true;
                 r.colorHex = "C00000";
                 r.footnoteID = 2;
             }),
         "BI#C00000fn2\u00ABnote\u00BB"},
        {run("text", [](TextRun& r) { r.script = ScriptPosition::superscript; }), "^\u00ABtext\u00BB"},
        {run("x", [](TextRun& r) { r.script = ScriptPosition::subscript; }), "_\u00ABx\u00BB"},
        {run("", [](TextRun& r) { r.footnoteID = 1; }), "fn1\u00AB\u00BB"},
        {run("all",
             [](TextRun& r) {
                 // Five letters, a script, a colour and a footnote at once pin the order of the
                 // marks.
                 r.bold = r.italic = r.underline = r.strikethrough = r.smallCaps = true;
                 r.script = ScriptPosition::subscript;
                 r.colorHex = "ff00AA";  // printed exactly as stored
                 r.footnoteID = 10003;
             }),
         "BIUSC_#ff00AAfn10003\u00ABall\u00BB"},
        {run("U S", [](TextRun& r) { r.underline = r.strikethrough = true; }), "US\u00ABU S\u00BB"},
        {run("C", [](TextRun& r) { r.smallCaps = true; }), "C\u00ABC\u00BB"},
        {run("tab\there\nline"), "\u00ABtab\there\nline\u00BB"},  // raw, not escaped
    };
    for (const auto& c : cases) {
        ImportResult r;
        r.blocks.push_back(paragraph("Body", {c.run}));
        EXPECT_EQ(dumpText(r), std::string("[Body] ") + c.token + "\n") << c.token;
    }
}

TEST(DumpFormat, ParagraphsPicturesTablesFootnotes) {
    ImportResult r;
    // Tokens of one paragraph are parted by one space, which comes on top of the space inside the
    // first run's text.
    r.blocks.push_back(paragraph("Title", {run("My "), run("Book", [](TextRun& t) { t.bold = true; })}));
    r.blocks.push_back(paragraph("Body", {}));
    r.blocks.push_back(paragraph("Custom Style", {run("kept")}));
    r.blocks.emplace_back(ImageBlock{Bytes(std::string(512, 'p')), "image1.png"});
    r.blocks.emplace_back(ImageBlock{Bytes(), "empty.gif"});
    Table t;
    // Rows of 3, 1, 0 and 2 cells: the heading gives four rows and the widest row's 3 columns.
    // Short rows are not padded, a row without cells still prints its bars, and a cell's
    // paragraphs are joined by a raw line feed.
    t.rows = {{cell({"a"}), cell({"b"}), cell({"c"})}, {cell({"d"})}, {}, {cell({"two", "lines"}), TableCell{}}};
    r.blocks.emplace_back(t);
    r.blocks.emplace_back(Table{});
    // Footnotes print in list order, not by number. One without paragraphs keeps the space after
    // its bracket.
    r.footnotes = {Footnote{1, {Paragraph("Body", "A footnote body.")}},
                   Footnote{10001, {Paragraph("Body", "First."), Paragraph("Body", "Second.")}}, Footnote{2, {}}};
    EXPECT_EQ(dumpText(r),
              "[Title] \u00ABMy \u00BB B\u00ABBook\u00BB\n"
              "[Body] \n"
              "[Custom Style] \u00ABkept\u00BB\n"
              "[Image image1.png, 512 bytes]\n"
              "[Image empty.gif, 0 bytes]\n"
              "[Table 4\u00D73]\n"
              "  | a | b | c |\n"
              "  | d |\n"
              "  |  |\n"
              "  | two\nlines |  |\n"
              "[Table 0\u00D70]\n"
              "[Footnote 1] A footnote body.\n"
              "[Footnote 10001] First.\nSecond.\n"
              "[Footnote 2] \n");
}

TEST(DumpFormat, NothingImportedPrintsNothing) { EXPECT_EQ(dumpText(ImportResult{}), ""); }

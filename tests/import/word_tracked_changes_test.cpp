// Tracked changes are read as a word processor's "accept all" leaves them: removed content
// (deletions, text moved away) is gone with everything it holds, insertions are ordinary text,
// earlier properties are ignored, deleted rows and paragraph marks are applied.

#include <gtest/gtest.h>

#include "word_fixture.h"

namespace quillstead {
namespace {

using testing::describe;
using testing::drawingRun;
using testing::imageRel;
using testing::Members;
using testing::notesXML;
using testing::package;
using testing::relsXML;
using testing::word::cell;
using testing::word::para;
using testing::word::run;

// Builds small pieces of WordprocessingML as strings, has them packed into a document in memory,
// reads that with DocxReader and compares a text dump of the result exactly. The builders nest
// freely, so a case can place a deletion inside an insertion or a removed mark inside a table
// cell. Body markup goes through accepted(), which does the packing, reading and dumping in one
// call. The body cases are rows of one table, while notes, which need a package member of their
// own, and text boxes have separate tests.
std::string delRun(const std::string& text) {
    // Deleted text sits in w:delText instead of w:t. The preserve attribute keeps the trailing
    // space of a text such as "old ". The text goes in unescaped, so it must not hold & or <.
    return "<w:r><w:delText xml:space=\"preserve\">" + text + "</w:delText></w:r>";
}
// Starts with a space so that it can follow an element name directly. It already carries w:id, so
// an element using it must not add another: a repeated attribute is malformed XML.
const std::string author = " w:id=\"9\" w:author=\"Reviewer\" w:date=\"2024-01-01T00:00:00Z\"";
std::string ins(const std::string& inner) { return "<w:ins" + author + ">" + inner + "</w:ins>"; }
std::string del(const std::string& inner) { return "<w:del" + author + ">" + inner + "</w:del>"; }
// The properties of a paragraph whose mark is deleted (or, with "moveFrom", moved away).
std::string removedMark(const std::string& how = "del", const std::string& style = "") {
    // The empty change element inside the paragraph's w:rPr marks only the paragraph mark. The
    // text stays unless it is wrapped in del() as well, which is why some cases use both.
    return (style.empty() ? "" : "<w:pStyle w:val=\"" + style + "\"/>") + "<w:rPr><w:" + how + author + "/></w:rPr>";
}

// The id rId1 must match the one given to drawingRun, so that the picture in the deletion case has
// a real target and its absence from the dump comes from the deletion.
const Members media = {{"word/_rels/document.xml.rels", relsXML(imageRel("rId1", "media/p.png"))},
                       {"word/media/p.png", "png"}};

// An argument for extra replaces media instead of adding to it, so a case with its own members
// that also needs the picture must pass both.
std::string accepted(const std::string& body, const Members& extra = media) {
    return describe(DocxReader::readDocxBytes(package(body, extra), {}));
}

struct Case {
    const char* rule;
    std::string body;
    // The exact output of describe, final newline included: a paragraph is a line with its style
    // in brackets, a table row a line starting with a bar, and B before a quoted text means bold.
    std::string dump;
};

// Two cases fix which style survives a removed mark. "Hello " in Heading 1 joins "world" in Quote
// and the result is Heading 1, but when the first paragraph has no text left, "next" keeps Quote.
// With nothing to join, a paragraph with text stays ("before" ahead of the table) and an emptied
// one vanishes ("x" after it).
TEST(WordTrackedChanges, BodyIsReadAsAccepted) {
    // Its id 1 pairs with the w:moveFromRangeEnd in the cases. The attributes are written out
    // because author would bring a second w:id.
    const std::string moveFromStart = "<w:moveFromRangeStart w:id=\"1\" w:name=\"move1\" w:author=\"Reviewer\"/>";
    const Case cases[] = {
        {"an insertion and a deletion in one paragraph",
         para(run("The ") + del(delRun("old ")) + ins(run("new ")) + run("text")), "[Body] «The new text»\n"},
        {"a deletion holding a tab, a break, a note reference and a picture",
         para(run("a") +
              del("<w:r><w:tab/><w:br/><w:footnoteReference w:id=\"4\"/></w:r>" + drawingRun("rId1") +
                  "<w:r><w:noBreakHyphen/><w:delText>gone</w:delText></w:r>") +
              run("b")),
         "[Body] «ab»\n"},
        {"a paragraph moved: the moved-from copy is gone, the moved-to copy read",
         para(run("first")) + moveFromStart +
             para("<w:moveFrom" + author + ">" + run("moved") + "</w:moveFrom>", removedMark("moveFrom")) +
             "<w:moveFromRangeEnd w:id=\"1\"/>" + para(run("second")) +
             "<w:moveToRangeStart w:id=\"2\" w:name=\"move1\"/>" +
             para("<w:moveTo" + author + ">" + run("moved") + "</w:moveTo>") + "<w:moveToRangeEnd w:id=\"2\"/>",
         "[Body] «first»\n[Body] «second»\n[Body] «moved»\n"},
        {"a few words moved within a paragraph",
         para(run("one ") + moveFromStart + "<w:moveFrom" + author + ">" + run("two ") + "</w:moveFrom>" +
              "<w:moveFromRangeEnd w:id=\"1\"/>" + run("three ") + "<w:moveTo" + author + ">" + run("two") +
              "</w:moveTo>"),
         "[Body] «one three two»\n"},
        {"a moveFrom range whose runs are not wrapped in moveFrom",
         para(run("keep ") + moveFromStart + run("moved ") + "<w:moveFromRangeEnd w:id=\"1\"/>" + run("end")),
         "[Body] «keep end»\n"},
        {"bold added and bold removed with tracking: the current properties count",
         para(run("added", "<w:b/><w:rPrChange" + author + "><w:rPr/></w:rPrChange>") +
              run(" removed", "<w:rPrChange" + author + "><w:rPr><w:b/><w:i/></w:rPr></w:rPrChange>")),
         "[Body] B«added» « removed»\n"},
        {"a style change: the current style counts",
         para(run("Title text"), "<w:pStyle w:val=\"Heading1\"/><w:pPrChange" + author +
                                     "><w:pPr><w:pStyle w:val=\"Quote\"/></w:pPr></w:pPrChange>"),
         "[Heading 1] «Title text»\n"},
        {"a deleted and an inserted table row",
         "<w:tbl><w:tblPr><w:tblPrChange" + author + "><w:tblPr/></w:tblPrChange></w:tblPr>"
         "<w:tblGrid/><w:tblGridChange w:id=\"3\"><w:tblGrid/></w:tblGridChange>"
         "<w:tr>" + cell(para(run("kept"))) + "</w:tr>"
         "<w:tr><w:trPr><w:del" + author + "/></w:trPr>" + cell(para(del(delRun("gone")))) + "</w:tr>"
         "<w:tr><w:trPr><w:ins" + author + "/><w:trPrChange" + author + "><w:trPr/></w:trPrChange></w:trPr>" +
         cell("<w:tcPr><w:tcPrChange" + author + "><w:tcPr/></w:tcPrChange></w:tcPr>" + para(ins(run("added")))) +
         "</w:tr></w:tbl>",
         "[Table]\n| [Body] «kept» |\n| [Body] «added» |\n"},
        {"a deleted paragraph mark joins the paragraph with the next, nothing added at the join",
         para(run("Hello "), removedMark("del", "Heading1")) + para(run("world"), "<w:pStyle w:val=\"Quote\"/>"),
         "[Heading 1] «Hello world»\n"},
        {"a wholly deleted paragraph leaves nothing; the next keeps its own style",
         para(del(delRun("all gone")), removedMark("del", "Heading1")) + para(run("next"), "<w:pStyle w:val=\"Quote\"/>"),
         "[Quote] «next»\n"},
        {"a removed mark never joins into a table",
         para(run("before"), removedMark()) + "<w:tbl><w:tr>" + cell(para(run("c"))) + "</w:tr></w:tbl>" +
             para(del(delRun("x")), removedMark()),
         "[Body] «before»\n[Table]\n| [Body] «c» |\n"},
        {"an insertion inside a deletion is gone, a deletion inside an insertion too",
         para(run("a") + del(ins(run("inserted then deleted"))) + ins(run("b") + del(delRun("deleted"))) + run("c")),
         "[Body] «abc»\n"},
        {"a change inside a table cell; a removed mark never joins across cells",
         "<w:tbl><w:tr>" + cell(para(run("x") + del(delRun("y")), removedMark())) +
             cell(para(run("z")) + para(del(delRun("w")), removedMark())) + "</w:tr></w:tbl>",
         "[Table]\n| [Body] «x» | [Body] «z» |\n"},
        {"a deleted nested table and a deleted paragraph inside a deletion",
         para(run("p")) + del("<w:tbl><w:tr>" + cell(para(run("inner"))) + "</w:tr></w:tbl>" + para(run("q"))),
         "[Body] «p»\n"},
        {"section and numbering records of earlier properties are ignored",
         para(run("n"), "<w:numPr><w:numberingChange" + author + " w:original=\"1.\"><w:t>x</w:t></w:numberingChange></w:numPr>") +
             "<w:sectPr><w:sectPrChange" + author + "><w:sectPr/></w:sectPrChange></w:sectPr>",
         "[Body] «n»\n"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the rule names the one that
    // failed.
    for (const auto& c : cases) EXPECT_EQ(accepted(c.body), c.dump) << c.rule;
}

TEST(WordTrackedChanges, NotesAreReadAsAccepted) {
    // Note 1 joins its two paragraphs into "kept joined". Note 2 ends on a removed mark, so a join
    // carried over the note's end would pull in "three" from note 3.
    const std::string notes = notesXML(
        "footnotes",
        "<w:footnote w:id=\"1\">" + para(run("kept ") + del(delRun("removed ")), removedMark()) +
            para(run("joined")) + "</w:footnote>"
            "<w:footnote w:id=\"2\">" + para(run("last"), removedMark()) + "</w:footnote>"
            "<w:footnote w:id=\"3\">" + para(ins(run("three"))) + "</w:footnote>"
            "<w:footnote w:id=\"4\">" + para(run("deleted reference")) + "</w:footnote>");
    // Note 3 is referenced twice, first inside the deletion and then live, so dropping the first
    // reference must not drop the note.
    const std::string body = para(run("a") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>" +
                                  "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" +
                                  del("<w:r><w:footnoteReference w:id=\"3\"/><w:footnoteReference w:id=\"4\"/></w:r>") +
                                  "<w:r><w:footnoteReference w:id=\"3\"/></w:r>");
    // Note 4's only reference was deleted, so the note goes; note 3 keeps a live reference. A
    // removed mark never joins across notes.
    EXPECT_EQ(accepted(body, {{"word/footnotes.xml", notes}}),
              "[Body] «a» ^fn1«[1]» ^fn2«[2]» ^fn3«[3]»\n"
              "[Footnote 1] [Body] «kept joined»\n[Footnote 2] [Body] «last»\n[Footnote 3] [Body] «three»\n");
}

// The box sits inside a run of a paragraph that is still open, so its joins must not mix with
// those outside. Its first mark joins "box " to "text", giving "box text". Its second has no
// paragraph after it in the box and must reach neither "outer" nor "after".
TEST(WordTrackedChanges, TextBoxesKeepTheirOwnJoins) {
    const std::string textBox = "<w:r><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" +
                                para(run("box "), removedMark()) + para(del(delRun("x")) + run("text"), removedMark()) +
                                "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";
    // The box's paragraph is expected ahead of the one that holds it, although "outer" comes first
    // in the markup.
    EXPECT_EQ(accepted(para(run("outer") + textBox) + para(run("after"))),
              "[Body] «box text»\n[Body] «outer»\n[Body] «after»\n");
}

} // namespace
} // namespace quillstead

// The Word notes reader: footnotes and endnotes members into footnotes, separators skipped,
// endnote ids shifted, note content read by the body's rules.

#include <gtest/gtest.h>

#include "import/footnotes_delegate.h"
#include "word_fixture.h"

namespace quillstead {
namespace {

using testing::describe;
using testing::notesXML;

// The separator notes Word writes at the top of every notes member.
const std::string separators =
    "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
    "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>";

// With empty attrs the tag becomes "<w:footnote >", which is still well-formed XML.
std::string note(const std::string& element, const std::string& attrs, const std::string& content) {
    return "<w:" + element + " " + attrs + ">" + content + "</w:" + element + ">";
}

// A note's usual first paragraph: the mark in its own run, a space run, then the text.
std::string markedParagraph(const std::string& text, const std::string& mark = "footnoteRef") {
    // The mark element holds no text, so its superscript run leaves no token. The blank run and
    // the text run have the same formatting and merge, which is why "Hello" is expected as «
    // Hello» with a leading blank.
    return "<w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/>"
           "<w:vertAlign w:val=\"superscript\"/></w:rPr><w:" + mark + "/></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
           "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Calls the notes parser directly, without a package, and puts the notes into an otherwise empty
// result so that describe can print them. The element name "footnote" selects which notes are
// taken, and the offset 0 leaves their ids as written.
std::string footnotes(const std::string& xml, const StyleNameMap& styles = {}) {
    ImportResult r;
    r.footnotes = DocxReader::parseFootnotes(notesXML("footnotes", xml), styles, {}, "footnote", 0);
    return describe(r);
}

// Skipping goes by type: the two separators with ids -1 and 0 vanish, but a continuationNotice is
// read like an ordinary note. Note 2 also shows that a second paragraph stays in the same note.
TEST(WordNotes, SeparatorsAreSkippedAndOrdinaryNotesRead) {
    EXPECT_EQ(footnotes(separators + note("footnote", "w:id=\"1\"", markedParagraph("Hello")) +
                        note("footnote", "w:id=\"2\"", markedParagraph("Two") + "<w:p><w:r><w:t>second</w:t></w:r></w:p>") +
                        note("footnote", "w:type=\"continuationNotice\" w:id=\"7\"", "<w:p><w:r><w:t>notice</w:t></w:r></w:p>")),
              "[Footnote 1] [Body] « Hello»\n[Footnote 2] [Body] « Two» [Body] «second»\n[Footnote 7] [Body] «notice»\n");
}

// The reference sits inside an italic run, yet its token carries no I: it becomes a run of its own
// with superscript alone. The style id Q reaches Quote through the map, while "footnote text" ends
// up as Body.
TEST(WordNotes, NoteContentFollowsTheBodyRules) {
    const StyleNameMap styles = {{"FootnoteText", "footnote text"}, {"Q", "Quote"}};
    // A table in a note is lost with its text; a reference inside a note is a reference run.
    EXPECT_EQ(footnotes(note("footnote", "w:id=\"1\"",
                             "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
                             "<w:p><w:pPr><w:pStyle w:val=\"Q\"/></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>see</w:t>"
                             "<w:footnoteReference w:id=\"2\"/></w:r></w:p>") +
                            note("footnote", "w:id=\"2\"", markedParagraph("styled")),
                        styles),
              "[Footnote 1] [Quote] I«see» ^fn2«[2]»\n[Footnote 2] [Body] « styled»\n");
}

// An id must parse whole and fit in 64 bits. The eleven-digit id fits and is kept, the
// twenty-digit one does not and its note is dropped. An unprefixed id attribute is accepted too,
// which is how the second note 3 gets in. Note 4 has no paragraphs and is still listed.
TEST(WordNotes, NotesWithoutAUsableIDAreSkippedDuplicatesKept) {
    EXPECT_EQ(footnotes(note("footnote", "", "<w:p><w:r><w:t>no attributes</w:t></w:r></w:p>") +
                        note("footnote", "w:type=\"normal\"", "<w:p><w:r><w:t>no id</w:t></w:r></w:p>") +
                        note("footnote", "w:id=\"x\"", "<w:p><w:r><w:t>bad id</w:t></w:r></w:p>") +
                        note("footnote", "w:id=\"99999999999999999999\"", "<w:p><w:r><w:t>huge</w:t></w:r></w:p>") +
                        note("footnote", "w:id=\"99999999999\"", "<w:p><w:r><w:t>past 32 bits</w:t></w:r></w:p>") +
                        note("footnote", "w:id=\"3\"", "<w:p><w:r><w:t>a</w:t></w:r></w:p>") +
                        note("footnote", "id=\"3\"", "<w:p><w:r><w:t>b</w:t></w:r></w:p>") +
                        note("footnote", "w:id=\"4\"", "")),
              "[Footnote 99999999999] [Body] «past 32 bits»\n[Footnote 3] [Body] «a»\n[Footnote 3] [Body] «b»\n[Footnote 4]\n");
}

// The second note closes its paragraph while the run is still open, so parsing stops there. The
// parser returns what it had finished and raises no error; note 2 was not complete, so none of its
// text appears.
TEST(WordNotes, AMalformedMemberKeepsTheNotesCompletedBeforeTheError) {
    EXPECT_EQ(footnotes(note("footnote", "w:id=\"1\"", "<w:p><w:r><w:t>kept</w:t></w:r></w:p>") +
                        "<w:footnote w:id=\"2\"><w:p><w:r><w:t>lost</w:t></w:p>"),
              "[Footnote 1] [Body] «kept»\n");
}

// Reference and note must move by the same offset or they would no longer match: id 1 becomes
// 10001 in the body and in the notes list alike. That also keeps footnote 1 and endnote 1 distinct
// in one list.
TEST(WordNotes, EndnotesFollowFootnotesWithShiftedIDs) {
    const std::string body = "<w:p><w:r><w:t>x</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r>"
                             "<w:r><w:endnoteReference w:id=\"1\"/></w:r></w:p>";
    // The separator here has an empty paragraph and the type attribute alone marks it, so it is
    // skipped like those of the footnotes member.
    const std::string endnotes = "<w:endnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:endnote>" +
                                 note("endnote", "w:id=\"1\"", markedParagraph("end", "endnoteRef")) +
                                 // an endnote member never holds footnotes
                                 note("footnote", "w:id=\"5\"", "<w:p><w:r><w:t>ignored</w:t></w:r></w:p>");
    // Both members are read in one import, so this also checks the order: footnotes first, then
    // endnotes.
    const auto both = DocxReader::readDocxBytes(
        testing::package(body, {{"word/footnotes.xml", notesXML("footnotes", separators + note("footnote", "w:id=\"1\"", markedParagraph("foot")))},
                                {"word/endnotes.xml", notesXML("endnotes", endnotes)}}),
        {});
    EXPECT_EQ(describe(both), "[Body] «x» ^fn1«[1]» ^fn10001«[10001]»\n[Footnote 1] [Body] « foot»\n[Footnote 10001] [Body] « end»\n");

    // Without an endnotes member the reference still appears as 10001, with no note behind it. A
    // missing notes member is not an error, and references are not checked against the notes
    // found.
    const auto onlyFootnotes = DocxReader::readDocxBytes(
        testing::package(body, {{"word/footnotes.xml", notesXML("footnotes", note("footnote", "w:id=\"1\"", "<w:p/>"))}}), {});
    EXPECT_EQ(describe(onlyFootnotes), "[Body] «x» ^fn1«[1]» ^fn10001«[10001]»\n[Footnote 1] [Body]\n");

    // Ids beyond 32 bits are kept; one that cannot be shifted within 64 bits is skipped.
    const Footnotes large = DocxReader::parseFootnotes(
        notesXML("endnotes", note("endnote", "w:id=\"2147483000\"", "<w:p/>") +
                                 note("endnote", "w:id=\"9223372036854765808\"", "<w:p/>")),
        {}, {}, "endnote", DocxReader::endnoteIDOffset);
    // The second id, 9223372036854765808, plus 10000 would be 9223372036854775808, one more than a
    // signed 64-bit integer can hold. ASSERT stops the test here, since the next line reads the
    // first element.
    ASSERT_EQ(large.size(), 1u);
    // 2147483000 + 10000 lies above 2147483647, the largest signed 32-bit value, so an id narrowed
    // to 32 bits anywhere on the way would show up here.
    EXPECT_EQ(large[0].id, 2147493000);
}

// The box's paragraph ends while the outer one is still open, so it is listed first. The outer
// text on both sides of the drawing then joins into one run, "ab".
TEST(WordNotes, TextBoxesInsideNotesAreExtraParagraphs) {
    EXPECT_EQ(footnotes(note("footnote", "w:id=\"1\"",
                             "<w:p><w:r><w:t>a</w:t><w:drawing><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
                             "</w:txbxContent></w:drawing><w:t>b</w:t></w:r></w:p>")),
              "[Footnote 1] [Body] «box» [Body] «ab»\n");
}

} // namespace
} // namespace quillstead

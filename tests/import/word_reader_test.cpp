// The Word body reader on small packages built in the test: styles, the on/off rule, runs,
// references, pictures, tables, text boxes, and every way a package can be bad.

#include <gtest/gtest.h>

#include <filesystem>

#include "import/document_xml_delegate.h"
#include "import/docx_reader.h"
#include "import/zip_tool.h"
#include "word_fixture.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::drawingRun;
using testing::imageRel;
using testing::Members;
using testing::package;
using testing::relsXML;
using testing::word::cell;
using testing::word::para;
using testing::word::run;

// Takes a body fragment the whole way from package to dump. A DocxError is not caught here, so an
// unexpected one fails the calling test.
std::string importBody(const std::string& body, Members extra = {}, const StyleMap& styleMap = {}) {
    return describe(DocxReader::readDocxBytes(package(body, std::move(extra)), styleMap));
}


// The ids and names differ on purpose: "a3" says nothing about being a Title, and "Custom7" is
// named "Pull Out", which becomes a Quote through the style map the test passes. A result can
// therefore show whether the name or the id was used.
const std::string stylesXML =
    "<w:styles" + testing::wordNamespaces +
    "><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Custom7\"><w:name w:val=\"Pull Out\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"a3\"><w:name w:val=\"Title\"/></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"Strong\"/></w:style></w:styles>";

// With the styles member, a3 becomes Title by its name and Custom7 becomes Quote through the map
// entry for "Pull Out". IntenseQuote is not defined there and still gives Quote by its id. Without
// the member, a3 and Custom7 fall back to Body. A w:pStyle with no value is Body both times.
TEST(WordBody, ParagraphStylesAreMappedThroughTheStylesMember) {
    const std::string body = para(run("plain")) +
                             "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + run("h") + "</w:p>"
                             "<w:p><w:pPr><w:pStyle w:val=\"a3\"/></w:pPr>" + run("t") + "</w:p>"
                             "<w:p><w:pPr><w:pStyle w:val=\"IntenseQuote\"/></w:pPr>" + run("q") + "</w:p>"
                             "<w:p><w:pPr><w:pStyle w:val=\"Custom7\"/></w:pPr>" + run("c") + "</w:p>"
                             "<w:p><w:pPr><w:pStyle/></w:pPr>" + run("none") + "</w:p>";
    EXPECT_EQ(importBody(body, {{"word/styles.xml", stylesXML}}, {{"Pull Out", "Quote"}}),
              "[Body] «plain»\n[Heading 1] «h»\n[Title] «t»\n[Quote] «q»\n[Quote] «c»\n[Body] «none»\n");
    // Without the styles member every style maps by its id.
    EXPECT_EQ(importBody(body), "[Body] «plain»\n[Heading 1] «h»\n[Body] «t»\n[Quote] «q»\n[Body] «c»\n[Body] «none»\n");
}

TEST(WordBody, TheOnOffRule) {
    // Just the exact values "0", "false" and "none" switch the property off; "off" and "False"
    // leave it on, as does a missing value. An unprefixed val counts when w:val is absent, but
    // w:val wins when both are there, and an attribute of another name is ignored.
    const std::pair<std::string, bool> cases[] = {
        {"<w:b/>", true},
        {"<w:b w:val=\"1\"/>", true},
        {"<w:b w:val=\"true\"/>", true},
        {"<w:b w:val=\"on\"/>", true},
        {"<w:b w:val=\"off\"/>", true},
        {"<w:b w:val=\"False\"/>", true},
        {"<w:b w:val=\"0\"/>", false},
        {"<w:b w:val=\"false\"/>", false},
        {"<w:b w:val=\"none\"/>", false},
        {"<w:b val=\"0\"/>", false},
        {"<w:b w:val=\"1\" val=\"0\"/>", true},
        {"<w:b w:other=\"0\"/>", true},
    };
    // The markup is streamed into the message because the whole table shares one assertion;
    // without it a failure would not say which case broke.
    for (const auto& [props, bold] : cases)
        EXPECT_EQ(importBody(para(run("x", props))), bold ? "[Body] B«x»\n" : "[Body] «x»\n") << props;
}

TEST(WordBody, RunFormatting) {
    // Each row gives run properties and the token expected. The underline value "double" is read
    // as a plain underline, while "none" is no underline. Double strike, all caps, the bCs form of
    // bold, character styles, size and highlight leave no mark. A colour keeps the letter case it
    // was written in, and "auto" counts as no colour.
    const std::pair<std::string, std::string> cases[] = {
        {"<w:i/><w:u w:val=\"double\"/>", "IU«x»"},
        {"<w:u w:val=\"none\"/>", "«x»"},
        {"<w:strike/><w:smallCaps/>", "SC«x»"},
        {"<w:dstrike/><w:caps/><w:bCs/>", "«x»"},
        {"<w:vertAlign w:val=\"superscript\"/>", "^«x»"},
        {"<w:vertAlign w:val=\"subscript\"/>", "_«x»"},
        {"<w:vertAlign w:val=\"baseline\"/>", "«x»"},
        {"<w:color w:val=\"auto\"/>", "«x»"},
        {"<w:color w:val=\"ff0000\"/>", "#ff0000«x»"},
        {"<w:color/>", "«x»"},
        {"<w:rStyle w:val=\"Strong\"/><w:sz w:val=\"40\"/><w:highlight w:val=\"yellow\"/>", "«x»"},
    };
    for (const auto& [props, token] : cases) EXPECT_EQ(importBody(para(run("x", props))), "[Body] " + token + "\n") << props;
    // Paragraph-mark properties (w:pPr/w:rPr) are not run properties.
    EXPECT_EQ(importBody("<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>" + run("x") + "</w:p>"), "[Body] «x»\n");
}

TEST(WordBody, RunsMergeWhenTheirFormattingIsTheSame) {
    // Merging works at both levels: two w:t elements within one run, and then the neighbouring run
    // with equal formatting, end up as one piece of text.
    EXPECT_EQ(importBody(para("<w:r><w:t>Hel</w:t><w:t>lo</w:t></w:r>" + run(" world"))), "[Body] «Hello world»\n");
    // The bold run differs from both neighbours, so the two plain runs on its sides stay apart and
    // three runs remain.
    EXPECT_EQ(importBody(para(run("a ") + run("b", "<w:b/>") + run(" c"))), "[Body] «a » B«b» « c»\n");
    // A tab and a break become characters inside the text rather than runs of their own, so all of
    // it still merges into one run. The page break gives U+2028, the line separator.
    EXPECT_EQ(importBody(para(run("one") + "<w:r><w:tab/></w:r>" + run("two") + "<w:r><w:br w:type=\"page\"/><w:t>three</w:t></w:r>")),
              "[Body] «one\ttwo\u2028three»\n");
    // Word keeps these hyphens as elements: without them "e-mail" would read "email".
    EXPECT_EQ(importBody(para("<w:r><w:t>e</w:t><w:noBreakHyphen/><w:t>mail hy</w:t><w:softHyphen/><w:t>phen</w:t></w:r>")),
              "[Body] «e\u2011mail hy\u00ADphen»\n");
    // Text outside w:t (deleted text, field instructions) is not read; the field's result is.
    EXPECT_EQ(importBody(para("<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:ins>" + run("new") + "</w:ins>"
                              "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
                              "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + run(" 7") +
                              "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")),
              "[Body] «new 7»\n");
}

// Footnotes and endnotes share one id space in the result: an endnote's id is raised by 10000, so
// endnote 2 appears as 10002. At the upper end, endnote 9223372036854765807 becomes
// 9223372036854775807, the largest signed 64-bit value, and is kept; the id one higher would
// overflow and yields no run.
TEST(WordBody, NoteReferencesAreSeparateSuperscriptRuns) {
    const std::string bold = "<w:rPr><w:b/><w:color w:val=\"C00000\"/></w:rPr>";
    // The reference splits its run in three. The text before and after keeps the bold and the
    // colour, while the reference between them carries just the superscript and its note id, with
    // the bracketed id as its text.
    EXPECT_EQ(importBody(para("<w:r>" + bold + "<w:t>see</w:t><w:footnoteReference w:id=\"3\"/><w:t>more</w:t></w:r>" +
                              "<w:r><w:endnoteReference w:id=\"2\"/></w:r>")),
              "[Body] B#C00000«see» ^fn3«[3]» B#C00000«more» ^fn10002«[10002]»\n");
    // An id has to be a whole signed 64-bit number with nothing around it. One leading plus or
    // minus is accepted; "+-3", "3a", " 3", an empty value and anything beyond the range are not.
    // An empty token in a row means that the reference leaves no run at all. The values around
    // 2147483647 show that ids do not stop at 32 bits.
    const std::pair<std::string, std::string> ids[] = {
        {"w:id=\"+5\"", "^fn5«[5]»"},
        {"w:id=\"-1\"", "^fn-1«[-1]»"},
        {"id=\"4\"", "^fn4«[4]»"},
        {"w:id=\"2147483647\"", "^fn2147483647«[2147483647]»"},
        {"w:id=\"2147483648\"", "^fn2147483648«[2147483648]»"},
        {"w:id=\"9223372036854775807\"", "^fn9223372036854775807«[9223372036854775807]»"},
        {"w:id=\"-9223372036854775808\"", "^fn-9223372036854775808«[-9223372036854775808]»"},
        {"w:id=\"9223372036854775808\"", ""},
        {"w:id=\"99999999999999999999999\"", ""},
        {"w:id=\"\"", ""},
        {"w:id=\"3a\"", ""},
        {"w:id=\"+-3\"", ""},
        {"w:id=\" 3\"", ""},
        {"w:customMarkFollows=\"1\"", ""},
    };
    // The separating space is added just for a non-empty token, because a paragraph without runs
    // prints as "[Body]" alone.
    for (const auto& [attr, token] : ids)
        EXPECT_EQ(importBody(para("<w:r><w:footnoteReference " + attr + "/></w:r>")), "[Body]" + (token.empty() ? "" : " " + token) + "\n") << attr;
    // Note ids are 64-bit; an endnote id whose shifted value leaves that range is ignored, not wrapped.
    EXPECT_EQ(importBody(para("<w:r><w:endnoteReference w:id=\"9223372036854765807\"/></w:r>"
                              "<w:r><w:endnoteReference w:id=\"9223372036854765808\"/></w:r>"
                              "<w:r><w:endnoteReference w:id=\"2147483000\"/></w:r>")),
              "[Body] ^fn9223372036854775807«[9223372036854775807]» ^fn2147493000«[2147493000]»\n");
    // A reference outside a run is not read.
    EXPECT_EQ(importBody(para("<w:footnoteReference w:id=\"1\"/>")), "[Body]\n");
}

TEST(WordBody, PicturesBecomeImageBlocksAfterTheirParagraph) {
    // 26 bytes: the 8-byte PNG signature and 18 characters of text. The content after the
    // signature is not a real image, so the expected result depends on the bytes being carried
    // over and not decoded.
    const std::string png = "\x89PNG\r\n\x1a\nfake picture bytes";
    // rId1 is relative to word/ and rId2 is absolute; both lead to a member there. rId3 resolves
    // to media/a.png, which exists but lies outside word/. rId4 is a URL, and rId5 names a member
    // that is absent.
    const Members media = {
        {"word/_rels/document.xml.rels",
         relsXML(imageRel("rId1", "media/image1.png") + imageRel("rId2", "/word/media/p.png") +
                 imageRel("rId3", "../media/a.png") + imageRel("rId4", "http://example.invalid/x.png") +
                 imageRel("rId5", "media/missing.png"))},
        {"word/media/image1.png", png},
        {"word/media/p.png", "abc"},
        {"media/a.png", "outside word/"},
    };
    // A paragraph holding nothing but a picture that was found gives the image block alone, with
    // no empty paragraph before it.
    EXPECT_EQ(importBody(para(drawingRun("rId1")), media), "[Image image1.png, 26 bytes]\n");
    EXPECT_EQ(importBody(para(run("text") + drawingRun("rId2")), media), "[Body] «text»\n[Image p.png, 3 bytes]\n");
    // None of these four references gives a picture, rId9 because no relationship has that id. The
    // paragraph then stays as an empty one, so the dump has two [Body] lines: one for the empty
    // w:p and one for this paragraph.
    EXPECT_EQ(importBody("<w:p/>" + para(drawingRun("rId3") + drawingRun("rId4") + drawingRun("rId5") + drawingRun("rId9")), media),
              "[Body]\n[Body]\n");
    // The picture member is present, but without the relationships part its id cannot be resolved,
    // so the paragraph stays empty.
    EXPECT_EQ(importBody(para(drawingRun("rId1")), {{"word/media/image1.png", png}}), "[Body]\n");
    // A picture referenced many times is read once and its bytes are shared.
    const auto result = DocxReader::readDocxBytes(package(para(drawingRun("rId1")) + para(drawingRun("rId1")), media), {});
    ASSERT_EQ(result.blocks.size(), 2u);
    EXPECT_EQ(result.blocks[0].image()->data.view(), png);
    // Comparing the data pointers, not the contents, is what proves that both blocks share one
    // buffer. The ids must differ all the same, since these are two blocks.
    EXPECT_EQ(result.blocks[0].image()->data.data(), result.blocks[1].image()->data.data());
    EXPECT_NE(result.blocks[0].id, result.blocks[1].id);
}

TEST(WordBody, Tables) {
    auto row = [](const std::string& inner) { return "<w:tr><w:trPr/>" + inner + "</w:tr>"; };
    // The last cell holds no paragraph at all. It is expected to come out with one empty Body
    // paragraph, so a cell read from a document is not left without one.
    const std::string table2x2 = "<w:tbl><w:tblPr/><w:tblGrid/>" + row(cell(para(run("a"))) + cell(para(run("b")) + para(run("b2")))) +
                                 row(cell(para(run("c"))) + cell("")) + "</w:tbl>";
    EXPECT_EQ(importBody(table2x2), "[Table]\n| [Body] «a» | [Body] «b» / [Body] «b2» |\n| [Body] «c» | [Body] |\n");

    const std::string nested = "<w:tbl>" + row(cell(para(run("x"))) + cell("")) + row(cell(para(run("y")))) + "</w:tbl>";
    // A table within a cell is flattened: its paragraphs join those of the outer cell in row and
    // cell order, between the text before and after it. The bare [Body] in the middle is the inner
    // table's empty cell.
    EXPECT_EQ(importBody("<w:tbl>" + row(cell(para(run("before")) + nested + para(run("after"))) + cell(para(run("z")))) + "</w:tbl>"),
              "[Table]\n| [Body] «before» / [Body] «x» / [Body] / [Body] «y» / [Body] «after» | [Body] «z» |\n");

    // Pictures in cells are dropped, the cell keeps its text; rows are kept ragged.
    const Members media = {{"word/_rels/document.xml.rels", relsXML(imageRel("rId1", "media/i.png"))}, {"word/media/i.png", "p"}};
    // The rows have three cells and one cell; no cells are added to even them out. The picture's
    // relationship and member are both there, so it is dropped for being in a cell and not for
    // being unresolvable.
    EXPECT_EQ(importBody("<w:tbl>" + row(cell(para(run("pic") + drawingRun("rId1"))) + cell("") + cell("")) + row(cell("")) + "</w:tbl>", media),
              "[Table]\n| [Body] «pic» | [Body] | [Body] |\n| [Body] |\n");
    // The second table has no rows, yet it still makes a block of its own. The column count is
    // checked on the first table, whose rows both have two cells.
    const auto result = DocxReader::readDocxBytes(package(table2x2 + "<w:tbl/>"), {});
    ASSERT_EQ(result.blocks.size(), 2u);
    EXPECT_EQ(result.blocks[0].table()->columnCount(), 2);
    EXPECT_TRUE(result.blocks[1].table()->rows.empty());
}

TEST(WordBody, TableNestingIsBounded) {
    // Builds the given number of tables, each in the one cell of the table around it, with a
    // single paragraph in the innermost cell.
    auto nest = [](std::size_t depth) {
        std::string open, close;
        for (std::size_t i = 0; i < depth; ++i) {
            open += "<w:tbl><w:tr><w:tc>";
            close = "</w:tc></w:tr></w:tbl>" + close;
        }
        return open + para(run("deep")) + close;
    };
    // Exactly the limit still reads, and one level more throws. The flattening leaves one cell
    // holding the deepest paragraph. The expected message below spells out 64, so a change to
    // maxTableNesting has to change that text as well.
    EXPECT_EQ(importBody(nest(DocumentXMLDelegate::maxTableNesting)), "[Table]\n| [Body] «deep» |\n");
    try {
        DocxReader::readDocxBytes(package(nest(DocumentXMLDelegate::maxTableNesting + 1)), {});
        // Reached when the read does not throw. Without it the test would pass silently, because
        // the checks sit in the catch block.
        ADD_FAILURE() << "no error past the nesting limit";
    } catch (const DocxError& e) {
        EXPECT_EQ(e.kind(), DocxError::Case::parseFailed);
        EXPECT_STREQ(e.what(), "Could not parse the document (word/document.xml: tables nested more than 64 levels deep).");
    }
}

// Runs count against the piece bound apart from paragraphs and cells: a part may hold as many of
// each as a plain-text file may hold lines with text (the bound past it: tests/reliability).
TEST(WordBody, RunsCountAgainstThePieceBoundOnTheirOwn) {
    std::string runs;
    // Six is the length of "<w:r/>", so the string is built without growing.
    runs.reserve(DocumentXMLDelegate::maxPieces * 6);
    // Starting at 2 adds maxPieces - 2 empty runs. With the runs "a" and "c" in the body below,
    // the part holds exactly maxPieces runs. Its three paragraphs and one cell would push a shared
    // count over the bound, so a successful read shows that runs are counted apart.
    for (std::size_t i = 2; i < DocumentXMLDelegate::maxPieces; ++i) runs += "<w:r/>";
    EXPECT_EQ(importBody(para(run("a")) + para(runs) + "<w:tbl><w:tr><w:tc>" + para(run("c")) + "</w:tc></w:tr></w:tbl>"),
              "[Body] «a»\n[Body]\n[Table]\n| [Body] «c» |\n");
}

TEST(WordBody, TextBoxesAreTheirOwnParagraphsAndAreReadOnce) {
    // Writes the same paragraphs twice, in the choice and in the fallback, as a document with both
    // forms does; reading both would double the box. The box sits between "x" and "y" of one
    // italic run, so the test also sees whether the outer run resumes with its own formatting once
    // the box ends.
    auto textBox = [](const std::string& paragraphs) {
        return "<w:r><w:rPr><w:i/></w:rPr><w:t>x</w:t><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic><a:graphicData>"
               "<wps:wsp><wps:txbx><w:txbxContent>" + paragraphs + "</w:txbxContent></wps:txbx></wps:wsp>"
               "</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" +
               paragraphs + "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent><w:t>y</w:t></w:r>";
    };
    const std::string inBox = "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + run("box", "<w:b/>") + "</w:p>" + para(run("two"));
    // The box's paragraphs come out before the paragraph that holds the box, with their own
    // styles. The outer one keeps Quote, and "x" and "y" merge into one italic run: the box's bold
    // has not leaked into it, and the box's text does not separate them.
    EXPECT_EQ(importBody("<w:p><w:pPr><w:pStyle w:val=\"Quote\"/></w:pPr>" + run("before ") + textBox(inBox) + run(" after") + "</w:p>"),
              "[Heading 1] B«box»\n[Body] «two»\n[Quote] «before » I«xy» « after»\n");
    // Only a fallback (no choice) is still read.
    EXPECT_EQ(importBody(para(run("a") + "<w:r><mc:AlternateContent><mc:Fallback><w:pict><w:txbxContent>" + para(run("fb")) +
                              "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>")),
              "[Body] «fb»\n[Body] «a»\n");
    // A choice that needs markup the reader does not take in gives way to the next one or the
    // fallback: Word writes an emoji as a w16se choice holding only a symbol reference.
    const std::string emoji = "<w:r><mc:AlternateContent><mc:Choice Requires=\"w16se\"><w16se:symEx w16se:font=\"Segoe UI Emoji\" "
                              "w16se:char=\"1F431\"/></mc:Choice><mc:Fallback><w:t>\U0001F431</w:t></mc:Fallback></mc:AlternateContent></w:r>";
    // The choice is passed over for its w16se requirement, and the fallback's text then merges
    // with the plain run before it.
    EXPECT_EQ(importBody(para(run("cat ") + emoji)), "[Body] «cat \U0001F431»\n");
    // Requires may list several prefixes, and all of them must be supported. "w16se wps" is
    // refused although wps alone is accepted, so the second choice is taken, and the fallback is
    // left out once a choice has been used.
    EXPECT_EQ(importBody(para("<w:r><mc:AlternateContent><mc:Choice Requires=\"w16se wps\"><w:t>new</w:t></mc:Choice>"
                              "<mc:Choice Requires=\"wps\"><w:t>choice</w:t></mc:Choice><mc:Fallback><w:t>old</w:t></mc:Fallback>"
                              "</mc:AlternateContent></w:r>")),
              "[Body] «choice»\n");
    // A picture in the outer paragraph stays with it.
    const Members media = {{"word/_rels/document.xml.rels", relsXML(imageRel("rId1", "media/i.png"))}, {"word/media/i.png", "pp"}};
    // Three parts in order: the box's paragraph, the outer paragraph with its own text, and then
    // the outer paragraph's picture.
    EXPECT_EQ(importBody(para(drawingRun("rId1") + textBox(para(run("in")))), media),
              "[Body] «in»\n[Body] I«xy»\n[Image i.png, 2 bytes]\n");
}

TEST(WordBody, EmptyAndStrayContent) {
    // The w:sectPr that documentXML appends gives no block, so an empty body dumps as empty text.
    EXPECT_EQ(importBody(""), "");
    // An empty paragraph is content and keeps its place, whether it has no run or a run without
    // text.
    EXPECT_EQ(importBody("<w:p/><w:p><w:r/></w:p>"), "[Body]\n[Body]\n");
    // Runs and text outside a paragraph are not read.
    EXPECT_EQ(importBody("<w:r><w:t>stray</w:t></w:r>" + para(run("kept"))), "[Body] «kept»\n");
    // Entities, CDATA and non-ASCII text arrive decoded.
    EXPECT_EQ(importBody(para(run("a &amp; b &#x201C;q&#x201D; <![CDATA[<c>]]> \xC3\xA9"))), "[Body] «a & b \u201Cq\u201D <c> é»\n");
}

// Reads the same bytes twice. The ids must differ although the content is identical, so they
// cannot be derived from the content or the position.
TEST(WordBody, EveryImportDrawsNewBlockIDs) {
    const std::string pkg = package(para(run("a")));
    const auto first = DocxReader::readDocxBytes(pkg, {});
    const auto second = DocxReader::readDocxBytes(pkg, {});
    ASSERT_EQ(first.blocks.size(), 1u);
    EXPECT_EQ(first.blocks[0].kind, second.blocks[0].kind);
    EXPECT_NE(first.blocks[0].id, second.blocks[0].id);
}

// --- bad packages -----------------------------------------------------------------------------

using quillstead::testing::TempDir;

// Reads a file that is expected to fail and returns the message, so that the caller can compare
// the exact text. The kind is checked here. If nothing is thrown, a failure is recorded and an
// empty string returned.
std::string importError(const fs::path& file, DocxError::Case expected) {
    try {
        DocxReader::read(file, {});
    } catch (const DocxError& e) {
        EXPECT_EQ(e.kind(), expected) << file;
        return e.what();
    }
    ADD_FAILURE() << "no error for " << file;
    return {};
}

// The main part and the parts it relates to, found as a reader of the format finds them.
TEST(WordPackage, PartsAreFoundThroughTheirRelationships) {
    const std::string officeDocument = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The same relationships under the address used by the strict form of the format; the second
    // case below uses it for its main part, styles and footnotes.
    const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
    // The last argument is appended inside the tag as it is, so it must bring its own leading
    // space, as the TargetMode case does.
    auto rel = [](const std::string& id, const std::string& type, const std::string& target, const std::string& extra = "") {
        return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" + extra + "/>";
    };
    // The style id H means nothing by itself. "[Heading 1]" can appear in a dump just when the
    // right styles part was found and read.
    auto headed = [](const std::string& text) { return "<w:p><w:pPr><w:pStyle w:val=\"H\"/></w:pPr>" + run(text) + "</w:p>"; };
    const std::string styles = "<w:styles" + testing::wordNamespaces +
                               "><w:style w:styleId=\"H\"><w:name w:val=\"heading 1\"/></w:style></w:styles>";
    const std::string note = testing::notesXML("footnotes", "<w:footnote w:id=\"1\">" + para(run("note")) + "</w:footnote>");
    const std::string refAndPicture = "<w:r><w:footnoteReference w:id=\"1\"/></w:r>" + drawingRun("rId9");
    struct Case {
        const char* rule;
        testing::Members members;
        std::string dump;
    };
    // The first case also holds an empty word/styles.xml and an empty word/footnotes.xml under the
    // usual names. Its heading and note appear only if the related parts, word/s.xml and
    // word/n.xml, are read in place of those two. In the second case "st.xml" is relative to the
    // main part's folder and so means doc/st.xml. In the last one the relationships part exists
    // but names no styles, and doc/styles.xml is used.
    const Case cases[] = {
        {"a web editor's word/document2.xml, its parts named absolutely",
         {{"_rels/.rels", relsXML(rel("rId1", officeDocument + "officeDocument", "/word/document2.xml"))},
          {"word/document2.xml", testing::documentXML(headed("web") + para(run("x") + refAndPicture))},
          {"word/_rels/document2.xml.rels",
           relsXML(rel("a", officeDocument + "styles", "/word/s.xml") + rel("b", officeDocument + "footnotes", "/word/n.xml") +
                   imageRel("rId9", "/word/media/p.png"))},
          {"word/s.xml", styles}, {"word/n.xml", note}, {"word/media/p.png", "png"},
          {"word/styles.xml", "<w:styles/>"}, {"word/footnotes.xml", "<w:footnotes/>"}},
         "[Heading 1] «web»\n[Body] «x» ^fn1«[1]»\n[Image p.png, 3 bytes]\n[Footnote 1] [Body] «note»\n"},
        {"a main part in another folder: relative targets from that folder, strict types",
         {{"_rels/.rels", relsXML(rel("r", strict + "officeDocument", "doc/main.xml"))},
          {"doc/main.xml", testing::documentXML(headed("moved") + para(run("y") + refAndPicture))},
          {"doc/_rels/main.xml.rels",
           relsXML(rel("a", strict + "styles", "st.xml") + rel("b", strict + "footnotes", "fn.xml") +
                   imageRel("rId9", "media/q.png"))},
          {"doc/st.xml", styles}, {"doc/fn.xml", note}, {"doc/media/q.png", "qq"}},
         "[Heading 1] «moved»\n[Body] «y» ^fn1«[1]»\n[Image q.png, 2 bytes]\n[Footnote 1] [Body] «note»\n"},
        {"a relationship naming an absent part, or an external one, falls back to word/document.xml",
         {{"_rels/.rels", relsXML(rel("x", officeDocument + "officeDocument", "http://example.invalid/d.xml",
                                      " TargetMode=\"External\"") +
                                  rel("r", officeDocument + "officeDocument", "word/gone.xml"))},
          {"word/document.xml", testing::documentXML(headed("fallback"))}, {"word/styles.xml", styles}},
         "[Heading 1] «fallback»\n"},
        {"a part without a styles relationship reads the styles beside it under Word's name",
         {{"_rels/.rels", relsXML(rel("r", officeDocument + "officeDocument", "/doc/main.xml"))},
          {"doc/main.xml", testing::documentXML(headed("beside"))},
          {"doc/_rels/main.xml.rels", relsXML(imageRel("rId9", "media/q.png"))}, {"doc/styles.xml", styles}},
         "[Heading 1] «beside»\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(DocxReader::readDocxBytes(testing::zipBytes(c.members), {})), c.dump) << c.rule;

    // Neither the named part nor word/document.xml: the error names the part looked for.
    try {
        // The package holds nothing but the package relationships. The expected error gives the
        // target without its leading slash, as members are named in the archive.
        DocxReader::readDocxBytes(testing::zipBytes({{"_rels/.rels", relsXML(rel("r", officeDocument + "officeDocument", "/word/document2.xml"))}}), {});
        ADD_FAILURE() << "imported without a main part";
    } catch (const DocxError& e) {
        EXPECT_EQ(e.kind(), DocxError::Case::missingEntry);
        EXPECT_STREQ(e.what(), "Archive is missing word/document2.xml \u2014 not a valid file.");
    }
}

TEST(WordPackage, BadPackagesGiveTheirExactErrors) {
    TempDir dir;
    const std::string missing = "Archive is missing word/document.xml \u2014 not a valid file.";
    const std::string unparsable = "Could not parse the document (word/document.xml).";
    // Long enough that cutting 30 bytes from the end leaves most of the package in place. The cut
    // takes away the end record that closes a zip archive, which is 22 bytes long when it has no
    // comment.
    const std::string good = package(para(run(std::string(3000, 'w'))));
    struct Case {
        std::string name;
        std::string bytes;
        DocxError::Case kind;
        std::string message;
    };
    // Bytes that are no archive count as a package without a main part, not as an error of another
    // kind. Member names are case-sensitive: word/Document.xml does not stand in for
    // word/document.xml. An empty main part does exist, so it fails as unparsable. In
    // bad-utf8.docx the byte C3 needs a continuation byte after it, and 28 is not one.
    const Case cases[] = {
        {"empty.docx", "", DocxError::Case::missingEntry, missing},
        {"text.docx", "plain text, not a package\n", DocxError::Case::missingEntry, missing},
        {"truncated.docx", good.substr(0, good.size() - 30), DocxError::Case::missingEntry, missing},
        {"no-main.docx", testing::zipBytes({{"word/styles.xml", "<w:styles/>"}, {"word/Document.xml", "<x/>"}}),
         DocxError::Case::missingEntry, missing},
        {"malformed.docx", testing::zipBytes({{"word/document.xml", "<w:document><w:body><w:p></w:body>"}}),
         DocxError::Case::parseFailed, unparsable},
        {"bad-utf8.docx", testing::zipBytes({{"word/document.xml", "<w:document><w:t>\xC3\x28</w:t></w:document>"}}),
         DocxError::Case::parseFailed, unparsable},
        {"not-xml.docx", testing::zipBytes({{"word/document.xml", ""}}), DocxError::Case::parseFailed, unparsable},
    };
    for (const auto& c : cases) {
        // Written to disk and read back by path, so these cases cover the file route and not just
        // the in-memory one.
        testing::writeFile(dir.path / c.name, c.bytes);
        EXPECT_EQ(importError(dir.path / c.name, c.kind), c.message) << c.name;
    }
    // A directory with a .docx name, and a path that does not exist, both give the error of a
    // package without a main part.
    fs::create_directories(dir.path / "x.docx");
    EXPECT_EQ(importError(dir.path / "x.docx", DocxError::Case::missingEntry), missing);
    EXPECT_EQ(importError(dir.path / "absent.docx", DocxError::Case::missingEntry), missing);
}

// Rewrites the uncompressed size in both headers of the member whose name ends at `nameEnd`.
std::string withDeclaredSize(std::string zip, const std::string& member, std::uint32_t size) {
    for (const std::string& sig : {std::string("PK\x03\x04", 4), std::string("PK\x01\x02", 4)}) {
        // The zip format puts the name 30 bytes into a local header and 46 bytes into a central
        // directory entry; the uncompressed size is at 22 and 24. The third signature byte tells
        // the two headers apart. Both copies are changed, so they still agree with each other.
        const std::size_t nameOffset = sig[2] == '\x03' ? 30 : 46;
        const std::size_t sizeOffset = sig[2] == '\x03' ? 22 : 24;
        for (std::size_t at = zip.find(sig); at != std::string::npos; at = zip.find(sig, at + 4)) {
            // Compares as many characters as the given name has, so a member whose name merely
            // begins with it would match too.
            if (zip.compare(at + nameOffset, member.size(), member) != 0) continue;
            // Stores the size with its lowest byte first: 100 becomes 64 00 00 00 in hex, and
            // 1073741825 becomes 01 00 00 40.
            for (int i = 0; i < 4; ++i) zip[at + sizeOffset + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
        }
    }
    return zip;
}

TEST(WordPackage, DamagedAndOversizedMembers) {
    const std::string pkg = package(para(run(std::string(5000, 'd'))), {{"word/styles.xml", stylesXML}});
    // Returns the message, or "(imported)" when nothing was thrown, so a read that wrongly
    // succeeds shows up as a plain text mismatch.
    const auto failure = [](const std::string& bytes) -> std::string {
        try {
            DocxReader::readDocxBytes(bytes, {});
        } catch (const DocxError& e) {
            EXPECT_EQ(e.kind(), DocxError::Case::unzipFailed) << e.what();
            return e.what();
        }
        return "(imported)";
    };
    // The part really holds over 5000 bytes but declares 100, so there is more data than the
    // header admits.
    EXPECT_EQ(failure(withDeclaredSize(pkg, "word/document.xml", 100)),
              "Could not open archive: the member word/document.xml is damaged (it holds more data than its "
              "directory entry declares)");
    // One byte over the limit of 1073741824. The real data is small, so the refusal rests on the
    // declared size alone.
    EXPECT_EQ(failure(withDeclaredSize(pkg, "word/document.xml", (1u << 30) + 1)),
              "Could not open archive: the member word/document.xml is too large (1073741825 bytes "
              "uncompressed; the limit is 1073741824 bytes, 1 GiB)");
    // The styles part may be absent, but once it is there, damage to it fails the import just like
    // damage to the main part.
    EXPECT_EQ(failure(withDeclaredSize(pkg, "word/styles.xml", 3)),
              "Could not open archive: the member word/styles.xml is damaged (it holds more data than its "
              "directory entry declares)");
}

// Every member the reader uses fails the import when it is there but cannot be read: read as
// absent, an update would delete the story's footnotes or pictures. Absence stays no error.
TEST(WordPackage, EveryDamagedMemberFailsTheImportNamingIt) {
    // Refers to the footnote and the picture. Nothing refers to the endnote, yet it is listed in
    // the result, as 10001.
    const std::string body = para(run("text") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>") + para(drawingRun("rId1"));
    const Members extra = {
        {"word/styles.xml", stylesXML},
        {"word/_rels/document.xml.rels", relsXML(imageRel("rId1", "media/p.png"))},
        {"word/media/p.png", "picture"},
        {"word/footnotes.xml", testing::notesXML("footnotes", "<w:footnote w:id=\"1\">" + para(run("fn")) + "</w:footnote>")},
        {"word/endnotes.xml", testing::notesXML("endnotes", "<w:endnote w:id=\"1\">" + para(run("en")) + "</w:endnote>")},
    };
    // The undamaged package is imported first, which shows that all five extra members are fine
    // until the loop damages them one at a time.
    const std::string good = package(body, extra);
    EXPECT_EQ(describe(DocxReader::readDocxBytes(good, {})),
              "[Body] «text» ^fn1«[1]»\n[Image p.png, 7 bytes]\n[Footnote 1] [Body] «fn»\n[Footnote 10001] [Body] «en»\n");
    for (const auto& [member, content] : extra) {
        try {
            DocxReader::readDocxBytes(testing::withBadCrc(good, member), {});
            ADD_FAILURE() << member << " damaged, yet imported";
        } catch (const DocxError& e) {
            EXPECT_EQ(e.kind(), DocxError::Case::unzipFailed) << member;
            EXPECT_EQ(std::string(e.what()), "Could not open archive: the member " + member + " is damaged (CRC error)");
        }
    }
    // A picture over the member size limit is dropped (its paragraph stays, empty), as an absent one is.
    EXPECT_EQ(describe(DocxReader::readDocxBytes(withDeclaredSize(good, "word/media/p.png", (1u << 30) + 1), {})),
              "[Body] «text» ^fn1«[1]»\n[Body]\n[Footnote 1] [Body] «fn»\n[Footnote 10001] [Body] «en»\n");
}

// A main part large enough to be inflated, parsed and read on threads of their own gives what a
// small one gives: the same blocks, the same places of its body elements, the same failures.
TEST(WordPackage, ALargeMainPartReadsAsASmallOneDoes) {
    // One element of each sort that matters for the places: a styled paragraph, a note reference,
    // a picture, a table, and a paragraph whose mark is deleted. That last one runs on into the
    // next, so "joined " and "next" make one block from two body elements.
    const std::string body =
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + run("Title") + run(" bold", "<w:b/>") + "</w:p>" +
        para(run("a") + run("b") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>") + para(drawingRun("rId1")) +
        "<w:tbl><w:tr><w:tc>" + para(run("cell")) + "</w:tc><w:tc/></w:tr></w:tbl>" +
        "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr>" + run("joined ") + "</w:p>" + para(run("next")) +
        para("<w:del><w:r><w:t>gone</w:t></w:r></w:del>" + run("kept"));
    // Padding after the content, so every element before it keeps its place.
    const std::string padding = "<w:bookmarkStart w:id=\"9\" w:name=\"" + std::string(1'200'000, 'x') + "\"/>";
    const Members extra = {
        {"word/styles.xml", stylesXML},
        {"word/_rels/document.xml.rels", relsXML(imageRel("rId1", "media/p.png"))},
        {"word/media/p.png", "picture"},
        {"word/footnotes.xml", testing::notesXML("footnotes", "<w:footnote w:id=\"1\">" + para(run("fn")) + "</w:footnote>")},
    };
    const std::string small = package(body, extra), large = package(body + padding, extra);
    // Guards the premise: the part must pass 1048576 bytes. The padding alone brings 1200000
    // characters, but a shorter one would leave the test comparing two small parts without notice.
    ASSERT_GT(testing::documentXML(body + padding).size(), 1u << 20);
    DocxReader::PackageLayout smallLayout, largeLayout;
    const auto a = DocxReader::readDocxPackage(ZipArchive::fromBytes(small), {}, &smallLayout);
    const auto b = DocxReader::readDocxPackage(ZipArchive::fromBytes(large), {}, &largeLayout);
    EXPECT_EQ(describe(a), "[Heading 1] «Title» B« bold»\n[Body] «ab» ^fn1«[1]»\n[Image p.png, 7 bytes]\n"
                           "[Table]\n| [Body] «cell» | [Body] |\n[Body] «joined next»\n[Body] «kept»\n[Footnote 1] [Body] «fn»\n");
    EXPECT_EQ(describe(b), describe(a));
    // The route from bytes, without a layout request, must give the same blocks as the one through
    // an open archive.
    EXPECT_EQ(describe(DocxReader::readDocxBytes(large, {})), describe(a));
    // The padding is a body element too, so the large layout has exactly one entry more. The loop
    // below compares the entries that come before it.
    ASSERT_EQ(largeLayout.body.size(), smallLayout.body.size() + 1);
    for (std::size_t i = 0; i + 1 < smallLayout.body.size(); ++i) {  // the last one's end moves with the padding
        SCOPED_TRACE(i);
        EXPECT_EQ(largeLayout.body[i].begin, smallLayout.body[i].begin);
        EXPECT_EQ(largeLayout.body[i].end, smallLayout.body[i].end);
        EXPECT_EQ(largeLayout.body[i].firstBlock, smallLayout.body[i].firstBlock);
        EXPECT_EQ(largeLayout.body[i].blockCount, smallLayout.body[i].blockCount);
        EXPECT_EQ(largeLayout.body[i].joinsNext, smallLayout.body[i].joinsNext);
    }
    // Unlike the helper in DamagedAndOversizedMembers, it does not check the kind, because both
    // unzip and parse failures pass through it here.
    const auto failure = [](const std::string& bytes) -> std::string {
        try {
            DocxReader::readDocxBytes(bytes, {});
        } catch (const DocxError& e) {
            return e.what();
        }
        return "(imported)";
    };
    EXPECT_EQ(failure(testing::withBadCrc(large, "word/document.xml")),
              "Could not open archive: the member word/document.xml is damaged (CRC error)");
    EXPECT_EQ(failure(testing::withBadCrc(large, "word/footnotes.xml")),
              "Could not open archive: the member word/footnotes.xml is damaged (CRC error)");
    // The notes are read beside a large main part, but its failure still comes first.
    EXPECT_EQ(failure(package(body + padding + "<w:p>", extra)), failure(package(body + "<w:p>", extra)));
    // Two faults at once: an unclosed paragraph in the main part and a damaged footnotes part. The
    // main part's error is the one expected, so the outcome does not depend on which thread
    // finishes first.
    EXPECT_EQ(failure(testing::withBadCrc(package(body + padding + "<w:p>", extra), "word/footnotes.xml")),
              "Could not parse the document (word/document.xml).");
}

TEST(WordPackage, MalformedOptionalMembersKeepWhatTheyHeld) {
    // The text breaks off inside the second style, after the first one is complete. The zip member
    // itself is intact, so this is malformed markup and not a damaged archive, which would fail
    // the import.
    const std::string brokenStyles = "<w:styles><w:style w:styleId=\"H\"><w:name w:val=\"heading 1\"/></w:style><w:style";
    std::string brokenRels = relsXML(imageRel("rId1", "media/i.png"));
    // Cuts off exactly the closing root tag. The image relationship before it is whole and is
    // expected to be used.
    brokenRels.resize(brokenRels.size() - std::string("</Relationships>").size());
    EXPECT_EQ(importBody("<w:p><w:pPr><w:pStyle w:val=\"H\"/></w:pPr>" + run("h") + "</w:p>" + para(drawingRun("rId1")),
                         {{"word/styles.xml", brokenStyles}, {"word/_rels/document.xml.rels", brokenRels}, {"word/media/i.png", "img"}}),
              "[Heading 1] «h»\n[Image i.png, 3 bytes]\n");
    // Text that is no XML at all gives an empty map rather than an exception.
    EXPECT_EQ(DocxReader::parseStyleNames("not xml"), StyleNameMap());
    // Of two relationships with the same id the later one wins, so "a" leads to "2". One without a
    // target is left out.
    EXPECT_EQ(DocxReader::parseRels(relsXML("<Relationship Id=\"a\" Target=\"1\"/><Relationship Id=\"a\" Target=\"2\"/>"
                                            "<Relationship Id=\"b\"/>")),
              (RelationshipMap{{"a", "2"}}));
}

TEST(WordPackage, ReadFromAFileAndThroughTheFrontEnd) {
    TempDir dir;
    const std::string pkg = package(para(run("from disk")));
    // The upper-case extension shows that the file's name does not have to end in a lower-case
    // .docx.
    testing::writeFile(dir.path / "Report.DOCX", pkg);
    EXPECT_EQ(describe(DocxReader::read(dir.path / "Report.DOCX", {})), "[Body] «from disk»\n");
    // The front-end call on the file must agree with reading the same bytes from memory.
    EXPECT_EQ(describe(DocxReader::readDocx(dir.path / "Report.DOCX", {})), describe(DocxReader::readDocxBytes(pkg, {})));
}

} // namespace
} // namespace quillstead

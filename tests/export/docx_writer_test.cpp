// The Word writer's parts and package, checked on the exact texts the format fixes.

#include "export/docx_part_writers.h"
#include "export/docx_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "export/package_reader.h"
#include "support/blocks.h"
#include "model/file_io.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

using quillstead::testing::TempDir;

// These tests check the Word writer at two levels. The functions that build single parts, such as
// runXML and footnotesXML, are compared with exact strings, while whole packages are written to a
// temporary folder, opened with readPackage and checked member by member. The output tests then
// look at the disk: a destination without the .docx extension gets plain text, and a failed write
// must leave the old file and no stray entries. Picture entries come from imageEntries and must be
// built from the same pictures as the blocks handed to documentXML, or the numbers and
// relationship ids would not match. The limit on atomic writes outlasts the call that sets it, so
// it has to be cleared again.
std::string readFile(const fs::path& p) { return readWholeFile(p); }

// Counts matches that do not overlap, since the search goes on after the end of each one. The
// needle must not be empty: the position would then never move and the loop would not end.
std::size_t countOf(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size())) ++n;
    return n;
}

// True when the needles appear in `hay` in the given order.
bool inOrder(const std::string& hay, const std::vector<std::string>& needles) {
    // The position moves past each match, so needles cannot share characters and a text listed
    // twice must occur twice. Anything may stand between them. For "one two" with "two" first, the
    // search for "one" starts at 7 and finds nothing.
    std::size_t pos = 0;
    for (const auto& n : needles) {
        pos = hay.find(n, pos);
        if (pos == std::string::npos) return false;
        pos += n.size();
    }
    return true;
}

// The name is the same on every call, so a second call with the same folder replaces the first
// package. Packages returned earlier stay in use after that.
Package writeAndRead(const TempDir& dir, const Blocks& blocks, const Footnotes& notes) {
    const fs::path out = dir.path / "story.docx";
    DocxWriter::write(blocks, notes, out);
    return readPackage(out);
}

// Ends with the one line feed that a part may contain; the package test counts it.
constexpr const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The checks below lean on these helpers; they must be able to fail.
TEST(ExportTestHelpers, DetectWhatTheyLookFor) {
    EXPECT_NE(xmlError("<a><b></a>"), "");
    // The tags match here, so only the control character, which XML 1.0 forbids, can cause the
    // error.
    EXPECT_NE(xmlError(std::string("<a>\x01</a>")), "");
    EXPECT_EQ(xmlError("<a>&amp;</a>"), "");
    EXPECT_FALSE(inOrder("one two", {"two", "one"}));
    EXPECT_TRUE(inOrder("one two", {"one", "two"}));
    EXPECT_EQ(countOf("aXbXc", "X"), 2u);
}

TEST(DocxPackage, MembersWithoutFootnotesAndWithThem) {
    TempDir dir;
    const Package plain = writeAndRead(dir, {body("Hello")}, {});
    // The whole list is compared, so an extra member, a missing one or a change of order fails.
    EXPECT_EQ(plain.order, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                                      "word/_rels/document.xml.rels", "word/styles.xml",
                                                      "word/document.xml"}));
    // A story without notes must not mention them anywhere: an Override or relationship for a part
    // that is not in the package would point at nothing.
    EXPECT_EQ(plain.text("[Content_Types].xml").find("footnotes"), std::string::npos);
    EXPECT_EQ(plain.text("word/_rels/document.xml.rels").find("rId2"), std::string::npos);

    const Package noted = writeAndRead(dir, {paragraph("Body", {run("x"), footnoteMark(1)})}, {footnote(1, "n")});
    ASSERT_TRUE(noted.has("word/footnotes.xml"));
    // The needle runs on to the closing Types tag, so the footnotes Override has to be the last
    // entry.
    EXPECT_NE(noted.text("[Content_Types].xml")
                  .find("<Override PartName=\"/word/footnotes.xml\" ContentType=\"application/"
                        "vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml\"/></Types>"),
              std::string::npos);
    EXPECT_NE(noted.text("word/_rels/document.xml.rels")
                  .find("<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/footnotes\" Target=\"footnotes.xml\"/>"),
              std::string::npos);

    // Neither story has a picture, so every member is an XML part and the same rules fit all of
    // them.
    for (const Package* p : {&plain, &noted})
        for (const auto& [name, member] : p->members) {
            EXPECT_EQ(member.method, ZIP_CM_DEFLATE) << name;
            // Searching backwards from position 0 can only match at the start, so a result of 0
            // means that the part begins with the declaration.
            EXPECT_EQ(member.bytes.rfind(declaration, 0), 0u) << name;
            EXPECT_EQ(xmlError(member.bytes), "") << name;
            // One line feed after the declaration, none after it.
            EXPECT_EQ(countOf(member.bytes, "\n"), 1u) << name;
        }
}

TEST(DocxPackage, FixedRootRelationships) {
    EXPECT_EQ(DocxWriter::rootRelsXML(),
              std::string(declaration) +
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>");
}

TEST(DocxPackage, StylesPartDeclaresTheFiveStyles) {
    // The id drops the space that the name keeps, as in Heading1 and "Heading 1"; paragraphs refer
    // to the id. Sizes are in half points, so 56 is 28 points and 26 is 13.
    const std::string style = "<w:style w:type=\"paragraph\" w:styleId=\"";
    EXPECT_EQ(DocxWriter::stylesXML(),
              std::string(declaration) +
                  "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + style +
                  "Title\"><w:name w:val=\"Title\"/><w:rPr><w:sz w:val=\"56\"/><w:b/></w:rPr></w:style>" + style +
                  "Heading1\"><w:name w:val=\"Heading 1\"/><w:rPr><w:sz w:val=\"44\"/><w:b/></w:rPr></w:style>" +
                  style +
                  "Heading2\"><w:name w:val=\"Heading 2\"/><w:rPr><w:sz w:val=\"34\"/><w:b/></w:rPr></w:style>" +
                  style + "Body\"><w:name w:val=\"Body\"/><w:rPr><w:sz w:val=\"26\"/></w:rPr></w:style>" + style +
                  "Quote\"><w:name w:val=\"Quote\"/><w:rPr><w:sz w:val=\"26\"/><w:i/></w:rPr></w:style>"
                  "</w:styles>");
}

TEST(DocxPackage, PicturesAreRenamedInBlockOrder) {
    TempDir dir;
    const std::string png = pngHeader(10, 10);
    const std::string jpg = "\xFF\xD8\xFF\xD9 not really";
    // The paragraph between the pictures takes no number, so the second picture is image2 and not
    // image3.
    const Package p = writeAndRead(dir, {image(png, "logo.png"), body("between"), image(jpg, "photo.JPG")}, {});
    ASSERT_TRUE(p.has("word/media/image1.png"));
    ASSERT_TRUE(p.has("word/media/image2.JPG"));
    // The bytes must come out as they went in, even for the second picture, which is no real JPEG;
    // the content type follows the name and not the data.
    EXPECT_EQ(p.text("word/media/image1.png"), png);
    EXPECT_EQ(p.text("word/media/image2.JPG"), jpg);
    const std::string rel = "<Relationship Id=\"rId";
    const std::string type = "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\"";
    // Picture relationships count up from rId100, well clear of rId1 and of rId2, which the
    // footnotes use.
    EXPECT_TRUE(inOrder(p.text("word/_rels/document.xml.rels"),
                        {"Id=\"rId1\"", rel + "100" + type + " Target=\"media/image1.png\"/>",
                         rel + "101" + type + " Target=\"media/image2.JPG\"/>"}));
    // JPG stands before png although it belongs to the second picture, so these entries do not
    // follow block order.
    EXPECT_TRUE(inOrder(p.text("[Content_Types].xml"),
                        {"<Default Extension=\"xml\" ContentType=\"application/xml\"/>",
                         "<Default Extension=\"JPG\" ContentType=\"image/jpeg\"/>",
                         "<Default Extension=\"png\" ContentType=\"image/png\"/>", "<Override"}));
    // The ids in the body are the ones in the relationships part; a mismatch would leave a picture
    // without its data.
    EXPECT_TRUE(inOrder(p.text("word/document.xml"), {"r:embed=\"rId100\"", "between", "r:embed=\"rId101\""}));
}

TEST(DocxPackage, PictureExtensions) {
    // The name stored in the story, the member name expected under word/media/, and the content
    // type declared for its extension.
    struct Case {
        const char* stored;
        const char* member;
        const char* contentType;
    };
    // The extension is what follows the last dot, kept with its case if it is usable and replaced
    // by png if not. For "x./../../evil" that is "/evil", which holds a slash, so the member is
    // image1.png. "trailing." and "a.." leave nothing after the dot and also become png. An
    // extension with no known type, such as webp, stays in the name but is declared as image/png.
    const Case cases[] = {
        {"noextension", "image1.png", "image/png"},
        {"a.webp", "image1.webp", "image/png"},
        {"scan.TIFF", "image1.TIFF", "image/tiff"},
        {"x.jpeg", "image1.jpeg", "image/jpeg"},
        {"anim.gif", "image1.gif", "image/gif"},
        {"old.bmp", "image1.bmp", "image/bmp"},
        {"trailing.", "image1.png", "image/png"},
        // A stored name can say anything; none of these may leave word/media/ or carry a path.
        {"x./../../evil", "image1.png", "image/png"},
        {"a.b\\c", "image1.png", "image/png"},
        {"a.p ng", "image1.png", "image/png"},
        {"a.png\n", "image1.png", "image/png"},
        {"a.\xC3\xA9", "image1.png", "image/png"},
        {"a..", "image1.png", "image/png"},
        {"a.png\"x", "image1.png", "image/png"},
        // These extensions have a Default of their own already.
        {"a.xml", "image1.png", "image/png"},
        {"a.RELS", "image1.png", "image/png"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const Package p = writeAndRead(dir, {image("bytes", c.stored)}, {});
        std::vector<std::string> media;
        for (const auto& name : p.order)
            if (name.rfind("word/media/", 0) == 0) media.push_back(name);
        // Comparing the full list also rules out a second media member written under the stored
        // name.
        EXPECT_EQ(media, std::vector<std::string>{std::string("word/media/") + c.member});
        // The expected member names have a single dot, so the first dot is where the extension
        // begins.
        const std::string ext = std::string(c.member).substr(std::string(c.member).find('.') + 1);
        EXPECT_NE(p.text("[Content_Types].xml")
                      .find("<Default Extension=\"" + ext + "\" ContentType=\"" + c.contentType + "\"/>"),
                  std::string::npos);
        // The media member is left out because its content is the word "bytes" and not XML. The
        // other parts must stay well-formed whatever the stored name holds, such as the quote in
        // the last png case.
        for (const auto& [name, m] : p.members)
            if (name.find("media") == std::string::npos) {
                EXPECT_EQ(xmlError(m.bytes), "") << name;
            }
    }
}

TEST(DocxPackage, TwoPngPicturesShareOneDefault) {
    TempDir dir;
    // The third picture differs in the case of its extension and has no bytes, so it tests the
    // shared entry and an empty member at once.
    const Package p = writeAndRead(dir, {image("a", "a.png"), image("b", "b.png"), image("", "empty.Png")}, {});
    const std::string& types = p.text("[Content_Types].xml");
    // Default extensions match without regard to case: one entry, spelt as the first picture.
    EXPECT_EQ(countOf(types, "Extension=\"png\""), 1u);
    EXPECT_EQ(countOf(types, "Extension=\"Png\""), 0u);
    // This replaces the file that p was read from; p is still checked below, from what was read
    // earlier.
    const Package q = writeAndRead(dir, {image("a", "a.JPG"), image("b", "b.jpg"), image("c", "c.Jpg")}, {});
    EXPECT_EQ(countOf(q.text("[Content_Types].xml"), "Extension=\"JPG\" ContentType=\"image/jpeg\""), 1u);
    EXPECT_EQ(countOf(q.text("[Content_Types].xml"), "Extension=\"jpg\""), 0u);
    EXPECT_EQ(countOf(q.text("[Content_Types].xml"), "Extension=\"Jpg\""), 0u);
    // Only the Default entry is shared. Each member keeps its own spelling, so image2.jpg relies
    // on the entry written as JPG.
    ASSERT_TRUE(q.has("word/media/image2.jpg"));
    ASSERT_TRUE(p.has("word/media/image3.Png"));
    // An empty picture still gets its member, because the relationship and the body refer to it.
    EXPECT_EQ(p.text("word/media/image3.Png"), "");
}

TEST(DocxBody, ParagraphStyleReference) {
    // A Body paragraph is written without a style reference, and the exact text also fixes the
    // namespaces that the prefixes in tables and pictures need.
    EXPECT_EQ(DocxWriter::documentXML({body("x")}, {}),
              std::string(declaration) +
                  "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
                  " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
                  " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
                  " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
                  " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                  "<w:body><w:p><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p></w:body></w:document>");
    // Three cases in one document: a style with text, a style without text, and an empty Body
    // paragraph. The last is still written as a bare w:p, so that the block is not lost on
    // reading.
    const std::string doc = DocxWriter::documentXML(
        {paragraph("Quote", {run("q")}), paragraph("Heading 1", {}), paragraph("Body", {})}, {});
    EXPECT_NE(doc.find("<w:p><w:pPr><w:pStyle w:val=\"Quote\"/></w:pPr><w:r>"), std::string::npos);
    EXPECT_NE(doc.find("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr></w:p><w:p></w:p></w:body>"),
              std::string::npos);
    EXPECT_EQ(xmlError(doc), "");
}

TEST(DocxBody, RunXML) {
    // With every property set, the expected text fixes the order of the elements: bold, italic,
    // underline, strike, small capitals, vertical position, colour. The run named some leaves gaps
    // and must keep the same order.
    TextRun all("x");
    all.bold = all.italic = all.underline = all.strikethrough = all.smallCaps = true;
    all.script = ScriptPosition::subscript;
    all.colorHex = "ff00aa";
    TextRun some("x");
    some.bold = some.underline = true;
    some.script = ScriptPosition::superscript;
    some.colorHex = "1F4E79";
    // Each piece of text is marked to preserve its spaces; without that a reader may drop those at
    // the ends.
    const auto t = [](const char* s) { return std::string("<w:t xml:space=\"preserve\">") + s + "</w:t>"; };
    // A colour that is not six hexadecimal digits is left out; the run keeps the rest.
    const auto coloured = [](const char* hex, bool bold) {
        TextRun r("x");
        r.colorHex = hex;
        r.bold = bold;
        return r;
    };
    struct Case {
        TextRun run;
        std::string xml;
    };
    // A run is cut at tabs, U+2028, U+2011 and U+00AD, each of which becomes an element of its
    // own, and an empty piece gets no w:t: "a\t\t" gives one text and two tabs. The w:rPr element
    // is left out when no property remains. "#FF000" has six characters but fails on the first,
    // and "FF00001" is one digit too long. U+2029 shares its first two bytes with U+2028 and
    // U+2011, so it shows that all three bytes are compared before text is cut.
    const Case cases[] = {
        {coloured("0a0B9f", false), "<w:r><w:rPr><w:color w:val=\"0a0B9f\"/></w:rPr>" + t("x") + "</w:r>"},
        {coloured("red", true), "<w:r><w:rPr><w:b/></w:rPr>" + t("x") + "</w:r>"},
        {coloured("FF00001", false), "<w:r>" + t("x") + "</w:r>"},
        {coloured("GG0000", false), "<w:r>" + t("x") + "</w:r>"},
        {coloured("#FF000", true), "<w:r><w:rPr><w:b/></w:rPr>" + t("x") + "</w:r>"},
        {coloured("", false), "<w:r>" + t("x") + "</w:r>"},
        {some, "<w:r><w:rPr><w:b/><w:u w:val=\"single\"/><w:vertAlign w:val=\"superscript\"/>"
               "<w:color w:val=\"1F4E79\"/></w:rPr>" + t("x") + "</w:r>"},
        {all, "<w:r><w:rPr><w:b/><w:i/><w:u w:val=\"single\"/><w:strike/><w:smallCaps/>"
              "<w:vertAlign w:val=\"subscript\"/><w:color w:val=\"ff00aa\"/></w:rPr>" + t("x") + "</w:r>"},
        {run(""), "<w:r></w:r>"},
        {run("a\tb"), "<w:r>" + t("a") + "<w:tab/>" + t("b") + "</w:r>"},
        {run("\tx"), "<w:r><w:tab/>" + t("x") + "</w:r>"},
        {run("a\t\t"), "<w:r>" + t("a") + "<w:tab/><w:tab/></w:r>"},
        {run("one\u2028two"), "<w:r>" + t("one") + "<w:br/>" + t("two") + "</w:r>"},
        {run("a\u2028\tb"), "<w:r>" + t("a") + "<w:br/><w:tab/>" + t("b") + "</w:r>"},
        {run("e\u2011mail hy\u00ADphen\u2011"),
         "<w:r>" + t("e") + "<w:noBreakHyphen/>" + t("mail hy") + "<w:softHyphen/>" + t("phen") + "<w:noBreakHyphen/></w:r>"},
        {run("\u2010\u00A0\u2029"), "<w:r>" + t("\u2010\u00A0\u2029") + "</w:r>"},
        {run("\xE2\x80\xA9 \xE2\x82\xAC"), "<w:r>" + t("\xE2\x80\xA9 \xE2\x82\xAC") + "</w:r>"},  // U+2029, €
        {footnoteMark(1), "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>"
                          "<w:footnoteReference w:id=\"1\"/></w:r>"},
    };
    for (const auto& c : cases) EXPECT_EQ(DocxWriter::runXML(c.run), c.xml) << c.run.text;
}

TEST(DocxBody, Escaping) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Input is plain text and not markup, so "&amp;" is escaped once more and reads back as typed.
    // The apostrophe can stay because attribute values are put in double quotes. ED A0 80 and ED
    // BF BF are U+D800 and U+DFFF, the two ends of the surrogate range. The neighbours that must
    // survive include U+D7FF and U+E000 on either side of it, and U+FFFD just below the forbidden
    // pair.
    const Case cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"&amp;", "&amp;amp;"},
        // A raw carriage return would read back as a line feed.
        {"tab\tlf\ncr\r", "tab\tlf\ncr&#13;"},
        // Not allowed by XML 1.0: C0 controls, U+FFFE, U+FFFF, surrogates.
        {std::string("a\0b\x01\x08\x0B\x0C\x1F" "c", 9), "abc"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
        {"x\xED\xA0\x80y\xED\xBF\xBFz", "xyz"},
        // Their neighbours are ordinary characters.
        {"\xEF\xBF\xBD\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80"},
        {"\xC2\x85\x7F", "\xC2\x85\x7F"},
    };
    for (const auto& c : cases) EXPECT_EQ(DocxWriter::escaped(c.in), c.out) << c.in;

    // Everything a story can carry into a part keeps the part well-formed.
    TextRun nasty(std::string("<&>\"\x01\x02\xEF\xBF\xBE", 9));
    // Written as it stands, this value would close the attribute and the tag.
    nasty.colorHex = "\"><x";
    // The second cell holds nothing but a forbidden character, so its text is empty once that is
    // dropped.
    Table t = tableOf({{"<td>&", "\x03"}});
    // The entries are passed as well, because a picture without one is skipped and its name would
    // not be tested.
    const std::string doc =
        DocxWriter::documentXML({paragraph("Odd \"<style>\" &", {nasty}), Block(Block::Kind(t)),
                                 image("x", "a\x01<b>&\".png")},
                                DocxWriter::imageEntries({image("x", "a\x01<b>&\".png")}));
    EXPECT_EQ(xmlError(doc), "");
    // A style outside the five known ones goes through the same steps: the spaces are taken out,
    // then the markup characters are escaped.
    EXPECT_NE(doc.find("<w:pStyle w:val=\"Odd&quot;&lt;style&gt;&quot;&amp;\"/>"), std::string::npos);
    EXPECT_EQ(doc.find("<w:color"), std::string::npos);  // not a colour: not written
    EXPECT_EQ(xmlError(DocxWriter::footnotesXML({Footnote{1, {Paragraph("Body", "\x04&")}}})), "");
}

TEST(DocxBody, Tables) {
    Table t = tableOf({{"a", "b"}, {"c"}});
    // Word expects at least one paragraph in a cell, so the expected text below has an empty w:p
    // here.
    t.rows[1].push_back(TableCell{});  // a cell without paragraphs
    // This opening is the same for each table, even one without rows. Border sizes are in eighths
    // of a point, so 4 is half a point.
    const std::string head =
        "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>"
        "<w:top w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/><w:left w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
        "<w:bottom w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/><w:right w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
        "<w:insideH w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/><w:insideV w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
        "</w:tblBorders></w:tblPr>";
    const std::string tc = "<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr>";
    const auto cell = [&](const char* s) {
        return tc + "<w:p><w:r><w:t xml:space=\"preserve\">" + s + "</w:t></w:r></w:p></w:tc>";
    };
    // The columns share a width of 9360 twentieths of a point, which is 6.5 inches: 4680 each for
    // two columns, and 3120 each for three as checked below.
    const std::string grid = "<w:tblGrid><w:gridCol w:w=\"4680\"/><w:gridCol w:w=\"4680\"/></w:tblGrid>";
    EXPECT_EQ(DocxWriter::tableXML(t), head + grid + "<w:tr>" + cell("a") + cell("b") + "</w:tr><w:tr>" + cell("c") + tc +
                                           "<w:p></w:p></w:tc></w:tr></w:tbl>");
    // Without rows there is no column count to divide the width by, so the grid stays empty.
    EXPECT_EQ(DocxWriter::tableXML(Table{}), head + "<w:tblGrid/></w:tbl>");
    EXPECT_NE(DocxWriter::tableXML(tableOf({{"1", "2", "3"}})).find(
                  "<w:tblGrid><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/></w:tblGrid>"),
              std::string::npos);

    Table styled;
    // Paragraphs in cells follow the same style rule as those in the body, with the reference
    // written for Heading 2.
    styled.rows = {{TableCell{{Paragraph("Heading 2", "h"), Paragraph("Body", "")}}}};
    EXPECT_NE(DocxWriter::tableXML(styled).find("<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r>"),
              std::string::npos);
}

TEST(DocxBody, PictureExtentAndNumber) {
    struct Case {
        std::string bytes;
        long long cx, cy;
    };
    // Sizes are in EMU, 9525 to a pixel at 96 pixels an inch. A width above 576 pixels is brought
    // down to 576 and the height shrinks with it: 1152 by 864 becomes 576 by 432. For 1000 by 333
    // the height is 191.808 pixels, and the fraction is cut only after the multiplication, giving
    // 1826971. Bytes with no readable size count as 400 by 300.
    const Case cases[] = {
        {pngHeader(1152, 864), 576 * 9525LL, 432 * 9525LL},
        {pngHeader(100, 50), 100 * 9525LL, 50 * 9525LL},
        {pngHeader(576, 2000), 576 * 9525LL, 2000 * 9525LL},  // the height alone is never limited
        {pngHeader(1000, 333), 576 * 9525LL, static_cast<long long>(333.0 * 576 / 1000 * 9525)},
        {"no picture at all", 400 * 9525LL, 300 * 9525LL},
        {"", 400 * 9525LL, 300 * 9525LL},
    };
    for (const auto& c : cases) {
        const std::string xml = DocxWriter::imageXML("rId100", "image1.png", ImageBlock{Bytes(c.bytes), "p"}, 1);
        const std::string ext = "cx=\"" + std::to_string(c.cx) + "\" cy=\"" + std::to_string(c.cy) + "\"";
        // The size must appear twice, in wp:extent and in a:ext, and both have to agree.
        EXPECT_EQ(countOf(xml, ext), 2u) << xml;
    }
    // The number 7 serves as the id in both places. The name is the member name passed in, while
    // the block's own name, "x", appears nowhere. The extent is 100 and 50 pixels times 9525.
    const std::string expected =
        "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
        "<wp:extent cx=\"952500\" cy=\"476250\"/><wp:docPr id=\"7\" name=\"image7.gif\"/>"
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
        "<pic:nvPicPr><pic:cNvPr id=\"7\" name=\"image7.gif\"/><pic:cNvPicPr/></pic:nvPicPr>"
        "<pic:blipFill><a:blip r:embed=\"rId106\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
        "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"952500\" cy=\"476250\"/></a:xfrm>"
        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
        "</wp:inline></w:drawing></w:r></w:p>";
    EXPECT_EQ(DocxWriter::imageXML("rId106", "image7.gif", ImageBlock{Bytes(pngHeader(100, 50)), "x"}, 7), expected);

    // The paragraph is not counted, so the last block is picture 3, and its relationship is
    // rId102, counted from 100.
    const Blocks three = {image("1", "a.png"), body("x"), image("2", "b.png"), image("3", "c.png")};
    const std::string doc = DocxWriter::documentXML(three, DocxWriter::imageEntries(three));
    EXPECT_TRUE(inOrder(doc, {"<wp:docPr id=\"3\" name=\"image3.png\"/>", "<pic:cNvPr id=\"3\" name=\"image3.png\"/>",
                              "r:embed=\"rId102\""}));
    // An image block with no entry left is skipped.
    EXPECT_EQ(countOf(DocxWriter::documentXML(three, {}), "<w:drawing>"), 0u);
}

TEST(DocxBody, FootnotesSortedAfterTheSeparators) {
    // A note without paragraphs still has to hold its mark, so one paragraph is written for it.
    Footnote empty{5, {}};
    // The Quote style does not appear in the expected text: paragraphs in notes are written
    // without a style reference.
    Footnote two{2, {Paragraph("Quote", "second"), Paragraph("Body", "more")}};
    // A note that begins with a space (as Word's own notes read) gets no second one after its mark.
    const std::string xml =
        DocxWriter::footnotesXML({footnote(3, "third"), footnote(1, "first"), two, empty, footnote(4, " spaced")});
    EXPECT_EQ(xmlError(xml), "");
    const std::string bareMark = "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteRef/></w:r>";
    // The space after the mark is a run of its own, so the text of the note is left as it is. Only
    // the first paragraph of a note gets a mark; "more" in note 2 has none.
    const std::string mark = bareMark + "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>";
    const auto t = [](const char* s) { return std::string("<w:r><w:t xml:space=\"preserve\">") + s + "</w:t></w:r>"; };
    // The two separator notes come first and take the ids -1 and 0, which leaves 1 and up for the
    // story's notes.
    EXPECT_EQ(xml,
              std::string(declaration) +
                  "<w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                  "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
                  "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/>"
                  "</w:r></w:p></w:footnote>"
                  "<w:footnote w:id=\"1\"><w:p>" + mark + t("first") + "</w:p></w:footnote>"
                  "<w:footnote w:id=\"2\"><w:p>" + mark + t("second") + "</w:p><w:p>" + t("more") + "</w:p></w:footnote>"
                  "<w:footnote w:id=\"3\"><w:p>" + mark + t("third") + "</w:p></w:footnote>"
                  "<w:footnote w:id=\"4\"><w:p>" + bareMark + t(" spaced") + "</w:p></w:footnote>"
                  "<w:footnote w:id=\"5\"><w:p>" + mark + "</w:p></w:footnote></w:footnotes>");
    // 64-bit ids are written whole, in order, and so is the reference to them.
    const NoteID high = (NoteID{1} << 32) + 1;
    // The high id is 4294967297. Cut to 32 bits it would be 1 and would sort before 7, so the
    // order shows a loss as well as the digits do.
    const std::string big = DocxWriter::footnotesXML({footnote(high, "high"), footnote(7, "low")});
    EXPECT_LT(big.find("w:id=\"7\""), big.find("w:id=\"4294967297\""));
    EXPECT_EQ(DocxWriter::runXML(footnoteMark(high)),
              "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference w:id=\"4294967297\"/></w:r>");
}

TEST(DocxWriterOutput, PlainTextForOtherDestinations) {
    TempDir dir;
    // One block of each kind, with a table without rows, a cell with two paragraphs and an empty
    // paragraph at the end.
    const Blocks blocks = {paragraph("Title", {run("plain"), footnoteMark(1)}), image("x", "logo.png"),
                           table({{"a", "b"}, {"c", "d"}}), Block(Block::Kind(Table{})),
                           Block(Block::Kind(Table{{{TableCell{{Paragraph("Body", "p1"), Paragraph("Body", "p2")}}}}})),
                           body("")};
    DocxWriter::write(blocks, {footnote(1, "not written")}, dir.path / "out.txt");
    // Cells are joined by tabs, while rows and the paragraphs of a cell go on lines of their own.
    // The note keeps its mark as [1] but its body is left out. The table without rows adds no
    // line, and the text ends in a single line feed.
    EXPECT_EQ(readFile(dir.path / "out.txt"), "plain[1]\n[image: logo.png]\na\tb\nc\td\np1\np2\n");
    // No blocks and no extension still make a file, with nothing in it.
    DocxWriter::write({}, {}, dir.path / "empty");
    EXPECT_EQ(readFile(dir.path / "empty"), "");

    // The extension is compared without regard to case, and PK is how a ZIP file begins.
    DocxWriter::write({body("x")}, {}, dir.path / "UPPER.DOCX");
    EXPECT_EQ(readFile(dir.path / "UPPER.DOCX").substr(0, 2), "PK");
    // The full list also shows that no temporary file is left beside the results.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"UPPER.DOCX", "empty", "out.txt"}));
}

// Lists the folders in the system's temporary directory whose names start with the prefix; finding
// it backwards from 0 tests just the beginning of the name.
std::vector<std::string> stagingFolders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("quillstead-docx-", 0) == 0) out.push_back(e.path().string());
    return out;
}

TEST(DocxWriterOutput, FailingDestinationsLeaveTheOldFile) {
    TempDir dir;
    // Taken before the first write, so that folders left there earlier are not blamed on this
    // test.
    const auto before = stagingFolders();
    const Blocks blocks = {body("new text")};
    // A package and a plain text file must both keep the old content, so each goes through the
    // same three failures.
    for (const char* name : {"old.docx", "old.txt"}) {
        SCOPED_TRACE(name);
        const fs::path dest = dir.path / name;
        // Has to come before the limit is set, since this write is bound by it too.
        writeFileAtomically(dest, "old content");

        // A disk that fills up part way through the write.
        setAtomicWriteLimitForTesting(3);
        EXPECT_THROW(DocxWriter::write(blocks, {}, dest), PlatformError);
        // Clears the limit so that the failures below have their own causes and later tests can
        // write. The check above is not fatal, so this line is reached even when it fails.
        setAtomicWriteLimitForTesting(std::nullopt);
        EXPECT_EQ(readFile(dest), "old content");

        // A folder that does not exist.
        EXPECT_THROW(DocxWriter::write(blocks, {}, dir.path / "missing" / name), PlatformError);

        // A folder in the way of the destination.
        fs::create_directory(dir.path / ("dir-" + std::string(name)));
        // A file cannot take the place of a folder, so the write must throw and leave the folder
        // there.
        EXPECT_THROW(DocxWriter::write(blocks, {}, dir.path / ("dir-" + std::string(name))), PlatformError);
    }
    // The two folders were made by the test itself. The absence of "missing" shows that the writer
    // does not create a parent folder, and no partly written file remains.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dir-old.docx", "dir-old.txt", "old.docx", "old.txt"}));
    EXPECT_EQ(stagingFolders(), before);
}

TEST(DocxWriterOutput, ReadOnlyFolder) {
    TempDir dir;
    const fs::path dest = dir.path / "kept.docx";
    writeFileAtomically(dest, "old content");
    // Only the folder loses its write permission, not the file. Replacing the file needs a new
    // entry in the folder, so this is enough to make the write fail.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // An account such as root can write in spite of the permissions, and the throws expected below
    // would then not happen.
    if (::access(dir.path.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_THROW(DocxWriter::write({body("x")}, {}, dest), PlatformError);
    EXPECT_THROW(DocxWriter::write({body("x")}, {}, dir.path / "kept.txt"), PlatformError);
    EXPECT_EQ(readFile(dest), "old content");
    // A new kept.txt or a temporary file would show up here.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"kept.docx"});
}

TEST(DocxWriterOutput, ReplacesAnExistingPackage) {
    TempDir dir;
    const fs::path dest = dir.path / "story.docx";
    DocxWriter::write({body("first")}, {}, dest);
    // The second story adds a note and a picture, so the package has to gain members and not just
    // new text.
    DocxWriter::write({body("second"), image(pngHeader(1, 1), "a.png")}, {footnote(1, "n")}, dest);
    const Package p = readPackage(dest);
    EXPECT_NE(p.text("word/document.xml").find("second"), std::string::npos);
    EXPECT_TRUE(p.has("word/footnotes.xml"));
    EXPECT_EQ(p.members.at("word/media/image1.png").method, ZIP_CM_STORE);  // PNG data is compressed already
    // The old package is replaced in place, with no copy of it left beside the new one.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"story.docx"});
}

} // namespace
} // namespace quillstead

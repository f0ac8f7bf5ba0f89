// Pushing edits into a package rich in what the model does not hold: each scenario keeps the
// members the story does not describe byte for byte, the section properties, list membership,
// comment and bookmark anchors and note parts, and the file reads back as the story.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "export/docx_push.h"
#include "export/push_fixture.h"
#include "import/document_xml_delegate.h"
#include "import/zip_tool.h"
#include "model/file_io.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

// Gives the uncompressed bytes of one member, or the text "(absent)" when the archive has no such
// member. A member dropped by a push therefore shows up as an ordinary mismatch against the
// original instead of an exception, while one absent from both files compares equal.
std::string member(const fs::path& file, const std::string& name) {
    return ZipArchive::open(file).read(name).value_or("(absent)");
}

// Returns the raw markup of the first body element that reads as exactly one block, a paragraph
// whose text contains the given words. Elements yielding several blocks or none are passed over,
// so words inside those are not found. With no match the result is empty, and an EXPECT_NE against
// npos on it then fails.
std::string bodyElement(const fs::path& file, const std::string& text) {
    ZipArchive archive = ZipArchive::open(file);
    // The layout is filled by the read below, so the main part's name and the element ranges are
    // usable only after that call.
    DocxReader::PackageLayout layout;
    const ImportResult r = DocxReader::readDocxPackage(archive, {}, &layout);
    // The ranges in the layout are offsets into the uncompressed main part, so they have to be cut
    // from these same bytes.
    const std::string document = *archive.read(layout.mainPart);
    for (const auto& e : layout.body)
        if (e.blockCount == 1 && r.blocks[e.firstBlock].paragraph() &&
            r.blocks[e.firstBlock].paragraph()->text().find(text) != std::string::npos)
            return document.substr(e.begin, e.end - e.begin);
    return "";
}

// Gives each test two identical packages: original_ is the reference to compare with, and pushed_
// is the one that pushes write into. SetUp must not call GetParam, because PushDetails reuses it
// for plain TEST_F tests that have no parameter.
class Push : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        dir_ = tmp_.path;
        original_ = dir_ / "original.docx";
        pushed_ = dir_ / "pushed.docx";
        writeFileAtomically(original_, zipBytes(pushMembers(readWholeFile(fs::path(QS_TEST_DATA_DIR) / "export" / "red-8x8.png"))));
        fs::copy_file(original_, pushed_);
    }
    quillstead::testing::TempDir tmp_;
    fs::path dir_, original_, pushed_;
};

// Runs one scenario from placing to reading back: read the original, edit a copy of the reading,
// push it with the unedited reading as base, then compare the members, the model and selected
// pieces of markup. The last two matter separately, since markup the model does not hold could
// vanish without the blocks reading any differently.
TEST_P(Push, KeepsWhatTheStoryDoesNotDescribe) {
    const Scenario& scenario = GetParam();
    const ImportResult placed = DocxReader::readDocx(original_, {});
    // The edit works on a copy, because the untouched reading is needed afterwards as the base.
    PushedStory story{placed.blocks, placed.footnotes};
    scenario.edit(story);
    // The base must be what the file holds now, not the edited story: a base that differs from the
    // file makes the push throw, as the test of a changed file below shows.
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    const auto outcome = DocxPush::push(story.blocks, story.footnotes, pushed_, {}, &base);
    // Two things can go wrong without an exception: an empty outcome means there was no package to
    // push into, and written is false when the file was left untouched.
    ASSERT_TRUE(outcome && outcome->written);

    // The loop goes over the original's names, so a dropped member is caught here, while a member
    // the push adds, such as a new picture, is not looked at.
    for (const auto& name : ZipArchive::open(original_).memberNames()) {
        // The main part may change in every scenario; anything else has to be listed by the
        // scenario as rewritten, or it must match byte for byte.
        const bool mayChange = name == "word/document.xml" ||
                               std::find(scenario.rewritten.begin(), scenario.rewritten.end(), name) != scenario.rewritten.end();
        if (!mayChange) {
            EXPECT_EQ(member(pushed_, name), member(original_, name)) << name;
        }
    }
    const ImportResult back = DocxReader::readDocx(pushed_, {});
    // The sizes are asserted first because the loop indexes both lists by the same number.
    ASSERT_EQ(back.blocks.size(), story.blocks.size());
    for (std::size_t i = 0; i < back.blocks.size(); ++i)
        EXPECT_TRUE(DocxPush::sameContent(back.blocks[i], story.blocks[i])) << "block " << i;
    ASSERT_EQ(back.footnotes.size(), story.footnotes.size());
    for (std::size_t i = 0; i < back.footnotes.size(); ++i) {
        EXPECT_EQ(back.footnotes[i].id, story.footnotes[i].id);
        EXPECT_EQ(back.footnotes[i].text(), story.footnotes[i].text());
    }

    const std::string document = member(pushed_, "word/document.xml");
    const std::string original = member(original_, "word/document.xml");
    // Takes everything from the last section properties to the end of the part, so the closing
    // tags after them must come back unchanged too. The original must contain such an element:
    // with none, rfind gives npos and substr throws.
    const std::string finalSection = original.substr(original.rfind("<w:sectPr>"));
    EXPECT_NE(document.find(finalSection), std::string::npos) << "final section properties";
    // This section break sits inside a paragraph's properties in the middle of the body, so it is
    // lost if that paragraph is rebuilt from the model alone. The literals from here on repeat the
    // fixture's markup exactly and must change along with it.
    EXPECT_NE(document.find("<w:pPr><w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:pPr>"), std::string::npos);
    EXPECT_NE(document.find("<w:endnoteReference w:id=\"1\"/>"), std::string::npos);
    EXPECT_NE(document.find("<w:hyperlink r:id=\"rId9\">"), std::string::npos);
    EXPECT_NE(document.find("<w:bookmarkStart w:id=\"1\" w:name=\"site\"/>"), std::string::npos);
    EXPECT_NE(document.find("<w:commentReference w:id=\"0\"/>"), std::string::npos);
    EXPECT_NE(document.find("<w:vMerge w:val=\"restart\"/>"), std::string::npos);
    EXPECT_NE(document.find("r:embed=\"rId8\""), std::string::npos) << "the original picture";
    // A package without a footnotes part passes as well, since member() then gives "(absent)",
    // which does not contain the id.
    EXPECT_EQ(member(pushed_, "word/footnotes.xml").find("w:id=\"10001\""), std::string::npos);
}

// GoogleTest builds the test names from these strings, so each scenario's name must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, Push, ::testing::ValuesIn(scenarios()),
                         [](const auto& test) { return std::string(test.param.name); });

// Borrows the two packages of Push for tests that are not driven by a scenario. GetParam must not
// be called in them.
class PushDetails : public Push {};

TEST_F(PushDetails, AnEditedParagraphKeepsItsListPropertiesAndUntouchedRuns) {
    const ImportResult placed = DocxReader::readDocx(original_, {});
    PushedStory story{placed.blocks, placed.footnotes};
    // The run sets only its text and bold. The font and size expected for it below can therefore
    // only come from the run it follows.
    TextRun added(" now bold");
    added.bold = true;
    paragraphWith(story.blocks, "Second point").runs.push_back(added);
    paragraphWith(story.blocks, "First point").styleName = "Heading 1";
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    ASSERT_TRUE(DocxPush::push(story.blocks, story.footnotes, pushed_, {}, &base));

    const std::string second = bodyElement(pushed_, "Second point");
    // The original run stays as it was; the new text takes its fonts and adds bold in order.
    EXPECT_NE(second.find("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"), std::string::npos) << second;
    // The comment range start is part of the expected text, so the anchor must still stand
    // directly before the untouched run.
    EXPECT_NE(second.find("<w:commentRangeStart w:id=\"0\"/><w:r><w:rPr><w:rFonts w:ascii=\"Georgia\" "
                          "w:hAnsi=\"Georgia\"/><w:sz w:val=\"28\"/></w:rPr><w:t>Second point</w:t></w:r>"),
              std::string::npos)
        << second;
    // The bold element is expected between the fonts and the size, as the schema fixes the order
    // of run properties. The text begins with a space, which a reader may drop without
    // xml:space="preserve".
    EXPECT_NE(second.find("<w:rPr><w:rFonts w:ascii=\"Georgia\" w:hAnsi=\"Georgia\"/><w:b/><w:sz w:val=\"28\"/></w:rPr>"
                          "<w:t xml:space=\"preserve\"> now bold</w:t>"),
              std::string::npos)
        << second;
    // A restyle changes only the style reference, to the document's own heading style.
    const std::string first = bodyElement(pushed_, "First point");
    // The story names the style "Heading 1", while the markup must refer to its id, "Heading1".
    // The match runs from the paragraph's own attribute to the start of its list properties, so
    // both have to survive the restyle.
    EXPECT_NE(first.find("<w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr>"), std::string::npos) << first;
    // The heading style is already defined in the document, so nothing needs to be added to the
    // styles part.
    EXPECT_EQ(member(pushed_, "word/styles.xml"), member(original_, "word/styles.xml"));
}

TEST_F(PushDetails, AStyleTheDocumentLacksIsAddedAndNewPicturesCollideWithNothing) {
    const ImportResult placed = DocxReader::readDocx(original_, {});
    PushedStory story{placed.blocks, placed.footnotes};
    paragraphWith(story.blocks, "Landscape text").styleName = "Quote";
    // The new picture asks for a name the package already uses for different bytes. The push has
    // to pick a free one, here image2.png, and leave the old member alone.
    story.blocks.push_back(image(otherPicture(), "image1.png"));
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    ASSERT_TRUE(DocxPush::push(story.blocks, story.footnotes, pushed_, {}, &base));

    EXPECT_NE(member(pushed_, "word/styles.xml").find("w:styleId=\"Quote\""), std::string::npos);
    const ZipArchive pushed = ZipArchive::open(pushed_);
    EXPECT_EQ(*pushed.read("word/media/image1.png"), member(original_, "word/media/image1.png"));
    EXPECT_EQ(pushed.read("word/media/image2.png").value_or(""), otherPicture());
    const RelationshipMap rels = DocxReader::parseRels(*pushed.read("word/_rels/document.xml.rels"));
    // The fixture starts with ten relationships and the new picture adds one, which gives eleven
    // and makes rId11 the new id. The added style needs none, because the styles part already
    // exists.
    EXPECT_EQ(rels.size(), 11u);
    EXPECT_EQ(rels.at("rId11"), "media/image2.png");
    const std::string types = *pushed.read("[Content_Types].xml");
    // The first and last occurrence coincide when the text occurs no more than once, so a second
    // default for the same extension would fail here.
    EXPECT_EQ(types.find("Extension=\"png\""), types.rfind("Extension=\"png\"")) << "one png default";
    // The new picture follows the last block, before the final section properties.
    const std::string document = *pushed.read("word/document.xml");
    // The final section properties must stay the last element of the body, so an appended block
    // has to go in front of them, not simply at the end.
    EXPECT_LT(document.find("r:embed=\"rId11\""), document.rfind("<w:sectPr>"));
    EXPECT_GT(document.find("r:embed=\"rId11\""), document.find("Landscape text"));
}

TEST_F(PushDetails, AFileChangedSinceTheLastSyncIsRefusedAndLeftAlone) {
    const ImportResult placed = DocxReader::readDocx(original_, {});
    Blocks base = placed.blocks;
    // Altering the base instead of the file produces the same disagreement: the base says "Bullet
    // one as it was" while the file says something else, just as if the file had been edited after
    // the last sync.
    paragraphWith(base, "Bullet one").runs[0].text = "Bullet one as it was";
    const DocxPush::Base stale{base, placed.footnotes};
    const std::string before = readWholeFile(pushed_);
    try {
        DocxPush::push(placed.blocks, placed.footnotes, pushed_, {}, &stale);
        // Reached only when the push returns normally, which would mean that the other change was
        // overwritten.
        ADD_FAILURE() << "pushed over a changed file";
    } catch (const std::runtime_error& e) {
        // The exact message is compared, so a runtime_error thrown for some other reason does not
        // pass as this refusal.
        EXPECT_STREQ(e.what(), DocxPush::fileChangedMessage);
    }
    EXPECT_EQ(readWholeFile(pushed_), before);
    // Without a base to keep (the user chose to overwrite), the story goes into the same package.
    Blocks story = placed.blocks;
    paragraphWith(story, "Landscape text").runs[0].text = "Overwritten";
    // With a null base there is no earlier state to compare the file with, so the push goes ahead.
    // The header check that follows shows that the existing package was kept and not replaced by a
    // fresh one.
    ASSERT_TRUE(DocxPush::push(story, placed.footnotes, pushed_, {}, nullptr));
    EXPECT_EQ(member(pushed_, "word/header1.xml"), member(original_, "word/header1.xml"));
}

// Stands apart from Push because each case builds its own package around a single paragraph's
// markup.
class PushInline : public ::testing::TestWithParam<InlineCase> {};

// Only the edited stretch of a paragraph is rewritten: wrappers (hyperlinks, fields, tracked
// insertions) and markers (comment ranges) of the rest keep their markup, and the new text lands
// inside the wrapper of the text it replaces.
TEST_P(PushInline, AnEditKeepsTheWrappersAroundTheRest) {
    const InlineCase& c = GetParam();
    const TempDir tmp;
    const fs::path file = tmp.path / "inline.docx";
    writeFileAtomically(file, inlineFixture(c, readWholeFile(fs::path(QS_TEST_DATA_DIR) / "export" / "red-8x8.png")));
    const ImportResult placed = DocxReader::readDocx(file, {});
    // The edit is applied to block 0, so the fixture has to read as exactly two blocks before the
    // indexes below mean anything.
    ASSERT_EQ(placed.blocks.size(), 2u);
    Blocks story = placed.blocks;
    c.edit(*story[0].paragraph());
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    ASSERT_TRUE(DocxPush::push(story, placed.footnotes, file, {}, &base));

    const ImportResult back = DocxReader::readDocx(file, {});
    ASSERT_EQ(back.blocks.size(), 2u);
    EXPECT_TRUE(DocxPush::sameContent(back.blocks[0], story[0])) << back.blocks[0].paragraph()->text();
    const std::string pushed = member(file, "word/document.xml");
    // The start tag must be followed directly by the original properties, so the paragraph element
    // itself is kept and not only the runs inside it.
    EXPECT_NE(pushed.find("<w:p>" + inlineProperties), std::string::npos) << pushed;
    for (const auto& kept : c.kept) EXPECT_NE(pushed.find(kept), std::string::npos) << kept << "\nin " << pushed;
}

INSTANTIATE_TEST_SUITE_P(Cases, PushInline, ::testing::ValuesIn(inlineCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// Unlike the inline cases, these edit the whole list of blocks and may add or remove some. The
// result is therefore measured against the edited story's size, not a fixed count.
class PushBlocks : public ::testing::TestWithParam<BlockCase> {};

// Content controls, text boxes and paragraphs joined by a removed mark keep their markup around
// what the story changed in them.
TEST_P(PushBlocks, AnEditKeepsTheMarkupAroundTheBlocks) {
    const BlockCase& c = GetParam();
    const TempDir tmp;
    const fs::path file = tmp.path / "blocks.docx";
    writeFileAtomically(file, blockFixture(c, readWholeFile(fs::path(QS_TEST_DATA_DIR) / "export" / "red-8x8.png")));
    const ImportResult placed = DocxReader::readDocx(file, {});
    Blocks story = placed.blocks;
    c.edit(story);
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    ASSERT_TRUE(DocxPush::push(story, placed.footnotes, file, {}, &base));

    const ImportResult back = DocxReader::readDocx(file, {});
    ASSERT_EQ(back.blocks.size(), story.size());
    for (std::size_t i = 0; i < story.size(); ++i)
        EXPECT_TRUE(DocxPush::sameContent(back.blocks[i], story[i])) << i << ": " << back.blocks[i].paragraph()->text();
    const std::string pushed = member(file, "word/document.xml");
    for (const auto& kept : c.kept) EXPECT_NE(pushed.find(kept), std::string::npos) << kept << "\nin " << pushed;
}

INSTANTIATE_TEST_SUITE_P(Cases, PushBlocks, ::testing::ValuesIn(blockCases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(PushDetails, NewCellsAndRowsTakeTheirNeighboursProperties) {
    // Shared start of every expected cell, cut off just before the width so that each search can
    // continue with its own column's number.
    const std::string cell = "<w:tc><w:tcPr><w:tcW w:w=\"";
    writeFileAtomically(pushed_, zipBytes(pushMembers(member(original_, "word/media/image1.png"), shadedTableBody())));
    const ImportResult placed = DocxReader::readDocx(pushed_, {});
    ASSERT_EQ(placed.blocks.size(), 1u);
    Blocks story = placed.blocks;
    growTable(*story[0].table());
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    ASSERT_TRUE(DocxPush::push(story, {}, pushed_, {}, &base));

    const std::string document = member(pushed_, "word/document.xml");
    // The new row below the last: its row height and each column's width and shading, no merge.
    EXPECT_NE(document.find("<w:tr><w:trPr><w:trHeight w:val=\"300\"/></w:trPr>" + cell + "3000\" w:type=\"dxa\"/>"
                            "<w:shd w:val=\"clear\" w:fill=\"E2EFDA\"/></w:tcPr><w:p><w:r><w:t xml:space=\"preserve\">"
                            "Costs</w:t></w:r></w:p></w:tc>" + cell + "2000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r>"),
              std::string::npos)
        << document;
    // The new cell of the header row: the properties of the cell before it, without its merge.
    EXPECT_NE(document.find(cell + "3000\" w:type=\"dxa\"/><w:shd w:val=\"clear\" w:fill=\"FFF2CC\"/></w:tcPr><w:p><w:r>"
                                   "<w:t xml:space=\"preserve\">Note</w:t>"),
              std::string::npos)
        << document;
    // The header mark belongs to one row only; a second one would mean that it was copied into the
    // added row along with the other row properties.
    EXPECT_EQ(document.find("<w:tblHeader/>"), document.rfind("<w:tblHeader/>")) << "one header row";
    const ImportResult back = DocxReader::readDocx(pushed_, {});
    ASSERT_EQ(back.blocks.size(), 1u);
    EXPECT_TRUE(DocxPush::sameContent(back.blocks[0], story[0]));
}

TEST_F(PushDetails, ATableWithARowRecordedAsDeletedKeepsItsMarkup) {
    // Builds a row of two plain cells, with optional row properties in front. The same helper
    // makes both the input and the expected markup, so the two cannot drift apart.
    const auto row = [](const std::string& props, const std::string& a, const std::string& b) {
        return "<w:tr>" + props + "<w:tc><w:p><w:r><w:t>" + a + "</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>" + b +
               "</w:t></w:r></w:p></w:tc></w:tr>";
    };
    const std::string deleted =
        row("<w:trPr><w:del w:id=\"17\" w:author=\"Ann\" w:date=\"2024-01-01T00:00:00Z\"/></w:trPr>", "Gone", "Old");
    const std::string tblPr = "<w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblLayout w:type=\"fixed\"/></w:tblPr>";
    writeFileAtomically(pushed_, zipBytes(pushMembers(member(original_, "word/media/image1.png"),
                                                      "<w:tbl>" + tblPr + row("", "A1", "A2") + deleted +
                                                          row("", "C1", "C2") + "</w:tbl><w:sectPr/>")));
    const ImportResult placed = DocxReader::readDocx(pushed_, {});
    ASSERT_EQ(placed.blocks.size(), 1u);
    ASSERT_EQ(placed.blocks[0].table()->rows.size(), 2u) << "the deleted row is not read";
    Blocks story = placed.blocks;
    // Model rows and markup rows are numbered differently here: the markup holds A, deleted, C,
    // but the model holds only A and C. Row 1 of the model is thus the third row element, and a
    // push that paired them by position would write the edit into the deleted row.
    story[0].table()->rows[1][1].paragraphs[0].runs[0].text = "C2 revised";
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    ASSERT_TRUE(DocxPush::push(story, {}, pushed_, {}, &base));
    const std::string document = member(pushed_, "word/document.xml");
    // The first row and the deleted row must reappear verbatim and in place. The expected text
    // stops after C1 because the cell behind it is the edited one.
    EXPECT_NE(document.find("<w:tbl>" + tblPr + row("", "A1", "A2") + deleted + "<w:tr><w:tc><w:p><w:r><w:t>C1</w:t>"),
              std::string::npos)
        << document;
    EXPECT_NE(document.find("C2 revised"), std::string::npos);
    EXPECT_TRUE(DocxPush::sameContent(DocxReader::readDocx(pushed_, {}).blocks[0], story[0]));
}

// A picture's member may be removed only when nothing else in the package refers to it. Each case
// removes the picture from the story and then checks the relationship, the media member and the
// content types separately.
TEST_F(PushDetails, APictureNoLongerShownGoesUnlessAnotherPartNamesIt) {
    const std::string png = member(original_, "word/media/image1.png");
    const std::string imageOverride = "<Override PartName=\"/word/media/image1.png\" ContentType=\"image/png\"/>";
    struct Case {
        const char* name;
        bool headerNamesIt;
        bool overridden;
    };
    for (const Case c : {Case{"alone", false, false}, Case{"overridden", false, true}, Case{"inTheHeader", true, false}}) {
        SCOPED_TRACE(c.name);
        Members members = pushMembers(png);
        // The bindings are references, so the insertion changes the member that is zipped below.
        // The override goes just inside the closing tag to keep the part well formed.
        for (auto& [name, bytes] : members)
            if (name == "[Content_Types].xml" && c.overridden) bytes.insert(bytes.rfind("</Types>"), imageOverride);
        // The header's target is deliberately roundabout: taken from the word folder,
        // "../word/media/./image1.png" resolves to word/media/image1.png. Comparing targets as
        // plain text would miss this use and delete a picture the header still shows.
        if (c.headerNamesIt)
            members.emplace_back("word/_rels/header1.xml.rels",
                                 "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
                                 "2006/relationships\">" + pushRel("rId1", "image", "../word/media/./image1.png") +
                                     "</Relationships>");
        writeFileAtomically(pushed_, zipBytes(members));
        const ImportResult placed = DocxReader::readDocx(pushed_, {});
        Blocks story = placed.blocks;
        // Removes the first picture block. The fixture must contain one, since erasing the end
        // iterator is undefined.
        story.erase(std::find_if(story.begin(), story.end(), [](const Block& b) { return b.image() != nullptr; }));
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        ASSERT_TRUE(DocxPush::push(story, placed.footnotes, pushed_, {}, &base));

        const ZipArchive pushed = ZipArchive::open(pushed_);
        const RelationshipMap rels = DocxReader::parseRels(*pushed.read("word/_rels/document.xml.rels"));
        EXPECT_EQ(rels.count("rId8"), 0u);
        // Ten relationships less the picture's rId8 leave nine. The document's own relationship
        // goes in every case, even when the header keeps the media member alive.
        EXPECT_EQ(rels.size(), 9u) << "the other relationships stay";
        EXPECT_EQ(pushed.read("word/media/image1.png").has_value(), c.headerNamesIt);
        const std::string types = *pushed.read("[Content_Types].xml");
        // An override may not outlive its member, so it goes together with the picture. In the
        // cases without an override this holds from the start.
        EXPECT_EQ(types.find(imageOverride), std::string::npos);
        EXPECT_NE(types.find("Extension=\"png\""), std::string::npos) << "the default for the extension stays";
        // With no override to take out, the content types part has no reason to change and must be
        // the same bytes as before.
        if (!c.overridden) {
            EXPECT_EQ(types, member(original_, "[Content_Types].xml"));
        }
        EXPECT_EQ(DocxReader::readDocx(pushed_, {}).blocks.size(), story.size());
    }
}

TEST_F(PushDetails, WrappersNestedBeyondReasonAreWrittenAfresh) {
    // A hundred thousand smart tags around one run: the reader takes its text; the push must not
    // look into every level again (which would take hours), but write the paragraph afresh.
    const std::size_t depth = 100'000;
    std::string paragraph = "<w:p>";
    // Every level is opened here and closed again below the same number of times, so the paragraph
    // is well formed however deep it is.
    for (std::size_t i = 0; i < depth; ++i) paragraph += "<w:smartTag w:element=\"x\">";
    paragraph += "<w:r><w:t>Deep words</w:t></w:r>";
    for (std::size_t i = 0; i < depth; ++i) paragraph += "</w:smartTag>";
    paragraph += "</w:p><w:sectPr/>";
    writeFileAtomically(pushed_, zipBytes(pushMembers(member(original_, "word/media/image1.png"), paragraph)));
    const ImportResult placed = DocxReader::readDocx(pushed_, {});
    ASSERT_EQ(placed.blocks.size(), 1u);
    Blocks story = placed.blocks;
    replaceText(*story[0].paragraph(), "Deep", "Shallow");
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    ASSERT_TRUE(DocxPush::push(story, {}, pushed_, {}, &base));
    const ImportResult back = DocxReader::readDocx(pushed_, {});
    ASSERT_EQ(back.blocks.size(), 1u);
    // Only the text is compared, because a paragraph written afresh does not keep its wrappers.
    EXPECT_EQ(back.blocks[0].paragraph()->text(), "Shallow words");
}

// An empty result tells the caller that there is nothing to push into, and it must come without an
// exception and without touching the file. The inputs are an empty file, bytes that are no
// archive, a valid archive without a document, and finally no file at all.
TEST_F(PushDetails, NoPackageToPushIntoIsLeftToTheCaller) {
    for (const std::string& bytes : {std::string(), std::string("not a zip"), zipBytes({{"a.txt", "b"}})}) {
        writeFileAtomically(pushed_, bytes);
        EXPECT_FALSE(DocxPush::push({body("x")}, {}, pushed_, {}, nullptr).has_value());
        EXPECT_EQ(readWholeFile(pushed_), bytes);
    }
    fs::remove(pushed_);
    EXPECT_FALSE(DocxPush::push({body("x")}, {}, pushed_, {}, nullptr).has_value());
}

} // namespace
} // namespace quillstead

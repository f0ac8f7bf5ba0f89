// A story written by the Word writer and read back by the Word reader keeps its content.

#include <gtest/gtest.h>

#include <filesystem>

#include "export/docx_writer.h"
#include "support/blocks.h"
#include "import/docx_reader.h"
#include "model/file_io.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;


// Each test writes blocks and footnotes to a real story.docx with DocxWriter, reads that file back
// with DocxReader and compares the two stories. The first three tests build their own blocks,
// while the last starts from what the reader makes of the corpus documents. The temporary folder
// object lives only as long as the helper's call, so the tests look at the returned ImportResult
// and not at the file. Two differences are expected: pictures come back renamed, and a footnote's
// text gains a leading space if it had none.
ImportResult writeAndReadBack(const Blocks& blocks, const Footnotes& notes) {
    const quillstead::testing::TempDir tmp;
    const fs::path& dir = tmp.path;
    DocxWriter::write(blocks, notes, dir / "story.docx");
    return DocxReader::readDocx(dir / "story.docx", {});
}

TEST(DocxRoundTrip, BlocksStylesRunsTablesPicturesFootnotes) {
    // The length is given because the text holds a zero byte, which would otherwise end it: 19
    // letters and spaces, the zero and 0xFF make 21.
    const std::string png = pngHeader(1152, 864) + std::string("rest of the picture\0\xFF", 21);
    const std::string gif("GIF89a\x01\0\x01\0 more", 15);
    // The table is uneven on purpose: row 0 has two cells, row 1 gets a third with an empty
    // paragraph, and row 2 has one cell with two paragraphs of different styles.
    Table withEmptyCell = tableOf({{"Product", "Price"}, {"Book", "24.99"}});
    withEmptyCell.rows[1].push_back(TableCell{{Paragraph("Body", "")}});
    withEmptyCell.rows.push_back({TableCell{{Paragraph("Body", "multi"), Paragraph("Heading 2", "line")}}});

    const Blocks blocks = {
        paragraph("Title", {run("My Book")}),
        paragraph("Body",
                  {run("plain "), bold("bold"), run(" under", [](TextRun& r) { r.underline = true; }),
                   run(" struck", [](TextRun& r) { r.strikethrough = true; }),
                   run(" caps", [](TextRun& r) { r.smallCaps = true; }),
                   run("sup", [](TextRun& r) { r.script = ScriptPosition::superscript; }),
                   run("sub", [](TextRun& r) { r.script = ScriptPosition::subscript; }),
                   run(" red", [](TextRun& r) { r.colorHex = "FF0000"; }),
                   run(" all", [](TextRun& r) {
                       // All five switches and a lower-case colour sit on one run, so a property
                       // lost beside the others shows up in the comparison of runs.
                       r.bold = r.italic = r.underline = r.strikethrough = r.smallCaps = true;
                       r.colorHex = "1f4e79";
                   }),
                   footnoteMark(1), run(" tab\there, line\u2028break & <markup> \"quoted\" 'single' non\u2011breaking soft\u00ADhyphen"),
                   footnoteMark(2)}),
        paragraph("Heading 1", {run("Chapter")}),
        paragraph("Heading 2", {run("Section")}),
        paragraph("Quote", {run("quoted", [](TextRun& r) { r.italic = true; })}),
        paragraph("Body", {}),
        Block(Block::Kind(withEmptyCell)),
        image(png, "logo.png"),
        image(gif, "photo.GIF"),
    };
    // Note 2 is listed before note 1, so the checks on the ids below also show that the notes come
    // back sorted.
    const Footnotes notes = {footnote(2, "Second note."), footnote(1, "A footnote body.")};

    const ImportResult back = writeAndReadBack(blocks, notes);
    // A fatal check, because the loop indexes both lists with the same i.
    ASSERT_EQ(back.blocks.size(), blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const Block& want = blocks[i];
        const Block& got = back.blocks[i];
        // The branches below follow the pointer for the wanted kind without testing it, so a block
        // of another kind must stop the test here.
        ASSERT_EQ(got.kind.index(), want.kind.index());
        if (const auto* p = want.paragraph()) {
            EXPECT_EQ(got.paragraph()->styleName, p->styleName);
            EXPECT_EQ(got.paragraph()->runs, p->runs);
        } else if (const auto* t = want.table()) {
            EXPECT_EQ(got.table()->contentKey(), t->contentKey());
            // Row 2, cell 0, paragraph 1 is the "line" paragraph added above.
            EXPECT_EQ(got.table()->rows.at(2).at(0).paragraphs.at(1).styleName, "Heading 2");
        } else {
            // Only the bytes are compared, since the writer gives pictures names of its own.
            EXPECT_EQ(got.image()->data, want.image()->data);
        }
    }
    // Numbers count pictures and not blocks, so blocks 7 and 8 become image1 and image2; the
    // extension keeps its case, as in GIF.
    EXPECT_EQ(back.blocks[7].image()->name, "image1.png");
    EXPECT_EQ(back.blocks[8].image()->name, "image2.GIF");

    ASSERT_EQ(back.footnotes.size(), 2u);
    EXPECT_EQ(back.footnotes[0].id, 1);
    // The space is the one the writer puts after the note mark; the reader returns it as part of
    // the text.
    EXPECT_EQ(back.footnotes[0].text(), " A footnote body.");
    EXPECT_EQ(back.footnotes[1].id, 2);
    EXPECT_EQ(back.footnotes[1].text(), " Second note.");
}

TEST(DocxRoundTrip, DroppedCharactersLeaveTheRestReadable) {
    // The literal is split because a hex escape swallows every hex digit after it, so \x01
    // followed directly by b would be one escape. The nine bytes are four letters, two control
    // characters and the three bytes of U+FFFF.
    const ImportResult back =
        writeAndReadBack({paragraph("Body", {run(std::string("a\x01" "b\x1F" "c\xEF\xBF\xBF" "d", 9))})}, {});
    ASSERT_EQ(back.blocks.size(), 1u);
    ASSERT_NE(back.blocks[0].paragraph(), nullptr);
    EXPECT_EQ(back.blocks[0].paragraph()->text(), "abcd");
}

// A story from a CRLF text file keeps its carriage returns through a Word package, in the body,
// in a table cell and in a footnote.
TEST(DocxRoundTrip, CarriageReturnsReadBackUnchanged) {
    Table t;
    t.rows = {{TableCell{{Paragraph("Body", "cell\r")}}}};
    const ImportResult back = writeAndReadBack({paragraph("Body", {run("line one\r")}), Block(Block::Kind(t))},
                                               {Footnote{1, {Paragraph("Body", "note\r")}}});
    ASSERT_EQ(back.blocks.size(), 2u);
    ASSERT_NE(back.blocks[0].paragraph(), nullptr);
    EXPECT_EQ(back.blocks[0].paragraph()->text(), "line one\r");
    ASSERT_NE(back.blocks[1].table(), nullptr);
    EXPECT_EQ(back.blocks[1].table()->rows.at(0).at(0).text(), "cell\r");
    ASSERT_EQ(back.footnotes.size(), 1u);
    EXPECT_EQ(back.footnotes[0].text(), " note\r");
}

// Whatever the reader makes of a real document, written and read again, comes back the same.
TEST(DocxRoundTrip, CorpusDocumentsSurviveAWriteAndARead) {
    const fs::path corpus = fs::path(QS_CORPUS_DIR) / "docx";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus not present at " << corpus;
    // Counts the documents that got through the whole comparison, so a folder where none can be
    // read fails at the end instead of passing with nothing tested.
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".docx") continue;
        ImportResult first;
        try {
            first = DocxReader::readDocx(entry.path(), {});
        } catch (const std::exception&) {
            continue;  // damaged on purpose; the reader's tests cover these
        }
        SCOPED_TRACE(entry.path().filename().string());
        const ImportResult again = writeAndReadBack(first.blocks, first.footnotes);
        // A failure here leaves the whole test, not just this document, so the later documents are
        // not compared.
        ASSERT_EQ(again.blocks.size(), first.blocks.size());
        for (std::size_t i = 0; i < first.blocks.size(); ++i) {
            const Block& a = first.blocks[i];
            const Block& b = again.blocks[i];
            ASSERT_EQ(a.kind.index(), b.kind.index()) << "block " << i;
            if (const auto* p = a.paragraph()) {
                EXPECT_EQ(b.paragraph()->styleName, p->styleName) << "block " << i;
                EXPECT_EQ(b.paragraph()->runs, p->runs) << "block " << i;
            } else if (const auto* t = a.table()) {
                EXPECT_EQ(b.table()->contentKey(), t->contentKey()) << "block " << i;
            } else {
                EXPECT_EQ(b.image()->data, a.image()->data) << "block " << i;
            }
        }
        ASSERT_EQ(again.footnotes.size(), first.footnotes.size());
        std::vector<Footnote> sorted = first.footnotes;
        // The writer puts notes in id order, so the first reading is sorted the same way before
        // the lists are paired by index. A stable sort keeps notes with equal ids in their read
        // order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Footnote& x, const Footnote& y) { return x.id < y.id; });
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            EXPECT_EQ(again.footnotes[i].id, sorted[i].id);
            // The space after the note mark reads back as text; a note that had one gets no second.
            const std::string text = sorted[i].text();
            // A note read first as "x" is expected as " x", and one read as " x" stays " x".
            EXPECT_EQ(again.footnotes[i].text(), text.starts_with(' ') ? text : " " + text);
        }
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

} // namespace
} // namespace quillstead

// The import front end: the reader chosen by extension, the plain-text import, and the import
// error's descriptions.

#include <gtest/gtest.h>

#include <filesystem>

#include "import/docx_reader.h"
#include "model/file_io.h"
#include "support/zip_fixture.h"
#include "support/temp_dir.h"

using namespace quillstead;
namespace fs = std::filesystem;

namespace {

using quillstead::testing::TempDir;

// Collects the text of each paragraph and checks on the way what every plain-text import must
// keep: only paragraphs, all in Body. A block of another kind is reported and skipped, so the
// remaining lines are still compared.
std::vector<std::string> texts(const ImportResult& r) {
    std::vector<std::string> out;
    for (const auto& b : r.blocks) {
        const Paragraph* p = b.paragraph();
        EXPECT_TRUE(p);
        if (!p) continue;
        EXPECT_EQ(p->styleName, "Body");
        EXPECT_LE(p->runs.size(), 1u);
        for (const auto& run : p->runs) {
            EXPECT_TRUE(run.sameFormat(TextRun()) && !run.footnoteID);
            EXPECT_FALSE(run.text.empty());  // an empty line has no run at all
        }
        out.push_back(p->text());
    }
    return out;
}

} // namespace

TEST(ImportFrontEnd, LinkKindByLowerCasedLastExtension) {
    // Only the last extension of the file name counts: "report.docx.txt" is text, and the dot in
    // "folder.docx/notes" belongs to the folder. Anything other than docx and xlsx falls back to
    // text, including doc, xlsm and no extension at all.
    const std::pair<const char*, LinkKind> cases[] = {
        {"/a/Report.DOCX", LinkKind::word}, {"Data.XLSX", LinkKind::excel},     {"notes.txt", LinkKind::text},
        {"notes.md", LinkKind::text},       {"notes.doc", LinkKind::text},      {"book.xlsm", LinkKind::text},
        {"README", LinkKind::text},         {"a.tar.docx", LinkKind::word},     {"report.docx.txt", LinkKind::text},
        {"folder.docx/notes", LinkKind::text}, {"file.", LinkKind::text},       {"x.Docx", LinkKind::word},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(DocxReader::linkKind(name), kind) << name;
    EXPECT_EQ(DocxReader::lowercasedExtension("a/B.XlSx"), "xlsx");
    EXPECT_EQ(DocxReader::lowercasedExtension("a/b"), "");
}

TEST(ImportFrontEnd, PlainTextOneBodyParagraphPerLine) {
    TempDir dir;
    struct Case {
        const char* bytes;
        std::vector<std::string> paragraphs;
    };
    // A text with n line feeds gives n + 1 paragraphs. "a\n\nb\n" has three, so it gives four, the
    // last one empty, and an empty file still gives one.
    const Case cases[] = {
        {"a\n\nb\n", {"a", "", "b", ""}},
        {"", {""}},
        {"\n", {"", ""}},
        {"one line", {"one line"}},
        {"a\r\nb\r\n", {"a\r", "b\r", ""}},  // only line feeds split
        {"tab\there\fform feed\x0B", {"tab\there\fform feed\x0B"}},
        {"\u00E9t\u00E9\n\U0001F600", {"\u00E9t\u00E9", "\U0001F600"}},
        {"a\rb", {"a\rb"}},
    };
    const StyleMap quote{{"Normal", "Quote"}};  // never consulted for text
    for (const auto& c : cases) {
        const fs::path f = dir.file("notes.txt", c.bytes);
        const ImportResult r = DocxReader::read(f, quote);
        EXPECT_EQ(texts(r), c.paragraphs) << c.bytes;
        EXPECT_TRUE(r.footnotes.empty());
    }
}

TEST(ImportFrontEnd, EveryImportDrawsNewIds) {
    TempDir dir;
    // Without an extension the file is imported as text, here as two paragraphs.
    const fs::path f = dir.file("notes", "a\nb");
    const ImportResult one = DocxReader::read(f, {});
    const ImportResult two = DocxReader::read(f, {});
    // Stops the test on a wrong count, because the lines below index both blocks.
    ASSERT_EQ(one.blocks.size(), 2u);
    EXPECT_NE(one.blocks[0].id, one.blocks[1].id);
    // The same file read twice gives the same kinds but different ids, so ids must not be derived
    // from content or position.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NE(one.blocks[i].id, two.blocks[i].id);
        EXPECT_EQ(one.blocks[i].kind, two.blocks[i].kind);
    }
}

TEST(ImportFrontEnd, PlainTextFailuresArePlatformErrors) {
    TempDir dir;
    EXPECT_THROW(DocxReader::read(dir.path / "missing.txt", {}), PlatformError);
    // A folder must raise an error instead of importing as an empty text.
    EXPECT_THROW(DocxReader::read(dir.path, {}), PlatformError);
    // A Word package named .txt is read as text, and is not UTF-8.
    const fs::path packaged = dir.file("report.txt", quillstead::testing::zipBytes({{"word/document.xml", "<w:document/>"}}));
    EXPECT_THROW(DocxReader::read(packaged, {}), PlatformError);
    // The byte 0xFF cannot occur in UTF-8, so one byte is enough to show that the in-memory entry
    // point rejects bad text with the same error type.
    EXPECT_THROW(DocxReader::readBytes("\xFF", "x.txt", {}), PlatformError);
}

TEST(ImportFrontEnd, PlainTextLimits) {
    TempDir dir;
    // Returns the error's text, or "(imported)" if nothing was thrown. Any other exception type
    // escapes the lambda and fails the test.
    auto reason = [](const fs::path& f) {
        try {
            DocxReader::read(f, {});
        } catch (const PlatformError& e) {
            return std::string(e.what());
        }
        return std::string("(imported)");
    };
    const fs::path big = dir.file("big.txt", "x");
    // One byte past 256 MiB, that is 268,435,457 bytes.
    fs::resize_file(big, (std::size_t{256} << 20) + 1);  // sparse, never read
    EXPECT_NE(reason(big).find("too large (more than 256 MiB)"), std::string::npos) << reason(big);
    // Five million line feeds take only about 5 MB, far below the size limit, so it is the number
    // of lines that must stop this import.
    const fs::path lines = dir.file("lines.txt", std::string(5'000'000, '\n'));
    EXPECT_NE(reason(lines).find("too many lines"), std::string::npos) << reason(lines);
    // This device never reaches an end, so the limit has to hold without relying on an end of
    // file. The check is skipped where the device does not exist.
    if (fs::exists("/dev/zero")) {
        EXPECT_NE(reason("/dev/zero").find("too large"), std::string::npos);
    }
}

TEST(ImportFrontEnd, ContentNeverChoosesTheReader) {
    TempDir dir;
    // A text file named .docx goes to the Word reader and fails there with its own error.
    const fs::path fake = dir.file("Report.DOCX", "just text\n");
    EXPECT_THROW(DocxReader::read(fake, {}), DocxError);
    // The workbook reader behaves alike: bytes that are no archive raise an error and are not
    // retried as plain text.
    EXPECT_THROW(DocxReader::read(dir.file("Data.XLSX", "just text\n"), {}), DocxError);
}

TEST(ImportFrontEnd, WorkbookIsOneTableBlock) {
    TempDir dir;
    // The package holds just one worksheet. Its cell carries its text inline, so no shared string
    // table is needed to read it.
    const fs::path book = dir.file(
        "book.xlsx",
        quillstead::testing::zipBytes({{"xl/worksheets/sheet1.xml",
                            R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                            R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row></sheetData></worksheet>)"}}));
    const ImportResult r = DocxReader::read(book, {});
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_TRUE(r.blocks[0].table());
    EXPECT_TRUE(r.footnotes.empty());
}

TEST(ImportFrontEnd, ErrorDescriptions) {
    // The payload goes into the fixed sentence untouched. It is not trimmed, so " x " leaves two
    // spaces after the colon, and an empty one leaves the sentence ending in a space.
    EXPECT_STREQ(DocxError::missingEntry("word/document.xml").what(),
                 "Archive is missing word/document.xml \u2014 not a valid file.");
    EXPECT_STREQ(DocxError::parseFailed("worksheet has no rows").what(),
                 "Could not parse the document (worksheet has no rows).");
    EXPECT_STREQ(DocxError::unzipFailed("").what(), "Could not open archive: ");
    EXPECT_STREQ(DocxError::unzipFailed(" x ").what(), "Could not open archive:  x ");
    // Kind and payload can be read separately, so a caller need not search the message.
    EXPECT_EQ(DocxError::parseFailed("p").kind(), DocxError::Case::parseFailed);
    EXPECT_EQ(DocxError::missingEntry("m").payload(), "m");
}

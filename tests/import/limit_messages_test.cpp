// Every limit the import enforces, gone just past, reports the figure of the constant it is
// checked against (so a changed limit cannot leave its message stating the old one).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "import/document_xml_delegate.h"
#include "import/xlsx/xlsx_fixtures.h"
#include "import/xlsx_delegates.h"
#include "import/xlsx_reader.h"
#include "import/zip_tool.h"
#include "import/word_fixture.h"
#include "model/file_io.h"
#include "model/limits.h"
#include "model/uuid.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

// The text of what `f` throws. When nothing is thrown the result is "no error", which holds no
// figure, so a limit that is not enforced fails the search in the test and shows up in its output.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// These files have a fixed size, unlike the inputs built in the test from the constants: raising a
// limit they exceed means replacing the file too.
fs::path fixture(const char* name) { return fs::path(QS_TEST_DATA_DIR) / "fuzz-regressions" / name; }

// Only a unique path: the test creates the file itself. The destructor also runs when an ASSERT
// returns early, and the error code keeps a failed removal from throwing there.
struct TextFile {
    fs::path path = fs::temp_directory_path() / ("qs-limit-test-" + Uuid::random().toString() + ".txt");
    ~TextFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

TEST(LimitMessages, EachStatesTheFigureOfItsConstant) {
    TextFile large, lines;
    // A sparse file one byte past the text limit: refused from its size before anything is read.
    {
        const int fd = ::open(large.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extends the empty file without writing its content.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(DocxReader::maxPlainTextBytes + 1)), 0);
        ::close(fd);
    }
    // N line feeds make N + 1 lines, counting the empty one after the last: just past the limit.
    const std::string lineFeeds(DocxReader::maxPlainTextLines, '\n');
    writeFileAtomically(lines.path, lineFeeds);

    std::string tooManyCells;
    // With Q the rounded-down quotient, `<=` gives Q + 1 rows, and (Q + 1) * maxColumns always
    // exceeds maxTableCells. Each row holds one cell, in column XFD (24 * 676 + 6 * 26 + 4 =
    // 16384), so the table is wide while the XML stays small.
    for (std::uint64_t r = 0; r <= XlsxReader::maxTableCells / XlsxReader::maxColumns; ++r)
        tooManyCells += R"(<row><c r="XFD1"/></row>)";
    std::string nested = "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
    // Each pass wraps the last result in one more table; `<=` makes maxTableNesting + 1 levels.
    for (std::size_t i = 0; i <= DocumentXMLDelegate::maxTableNesting; ++i) nested = "<w:tbl><w:tr><w:tc>" + nested + "</w:tc></w:tr></w:tbl>";
    // Only the stated size is too large; the member's real content is a few bytes. The limit plus
    // one must fit in 32 bits.
    const std::string hugeMember = testing::patchOnlyMember(
        testing::zipBytes({{"word/document.xml", "<w:document/>"}}), testing::Field::uncompressedSize,
        static_cast<std::uint32_t>(ZipArchive::memberSizeLimit + 1));

    struct Case {
        const char* limit;
        std::function<void()> exceed;
        std::string figure;  // as the message must state it
    };
    // Each figure runs on to the character or word after the number: "more than 100" alone would
    // also be found in "more than 1000".
    const Case cases[] = {
        {"plain-text bytes", [&] { DocxReader::read(large.path, {}); },
         "more than " + limitText(DocxReader::maxPlainTextBytes, LimitUnit::size) + ")"},
        {"plain-text lines", [&] { DocxReader::read(lines.path, {}); },
         "more than " + limitText(DocxReader::maxPlainTextLines, LimitUnit::count) + ")"},
        {"plain-text lines in memory", [&] { DocxReader::readBytes(lineFeeds, "notes.txt", {}); },
         "more than " + limitText(DocxReader::maxPlainTextLines, LimitUnit::count) + ")"},
        {"member size", [&] { DocxReader::readDocxBytes(hugeMember, {}); },
         "the limit is " + limitText(ZipArchive::memberSizeLimit, LimitUnit::bytes) + ", " +
             limitText(ZipArchive::memberSizeLimit, LimitUnit::size) + ")"},
        {"table cells", [&] { XlsxReader::readBytes(testing::zipBytes(xlsxfix::workbook(tooManyCells, {}))); },
         "more than " + limitText(XlsxReader::maxTableCells, LimitUnit::count) + " cells"},
        {"table cell text", [] { DocxReader::read(fixture("shared-string-named-by-every-cell.xlsx"), {}); },
         "more than " + limitText(XlsxReader::maxTableTextBytes, LimitUnit::bytes) + " of cell text"},
        {"picture bytes", [] { DocxReader::read(fixture("picture-named-by-every-paragraph.docx"), {}); },
         "more than " + limitText(DocxReader::maxPictureBytes, LimitUnit::bytes) + ")"},
        {"pieces", [] { DocxReader::read(fixture("runs-past-the-limit.docx"), {}); },
         "more than " + limitText(DocumentXMLDelegate::maxPieces, LimitUnit::count) + " paragraphs"},
        {"table nesting", [&] { DocxReader::readDocxBytes(testing::package(nested), {}); },
         "more than " + limitText(DocumentXMLDelegate::maxTableNesting, LimitUnit::count) + " levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string message = errorOf(c.exceed);
        // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
        EXPECT_NE(message.find(c.figure), std::string::npos) << message;
    }
}

} // namespace
} // namespace quillstead

// A worksheet read in pieces on several threads must give exactly what one parser gives. Small
// pieces put a cut after nearly every row, so markup that only looks like a row end (in a
// comment, CDATA, an instruction, an entity of the document's own) lands on a cut.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "import/sheet_pieces.h"
#include "import/xlsx_delegates.h"
#include "import/xlsx_reader.h"
#include "model/limits.h"
#include "xlsx_fixtures.h"

namespace quillstead {
namespace {

using XlsxReader::SheetCells;
using XlsxReader::SheetDelegate;

constexpr auto anyIndex = std::numeric_limits<std::uint32_t>::max();

struct Reading {
    bool read = false;
    SheetCells sheet;
    std::string why;
};

Reading plain(const std::string& xml) {
    SheetDelegate delegate(anyIndex);
    const auto parsed = parseXml(xml, delegate);
    return {parsed.wellFormed, std::move(delegate.sheet), parsed.message};
}

Reading inPieces(const std::string& xml, std::size_t pieceBytes) {
    SheetDelegate delegate(anyIndex);
    const bool read = xlsxfix::readInPieces(xml, pieceBytes, delegate);
    return {read, std::move(delegate.sheet), {}};
}

void expectSame(const SheetCells& a, const SheetCells& b) {
    EXPECT_EQ(a.arena, b.arena);
    EXPECT_EQ(a.width, b.width);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
        ASSERT_EQ(a.rows[r].count, b.rows[r].count) << "row " << r;
        for (std::uint32_t c = 0; c < a.rows[r].count; ++c) {
            const auto x = a.cells[a.rows[r].begin + c], y = b.cells[b.rows[r].begin + c];
            ASSERT_EQ(x.offset, y.offset) << "row " << r << " cell " << c;
            ASSERT_EQ(x.length, y.length) << "row " << r << " cell " << c;
        }
    }
}

// Rows of every kind a sheet has: shared, inline, boolean and plain values, gaps, references
// behind the row's end, empty rows, rows of different widths.
std::string rows(int count) {
    std::string out;
    for (int r = 1; r <= count; ++r) {
        const std::string n = std::to_string(r);
        switch (r % 5) {
        case 0: out += "<row r=\"" + n + "\"/>"; break;
        case 1: out += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 7) + "</v></c><c r=\"D" + n +
                       "\"><v>" + n + ".5</v></c></row>";
            break;
        case 2: out += "<row><c t=\"inlineStr\"><is><t>in &amp; line " + n + "</t></is></c><c t=\"b\"><v>1</v></c><c/><c r=\"B" + n +
                       "\"><v>behind</v></c></row>\n";
            break;
        case 3: out += "<row r=\"" + n + "\" spans=\"1:3\"><c r=\"C" + n + "\"><f>A1</f><v>" + n + "</v></c></row>  "; break;
        default: out += "<x:row><x:c><x:v>" + n + "</x:v></x:c></x:row>"; break;
        }
    }
    return out;
}

std::string sheetWith(const std::string& before, const std::string& between, const std::string& after, int count = 300) {
    return xlsxfix::sheetXml(before + rows(count / 2) + between + rows(count / 2) + after);
}

// Every row written with a prefix, as some producers do.
std::string prefixed(std::string markup) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<row", "<x:row"}, {"</row>", "</x:row>"}}) {
        for (std::size_t at = markup.find(from); at != std::string::npos; at = markup.find(from, at + to.size()))
            markup.replace(at, from.size(), to);
    }
    return markup;
}

TEST(SheetPieces, OrdinaryRowsAreReadInPiecesExactly) {
    for (const std::string& xml : {xlsxfix::sheetXml(rows(3000)) + "\n", xlsxfix::sheetXml(prefixed(rows(3000)))}) {
        const Reading whole = plain(xml);
        ASSERT_TRUE(whole.read) << whole.why;
        for (const std::size_t pieceBytes : {40, 100, 257, 1000, 4096, 65536}) {
            SCOPED_TRACE(pieceBytes);
            const Reading pieces = inPieces(xml, pieceBytes);
            ASSERT_TRUE(pieces.read);
            expectSame(pieces.sheet, whole.sheet);
        }
    }
}

// Whatever the markup, a read in pieces either gives up (the sheet is then read the plain way)
// or gives exactly the plain result.
TEST(SheetPieces, MarkupThatLooksLikeARowEndNeverChangesTheResult) {
    const std::string huge(5000, 'y');
    struct Case {
        const char* what;
        std::string xml;
        bool wellFormed;
    };
    const std::vector<Case> cases = {
        {"a prefixed row end in a comment", sheetWith("<!-- </x:row><x:row><c><v>ghost</v></c></x:row> -->", "", "<?q ?>"), true},
        {"a row end in a comment before the rows", sheetWith("<!-- </row> -->", "", ""), true},
        {"a row end in a comment", sheetWith("", "<!-- </row><row><c><v>ghost</v></c></row> -->", ""), true},
        {"a row end in CDATA",
         sheetWith("", "<row><c t=\"inlineStr\"><is><t><![CDATA[</row><row><c><v>ghost</v></c></row>]]></t></is></c></row>", ""),
         true},
        {"a row end in an instruction", sheetWith("", "<?pi </row><row> ?>", ""), true},
        {"a row in an instruction, closed by a later one",
         sheetWith("<?pi </row><row><c><v>ghost</v></c></row> ?>", "", "<?q ?>"), true},
        {"a huge cell across many pieces", sheetWith("", "<row><c><v>" + huge + "</v></c></row>", ""), true},
        {"rows inside another element", sheetWith("<group>", "", "</group>"), true},
        {"a cell between rows", sheetWith("", "<c><v>stray</v></c>", ""), true},
        {"a cell after the last row", sheetWith("", "", "<c><v>stray</v></c>"), true},
        {"a row inside a row", sheetWith("", "<row><c><v>1</v></c><row><c><v>2</v></c></row><c><v>3</v></c></row>", ""), true},
        {"an inline string around rows", sheetWith("", "<c><is><row><t>x</t></row></is></c>", ""), true},
        {"a dimension among the rows", sheetWith("", "<dimension ref=\"A1:XFD1048576\"/>", ""), true},
        {"a reference past XFD in a middle piece", sheetWith("", "<row><c r=\"XFE1\"><v>1</v></c></row>", ""), false},
        {"an error in a middle piece", sheetWith("", "<row><c><v>1</v></c></rom>", ""), false},
        {"an error in the tail", sheetWith("", "", "<c><v>1</x></c>"), false},
        {"rows inside an inline string", [] {
             std::string xml = "<worksheet><is>";
             for (int r = 0; r < 300; ++r) xml += "<row><c><t>" + std::to_string(r) + "</t></c></row>";
             return xml + "</is></worksheet>";
         }(), true},
        {"the root never closed", xlsxfix::sheetXml(rows(300)).substr(0, xlsxfix::sheetXml(rows(300)).size() - 12), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading whole = plain(c.xml);
        std::vector<std::size_t> sizes = {40, 300, 2000};
        // Heads ending anywhere around the first rows.
        for (std::size_t n = 220; n < 700; n += 23) sizes.push_back(n);
        for (const std::size_t pieceBytes : sizes) {
            SCOPED_TRACE(pieceBytes);
            const Reading pieces = inPieces(c.xml, pieceBytes);
            EXPECT_EQ(whole.read, c.wellFormed) << whole.why;
            if (!pieces.read) continue;
            EXPECT_TRUE(whole.read) << "pieces read a sheet that does not parse: " << whole.why;
            expectSame(pieces.sheet, whole.sheet);
        }
    }
}

// What the pieces' parsers cannot read as the real one does is left to the plain read.
TEST(SheetPieces, ProloguesThePiecesCannotFollowAreLeftToThePlainRead) {
    const std::string doctype = "<!DOCTYPE worksheet [<!ENTITY e \"entity text\">]><worksheet><sheetData>" + rows(300) +
                                "<row><c><v>&e;</v></c></row>" + rows(300) + "</sheetData></worksheet>";
    const Reading declared = plain(doctype);
    ASSERT_TRUE(declared.read) << declared.why;
    const Reading withEntity = inPieces(doctype, 64);
    if (withEntity.read) expectSame(withEntity.sheet, declared.sheet);
    EXPECT_NE(declared.sheet.arena.find("entity text"), std::string::npos);

    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet><sheetData>" + rows(300) +
                              "<row><c><v>\xC3\xA9</v></c></row>" + rows(300) + "</sheetData></worksheet>";
    const Reading whole = plain(latin);
    ASSERT_TRUE(whole.read) << whole.why;
    const Reading pieces = inPieces(latin, 64);
    if (pieces.read) expectSame(pieces.sheet, whole.sheet);
    // Two Latin-1 characters, not one UTF-8 one.
    EXPECT_NE(whole.sheet.arena.find("\xC3\x83\xC2\xA9"), std::string::npos);
}

// A sheet far past the cell limit is given up at once rather than kept in pieces.
TEST(SheetPieces, ASheetPastTheCellLimitIsLeftToThePlainRead) {
    std::string wide;
    for (int r = 0; r < 700; ++r) wide += "<row><c r=\"XFD1\"/></row>";
    const std::string xml = xlsxfix::sheetXml(wide);
    EXPECT_FALSE(plain(xml).read);
    EXPECT_FALSE(inPieces(xml, 64).read);
}

// Through the reader: a sheet large enough to be read in pieces, ordinary, with a row end hidden
// in a comment, and one that fails, which fails exactly as the plain read does.
TEST(SheetPieces, TheReaderGivesTheSameTableAndErrorsForALargeSheet) {
    std::string data;
    std::vector<std::vector<std::string>> expected;
    const std::string padding(200, ' ');
    for (int r = 1; r <= 30000; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\">" + padding + "<c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"C" + n + "\" t=\"s\"><v>" +
                std::to_string(r % 2) + "</v></c></row>";
        if (r == 15000) data += "<!-- </row><row><c><v>ghost</v></c></row> -->";
        expected.push_back({n, "", r % 2 ? "b" : "a"});
    }
    ASSERT_GT(data.size(), 5u << 20);
    const auto members = xlsxfix::workbookWithSst(data, xlsxfix::sstXml({"a", "b"}));
    const Table table = XlsxReader::readBytes(testing::zipBytes(members));
    ASSERT_EQ(table.rows.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(table.rows[r].size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(table.rows[r][c].text(), expected[r][c]) << r << "," << c;
    }

    const auto broken = xlsxfix::workbookWithSst(data + "<row><c><v>1</v></c></rom>" + data, xlsxfix::sstXml({"a", "b"}));
    try {
        XlsxReader::readBytes(testing::zipBytes(broken));
        ADD_FAILURE() << "a broken sheet was read";
    } catch (const DocxError& e) {
        EXPECT_STREQ(e.what(), DocxError::parseFailed("xl/worksheets/sheet1.xml").what());
    }
}

} // namespace
} // namespace quillstead

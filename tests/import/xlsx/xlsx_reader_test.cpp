// The spreadsheet reader on small workbooks packed in the test: cell placement and types, the
// shared string table, which worksheet member is read, and every error with its exact text.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "import/docx_reader.h"
#include "import/xlsx_delegates.h"
#include "import/xlsx_reader.h"
#include "support/zip_fixture.h"
#include "xlsx_fixtures.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using testing::Members;
using testing::zipBytes;
using Rows = std::vector<std::vector<std::string>>;

// Reduces a table to the text of its cells so that expectations can be written as nested lists.
// Style and run formatting are lost here, so the self-test workbook checks those on the table
// itself.
Rows texts(const Table& table) {
    Rows out;
    for (const auto& row : table.rows) {
        auto& r = out.emplace_back();
        for (const auto& cell : row) r.push_back(cell.text());
    }
    return out;
}

// Goes the whole way from packed bytes to table, so an expectation covers member selection, shared
// strings, cell placement and padding together. An exception is not caught and fails the calling
// test.
Rows readRows(const Members& members) { return texts(XlsxReader::readBytes(zipBytes(members))); }

// The error a read fails with: its case and exact description.
DocxError errorOf(const Members& members) {
    try {
        XlsxReader::readBytes(zipBytes(members));
    } catch (const DocxError& e) {
        return e;
    }
    ADD_FAILURE() << "the read did not fail";
    // Reached only after the failure has been recorded. The function still has to return
    // something, so the caller's checks run on this placeholder.
    return DocxError::parseFailed("");
}

// Row 1 stops at column B while row 2 reaches C, so the width is 3 and row 1 gets one empty cell
// at its end. Row 2 goes straight from A2 to C2, so an empty cell is put in at B.
TEST(XlsxReader, SelfTestWorkbookPadsTheSkippedColumnAndTheShortRow) {
    const Table table = XlsxReader::readBytes(zipBytes(xlsxfix::selfTestWorkbook()));
    EXPECT_EQ(texts(table), (Rows{{"Region", "Sales", ""}, {"North", "", "1234.5"}}));
    EXPECT_EQ(table.columnCount(), 3);
    // Every cell is one "Body" paragraph; an empty one has no runs.
    for (const auto& row : table.rows)
        for (const auto& cell : row) {
            ASSERT_EQ(cell.paragraphs.size(), 1u);
            EXPECT_EQ(cell.paragraphs[0].styleName, "Body");
            EXPECT_EQ(cell.paragraphs[0].runs.size(), cell.text().empty() ? 0u : 1u);
            // A cell's run must carry the same format as a bare TextRun, so the reader adds no
            // formatting of its own.
            for (const auto& run : cell.paragraphs[0].runs) EXPECT_TRUE(run.sameFormat(TextRun("x")));
        }
}

// Each case is a workbook of its own with the shared strings zero and one, so only the indices 0
// and 1 can resolve. A bad index is not an error: 5, -1, 1.0, an empty value, a leading space and
// a number too large to hold give an empty text, while +0 is read as 0.
TEST(XlsxReader, CellRulesByExample) {
    const std::vector<std::string> shared = {"zero", "one"};
    // AA is column 1 * 26 + 1 - 1 = 26 counted from zero, so 26 empty cells stand before the
    // value. The row number 7 adds no rows above it.
    Rows aa7 = {Rows::value_type(26, "")};
    aa7[0].push_back("x");
    struct Case {
        const char* what;
        std::string sheetData;
        Rows expected;
    };
    // Placement moves forward only. After B1 the row holds two cells, so a following A1 lands in
    // column 2 instead of overwriting column 0. Padding goes to the widest row of the same sheet,
    // which is why two rows without cells stay at width zero.
    const std::vector<Case> cases = {
        {"AA7 fills 26 empty columns first", R"(<row r="7"><c r="AA7"><v>x</v></c></row>)", aa7},
        {"lower-case reference gives the same column", R"(<row><c r="aa7"><v>x</v></c></row>)", aa7},
        {"cells without r follow each other from column 0",
         R"(<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>)", {{"1", "2", "3"}}},
        {"a cell without r follows a referenced one",
         R"(<row><c r="C1"><v>c</v></c><c><v>d</v></c></row>)", {{"", "", "c", "d"}}},
        {"a reference behind the row's end appends", R"(<row><c r="B1"><v>b</v></c><c r="A1"><v>a</v></c></row>)",
         {{"", "b", "a"}}},
        {"booleans", R"(<row><c t="b"><v>1</v></c><c t="b"><v>0</v></c><c t="b"><v>true</v></c><c t="b"/></row>)",
         {{"TRUE", "FALSE", "FALSE", "FALSE"}}},
        {"shared string indices",
         R"(<row><c t="s"><v>1</v></c><c t="s"><v>+0</v></c><c t="s"><v>5</v></c><c t="s"><v>-1</v></c>)"
         R"(<c t="s"><v>1.0</v></c><c t="s"><v></v></c><c t="s"><v> 1</v></c><c t="s"><v>99999999999999999999</v></c></row>)",
         {{"one", "zero", "", "", "", "", "", ""}}},
        {"error, formula and number cells keep their stored text",
         R"(<row><c t="e"><f>1/0</f><v>#DIV/0!</v></c><c><f>SUM(A1:A2)</f><v>3</v></c><c><v>1.5E-3</v></c>)"
         R"(<c t="str"><f>A1&amp;"x"</f><v>a&amp;b</v></c><c t="d"><v>2024-01-31</v></c></row>)",
         {{"#DIV/0!", "3", "1.5E-3", "a&b", "2024-01-31"}}},
        {"rich inline strings concatenate their runs",
         R"(<row><c t="inlineStr"><is><r><t>Hel</t></r><r><rPr><b/></rPr><t xml:space="preserve">lo </t></r></is></c></row>)",
         {{"Hello "}}},
        {"a t outside an inline string is not a value", R"(<row><c><t>no</t><v>yes</v></c></row>)", {{"yes"}}},
        {"an empty row is padded to the width", R"(<row><c><v>a</v></c><c><v>b</v></c></row><row/>)",
         {{"a", "b"}, {"", ""}}},
        {"rows that are all empty have no cells", R"(<row/><row></row>)", {{}, {}}},
        {"prefixed element names match by local name",
         R"(<x:row><x:c r="B2" t="s"><x:v>0</x:v></x:c></x:row>)", {{"", "zero"}}},
        {"an empty cell element gives an empty text", R"(<row><c r="A1"/><c r="B1"><v>b</v></c></row>)", {{"", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readRows(xlsxfix::workbook(c.sheetData, shared)), c.expected);
    }
}

// The text of a shared string is the concatenation of its t elements, whether they sit in rich
// runs or in the phonetic rPh part. An item with an empty t still takes up an index; if it were
// dropped, the cell asking for index 3 would find nothing.
TEST(XlsxReader, RichAndPhoneticSharedStringsConcatenateEveryTextElement) {
    const std::string sst =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<si><r><t>Hel</t></r><r><rPr><i/></rPr><t>lo</t></r></si>)"
        R"(<si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh><phoneticPr fontId="1"/></si>)"
        R"(<si><t/></si><si><t>a &lt; b</t></si></sst>)";
    const Rows rows = readRows(xlsxfix::workbookWithSst(
        R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c><c t="s"><v>3</v></c></row>)", sst));
    EXPECT_EQ(rows, (Rows{{"Hello", "漢字かんじ", "", "a < b"}}));
    // The same list straight from the parser. When only the check above fails, the fault lies in
    // looking up the cells and not in reading the strings.
    EXPECT_EQ(XlsxReader::parseSharedStrings(sst), (std::vector<std::string>{"Hello", "漢字かんじ", "", "a < b"}));
}

TEST(XlsxReader, MalformedSharedStringsKeepWhatWasReadDamagedOnesFail) {
    const std::string sheet = R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)";
    // Broken after the first item: the first string stays, the second cell reads as empty.
    EXPECT_EQ(readRows(xlsxfix::workbookWithSst(sheet, "<sst><si><t>kept</t></si><si><t>lost</t></x></sst>")),
              (Rows{{"kept", ""}}));
    // No shared strings at all: every "s" cell is empty, nothing fails.
    Members noSst = xlsxfix::workbook(sheet, {});
    // The fixture always packs a shared strings member, so it has to be taken out to test a
    // package without one.
    std::erase_if(noSst, [](const auto& m) { return m.first == "xl/sharedStrings.xml"; });
    EXPECT_EQ(readRows(noSst), (Rows{{"", ""}}));
    // A damaged shared strings member fails the import: read as empty, every text cell would blank.
    Members members = {{"xl/sharedStrings.xml", xlsxfix::sstXml({"x", "y"})},
                       {"xl/worksheets/sheet1.xml", xlsxfix::sheetXml(sheet)}};
    // The helper damages the first member of the package, so the shared strings are listed first
    // in members. The read is called directly because errorOf packs the members itself and leaves
    // no chance to alter the bytes.
    try {
        XlsxReader::readBytes(xlsxfix::corruptFirstMemberCrc(zipBytes(members)));
        ADD_FAILURE() << "damaged shared strings were read";
    } catch (const DocxError& e) {
        EXPECT_EQ(e.kind(), DocxError::Case::unzipFailed);
        EXPECT_STREQ(e.what(), "Could not open archive: the member xl/sharedStrings.xml is damaged (CRC error)");
    }
}

// Covers the two steps from a cell reference to a column: referenceLetters takes the leading
// letters, and columnIndex turns them into an index counted from zero.
TEST(XlsxReader, ColumnLetters) {
    struct Case {
        std::string_view letters;
        std::optional<int> column;
    };
    // Letters count in base 26 with A as 1, and one is subtracted at the end. XFD is 24 * 676 + 6
    // * 26 + 4 - 1 = 16383, the last column, so XFE has no index. The run of 29 letters must give
    // the same empty result rather than an overflowed number. No letters at all give column 0.
    const Case cases[] = {{"", 0},   {"A", 0},         {"Z", 25},   {"AA", 26},      {"AZ", 51},
                          {"BA", 52}, {"ba", 52},      {"XFD", 16383}, {"xfd", 16383}, {"XFE", std::nullopt},
                          {"AAAA", std::nullopt}, {"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(XlsxReader::columnIndex(c.letters), c.column) << c.letters;

    // Reading stops at the first character that is not a letter, so an absolute reference such as
    // $B$2 yields nothing.
    EXPECT_EQ(XlsxReader::referenceLetters("AA7"), "AA");
    EXPECT_EQ(XlsxReader::referenceLetters("$B$2"), "");
    EXPECT_EQ(XlsxReader::referenceLetters("12"), "");
    // Letters beyond ASCII are letters too, and are upper-cased before they count.
    EXPECT_EQ(XlsxReader::referenceLetters("Bé3"), "Bé");
    EXPECT_EQ(XlsxReader::columnIndex("é"), XlsxReader::columnIndex("É"));
    // A letter is worth its code point minus 64, which makes A 1. É is code point 0xC9, or 201, so
    // it counts 137 and its index is 136. Counting its UTF-8 bytes instead would give another
    // column.
    EXPECT_EQ(XlsxReader::columnIndex("É"), 0xC9 - 64 - 1);
}

// When no sheet1 to sheet9 exists, the path runs from the workbook's sheet list through the
// relationship id to a target member. Each case makes a wrong choice visible, either because
// another candidate holds different text or because nothing else could be read.
TEST(XlsxReader, WithoutSheet1To9TheFirstListedSheetIsRead) {
    const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // The target is passed as written. One without a leading slash is resolved against the
    // workbook's folder, so worksheets/sheetBob.xml means xl/worksheets/sheetBob.xml, while one
    // with a slash starts at the package root.
    auto rel = [&](const std::string& id, const std::string& kind, const std::string& target) {
        return "<Relationship Id=\"" + id + "\" Type=\"" + type + kind + "\" Target=\"" + target + "\"/>";
    };
    auto rels = [](const std::string& inner) {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + inner + "</Relationships>";
    };
    // Dave is listed first but has the higher sheetId and, in the first case, the later
    // relationship. Picking by any order other than the list would read Bob.
    const std::string workbook = "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                                 "<sheet name=\"Dave\" sheetId=\"2\" r:id=\"rId7\"/><sheet name=\"Bob\" sheetId=\"1\" r:id=\"rId2\"/>"
                                 "</sheets></workbook>";
    // The first cell shows which string table was used and the second that this sheet was read at
    // all.
    const std::string cells = R"(<row><c t="s"><v>0</v></c><c><v>2</v></c></row>)";
    struct Case {
        const char* rule;
        Members members;
        Rows rows;
    };
    // The second case also relies on exact case: its sheet is named Sheet1.xml, which the fixed
    // names do not match, so it is found through the list. In the third, sheet4 is read although
    // the list points to another sheet, yet its strings still come from the relationship.
    const std::vector<Case> cases = {
        {"the first sheet of the list, not of the relationships; shared strings by relationship",
         {{"xl/workbook.xml", workbook},
          {"xl/_rels/workbook.xml.rels", rels(rel("rId2", "worksheet", "worksheets/sheetBob.xml") +
                                              rel("rId7", "worksheet", "/xl/worksheets/sheetDave.xml") +
                                              rel("rId3", "sharedStrings", "strings.xml"))},
          {"xl/worksheets/sheetBob.xml", xlsxfix::sheetXml("<row><c><v>Bob</v></c></row>")},
          {"xl/worksheets/sheetDave.xml", xlsxfix::sheetXml(cells)},
          {"xl/strings.xml", xlsxfix::sstXml({"Dave"})}},
         {{"Dave", "2"}}},
        {"xl/sharedStrings.xml, when there, wins over the relationship",
         {{"xl/workbook.xml", workbook},
          {"xl/_rels/workbook.xml.rels", rels(rel("rId7", "worksheet", "worksheets/Sheet1.xml") +
                                              rel("rId3", "sharedStrings", "strings.xml"))},
          {"xl/worksheets/Sheet1.xml", xlsxfix::sheetXml(cells)},
          {"xl/sharedStrings.xml", xlsxfix::sstXml({"fixed name"})},
          {"xl/strings.xml", xlsxfix::sstXml({"related"})}},
         {{"fixed name", "2"}}},
        {"sheet1 to sheet9 come first; the shared strings by relationship serve them too",
         {{"xl/workbook.xml", workbook},
          {"xl/_rels/workbook.xml.rels", rels(rel("rId7", "worksheet", "worksheets/other.xml") +
                                              rel("rId3", "sharedStrings", "/shared.xml"))},
          {"xl/worksheets/other.xml", xlsxfix::sheetXml("<row><c><v>listed</v></c></row>")},
          {"xl/worksheets/sheet4.xml", xlsxfix::sheetXml(cells)},
          {"shared.xml", xlsxfix::sstXml({"four"})}},
         {{"four", "2"}}},
        {"a workbook elsewhere, found through the package relationships",
         {{"_rels/.rels", rels(rel("r", "officeDocument", "workbook.xml"))},
          {"workbook.xml", workbook},
          {"_rels/workbook.xml.rels", rels(rel("rId7", "worksheet", "sheet.xml"))},
          {"sheet.xml", xlsxfix::sheetXml("<row><c><v>root</v></c></row>")}},
         {{"root"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(readRows(c.members), c.rows) << c.rule;

    // A listed sheet that is not there, or a list without relationships: the usual error.
    for (const Members& members :
         {Members{{"xl/workbook.xml", workbook}, {"xl/_rels/workbook.xml.rels", rels(rel("rId7", "worksheet", "worksheets/gone.xml"))}},
          Members{{"xl/workbook.xml", workbook}, {"xl/worksheets/sheetDave.xml", xlsxfix::sheetXml(cells)}}}) {
        // In the first package rId7 leads to a member that is not there. In the second the sheet
        // exists, but without relationships nothing connects it to the list. Both report the fixed
        // name sheet1.xml, not the name that was looked for.
        const DocxError e = errorOf(members);
        EXPECT_EQ(e.kind(), DocxError::Case::missingEntry);
        EXPECT_STREQ(e.what(), "Archive is missing xl/worksheets/sheet1.xml \u2014 not a valid file.");
    }
}

// The fixed names sheet1 to sheet9 are tried by number, not by their place in the package. These
// packages have no workbook part, so there is no sheet list to fall back on.
TEST(XlsxReader, WorksheetMemberIsChosenByNameAlone) {
    const std::string row = R"(<row><c><v>here</v></c></row>)";
    // Builds a package whose sheets each contain their own name, so the text read tells which one
    // was chosen. The members are packed in the order given.
    auto only = [&](std::vector<int> numbers) {
        Members m = {{"xl/sharedStrings.xml", xlsxfix::sstXml({})}};
        for (int n : numbers)
            m.emplace_back("xl/worksheets/sheet" + std::to_string(n) + ".xml",
                           xlsxfix::sheetXml(R"(<row><c><v>sheet)" + std::to_string(n) + "</v></c></row>"));
        return m;
    };
    EXPECT_EQ(readRows(only({3})), (Rows{{"sheet3"}}));
    // Sheet2 is packed between the others and still wins, as it has the lowest number.
    EXPECT_EQ(readRows(only({5, 2, 9})), (Rows{{"sheet2"}}));
    EXPECT_EQ(readRows(only({9, 1})), (Rows{{"sheet1"}}));

    // sheet10 is beyond the probe; sheet1.xml.bak and Sheet1.xml are other names.
    for (const auto& members : {only({10}), Members{{"xl/worksheets/Sheet1.xml", xlsxfix::sheetXml(row)}},
                                Members{{"xl/worksheets/sheet1.xml.bak", xlsxfix::sheetXml(row)}}, Members{}}) {
        const DocxError e = errorOf(members);
        EXPECT_EQ(e.kind(), DocxError::Case::missingEntry);
        EXPECT_STREQ(e.what(), "Archive is missing xl/worksheets/sheet1.xml \u2014 not a valid file.");
    }
}

TEST(XlsxReader, DamagedFirstWorksheetFails) {
    // Sheet1 must stay the first member, since that is the one whose CRC gets changed. Sheet4 is
    // left intact, so falling back to it would succeed and trip the failure below.
    const Members damagedFirst = {{"xl/worksheets/sheet1.xml", xlsxfix::sheetXml(R"(<row><c><v>one</v></c></row>)")},
                                  {"xl/worksheets/sheet4.xml", xlsxfix::sheetXml(R"(<row><c><v>four</v></c></row>)")}};
    // Another worksheet never stands in for a damaged sheet1, alone or not.
    for (const Members& members : {damagedFirst, Members{damagedFirst[0]}}) {
        try {
            XlsxReader::readBytes(xlsxfix::corruptFirstMemberCrc(zipBytes(members)));
            ADD_FAILURE() << "a damaged worksheet was read";
        } catch (const DocxError& e) {
            EXPECT_EQ(e.kind(), DocxError::Case::unzipFailed);
            // The beginning and the member name are checked separately, which leaves the rest of
            // the wording open.
            EXPECT_EQ(std::string(e.what()).rfind("Could not open archive: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("xl/worksheets/sheet1.xml"), std::string::npos) << e.what();
        }
    }
}

// Three kinds of stop share the message that names the worksheet member: markup that does not
// parse, text that is not UTF-8 and a column past XFD. A sheet that parses but has no row element
// gets a message of its own.
TEST(XlsxReader, ErrorsAndTheirDescriptions) {
    struct Case {
        const char* what;
        Members members;
        DocxError::Case kind;
        std::string description;
    };
    const std::string sheet1 = "xl/worksheets/sheet1.xml";
    // In the UTF-8 case, C3 opens a two-byte sequence and 28 cannot continue it. XFE would be
    // index 16384, one past the last column. Cells placed directly in the sheet data do not count
    // as a row.
    const std::vector<Case> cases = {
        {"not well-formed", {{sheet1, xlsxfix::sheetXml("<row><c><v>1</v></row>")}}, DocxError::Case::parseFailed,
         "Could not parse the document (xl/worksheets/sheet1.xml)."},
        {"not well-formed, read from sheet3", {{"xl/worksheets/sheet3.xml", "<worksheet><sheetData>"}},
         DocxError::Case::parseFailed, "Could not parse the document (xl/worksheets/sheet3.xml)."},
        {"invalid UTF-8", {{sheet1, xlsxfix::sheetXml("<row><c t=\"str\"><v>\xC3\x28</v></c></row>")}},
         DocxError::Case::parseFailed, "Could not parse the document (xl/worksheets/sheet1.xml)."},
        {"empty member", {{sheet1, ""}}, DocxError::Case::parseFailed,
         "Could not parse the document (xl/worksheets/sheet1.xml)."},
        {"sheet data without rows", {{sheet1, xlsxfix::sheetXml("")}}, DocxError::Case::parseFailed,
         "Could not parse the document (worksheet has no rows)."},
        {"cells but no row element", {{sheet1, xlsxfix::sheetXml("<c><v>1</v></c>")}}, DocxError::Case::parseFailed,
         "Could not parse the document (worksheet has no rows)."},
        {"reference past XFD", {{sheet1, xlsxfix::sheetXml(R"(<row><c r="XFE1"><v>1</v></c></row>)")}},
         DocxError::Case::parseFailed, "Could not parse the document (xl/worksheets/sheet1.xml)."},
        {"reference with far too many letters",
         {{sheet1, xlsxfix::sheetXml(R"(<row><c r="ZZZZZZZZZZZZZZZZZZZZZZ1"><v>1</v></c></row>)")}},
         DocxError::Case::parseFailed, "Could not parse the document (xl/worksheets/sheet1.xml)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DocxError e = errorOf(c.members);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.what(), c.description);
    }
}

// The upper edge of the column range: XFD must be accepted where XFE is refused. A single cell
// there makes a row of 16384 cells, of which 16383 are filler.
TEST(XlsxReader, LastColumnXFDIsRead) {
    const Rows rows = readRows(xlsxfix::workbook(R"(<row><c r="XFD1"><v>last</v></c></row>)", {}));
    // Both sizes are asserted because the following lines index rows[0] and take its last element.
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 16384u);
    EXPECT_EQ(rows[0].back(), "last");
}

TEST(XlsxReader, TableCellLimitIsAnErrorOfItsOwn) {
    // Each row reaching XFD is 16384 cells after padding; one row more than the limit allows fails
    // while reading, before the table is built.
    const std::uint64_t rowsAllowed = XlsxReader::maxTableCells / XlsxReader::maxColumns;
    std::string data;
    // The loop includes rowsAllowed itself, so it writes one row too many. For a limit of
    // 10,000,000 the division gives 610, and 611 rows make 10,010,624 cells.
    for (std::uint64_t r = 0; r <= rowsAllowed; ++r) data += R"(<row><c r="XFD1"/></row>)";
    const DocxError e = errorOf(xlsxfix::workbook(data, {}));
    EXPECT_EQ(e.kind(), DocxError::Case::parseFailed);
    EXPECT_EQ(e.what(), "Could not parse the document (xl/worksheets/sheet1.xml has more than " +
                            std::to_string(XlsxReader::maxTableCells) + " cells).");

    // Empty rows count too, so a flood of them is refused instead of filling memory.
    std::string empties;
    // Six is the length of one empty row element. Reserving the whole string at once avoids
    // repeated copying while it grows to tens of megabytes.
    empties.reserve((XlsxReader::maxTableCells + 1) * 6);
    // These rows hold no cells, so a count of cells alone would stay at zero. One more row than
    // the cell limit has to be refused as well.
    for (std::uint64_t r = 0; r <= XlsxReader::maxTableCells; ++r) empties += "<row/>";
    EXPECT_EQ(errorOf(xlsxfix::workbook(empties, {})).kind(), DocxError::Case::parseFailed);
}

// A worksheet whose dimension element declares `range`, padded after its rows with `padding`
// bytes of whitespace so the member is as large as a sheet of that many cells could be.
testing::Members sheetWithDimension(const std::string& range, const std::string& rows, std::size_t padding) {
    testing::Members members = xlsxfix::workbook(rows, {});
    // Replacing zero characters inserts the dimension element and then the padding in front of the
    // sheet data. The search cannot come up empty, because the fixture always writes that tag. The
    // declared range is therefore seen before the first row.
    for (auto& [name, data] : members)
        if (name == "xl/worksheets/sheet1.xml")
            data.replace(data.find("<sheetData>"), 0, R"(<dimension ref=")" + range + R"("/>)" + std::string(padding, ' '));
    return members;
}

// The sheet holds a single cell, so the refusal can come only from the declared range. At four
// bytes for the shortest cell element, 10,000,010 cells need 40,000,040 bytes, and the padding of
// 40,000,100 is just enough to make the claim believable.
TEST(XlsxReader, DeclaredDimensionPastTheCellLimitIsRefusedAtOnce) {
    // A1:J1000001 is 10,000,010 cells; a member of 40 MB could hold them all.
    const DocxError e = errorOf(sheetWithDimension("A1:J1000001", R"(<row><c r="A1"><v>1</v></c></row>)", 40'000'100));
    EXPECT_EQ(e.kind(), DocxError::Case::parseFailed);
    EXPECT_EQ(e.what(), "Could not parse the document (xl/worksheets/sheet1.xml has more than " +
                            std::to_string(XlsxReader::maxTableCells) + " cells).");

    // Whole-sheet ranges over a few rows, as some producers write them, a range within the
    // limit, and ranges that are no range at all: the rows decide.
    const std::string rows = R"(<row><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>)";
    // A1:XFD1048576 declares 16384 * 1048576 cells, about 17 billion, yet a member of little more
    // than 1000 bytes cannot hold them, so the range is ignored and the two real cells are read.
    for (const char* range : {"A1:XFD1048576", "A1:AMJ1048576", "A1", ""})
        EXPECT_EQ(readRows(sheetWithDimension(range, rows, 1000)), (Rows{{"1", "2"}})) << range;
    // Here the padding is large enough, so size cannot be why the range is passed over.
    // A1:J1000000 is exactly 10,000,000 cells and within the limit. The others are reversed, use
    // row 0, lack column letters or go past XFD.
    for (const char* range : {"A1:J1000000", "J1000001:A1", "A0:J1000001", "1:1000001", "A1:XFE1000001"})
        EXPECT_EQ(readRows(sheetWithDimension(range, rows, 40'000'100)), (Rows{{"1", "2"}})) << range;
    // A member too small to hold the declared cells does not take the range at its word either.
    EXPECT_EQ(readRows(sheetWithDimension("A1:J1000001", rows, 1000)), (Rows{{"1", "2"}}));
}

TEST(XlsxReader, SheetPastTheCellLimitReportsDamageTheHeadersShow) {
    // The refusal does not wait for the rest of the sheet to be inflated, so it cannot see damage
    // that only inflating shows. A package whose headers disagree with its directory is read
    // through, and the damage is what is reported, as for any other parse stop.
    const std::string sheet = "xl/worksheets/sheet1.xml";
    // The limit is passed by the dimension element near the start of the sheet, so the refusal
    // comes long before the end of the member's data.
    const std::string good =
        zipBytes(sheetWithDimension("A1:J1000001", R"(<row><c r="A1"><v>1</v></c></row>)", 40'000'100));
    // The sheet is the last member: its data ends where the central directory starts.
    const auto damagedTail = [](std::string zip) {
        const std::size_t end = zip.find("PK\x01\x02");
        // Changes 48 bytes close to the end of the compressed data and leaves the headers alone.
        // XOR with a value other than zero guarantees that each of these bytes really differs.
        for (std::size_t i = end - 64; i < end - 16; ++i) zip[i] = static_cast<char>(zip[i] ^ 0x5A);
        return zip;
    };
    const auto localCrcDisagrees = [&](std::string zip) {
        // Walks the local headers by their signature. In such a header the CRC is at offset 14 and
        // the member name at offset 30, so only the sheet's own CRC is changed. The directory
        // entry keeps its value, and that makes the two disagree.
        for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4))
            if (zip.compare(at + 30, sheet.size(), sheet) == 0) zip[at + 14] = static_cast<char>(zip[at + 14] ^ 0x5A);
        return zip;
    };
    const std::string limit = "Could not parse the document (xl/worksheets/sheet1.xml has more than " +
                              std::to_string(XlsxReader::maxTableCells) + " cells).";
    // Ends at the opening bracket because the reason inside it is not fixed here. The comparison
    // below cuts the actual text to the length of the expected one.
    const std::string damage = "Could not open archive: the member xl/worksheets/sheet1.xml is damaged (";
    const struct {
        const char* what;
        std::string package;
        std::string description;  // the start of it
    } cases[] = {
        {"sound package", good, limit},
        {"damaged past the refusal, headers agree", damagedTail(good), limit},
        {"damaged past the refusal, a local header disagrees", localCrcDisagrees(damagedTail(good)), damage},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // From memory and from a file, which the consistency check opens by its path.
        testing::writeFile(dir.path / "over.xlsx", c.package);
        // Both entry points must give the same answer. The lambdas hold references to c and dir,
        // which is fine as they are called within the same iteration.
        for (const auto& read : std::vector<std::function<Table()>>{[&] { return XlsxReader::readBytes(c.package); },
                                                                     [&] { return XlsxReader::read(dir.path / "over.xlsx"); }}) {
            try {
                read();
                ADD_FAILURE() << "read succeeded";
            } catch (const DocxError& e) {
                EXPECT_EQ(std::string(e.what()).substr(0, c.description.size()), c.description) << e.what();
            }
        }
    }
}

using quillstead::testing::TempDir;

// What cannot be opened as a package is reported like a package without a worksheet, not as an
// archive error. The fifth name, absent.xlsx, is deliberately never created.
TEST(XlsxReader, FilesThatAreNoWorkbookAreMissingTheirWorksheet) {
    TempDir dir;
    testing::writeFile(dir.path / "empty.xlsx", "");
    testing::writeFile(dir.path / "text.xlsx", "just some text\n");
    // A zip keeps its directory at the end, so the first 60 bytes carry a member header but no
    // directory to find members by.
    testing::writeFile(dir.path / "truncated.xlsx", zipBytes(xlsxfix::selfTestWorkbook()).substr(0, 60));
    fs::create_directory(dir.path / "folder.xlsx");
    for (const char* name : {"empty.xlsx", "text.xlsx", "truncated.xlsx", "folder.xlsx", "absent.xlsx"}) {
        SCOPED_TRACE(name);
        try {
            XlsxReader::read(dir.path / name);
            ADD_FAILURE() << "read succeeded";
        } catch (const DocxError& e) {
            EXPECT_EQ(e.kind(), DocxError::Case::missingEntry);
            // The payload is the bare member name, without the sentence that what() builds around
            // it.
            EXPECT_EQ(e.payload(), "xl/worksheets/sheet1.xml");
        }
    }
}

// The table must come through the front end just as XlsxReader gives it for the same workbook,
// wrapped in one block with no footnotes.
TEST(XlsxReader, FrontEndWrapsTheTableAsTheOnlyBlock) {
    TempDir dir;
    // The upper-case extension checks that the file is recognised as a spreadsheet whatever the
    // case of its suffix, both by read and by linkKind.
    const fs::path file = dir.path / "Data.XLSX";
    testing::writeZip(file, xlsxfix::selfTestWorkbook());
    const ImportResult first = DocxReader::read(file, {{"Normal", "Quote"}});
    ASSERT_EQ(first.blocks.size(), 1u);
    ASSERT_NE(first.blocks[0].table(), nullptr);
    EXPECT_TRUE(first.footnotes.empty());
    EXPECT_EQ(texts(*first.blocks[0].table()), (Rows{{"Region", "Sales", ""}, {"North", "", "1234.5"}}));
    EXPECT_EQ(DocxReader::linkKind(file), LinkKind::excel);
    // A new block id on every import.
    EXPECT_NE(DocxReader::read(file, {}).blocks[0].id, first.blocks[0].id);
}

} // namespace
} // namespace quillstead

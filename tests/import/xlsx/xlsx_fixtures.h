#pragma once
// Small workbooks for the spreadsheet tests: a worksheet from its sheetData content, a shared
// string table from its strings, and the self-test workbook.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "import/read_ahead.h"
#include "import/sheet_pieces.h"
#include "support/zip_fixture.h"

namespace quillstead::xlsxfix {

inline std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

inline std::string sheetXml(const std::string& sheetData) {
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           "\n"
           R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
           R"(xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           sheetData + "</sheetData></worksheet>";
}

inline std::string sstXml(const std::vector<std::string>& strings) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      "\n"
                      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count=")" +
                      std::to_string(strings.size()) + R"(" uniqueCount=")" + std::to_string(strings.size()) + R"(">)";
    for (const auto& s : strings) out += "<si><t>" + escape(s) + "</t></si>";
    return out + "</sst>";
}

inline testing::Members workbookWithSst(const std::string& sheetData, const std::string& sst) {
    return {{"[Content_Types].xml",
             R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
             "\n"
             R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
             R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
             R"(<Default Extension="xml" ContentType="application/xml"/>)"
             R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
             "</Types>"},
            {"_rels/.rels", R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)"},
            {"xl/sharedStrings.xml", sst},
            {"xl/worksheets/sheet1.xml", sheetXml(sheetData)}};
}

inline testing::Members workbook(const std::string& sheetData, const std::vector<std::string>& shared) {
    return workbookWithSst(sheetData, sstXml(shared));
}

// Shared strings Region and North; A1 shared 0, B1 inline Sales; A2 shared 1, C2 1234.5, no B2.
inline testing::Members selfTestWorkbook() {
    return workbook(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>Sales</t></is></c></row>)"
                    R"(<row r="2"><c r="A2" t="s"><v>1</v></c><c r="C2"><v>1234.5</v></c></row>)",
                    {"Region", "North"});
}

// The package with the CRC of its first member wrong (in its local header and directory entry),
// so inflating that member fails its check.
inline std::string corruptFirstMemberCrc(std::string zip) {
    const std::size_t local = zip.find("PK\x03\x04");
    const std::size_t central = zip.find("PK\x01\x02");
    if (local == std::string::npos || central == std::string::npos) return zip;
    zip[local + 14] = static_cast<char>(zip[local + 14] ^ 0x5A);
    zip[central + 16] = static_cast<char>(zip[central + 16] ^ 0x5A);
    return zip;
}

// A worksheet's markup held in memory, read in pieces of `pieceBytes` into `delegate`: what
// parseWorksheetInPieces says of it.
inline bool readInPieces(const std::string& xml, std::size_t pieceBytes, XlsxReader::SheetDelegate& delegate) {
    std::size_t at = 0;
    ReadAhead inflated(
        [&](char* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, xml.size() - at);
            std::memcpy(buffer, xml.data() + at, n);
            at += n;
            return n;
        },
        xml.size());
    return XlsxReader::parseWorksheetInPieces(inflated, delegate, pieceBytes);
}

} // namespace quillstead::xlsxfix

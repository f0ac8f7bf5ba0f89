#pragma once
// Test helper: the smallest workbook package the Excel reader takes, its cells given as texts.

#include <string>
#include <vector>

#include "support/xml_text.h"
#include "support/zip_fixture.h"

namespace quillstead::testing {

// A minimal workbook: the first worksheet with inline-string cells, one row per list.
inline Members workbook(const std::vector<std::vector<std::string>>& rows) {
    std::string data;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        data += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1);
            data += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + xmlEscape(rows[r][c]) + "</t></is></c>";
        }
        data += "</row>";
    }
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
        {"xl/worksheets/sheet1.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + data +
             "</sheetData></worksheet>"},
    };
}

} // namespace quillstead::testing

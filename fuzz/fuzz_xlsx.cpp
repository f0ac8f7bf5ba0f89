// Workbook import from package bytes: any input ends in a table or a DocxError. Inputs that are
// not zip archives are packed first (see package_from_parts.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/xlsx_reader.h"
#include "package_from_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> parts = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"};
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        quillstead::XlsxReader::readBytes(quillstead::fuzz::packageFromInput(input, parts));
    } catch (const quillstead::DocxError&) {
    }
    return 0;
}

// Placeholder until the spreadsheet reader lands.
#include "import/xlsx_reader.h"

namespace quillstead::XlsxReader {

Table read(const std::filesystem::path&) {
    throw DocxError::parseFailed("the spreadsheet reader is not available in this build");
}
Table readBytes(const std::string&) {
    throw DocxError::parseFailed("the spreadsheet reader is not available in this build");
}

} // namespace quillstead::XlsxReader

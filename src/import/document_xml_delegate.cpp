// Placeholder until the Word reader lands.
#include "import/docx_reader.h"

namespace quillstead::DocxReader {

ImportResult readDocx(const std::filesystem::path&, const StyleMap&) {
    throw DocxError::parseFailed("the Word reader is not available in this build");
}
ImportResult readDocxBytes(const std::string&, const StyleMap&) {
    throw DocxError::parseFailed("the Word reader is not available in this build");
}

} // namespace quillstead::DocxReader

// Placeholder until the Word writer lands.
#include "export/docx_writer.h"

#include "import/docx_error.h"

namespace quillstead::DocxWriter {

void write(const Blocks&, const Footnotes&, const std::filesystem::path&) {
    throw DocxError::unzipFailed("zip failed: the Word writer is not available in this build");
}

} // namespace quillstead::DocxWriter

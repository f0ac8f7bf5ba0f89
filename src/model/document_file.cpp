#include "model/document_file.h"

namespace quillstead::DocumentFile {

std::string encode(const TarnDocument&) { throw std::logic_error("DocumentFile::encode is not built yet"); }
TarnDocument decode(std::string_view) { throw DecodeError("the document file reader is not built yet"); }

} // namespace quillstead::DocumentFile

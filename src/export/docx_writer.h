#pragma once
// Writes a story as a Word package (destination extension "docx", any case) or as plain text.
// The writers of the package's parts are declared in docx_part_writers.h.

#include <filesystem>

#include "model/document.h"

namespace quillstead::DocxWriter {

// Replaces `to` in one step; on failure the previous file is left as it was.
// Errors: PlatformError (destination), DocxError::unzipFailed (packing).
void write(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& to);

} // namespace quillstead::DocxWriter

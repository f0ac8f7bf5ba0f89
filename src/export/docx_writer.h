#pragma once
// Writes a story as a Word package (destination extension "docx", any case) or as plain text.

#include <filesystem>

#include "model/document.h"

namespace quillstead::DocxWriter {

// Replaces `to` in one step; on failure the previous file is left as it was.
void write(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& to);

} // namespace quillstead::DocxWriter

#pragma once
// The spreadsheet reader: the first worksheet of a workbook as one table.

#include <filesystem>
#include <string>

#include "import/docx_error.h"
#include "model/document.h"

namespace quillstead::XlsxReader {

Table read(const std::filesystem::path& url);
// The same on package bytes already in memory.
Table readBytes(const std::string& packageBytes);

} // namespace quillstead::XlsxReader

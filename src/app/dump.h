#pragma once
#include <string>

#include "import/docx_reader.h"

namespace quillstead {

// The dump text of an import result: one line per paragraph, image and table row, then one per
// footnote, every line ended by "\n".
std::string dumpText(const ImportResult& result);
// The dump mode: imports `path`, prints the dump on standard output; errors go to standard error.
int runDump(const std::string& path);

} // namespace quillstead

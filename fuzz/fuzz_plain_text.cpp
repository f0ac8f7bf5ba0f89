// Plain-text import: valid UTF-8 gives paragraphs, anything else a PlatformError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "import/docx_reader.h"
#include "model/file_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto r = quillstead::DocxReader::readBytes(bytes, "fuzz.txt", {});
        // One paragraph per line feed, plus one.
        std::size_t lines = 1;
        for (char c : bytes) lines += c == '\n';
        if (r.blocks.size() != lines) std::abort();
    } catch (const quillstead::PlatformError&) {
    }
    return 0;
}

// Word import from package bytes: any input ends in blocks or a DocxError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "import/docx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        quillstead::DocxReader::readDocxBytes(std::string(reinterpret_cast<const char*>(data), size), {});
    } catch (const quillstead::DocxError&) {
    }
    return 0;
}

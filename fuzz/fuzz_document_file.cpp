// Document file decoder: any input ends in a document or a DecodeError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/document_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        quillstead::DocumentFile::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const quillstead::DecodeError&) {
    }
    return 0;
}

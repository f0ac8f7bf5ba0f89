// Picture header reader: any bytes give a size, never a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "export/picture_size.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto s = quillstead::pictureSize(bytes);
    if (s.width == 0 || s.height == 0) std::abort();
    return 0;
}

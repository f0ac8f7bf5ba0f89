#pragma once
// Pixel size of a picture, read from its header: PNG, JPEG, GIF, BMP and TIFF. Only the header is
// looked at (nothing is decoded), and every read is bounds-checked, so truncated or hostile bytes
// fall back to 400 × 300 like anything that is not one of these formats.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillstead {

enum class PictureFormat { unknown, png, jpeg, gif, bmp, tiff };

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

inline constexpr PixelSize fallbackPictureSize{400, 300};

// The format named by the leading signature bytes (nothing else is checked).
PictureFormat pictureFormat(std::string_view bytes);
// The size from the header, or nothing when the header does not parse or gives a zero dimension.
std::optional<PixelSize> readPixelSize(std::string_view bytes);
// readPixelSize, or fallbackPictureSize.
PixelSize pictureSize(std::string_view bytes);

} // namespace quillstead

#include "export/picture_size.h"

#include <cstring>

namespace quillstead {

namespace {

// Bounds-checked reads at an offset; every accessor reports failure instead of reading past the end.
class Reader {
public:
    explicit Reader(std::string_view b) : b_(b) {}

    std::size_t size() const { return b_.size(); }
    bool has(std::uint64_t offset, std::uint64_t count) const {
        return offset <= b_.size() && count <= b_.size() - offset;
    }
    bool startsWith(std::uint64_t offset, std::string_view s) const {
        return has(offset, s.size()) && b_.compare(offset, s.size(), s) == 0;
    }
    std::optional<std::uint32_t> u8(std::uint64_t o) const {
        if (!has(o, 1)) return std::nullopt;
        return byte(o);
    }
    std::optional<std::uint32_t> u16(std::uint64_t o, bool bigEndian) const {
        if (!has(o, 2)) return std::nullopt;
        return bigEndian ? (byte(o) << 8) | byte(o + 1) : byte(o) | (byte(o + 1) << 8);
    }
    std::optional<std::uint32_t> u32(std::uint64_t o, bool bigEndian) const {
        if (!has(o, 4)) return std::nullopt;
        if (bigEndian) return (byte(o) << 24) | (byte(o + 1) << 16) | (byte(o + 2) << 8) | byte(o + 3);
        return byte(o) | (byte(o + 1) << 8) | (byte(o + 2) << 16) | (byte(o + 3) << 24);
    }

private:
    std::uint32_t byte(std::uint64_t o) const { return static_cast<unsigned char>(b_[o]); }
    std::string_view b_;
};

std::optional<PixelSize> sized(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
    if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
    return PixelSize{*w, *h};
}

// Signature, then the IHDR chunk, which the format requires to come first.
std::optional<PixelSize> pngSize(const Reader& r) {
    if (!r.startsWith(12, "IHDR")) return std::nullopt;
    return sized(r.u32(16, true), r.u32(20, true));
}

// Logical screen size right after the six-byte signature.
std::optional<PixelSize> gifSize(const Reader& r) { return sized(r.u16(6, false), r.u16(8, false)); }

// File header (14 bytes), then the DIB header whose size tells the old OS/2 form (16-bit fields)
// from the Windows forms (signed 32-bit fields; a negative height means rows stored top-down).
std::optional<PixelSize> bmpSize(const Reader& r) {
    const auto dibSize = r.u32(14, false);
    if (!dibSize) return std::nullopt;
    if (*dibSize == 12) return sized(r.u16(18, false), r.u16(20, false));
    if (*dibSize < 40) return std::nullopt;
    const auto w = r.u32(18, false);
    const auto h = r.u32(22, false);
    if (!w || !h) return std::nullopt;
    const auto sw = static_cast<std::int32_t>(*w);
    const auto sh = static_cast<std::int32_t>(*h);
    if (sw <= 0 || sh == 0 || sh == INT32_MIN) return std::nullopt;
    return PixelSize{static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh < 0 ? -sh : sh)};
}

// Walks the marker segments up to the first start-of-frame, which holds height then width. The
// walk stops at start-of-scan or end-of-image: past those the bytes are entropy-coded data.
std::optional<PixelSize> jpegSize(const Reader& r) {
    std::uint64_t pos = 2;
    while (true) {
        const auto ff = r.u8(pos);
        if (!ff || *ff != 0xFF) return std::nullopt;
        std::uint64_t m = pos + 1;
        while (r.u8(m) == 0xFFu) ++m;  // fill bytes before a marker
        const auto marker = r.u8(m);
        if (!marker) return std::nullopt;
        pos = m + 1;
        const std::uint32_t k = *marker;
        if (k == 0x01 || k == 0xD8 || (k >= 0xD0 && k <= 0xD7)) continue;  // markers without a length
        if (k == 0xD9 || k == 0xDA) return std::nullopt;
        const auto length = r.u16(pos, true);
        if (!length || *length < 2) return std::nullopt;
        const bool startOfFrame = k >= 0xC0 && k <= 0xCF && k != 0xC4 && k != 0xC8 && k != 0xCC;
        if (startOfFrame) {
            const auto h = r.u16(pos + 3, true);
            const auto w = r.u16(pos + 5, true);
            return sized(w, h);
        }
        pos += *length;
    }
}

// Header with byte order and the offset of the first image directory; ImageWidth (256) and
// ImageLength (257) are SHORT or LONG entries of that directory.
std::optional<PixelSize> tiffSize(const Reader& r) {
    const bool be = r.startsWith(0, "MM");
    const auto ifd = r.u32(4, be);
    if (!ifd) return std::nullopt;
    const auto count = r.u16(*ifd, be);
    if (!count) return std::nullopt;
    std::optional<std::uint32_t> w, h;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t e = std::uint64_t{*ifd} + 2 + std::uint64_t{i} * 12;
        const auto tag = r.u16(e, be);
        const auto type = r.u16(e + 2, be);
        const auto n = r.u32(e + 4, be);
        if (!tag || !type || !n) return std::nullopt;
        if ((*tag != 256 && *tag != 257) || *n != 1) continue;
        std::optional<std::uint32_t> v;
        if (*type == 3) v = r.u16(e + 8, be);
        else if (*type == 4) v = r.u32(e + 8, be);
        (*tag == 256 ? w : h) = v;
        if (w && h) break;
    }
    return sized(w, h);
}

} // namespace

PictureFormat pictureFormat(std::string_view bytes) {
    const Reader r(bytes);
    if (r.startsWith(0, "\x89PNG\r\n\x1A\n")) return PictureFormat::png;
    if (r.startsWith(0, "\xFF\xD8")) return PictureFormat::jpeg;
    if (r.startsWith(0, "GIF87a") || r.startsWith(0, "GIF89a")) return PictureFormat::gif;
    if (r.startsWith(0, "BM")) return PictureFormat::bmp;
    if (r.startsWith(0, std::string_view("II*\0", 4)) || r.startsWith(0, std::string_view("MM\0*", 4)))
        return PictureFormat::tiff;
    return PictureFormat::unknown;
}

std::optional<PixelSize> readPixelSize(std::string_view bytes) {
    const Reader r(bytes);
    switch (pictureFormat(bytes)) {
    case PictureFormat::png: return pngSize(r);
    case PictureFormat::jpeg: return jpegSize(r);
    case PictureFormat::gif: return gifSize(r);
    case PictureFormat::bmp: return bmpSize(r);
    case PictureFormat::tiff: return tiffSize(r);
    case PictureFormat::unknown: break;
    }
    return std::nullopt;
}

PixelSize pictureSize(std::string_view bytes) { return readPixelSize(bytes).value_or(fallbackPictureSize); }

} // namespace quillstead

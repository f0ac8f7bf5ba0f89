#pragma once
// Package fuzzing works on two kinds of input. Bytes that start like a zip archive ("PK") are
// read as they are, which exercises the archive layer. Anything else is split at NUL bytes into
// the XML parts a reader looks at and packed here into a stored (uncompressed) zip: mutations of
// compressed members almost never get past the CRC check, so without this the XML readers behind
// the archive would see little but the seed files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillstead::fuzz {

inline std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct Part {
    std::string name;
    std::string_view bytes;
};

inline std::string storedZip(const std::vector<Part>& parts) {
    std::string out, directory;
    for (const auto& p : parts) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(p.bytes);
        const auto size = static_cast<std::uint32_t>(p.bytes.size());
        const auto nameLength = static_cast<std::uint32_t>(p.name.size());
        put32(out, 0x04034B50u);
        for (std::uint32_t v : {20u, 0x0800u, 0u, 0u, 0x21u}) put16(out, v);  // version, UTF-8, stored, time, date
        for (std::uint32_t v : {crc, size, size}) put32(out, v);
        put16(out, nameLength);
        put16(out, 0);
        out += p.name;
        out += p.bytes;

        put32(directory, 0x02014B50u);
        for (std::uint32_t v : {20u, 20u, 0x0800u, 0u, 0u, 0x21u}) put16(directory, v);
        for (std::uint32_t v : {crc, size, size}) put32(directory, v);
        for (std::uint32_t v : {nameLength, 0u, 0u, 0u, 0u}) put16(directory, v);
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += p.name;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    const auto count = static_cast<std::uint32_t>(parts.size());
    out += directory;
    put32(out, 0x06054B50u);
    for (std::uint32_t v : {0u, 0u, count, count}) put16(out, v);
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

// The fuzzer's input as package bytes: as it is when it looks like a zip archive, otherwise its
// NUL-separated pieces as the members named by `names`, in order (extra pieces are dropped).
inline std::string packageFromInput(std::string_view input, const std::vector<std::string>& names) {
    if (input.size() >= 2 && input[0] == 'P' && input[1] == 'K') return std::string(input);
    std::vector<Part> parts;
    std::size_t at = 0;
    for (const auto& name : names) {
        const std::size_t end = input.find('\0', at);
        parts.push_back({name, input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)});
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return storedZip(parts);
}

} // namespace quillstead::fuzz

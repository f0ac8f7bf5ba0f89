#pragma once
// Test helper: packs a few named members (XML strings, picture bytes) into a zip package, in
// memory or on disk, so reader tests can state their fixtures inline; and damages one the way a
// broken or malicious package would.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "import/zip_writer.h"

namespace quillstead::testing {

using Members = std::vector<std::pair<std::string, std::string>>;

inline std::string zipBytes(const Members& members) {
    if (members.empty()) return {};  // libzip writes no archive without members
    ZipWriter zip;
    for (const auto& [name, data] : members) zip.add(name, data);
    zip.finish();
    return zip.bytes();
}

// Rewrites a field of the (single) member's local header and central directory entry, the way a
// damaged or malicious package would carry it. Offsets are the zip format's.
enum class Field { crc, uncompressedSize };
inline std::string patchOnlyMember(std::string zip, Field field, std::uint32_t value) {
    const std::size_t local = zip.find("PK\x03\x04");
    const std::size_t central = zip.find("PK\x01\x02");
    if (local == std::string::npos || central == std::string::npos) throw std::runtime_error("not a zip package");
    const auto putLe32 = [&zip](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    putLe32(local + (field == Field::crc ? 14 : 22), value);
    putLe32(central + (field == Field::crc ? 16 : 24), value);
    return zip;
}

// The package with the CRC that both headers of `member` record altered, as a package damaged on
// its way (or saved while it was being read) carries it: the member is there, its bytes are not.
inline std::string withBadCrc(std::string zip, const std::string& member) {
    for (const std::string& sig : {std::string("PK\x03\x04", 4), std::string("PK\x01\x02", 4)}) {
        const std::size_t nameOffset = sig[2] == '\x03' ? 30 : 46;
        const std::size_t crcOffset = sig[2] == '\x03' ? 14 : 16;
        for (std::size_t at = zip.find(sig); at != std::string::npos; at = zip.find(sig, at + 4)) {
            if (zip.compare(at + nameOffset, member.size(), member) != 0) continue;
            zip[at + crcOffset] = static_cast<char>(zip[at + crcOffset] ^ 0x5A);
        }
    }
    return zip;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("could not write " + path.string());
}

inline void writeZip(const std::filesystem::path& path, const Members& members) { writeFile(path, zipBytes(members)); }

} // namespace quillstead::testing

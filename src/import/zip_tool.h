#pragma once
// Zip package access through libzip, in-process. A missing member, a missing file or a file that
// is not a zip archive gives absence (the caller decides whether that is an error); a damaged
// member fails with DocxError::unzipFailed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "import/docx_error.h"

namespace quillstead {

// One member opened for streaming: inflates straight into the caller's buffer, never past the
// size its directory entry declares. Damage (CRC or inflate error, data shorter or longer than
// declared) fails with DocxError::unzipFailed naming the member.
class ZipMemberStream {
public:
    ZipMemberStream(ZipMemberStream&&) noexcept;
    ZipMemberStream& operator=(ZipMemberStream&&) noexcept;
    ~ZipMemberStream();

    // Up to `capacity` bytes into `buffer`; 0 at the end of the member (after its CRC was checked).
    std::size_t read(char* buffer, std::size_t capacity);
    // The uncompressed size the directory entry declares.
    std::uint64_t declaredSize() const { return declared_; }
    const std::string& name() const { return name_; }

private:
    friend class ZipArchive;
    ZipMemberStream(void* file, std::mutex* archiveLock, std::string name, std::uint64_t declared);
    void* file_ = nullptr;  // zip_file_t*
    std::mutex* archiveLock_ = nullptr;  // held around every call into the archive
    std::string name_;
    std::uint64_t declared_ = 0;
    std::uint64_t delivered_ = 0;
    bool finished_ = false;
};

// One open package; members are read from it by exact name. Opened once per import.
class ZipArchive {
public:
    // A file that is missing, unreadable or not a zip archive gives an archive with no members
    // (every read() then yields nothing).
    static ZipArchive open(const std::filesystem::path& path);
    static ZipArchive fromBytes(std::string bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    bool isOpen() const;
    // The complete bytes of the member named exactly `entry`, or nothing when it is absent.
    std::optional<std::string> read(const std::string& entry) const;
    // The uncompressed size the directory entry of `entry` declares, or nothing when it is absent.
    std::optional<std::uint64_t> declaredSize(const std::string& entry) const;
    // The member named exactly `entry` opened for streaming, or nothing when it is absent.
    // The archive must outlive the stream.
    std::optional<ZipMemberStream> openMember(const std::string& entry) const;
    // A member's data as it is stored, not inflated (nor checked), with what its directory entry
    // declares; nothing when it is absent, encrypted, or too large to read.
    struct StoredMember {
        std::string bytes;
        bool deflated = false;  // else stored as it is
        std::uint32_t crc = 0;
        std::uint64_t size = 0;  // uncompressed
    };
    std::optional<StoredMember> readStored(const std::string& entry) const;
    // Every member's name as stored, in archive order (folders end with "/").
    std::vector<std::string> memberNames() const;
    // Whether the package passes libzip's strict consistency check: every member's local header
    // agrees with its directory entry (name, method, CRC, sizes) and every member's data lies
    // before the central directory. Reads the headers only, never a member's data; false when
    // the package is not open.
    bool isConsistent() const;

    // Members larger than this (uncompressed) are refused before anything is inflated.
    static constexpr unsigned long long memberSizeLimit = 1ull << 30;  // 1 GiB

private:
    friend class ZipWriter;  // copies members still compressed
    ZipArchive();
    void* nativeArchive() const;  // zip_t*, or null
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

namespace ZipTool {

// One member of the package at `archive` (opens the archive for this call only).
std::optional<std::string> run(const std::filesystem::path& archive, const std::string& entry);

// Packs `folder` into a zip package at `destination`, member names relative to the folder.
// The destination is replaced in one step (temporary file beside it, then rename).
void zipDirectory(const std::filesystem::path& folder, const std::filesystem::path& destination);

} // namespace ZipTool

} // namespace quillstead

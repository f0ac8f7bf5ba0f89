#pragma once
// Writing zip packages with libzip, in memory: members are added by name, the archive is
// completed in memory, and its bytes are then handed over in pieces or whole. Every libzip
// failure becomes DocxError::unzipFailed ("zip failed: ...") naming what was being written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

struct zip;         // libzip's zip_t
struct zip_source;  // libzip's zip_source_t

namespace quillstead {

class ZipArchive;

class ZipWriter {
public:
    // How a member is packed: deflated (at libzip's default level unless one is given) or stored
    // as it is.
    struct Packing {
        static Packing deflate(std::uint32_t level = 0) { return {false, level}; }
        static Packing store() { return {true, 0}; }
        bool stored = false;
        std::uint32_t level = 0;  // 0: libzip's default
    };

    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A member holding `bytes`, which are read only when the archive is finished: they must stay
    // alive until finish(). A later member of the same name replaces an earlier one.
    void add(const std::string& name, std::string_view bytes, Packing packing = Packing::deflate());
    // A member holding the file at `file`, read when the archive is finished.
    void addFile(const std::string& name, const std::filesystem::path& file);
    // The member `entry` of `from` as it is stored there, still compressed (its data is neither
    // inflated nor checked), read when the archive is finished: `from` must stay open until then.
    // False when `from` has no such member.
    bool addCopy(const std::string& name, const ZipArchive& from, const std::string& entry);
    // A member whose data is already deflated (a raw deflate stream of `size` bytes with the
    // given CRC-32), taken as it is; the bytes must stay alive until finish().
    void addDeflated(const std::string& name, std::string_view deflated, std::uint64_t size, std::uint32_t crc);
    // An empty folder entry; `name` ends with '/'.
    void addFolder(const std::string& name);

    // Compresses the members and completes the archive in memory. An archive without members
    // is not written at all: reading it back then fails.
    void finish();
    // The completed archive handed to `sink` a piece at a time, so it is held in memory once.
    void writeTo(const std::function<void(std::string_view)>& sink);
    // The completed archive as one string.
    std::string bytes();

private:
    void setPacking(std::uint64_t index, const std::string& name, Packing packing);
    [[noreturn]] void failArchive(const std::string& what);
    [[noreturn]] void failSource();

    zip_source* source_ = nullptr;  // the buffer the archive is written into
    zip* archive_ = nullptr;        // open until finish()
};

} // namespace quillstead

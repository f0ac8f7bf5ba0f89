#pragma once
// Whole-file reads and the one way this program replaces a user's file: write a temporary file
// beside the destination, flush it to disk, then rename it onto the destination. A failed or
// interrupted write leaves the old file intact and no temporary file behind: the temporary file
// is made without a name (O_TMPFILE) and named only at commit, so even a process killed mid-write
// leaves nothing; file systems without O_TMPFILE get a named temporary file instead.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillstead {

// A file-system failure; what() names the file and the reason in plain words, for example
// "Could not read “/tmp/a.txt”: No such file or directory".
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static PlatformError fromErrno(std::string_view action, const std::filesystem::path& path, int err);
    static PlatformError withReason(std::string_view action, const std::filesystem::path& path, std::string_view reason);
};

// An open file being read: the one read loop and descriptor guard of this program. Failures are
// PlatformError naming the file.
class InputFile {
public:
    enum class Kind { any, regularOnly };
    // Refuses a folder; with regularOnly also a device, FIFO or socket, before opening it (so a
    // FIFO never blocks and a device is never read).
    InputFile(std::filesystem::path path, Kind kind);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size of a regular file when it was opened; nothing for pipes and devices.
    std::optional<std::uint64_t> size() const { return size_; }
    // Called with each piece of a read as soon as it is in `out`, on the thread that read it:
    // its offset from `out` and the bytes that arrived there (fewer than asked where the file
    // ended). Pieces at or past the end of what read() returns are to be ignored. It must not throw.
    using PieceObserver = std::function<void(std::size_t at, std::size_t got)>;
    // Reads until `n` bytes are in `out` or the file ends; returns the count read. A large piece
    // of a regular file is read by several threads at once, each into its own part of `out`, so
    // the cost of first touching fresh memory is shared out too, and so is the work `onPiece`
    // does on the bytes while they are fresh in the cache.
    std::size_t read(char* out, std::size_t n, const PieceObserver& onPiece = {});
    const std::filesystem::path& path() const { return path_; }

private:
    std::size_t readAt(char* out, std::size_t n, std::uint64_t offset, int& err) const;
    std::filesystem::path path_;
    int fd_ = -1;
    std::optional<std::uint64_t> size_;
    std::uint64_t offset_ = 0;
};

// Reads a whole regular file. Fails with PlatformError for a missing file, a directory, no permission.
std::string readWholeFile(const std::filesystem::path& path);

// Reads a whole file that must be UTF-8; invalid bytes fail with PlatformError naming the file.
std::string readUTF8File(const std::filesystem::path& path);

// The same two with a size limit: a larger file (or an endless one such as a device) fails with
// PlatformError instead of exhausting memory.
std::string readWholeFile(const std::filesystem::path& path, std::size_t maxBytes);
std::string readUTF8File(const std::filesystem::path& path, std::size_t maxBytes);

// A temporary file in the destination's folder that becomes the destination on commit().
// Destroyed without commit(), it removes the temporary file. A destination that is a symbolic
// link is followed: its target is replaced and the link stays as it was.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path destination);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view bytes);
    // Flushes, closes and renames onto the destination (replacing it in one step).
    void commit();

    // The named temporary file; empty while the file has no name (O_TMPFILE) and after commit.
    const std::filesystem::path& temporaryPath() const { return temp_; }
    const std::filesystem::path& destination() const { return destination_; }
    // The file commit() replaces: the destination with its symbolic links followed.
    const std::filesystem::path& target() const { return target_; }

private:
    void discard() noexcept;
    void giveName();
    std::filesystem::path destination_;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::size_t written_ = 0;
};

// What stat(2) tells of a file (symbolic links followed), enough to see that it was written or
// replaced since: equal stamps, same file and bytes as far as anyone can tell without reading.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const std::filesystem::path& path);

// A commit refused because its file changed since it was read (CommitGuard).
class FileChangedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While it lives, an AtomicFile committed on this thread onto `file` first checks that the file
// still has `stamp` (taken before it was read); when not, the file is left as someone saved it
// and the commit throws FileChangedError(message). A write computed from what the file held
// then never silently replaces what was saved meanwhile.
class CommitGuard {
public:
    CommitGuard(const std::filesystem::path& file, FileStamp stamp, std::string message);
    ~CommitGuard();
    CommitGuard(const CommitGuard&) = delete;
    CommitGuard& operator=(const CommitGuard&) = delete;
    // Throws when `target` is the guarded file and no longer has the stamp.
    static void check(const std::filesystem::path& target);

private:
    std::filesystem::path file_;
    FileStamp stamp_;
    std::string message_;
    CommitGuard* outer_;
};

// write + commit in one call.
void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes);

// Test seam for fault injection: after `limit` bytes in total have been written through
// AtomicFile, further writes fail as a full disk would (ENOSPC). Nothing = no limit.
void setAtomicWriteLimitForTesting(std::optional<std::size_t> limit);

// Test seam for interrupting a write: called before each write to the temporary file with the
// destination and the bytes written to it so far (writes go in pieces of at most 1 MiB).
// A test process can block in it and be killed there. Nothing = no observer.
using AtomicWriteObserver = void (*)(const std::filesystem::path& destination, std::size_t written);
void setAtomicWriteObserverForTesting(AtomicWriteObserver observer);

// Test seam: make AtomicFile use a named temporary file as on file systems without O_TMPFILE.
void setAtomicNamedTemporaryForTesting(bool named);

} // namespace quillstead

#include "model/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/limits.h"
#include "model/text.h"
#include "model/uuid.h"

namespace quillstead {

namespace fs = std::filesystem;

PlatformError PlatformError::fromErrno(std::string_view action, const fs::path& path, int err) {
    return withReason(action, path, std::strerror(err));
}

PlatformError PlatformError::withReason(std::string_view action, const fs::path& path, std::string_view reason) {
    std::string msg = "Could not ";
    msg += action;
    msg += " \u201C";
    msg += path.string();
    msg += "\u201D: ";
    msg += reason;
    return PlatformError(msg);
}

namespace {

std::atomic<long long> g_writeBudget{-1};  // -1: unlimited

} // namespace

void setAtomicWriteLimitForTesting(std::optional<std::size_t> limit) {
    g_writeBudget = limit ? static_cast<long long>(*limit) : -1;
}

std::string readWholeFile(const fs::path& path) { return readWholeFile(path, static_cast<std::size_t>(-1) - 1); }

InputFile::InputFile(fs::path path, Kind kind) : path_(std::move(path)) {
    struct stat st {};
    const auto refuseUnlessRegular = [&] {
        if (S_ISDIR(st.st_mode)) throw PlatformError::withReason("read", path_, "it is a folder, not a file");
        if (kind == Kind::regularOnly && !S_ISREG(st.st_mode))
            throw PlatformError::withReason("read", path_, "it is not a regular file (a device, a pipe or a socket)");
    };
    if (kind == Kind::regularOnly) {
        if (::stat(path_.c_str(), &st) != 0) throw PlatformError::fromErrno("read", path_, errno);
        refuseUnlessRegular();
    }
    // Without blocking on open, in case the path was swapped for a FIFO since the look above.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | (kind == Kind::regularOnly ? O_NONBLOCK : 0));
    if (fd_ < 0) throw PlatformError::fromErrno("read", path_, errno);
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        throw PlatformError::fromErrno("read", path_, err);
    }
    try {
        refuseUnlessRegular();
    } catch (...) {
        ::close(fd_);
        throw;
    }
    if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() { ::close(fd_); }

// One piece: pread at `offset` for regular files, plain read otherwise (pipes have no offset).
// A failure leaves its errno in `err`.
std::size_t InputFile::readAt(char* out, std::size_t n, std::uint64_t offset, int& err) const {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t want = std::min<std::size_t>(n - got, SSIZE_MAX);
        const ssize_t r = size_ ? ::pread(fd_, out + got, want, static_cast<off_t>(offset + got))
                                : ::read(fd_, out + got, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

std::size_t InputFile::read(char* out, std::size_t n, const PieceObserver& onPiece) {
    constexpr std::size_t minPiece = std::size_t{16} << 20;
    // Up to eight: they fault fresh memory in about two thirds of the time four take.
    static const std::size_t maxPieces = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t pieces = size_ ? std::min<std::size_t>(maxPieces, n / minPiece) : 1;
    if (pieces <= 1) {
        int err = 0;
        const std::size_t got = readAt(out, n, offset_, err);
        if (err) throw PlatformError::fromErrno("read", path_, err);
        if (onPiece) onPiece(0, got);
        offset_ += got;
        return got;
    }
    const std::size_t piece = (n / pieces + 4095) / 4096 * 4096;
    std::vector<std::size_t> got(pieces, 0);
    std::vector<int> failure(pieces, 0);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t at = i * piece, len = std::min(piece, n - std::min(n, at));
            workers.emplace_back([&, i, at, len] {
                got[i] = readAt(out + at, len, offset_ + at, failure[i]);
                if (onPiece && !failure[i]) onPiece(at, got[i]);
            });
        }
    }
    // Bytes count only up to the first piece that came up short (the file ended there).
    std::size_t total = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        if (failure[i]) throw PlatformError::fromErrno("read", path_, failure[i]);
        total += got[i];
        if (got[i] < std::min(piece, n - std::min(n, i * piece))) break;
    }
    offset_ += total;
    return total;
}

std::string readWholeFile(const fs::path& path, std::size_t maxBytes) {
    InputFile file(path, InputFile::Kind::any);
    const auto tooLarge = [&] {
        return PlatformError::withReason("read", path, "the file is too large (more than " + limitText(maxBytes, LimitUnit::size) + ")");
    };
    if (file.size() && *file.size() > maxBytes) throw tooLarge();
    // Read straight into the string: the size is known for regular files, and the loop still
    // copes with files that grow or shrink meanwhile and with pipes that have no size.
    std::string out;
    // One byte more than the size, so the read that sees the end needs no growth.
    out.resize(file.size() && *file.size() > 0 ? static_cast<std::size_t>(*file.size()) + 1
                                               : std::min<std::size_t>(1 << 16, maxBytes + 1));
    std::size_t size = 0;
    for (;;) {
        if (size > maxBytes) throw tooLarge();
        if (size == out.size()) out.resize(size + std::min(std::max<std::size_t>(1 << 16, size / 2), maxBytes + 1 - size));
        const std::size_t n = file.read(out.data() + size, out.size() - size);
        size += n;
        if (size < out.size()) break;
    }
    if (size > maxBytes) throw tooLarge();
    out.resize(size);
    return out;
}

std::string readUTF8File(const fs::path& path) { return readUTF8File(path, static_cast<std::size_t>(-1) - 1); }

std::string readUTF8File(const fs::path& path, std::size_t maxBytes) {
    std::string s = readWholeFile(path, maxBytes);
    if (!text::isValidUTF8(s)) throw PlatformError::withReason("read", path, "the file is not valid UTF-8 text");
    return s;
}

namespace {

std::atomic<AtomicWriteObserver> g_writeObserver{nullptr};
std::atomic<bool> g_namedTemporary{false};

// Pieces of this size at most per write(2), so a write can be observed (and interrupted) on its way.
constexpr std::size_t maxWriteChunk = std::size_t{1} << 20;

fs::path folderOf(const fs::path& destination) {
    fs::path dir = destination.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// Hidden, and unique so that two saves of the same file never share a temporary file.
fs::path temporaryNameFor(const fs::path& destination) {
    return folderOf(destination) /
           ("." + destination.filename().string() + ".quillstead-" + Uuid::random().toString() + ".tmp");
}

// The file a write to `destination` must replace: a symbolic link is followed to its target (also
// a dangling one, whose target the write creates), so the link stays a link and its target gets
// the new content. Relative targets are taken against the link's own folder.
fs::path replacedFile(const fs::path& destination) {
    constexpr int maxHops = 40;  // the kernel's own limit for nested links
    fs::path p = destination;
    for (int hop = 0; hop < maxHops; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::error_code ec;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) throw PlatformError::fromErrno("write", destination, ec.value());
        p = target.is_absolute() ? target : folderOf(p) / target;
    }
    throw PlatformError::fromErrno("write", destination, ELOOP);
}

} // namespace

namespace {
thread_local CommitGuard* g_commitGuard = nullptr;

fs::path comparable(const fs::path& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return (ec ? p : absolute).lexically_normal();
}
} // namespace

FileStamp stampOf(const fs::path& path) {
    struct stat st {};
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

CommitGuard::CommitGuard(const fs::path& file, FileStamp stamp, std::string message)
    : file_(comparable(replacedFile(file))), stamp_(stamp), message_(std::move(message)), outer_(g_commitGuard) {
    g_commitGuard = this;
}

CommitGuard::~CommitGuard() { g_commitGuard = outer_; }

void CommitGuard::check(const fs::path& target) {
    for (const CommitGuard* g = g_commitGuard; g; g = g->outer_)
        if (g->file_ == comparable(target) && stampOf(target) != g->stamp_) throw FileChangedError(g->message_);
}

void setAtomicWriteObserverForTesting(AtomicWriteObserver observer) { g_writeObserver = observer; }
void setAtomicNamedTemporaryForTesting(bool named) { g_namedTemporary = named; }

AtomicFile::AtomicFile(fs::path destination)
    : destination_(std::move(destination)), target_(replacedFile(destination_)) {
#ifdef O_TMPFILE
    if (!g_namedTemporary.load()) {
        fd_ = ::open(folderOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        const int err = errno;
        // These mean the kernel or the file system has no unnamed files; anything else (a missing
        // or read-only folder, no permission, a full disk) is the real reason and is reported.
        if (err != EISDIR && err != EOPNOTSUPP && err != ENOTSUP && err != EINVAL)
            throw PlatformError::fromErrno("write", destination_, err);
    }
#endif
    temp_ = temporaryNameFor(target_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        int err = errno;
        temp_.clear();
        throw PlatformError::fromErrno("write", destination_, err);
    }
}

// An unnamed temporary file gets its name in the destination's folder; the rename then puts it
// in place. Through /proc/self/fd, which needs no privilege; AT_EMPTY_PATH when /proc is absent.
void AtomicFile::giveName() {
    const fs::path name = temporaryNameFor(target_);
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd_);
    int rc = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        rc = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (rc != 0) {
        int err = errno;
        discard();
        throw PlatformError::fromErrno("write", destination_, err);
    }
    temp_ = name;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

void AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) throw PlatformError::withReason("write", destination_, "the file is already closed");
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        std::size_t chunk = std::min(left, maxWriteChunk);
        if (const AtomicWriteObserver observer = g_writeObserver.load()) observer(destination_, written_);
        long long budget = g_writeBudget.load();
        if (budget >= 0) {
            if (budget == 0) {
                discard();
                throw PlatformError::fromErrno("write", destination_, ENOSPC);
            }
            chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(budget));
        }
        ssize_t n = ::write(fd_, p, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            discard();
            throw PlatformError::fromErrno("write", destination_, err);
        }
        if (budget >= 0) g_writeBudget -= n;
        p += n;
        left -= static_cast<std::size_t>(n);
        written_ += static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (fd_ < 0) throw PlatformError::withReason("write", destination_, "the file is already closed");
    // Keep the permissions of the file being replaced, so a save does not change who may read it;
    // never its setuid, setgid or sticky bits, which a document has no use for and which would
    // make a freshly written file run with someone else's rights.
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 0777);
    else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
    if (::fsync(fd_) != 0) {
        int err = errno;
        discard();
        throw PlatformError::fromErrno("write", destination_, err);
    }
    std::error_code ec;
    if (fs::is_directory(target_, ec)) {
        discard();
        throw PlatformError::withReason("write", destination_, "a folder of that name is in the way");
    }
    if (temp_.empty()) giveName();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int err = errno;
        discard();
        throw PlatformError::fromErrno("write", destination_, err);
    }
    try {
        CommitGuard::check(target_);  // as late as can be: right before the file is replaced
    } catch (...) {
        discard();
        throw;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        discard();
        throw PlatformError::fromErrno("write", destination_, err);
    }
    temp_.clear();
    // Make the rename itself durable.
    int dfd = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void writeFileAtomically(const fs::path& destination, std::string_view bytes) {
    AtomicFile f(destination);
    f.write(bytes);
    f.commit();
}

} // namespace quillstead

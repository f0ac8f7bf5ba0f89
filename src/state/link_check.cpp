#include "state/link_check.h"

#include <xxhash.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/docx_push.h"
#include "import/docx_reader.h"
#include "import/xlsx_reader.h"
#include "merge/merge_engine.h"
#include "model/file_io.h"
#include "model/text.h"

namespace quillstead::LinkCheck {

namespace fs = std::filesystem;

namespace {

Fingerprint fromHash(XXH128_hash_t h) { return {h.low64, h.high64}; }

class Hasher {
public:
    Hasher() : state_(XXH3_createState()) {
        if (!state_) throw std::bad_alloc();
        XXH3_128bits_reset(state_.get());
    }
    void add(const void* data, std::size_t size) { XXH3_128bits_update(state_.get(), data, size); }
    void addCount(std::size_t n) {
        const std::uint64_t v = n;
        add(&v, sizeof v);
    }
    void addText(std::string_view s) {
        if (!text::isNFC(s)) return addBytes(text::nfc(s));
        addBytes(s);
    }
    Fingerprint digest() const { return fromHash(XXH3_128bits_digest(state_.get())); }

private:
    void addBytes(std::string_view t) {
        addCount(t.size());
        add(t.data(), t.size());
    }
    struct Free {
        void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
    };
    std::unique_ptr<XXH3_state_t, Free> state_;
};

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Opens a regular file for reading without ever opening anything else: the path is tested first,
// and the descriptor again (something may have been put there in between; O_NONBLOCK keeps even
// that open from waiting for a writer).
std::optional<int> openRegular(const std::string& path, struct stat& st) {
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

constexpr std::size_t chunkSize = std::size_t{1} << 20;

// Digests the descriptor's bytes from the start; with `keep`, also collects them (at most
// `maxBytes`). Nothing on a read error, on cancel, or past `maxBytes`.
std::optional<Fingerprint> digestFrom(int fd, std::string* keep, std::size_t maxBytes, const std::atomic<bool>* cancel) {
    Hasher h;
    std::string buffer(chunkSize, '\0');
    off_t offset = 0;
    for (;;) {
        if (cancelled(cancel)) return std::nullopt;
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        offset += n;
        if (static_cast<std::uint64_t>(offset) > maxBytes) return std::nullopt;
        h.add(buffer.data(), static_cast<std::size_t>(n));
        if (keep) keep->append(buffer.data(), static_cast<std::size_t>(n));
    }
    return h.digest();
}

bool sameAs(const FileEntry* last, const Fingerprint& digest, const StyleMapping& styleMap) {
    return last && last->digest == digest && last->styleMap == styleMap;
}

std::optional<Fingerprint> fingerprintOfImport(const auto& import) {
    try {
        const ImportResult imported = import();
        return fingerprintOf(imported.blocks, imported.footnotes);
    } catch (const std::exception&) {
        return std::nullopt;  // a file that cannot be imported is missing
    }
}

// A text file is read whole (it is below its import limit) and imported from the very bytes digested.
Outcome checkText(int fd, const std::string& path, const StyleMapping& styleMap, const FileEntry* last,
                  const std::atomic<bool>* cancel) {
    std::string bytes;
    const auto digest = digestFrom(fd, &bytes, DocxReader::maxPlainTextBytes, cancel);
    if (!digest) return {};
    if (sameAs(last, *digest, styleMap)) return {last->fingerprint, *last};
    FileEntry entry{*digest, styleMap,
                    fingerprintOfImport([&] { return DocxReader::readBytes(bytes, fs::path(path), styleMap); })};
    return {entry.fingerprint, entry};
}

// A Word package is read as a push reads it, so that a push into the bytes checked here finds
// this reading instead of parsing the file once more.
std::optional<Fingerprint> fingerprintOfPackage(const fs::path& file, LinkKind kind, const StyleMapping& styleMap) {
    if (kind != LinkKind::word)
        return fingerprintOfImport([&] {
            ImportResult r;
            r.blocks.emplace_back(Block::Kind(XlsxReader::read(file)));
            return r;
        });
    try {
        const auto imported = DocxPush::readLinkedPackage(file, styleMap);
        return fingerprintOf(imported->blocks, imported->footnotes);
    } catch (const std::exception&) {
        return std::nullopt;  // a file that cannot be imported is missing
    }
}

// A package is digested in pieces (it may be far larger than memory should hold) and, when its
// bytes are new, imported through the same open file, so a file renamed over it meanwhile is not
// mixed in; a digest after the import tells whether it was rewritten in place meanwhile, and then
// the check is repeated.
Outcome checkPackage(int fd, const std::string& path, LinkKind kind, const StyleMapping& styleMap,
                     const FileEntry* last, const std::atomic<bool>* cancel) {
    const std::size_t unlimited = static_cast<std::size_t>(-1);
    auto digest = digestFrom(fd, nullptr, unlimited, cancel);
    if (!digest) return {};
    if (sameAs(last, *digest, styleMap)) return {last->fingerprint, *last};
    const fs::path self = "/proc/self/fd/" + std::to_string(fd);
    std::error_code ec;
    const fs::path source = fs::exists(self, ec) ? self : fs::path(path);
    std::optional<Fingerprint> fingerprint;
    for (int attempt = 0; attempt < 3; ++attempt) {
        fingerprint = fingerprintOfPackage(source, kind, styleMap);
        const auto after = digestFrom(fd, nullptr, unlimited, cancel);
        if (!after) return {};
        if (*after == *digest) return {fingerprint, FileEntry{*digest, styleMap, fingerprint}};
        digest = after;
    }
    return {fingerprint, std::nullopt};  // still changing: this reading stands, nothing is remembered
}

} // namespace

Fingerprint fingerprintOf(const Blocks& blocks, const Footnotes& footnotes) {
    Hasher h;
    h.addCount(blocks.size());
    for (const Block& b : blocks) h.addText(MergeEngine::blockKey(b));
    h.addCount(footnotes.size());
    for (const Footnote& n : footnotes) h.addText(std::to_string(n.id) + ":" + n.text());
    return h.digest();
}

Outcome checkFile(const std::string& path, const StyleMapping& styleMap, const FileEntry* last,
                  const std::atomic<bool>* cancel) {
    try {
        struct stat st {};
        const auto opened = openRegular(path, st);
        if (!opened) return {};
        Fd fd(*opened);
        const LinkKind kind = DocxReader::linkKind(fs::path(path));
        if (kind == LinkKind::text) {
            if (static_cast<std::uint64_t>(st.st_size) > DocxReader::maxPlainTextBytes) return {};
            return checkText(fd.fd, path, styleMap, last, cancel);
        }
        return checkPackage(fd.fd, path, kind, styleMap, last, cancel);
    } catch (const std::exception&) {
        return {};  // a check that cannot finish (out of memory on a huge file) reports the link as missing
    }
}

void requireRegularFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status) || fs::is_regular_file(status)) return;
    const char* what = fs::is_directory(status) ? "it is a folder, not a file"
                       : fs::is_fifo(status)    ? "it is a pipe, not a regular file"
                                                : "it is a device or special file, not a regular file";
    throw PlatformError::withReason("read", path, what);
}

} // namespace quillstead::LinkCheck

// Zip package access through libzip. Reading gives absence for anything that is not there and
// unzipFailed for damage, with the limits an in-process reader needs: a member is refused from its
// directory entry before anything is inflated when it claims more than memberSizeLimit, and it is
// never inflated past the size its entry declares, since directory entries can lie.

#include "import/zip_tool.h"

#include <zip.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "import/zip_writer.h"
#include "model/file_io.h"
#include "model/limits.h"

namespace quillstead {

namespace {

zip_file_t* asFile(void* p) { return static_cast<zip_file_t*>(p); }

std::string damaged(const std::string& member, std::string_view reason) {
    return "the member " + member + " is damaged (" + std::string(reason) + ")";
}

} // namespace

// --- ZipMemberStream -------------------------------------------------------------------------

ZipMemberStream::ZipMemberStream(void* file, std::mutex* archiveLock, std::string name, std::uint64_t declared)
    : file_(file), archiveLock_(archiveLock), name_(std::move(name)), declared_(declared) {}

ZipMemberStream::ZipMemberStream(ZipMemberStream&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)), archiveLock_(o.archiveLock_), name_(std::move(o.name_)), declared_(o.declared_),
      delivered_(o.delivered_), finished_(o.finished_) {}

namespace {
// The archive's lock, when the stream has one (every stream opened by a ZipArchive does).
std::unique_lock<std::mutex> lockArchive(std::mutex* lock) {
    return lock ? std::unique_lock<std::mutex>(*lock) : std::unique_lock<std::mutex>();
}
} // namespace

ZipMemberStream& ZipMemberStream::operator=(ZipMemberStream&& o) noexcept {
    if (this != &o) {
        if (file_) {
            const auto lock = lockArchive(archiveLock_);
            zip_fclose(asFile(file_));
        }
        file_ = std::exchange(o.file_, nullptr);
        archiveLock_ = o.archiveLock_;
        name_ = std::move(o.name_);
        declared_ = o.declared_;
        delivered_ = o.delivered_;
        finished_ = o.finished_;
    }
    return *this;
}

ZipMemberStream::~ZipMemberStream() {
    if (!file_) return;
    const auto lock = lockArchive(archiveLock_);
    zip_fclose(asFile(file_));
}

std::size_t ZipMemberStream::read(char* buffer, std::size_t capacity) {
    if (finished_ || capacity == 0) return 0;
    // A member may be inflated on one thread while another reads a picture of the same package.
    const auto lock = lockArchive(archiveLock_);
    if (delivered_ == declared_) {
        // Everything declared has arrived: one more read must meet the end of the data, which is
        // also where libzip checks the CRC. Anything beyond it is refused, not inflated.
        char probe[1];
        const zip_int64_t n = zip_fread(asFile(file_), probe, 1);
        if (n < 0) throw DocxError::unzipFailed(damaged(name_, zip_file_strerror(asFile(file_))));
        if (n > 0) throw DocxError::unzipFailed(damaged(name_, "it holds more data than its directory entry declares"));
        finished_ = true;
        return 0;
    }
    const std::uint64_t want = std::min<std::uint64_t>(capacity, declared_ - delivered_);
    const zip_int64_t n = zip_fread(asFile(file_), buffer, want);
    if (n < 0) throw DocxError::unzipFailed(damaged(name_, zip_file_strerror(asFile(file_))));
    if (n == 0) throw DocxError::unzipFailed(damaged(name_, "its data ends before the size its directory entry declares"));
    delivered_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

// --- ZipArchive ------------------------------------------------------------------------------

struct ZipArchive::Impl {
    std::string bytes;  // the package itself when opened from memory (libzip reads it in place)
    std::filesystem::path path;  // the package's file otherwise
    zip_t* archive = nullptr;
    // libzip allows one thread at a time per archive; members are read ahead on a thread.
    std::mutex lock;

    ~Impl() {
        if (archive) zip_discard(archive);
    }
};

ZipArchive::ZipArchive() : impl_(std::make_unique<Impl>()) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::open(const std::filesystem::path& path) {
    ZipArchive a;
    // A directory, a missing or unreadable file, or anything without a central directory opens
    // as an archive without members: to the readers, nothing there to extract.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return a;
    int err = 0;
    a.impl_->archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
    a.impl_->path = path;
    return a;
}

ZipArchive ZipArchive::fromBytes(std::string bytes) {
    ZipArchive a;
    a.impl_->bytes = std::move(bytes);
    if (a.impl_->bytes.empty()) return a;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(a.impl_->bytes.data(), a.impl_->bytes.size(), 0, &error);
    if (source) {
        a.impl_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!a.impl_->archive) zip_source_free(source);
    }
    zip_error_fini(&error);
    return a;
}

bool ZipArchive::isOpen() const { return impl_ && impl_->archive; }

void* ZipArchive::nativeArchive() const { return impl_ ? impl_->archive : nullptr; }

std::optional<std::uint64_t> ZipArchive::declaredSize(const std::string& entry) const {
    if (!isOpen()) return std::nullopt;
    const zip_int64_t index = zip_name_locate(impl_->archive, entry.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw DocxError::unzipFailed(damaged(entry, "its directory entry cannot be read"));
    return st.size;
}

std::optional<ZipMemberStream> ZipArchive::openMember(const std::string& entry) const {
    if (!isOpen()) return std::nullopt;
    std::lock_guard guard(impl_->lock);
    // Flags 0: the whole name, case-sensitive, no patterns; "[Content_Types].xml", "*" or a
    // leading "-" select only the member of exactly that name.
    const zip_int64_t index = zip_name_locate(impl_->archive, entry.c_str(), 0);
    if (index < 0) return std::nullopt;
    const auto idx = static_cast<zip_uint64_t>(index);

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->archive, idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw DocxError::unzipFailed(damaged(entry, "its directory entry cannot be read"));
    if (st.size > memberSizeLimit)
        throw DocxError::unzipFailed("the member " + entry + " is too large (" + limitText(st.size, LimitUnit::bytes) +
                                     " uncompressed; the limit is " + limitText(memberSizeLimit, LimitUnit::bytes) +
                                     ", " + limitText(memberSizeLimit, LimitUnit::size) + ")");

    zip_file_t* file = zip_fopen_index(impl_->archive, idx, 0);
    // Encryption or a compression method libzip lacks, rather than damage.
    if (!file)
        throw DocxError::unzipFailed("the member " + entry + " cannot be read (" + zip_strerror(impl_->archive) + ")");
    return ZipMemberStream(file, &impl_->lock, entry, st.size);
}

std::optional<ZipArchive::StoredMember> ZipArchive::readStored(const std::string& entry) const {
    if (!isOpen()) return std::nullopt;
    std::lock_guard guard(impl_->lock);
    const zip_int64_t index = zip_name_locate(impl_->archive, entry.c_str(), 0);
    if (index < 0) return std::nullopt;
    const auto idx = static_cast<zip_uint64_t>(index);
    zip_stat_t st;
    zip_stat_init(&st);
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if (zip_stat_index(impl_->archive, idx, 0, &st) != 0 || (st.valid & needed) != needed ||
        st.size > memberSizeLimit || st.comp_size > memberSizeLimit ||
        ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) ||
        (st.comp_method != ZIP_CM_DEFLATE && st.comp_method != ZIP_CM_STORE))
        return std::nullopt;
    zip_file_t* file = zip_fopen_index(impl_->archive, idx, ZIP_FL_COMPRESSED);
    if (!file) return std::nullopt;
    StoredMember m;
    m.deflated = st.comp_method == ZIP_CM_DEFLATE;
    m.crc = st.crc;
    m.size = st.size;
    m.bytes.resize(static_cast<std::size_t>(st.comp_size));
    const zip_int64_t n = zip_fread(file, m.bytes.data(), m.bytes.size());
    zip_fclose(file);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.comp_size) return std::nullopt;
    return m;
}

std::vector<std::string> ZipArchive::memberNames() const {
    std::vector<std::string> names;
    if (!isOpen()) return names;
    const zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(impl_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS))
            names.emplace_back(name);
    return names;
}

bool ZipArchive::isConsistent() const {
    if (!isOpen()) return false;
    // A second, strict look at the same package; the archive being read is left as it is.
    zip_t* strict = nullptr;
    if (impl_->path.empty()) {
        zip_error_t error;
        zip_error_init(&error);
        if (zip_source_t* source = zip_source_buffer_create(impl_->bytes.data(), impl_->bytes.size(), 0, &error)) {
            strict = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
            if (!strict) zip_source_free(source);
        }
        zip_error_fini(&error);
    } else {
        int err = 0;
        strict = zip_open(impl_->path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    }
    if (!strict) return false;
    zip_discard(strict);
    return true;
}

std::optional<std::string> ZipArchive::read(const std::string& entry) const {
    auto stream = openMember(entry);
    if (!stream) return std::nullopt;
    // Reserve what the entry declares only up to a modest bound: a lying entry must not make us
    // allocate a gigabyte for a few bytes of data. Beyond it the buffer grows as data arrives.
    constexpr std::uint64_t reserveBound = 64ull << 20;
    constexpr std::size_t chunk = 256 * 1024;
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min(stream->declaredSize(), reserveBound)) + 1);
    for (;;) {
        const std::size_t old = out.size();
        // Exactly what is still declared (so an honest member needs one allocation), and one
        // byte at the end for the final read that checks the CRC.
        const std::uint64_t left = stream->declaredSize() > old ? stream->declaredSize() - old : 0;
        const std::size_t room = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, chunk));
        out.resize(old + room);
        const std::size_t n = stream->read(out.data() + old, room);
        out.resize(old + n);
        if (n == 0) break;
    }
    return out;
}

// --- ZipTool ---------------------------------------------------------------------------------

namespace ZipTool {

std::optional<std::string> run(const std::filesystem::path& archive, const std::string& entry) {
    return ZipArchive::open(archive).read(entry);
}

namespace {

[[noreturn]] void zipFailed(std::string_view reason) {
    throw DocxError::unzipFailed("zip failed: " + std::string(reason));
}

} // namespace

void zipDirectory(const std::filesystem::path& folder, const std::filesystem::path& destination) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) zipFailed(folder.string() + " is not a folder");

    // Member names relative to the folder, in a stable order (which also puts
    // "[Content_Types].xml" and "_rels/" before the parts, as office programs write them).
    std::vector<std::pair<std::string, fs::path>> files;
    std::vector<std::string> emptyFolders;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(folder);
        if (it->is_regular_file(ec)) {
            files.emplace_back(rel.generic_string(), it->path());
        } else if (it->is_directory(ec) && fs::is_empty(it->path(), ec)) {
            emptyFolders.push_back(rel.generic_string() + "/");
        }
    }
    if (ec) zipFailed("cannot list " + folder.string() + ": " + ec.message());
    std::sort(files.begin(), files.end());
    std::sort(emptyFolders.begin(), emptyFolders.end());

    ZipWriter zip;
    for (const auto& [name, path] : files) zip.addFile(name, path);
    for (const auto& name : emptyFolders) zip.addFolder(name);
    zip.finish();

    // Temporary file beside the destination, then one rename: an existing destination is
    // replaced in one step and never left missing. Write failures are the platform's errors.
    AtomicFile out(destination);
    zip.writeTo([&out](std::string_view piece) { out.write(piece); });
    out.commit();
}

} // namespace ZipTool

} // namespace quillstead

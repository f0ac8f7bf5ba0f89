// The in-memory archive is a libzip buffer source kept alive past zip_close, so the completed
// archive can be read back from it; until then an unfinished archive is discarded on every path.

#include "import/zip_writer.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

#include "import/docx_error.h"
#include "import/zip_tool.h"

namespace quillstead {

namespace {

// Frees what `err` holds and then throws, so a caller must release its own libzip objects before
// calling this.
[[noreturn]] void failZip(const char* what, zip_error_t* err) {
    // The text is copied into `message` first, because it may belong to `err` and go away with
    // zip_error_fini.
    std::string message = std::string("zip failed: ") + what + ": " + zip_error_strerror(err);
    zip_error_fini(err);
    throw DocxError::unzipFailed(message);
}

// Serves data compressed already, saying so in its stat, so that libzip writes it as it is.
struct Deflated {
    std::string_view data;
    // The inflated size; the compressed one is data.size(). Neither this nor `crc` is checked
    // against the data here.
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    // Read position in `data`, never past its end, so the subtraction in the read step cannot
    // wrap.
    std::uint64_t at = 0;
    zip_error_t error{};
};

zip_int64_t serveDeflated(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* d = static_cast<Deflated*>(state);
    switch (cmd) {
    // Rewinds, so a source opened again delivers from the first byte.
    case ZIP_SOURCE_OPEN: d->at = 0; return 0;
    case ZIP_SOURCE_READ: {
        // With 10 bytes of data and a `length` of 8, successive reads give 8, 2 and then 0, which
        // tells libzip the data has ended.
        const std::size_t n = static_cast<std::size_t>(std::min<zip_uint64_t>(length, d->data.size() - d->at));
        std::memcpy(data, d->data.data() + d->at, n);
        d->at += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // libzip relies only on the fields whose bits are set here, so a field filled in below
        // needs its bit too.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
        st->size = d->size;
        st->comp_size = d->data.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->crc = d->crc;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&d->error, data, length);
    // Sent when the last reference to the source goes. Once the source exists, this is the one
    // place that deletes the state.
    case ZIP_SOURCE_FREE:
        zip_error_fini(&d->error);
        delete d;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list ends at -1. Seeking is not offered, so the data is read front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&d->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

} // namespace

// Works on locals and sets the fields last: the destructor does not run when a constructor throws,
// so each failure path cleans up by hand.
ZipWriter::ZipWriter() {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!source) failZip("cannot create the archive buffer", &err);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &err);
    if (!archive) {
        // A failed open leaves the source with the caller; a successful one hands it to the
        // archive.
        zip_source_free(source);
        failZip("cannot start the archive", &err);
    }
    zip_source_keep(source);  // still needed after zip_close, to read the result
    zip_error_fini(&err);
    source_ = source;
    archive_ = archive;
}

ZipWriter::~ZipWriter() {
    // Non-null only when finish() has not succeeded. Discarding drops the archive's reference to
    // the source, and the next line drops the one kept by the constructor.
    if (archive_) zip_discard(archive_);
    if (source_) zip_source_free(source_);
}

void ZipWriter::add(const std::string& name, std::string_view bytes, Packing packing) {
    // The final 0 tells libzip not to free the bytes, which stay the caller's.
    zip_source_t* member = zip_source_buffer(archive_, bytes.data(), bytes.size(), 0);
    if (!member) failArchive(name);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), member, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // zip_file_add takes over the source only when it succeeds.
        zip_source_free(member);
        failArchive(name);
    }
    setPacking(static_cast<std::uint64_t>(index), name, packing);
}

void ZipWriter::addFile(const std::string& name, const std::filesystem::path& file) {
    // From offset 0, with -1 for everything up to the end of the file.
    zip_source_t* member = zip_source_file(archive_, file.c_str(), 0, -1);
    if (!member) failArchive(file.string());
    if (zip_file_add(archive_, name.c_str(), member, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(member);
        failArchive(name);
    }
}

void ZipWriter::addDeflated(const std::string& name, std::string_view deflated, std::uint64_t size, std::uint32_t crc) {
    auto* state = new Deflated{deflated, size, crc, 0, {}};
    // Must come before the source is created, since libzip may already call serveDeflated while
    // creating it.
    zip_error_init(&state->error);
    zip_source_t* member = zip_source_function(archive_, serveDeflated, state);
    if (!member) {
        zip_error_fini(&state->error);
        // No source took the state over, so it is deleted here. In the next failure path
        // zip_source_free does that, through ZIP_SOURCE_FREE.
        delete state;
        failArchive(name);
    }
    if (zip_file_add(archive_, name.c_str(), member, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(member);
        failArchive(name);
    }
}

bool ZipWriter::addCopy(const std::string& name, const ZipArchive& from, const std::string& entry) {
    auto* source = static_cast<zip_t*>(from.nativeArchive());
    if (!source) return false;
    const zip_int64_t at = zip_name_locate(source, entry.c_str(), 0);
    if (at < 0) return false;
    // The compressed bytes are taken as they are, with the method, CRC and sizes they came with.
    zip_source_t* member = zip_source_zip(archive_, source, static_cast<zip_uint64_t>(at), ZIP_FL_COMPRESSED, 0, -1);
    if (!member) failArchive(name);
    if (zip_file_add(archive_, name.c_str(), member, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(member);
        failArchive(name);
    }
    return true;
}

void ZipWriter::addFolder(const std::string& name) {
    // Without ZIP_FL_OVERWRITE, a folder name already present is an error rather than a
    // replacement.
    if (zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) failArchive(name);
}

// `stored` wins over `level`: store() selects ZIP_CM_STORE, deflate(9) selects deflate at level 9,
// and deflate() returns early.
void ZipWriter::setPacking(std::uint64_t index, const std::string& name, Packing packing) {
    // Deflate at the default level is what libzip does unasked.
    if (!packing.stored && packing.level == 0) return;
    const int rc = packing.stored ? zip_set_file_compression(archive_, index, ZIP_CM_STORE, 0)
                                  : zip_set_file_compression(archive_, index, ZIP_CM_DEFLATE, packing.level);
    if (rc < 0) failArchive(name);
}

void ZipWriter::finish() {
    // On failure libzip keeps the archive open, so `archive_` stays set for the error text and for
    // the destructor.
    if (zip_close(archive_) < 0) failArchive("the archive");
    // A successful zip_close has freed the archive. Members must therefore be added before this
    // point.
    archive_ = nullptr;
}

void ZipWriter::writeTo(const std::function<void(std::string_view)>& sink) {
    zip_source_t* source = source_;
    if (zip_source_open(source) < 0) failSource();
    // Declared only after the open succeeded, and closes the source even when `sink` or failSource
    // throws.
    struct Closer {
        zip_source_t* s;
        ~Closer() { zip_source_close(s); }
    } closer{source};
    std::string piece(1 << 20, '\0');
    for (;;) {
        const zip_int64_t n = zip_source_read(source, piece.data(), piece.size());
        if (n < 0) failSource();
        if (n == 0) break;
        // The view points into `piece`, which the next read overwrites, so `sink` must use or copy
        // the bytes before it returns.
        sink(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    }
}

std::string ZipWriter::bytes() {
    std::string out;
    writeTo([&out](std::string_view piece) { out += piece; });
    return out;
}

// Takes the reason from the archive, so `archive_` must still be set.
void ZipWriter::failArchive(const std::string& what) {
    throw DocxError::unzipFailed("zip failed: cannot write " + what + ": " + zip_strerror(archive_));
}

// Takes the reason from the source, as the archive is already gone when the result is read back.
void ZipWriter::failSource() {
    throw DocxError::unzipFailed(std::string("zip failed: cannot read the archive back: ") +
                                 zip_error_strerror(zip_source_error(source_)));
}

} // namespace quillstead

// The package assembler: builds every part in memory, packs them with libzip into an in-memory
// archive, and puts the bytes in place through AtomicFile (temporary file beside the destination,
// then one rename). No folder is staged on disk, so nothing is left behind on any path; a failure
// at any step leaves an existing destination as it was.

#include "export/docx_writer.h"

#include <zip.h>

#include "export/picture_size.h"
#include "import/docx_error.h"
#include "import/docx_reader.h"
#include "model/file_io.h"

namespace quillstead::DocxWriter {

namespace {

// Deflate level for the XML parts. zlib's levels 1 to 3 share the fast match strategy; on a large
// story level 3 runs as fast as level 1 and about three times as fast as level 6 (zip's default),
// for a package about a tenth larger than level 6 gives.
constexpr zip_uint32_t xmlDeflateLevel = 3;

enum class Packing { deflate, store };

// PNG, JPEG and GIF data is compressed already; deflating it again costs time and gains nothing.
Packing packingFor(const ImageBlock& image) {
    switch (pictureFormat(image.data.view())) {
    case PictureFormat::png:
    case PictureFormat::jpeg:
    case PictureFormat::gif: return Packing::store;
    default: return Packing::deflate;
    }
}

[[noreturn]] void failZip(const char* what, zip_error_t* err) {
    std::string message = "zip failed: ";
    message += what;
    message += ": ";
    message += zip_error_strerror(err);
    zip_error_fini(err);
    throw DocxError::unzipFailed(message);
}

// A zip archive written into memory. Members refer to their bytes until close(), so the strings
// they come from must outlive it.
class MemoryZip {
public:
    MemoryZip() {
        zip_error_t err;
        zip_error_init(&err);
        source_ = zip_source_buffer_create(nullptr, 0, 0, &err);
        if (!source_) failZip("cannot create the archive buffer", &err);
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &err);
        if (!archive_) {
            zip_source_free(source_);
            source_ = nullptr;
            failZip("cannot start the archive", &err);
        }
        zip_source_keep(source_);  // still needed after zip_close, to read the result
        zip_error_fini(&err);
    }
    ~MemoryZip() {
        if (archive_) zip_discard(archive_);
        if (source_) zip_source_free(source_);
    }
    MemoryZip(const MemoryZip&) = delete;
    MemoryZip& operator=(const MemoryZip&) = delete;

    void add(const std::string& name, std::string_view bytes, Packing packing) {
        zip_source_t* member = zip_source_buffer(archive_, bytes.data(), bytes.size(), 0);
        if (!member) failArchive(name);
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), member, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(member);
            failArchive(name);
        }
        const auto i = static_cast<zip_uint64_t>(index);
        const int rc = packing == Packing::store ? zip_set_file_compression(archive_, i, ZIP_CM_STORE, 0)
                                                 : zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, xmlDeflateLevel);
        if (rc < 0) failArchive(name);
    }

    // Compresses the members and completes the archive in memory.
    void close() {
        if (zip_close(archive_) < 0) failArchive("the archive");
        archive_ = nullptr;
    }

    // Streams the completed archive into `file` a piece at a time, so the package is held in
    // memory once (by libzip), not twice.
    void copyInto(AtomicFile& file) {
        if (zip_source_open(source_) < 0) failSource();
        struct Closer {
            zip_source_t* s;
            ~Closer() { zip_source_close(s); }
        } closer{source_};
        std::string piece(1 << 20, '\0');
        for (;;) {
            const zip_int64_t n = zip_source_read(source_, piece.data(), piece.size());
            if (n < 0) failSource();
            if (n == 0) break;
            file.write(std::string_view(piece.data(), static_cast<std::size_t>(n)));
        }
    }

private:
    [[noreturn]] void failArchive(const std::string& what) {
        std::string message = "zip failed: cannot write " + what + ": " + zip_strerror(archive_);
        throw DocxError::unzipFailed(message);
    }
    [[noreturn]] void failSource() {
        throw DocxError::unzipFailed(std::string("zip failed: cannot read the archive back: ") +
                                     zip_error_strerror(zip_source_error(source_)));
    }

    zip_source_t* source_ = nullptr;
    zip_t* archive_ = nullptr;
};

void writePackage(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& to) {
    const std::vector<ImageEntry> images = imageEntries(blocks);
    const bool hasFootnotes = !footnotes.empty();
    std::set<std::string> extensions;
    for (const auto& e : images) extensions.insert(e.name.substr(e.name.rfind('.') + 1));

    // Every part stays alive until the archive is finished: members point into these strings.
    const std::string contentTypes = contentTypesXML(hasFootnotes, extensions);
    const std::string rootRels = rootRelsXML();
    const std::string documentRels = documentRelsXML(images, hasFootnotes);
    const std::string styles = stylesXML();
    const std::string document = documentXML(blocks, images);
    const std::string notes = hasFootnotes ? footnotesXML(footnotes) : std::string();

    MemoryZip zip;
    zip.add("[Content_Types].xml", contentTypes, Packing::deflate);
    zip.add("_rels/.rels", rootRels, Packing::deflate);
    zip.add("word/_rels/document.xml.rels", documentRels, Packing::deflate);
    zip.add("word/styles.xml", styles, Packing::deflate);
    zip.add("word/document.xml", document, Packing::deflate);
    if (hasFootnotes) zip.add("word/footnotes.xml", notes, Packing::deflate);
    for (const auto& e : images) zip.add("word/media/" + e.name, e.image->data.view(), packingFor(*e.image));
    zip.close();
    // Only a complete archive gets as far as the temporary file beside the destination.
    AtomicFile file(to);
    zip.copyInto(file);
    file.commit();
}

} // namespace

std::string plainText(const Blocks& blocks) {
    std::string out;
    bool first = true;
    const auto newLine = [&] {
        if (!first) out.push_back('\n');
        first = false;
    };
    for (const auto& block : blocks) {
        if (const auto* p = block.paragraph()) {
            newLine();
            for (const auto& run : p->runs) out += run.text;  // footnote marks such as [1] included
        } else if (const auto* t = block.table()) {
            for (const auto& row : t->rows) {
                newLine();
                for (std::size_t c = 0; c < row.size(); ++c) {
                    if (c) out.push_back('\t');
                    out += row[c].text();
                }
            }
        } else if (const auto* image = block.image()) {
            newLine();
            out += "[image: ";
            out += image->name;
            out += "]";
        }
    }
    return out;
}

void write(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& to) {
    if (DocxReader::lowercasedExtension(to) != "docx") {
        writeFileAtomically(to, plainText(blocks));
        return;
    }
    writePackage(blocks, footnotes, to);
}

} // namespace quillstead::DocxWriter

// The package assembler: builds every part in memory, packs them into an in-memory archive, and
// puts the bytes in place through AtomicFile (temporary file beside the destination, then one
// rename). No folder is staged on disk, so nothing is left behind on any path; a failure
// at any step leaves an existing destination as it was.

#include "export/docx_writer.h"

#include "export/docx_part_writers.h"
#include "export/picture_size.h"
#include "import/docx_reader.h"
#include "import/zip_writer.h"
#include "model/file_io.h"

namespace quillstead::DocxWriter {

namespace {

using Packing = ZipWriter::Packing;

// PNG, JPEG and GIF data is compressed already; deflating it again costs time and gains nothing.
Packing packingFor(std::string_view bytes) {
    switch (pictureFormat(bytes)) {
    case PictureFormat::png:
    case PictureFormat::jpeg:
    case PictureFormat::gif: return Packing::store();
    default: return Packing::deflate(xmlDeflateLevel);
    }
}

void packInto(ZipWriter& zip, const std::filesystem::path& to) {
    zip.finish();
    // Only a complete archive gets as far as the temporary file beside the destination.
    AtomicFile file(to);
    zip.writeTo([&file](std::string_view piece) { file.write(piece); });
    file.commit();
}

void writePackage(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& to) {
    const std::vector<ImageEntry> images = imageEntries(blocks);
    const bool hasFootnotes = !footnotes.empty();

    // Every part stays alive until the archive is finished: members point into these strings.
    const std::string contentTypes = contentTypesXML(hasFootnotes, contentTypeExtensions(images));
    const std::string rootRels = rootRelsXML();
    const std::string documentRels = documentRelsXML(images, hasFootnotes);
    const std::string styles = stylesXML();
    const std::string document = documentXML(blocks, images);
    const std::string notes = hasFootnotes ? footnotesXML(footnotes) : std::string();

    const Packing xml = Packing::deflate(xmlDeflateLevel);
    ZipWriter zip;
    zip.add("[Content_Types].xml", contentTypes, xml);
    zip.add("_rels/.rels", rootRels, xml);
    zip.add("word/_rels/document.xml.rels", documentRels, xml);
    zip.add("word/styles.xml", styles, xml);
    zip.add("word/document.xml", document, xml);
    if (hasFootnotes) zip.add("word/footnotes.xml", notes, xml);
    for (const auto& e : images) zip.add("word/media/" + e.name, e.image->data.view(), packingFor(e.image->data.view()));
    packInto(zip, to);
}

} // namespace

void writeMembers(const std::vector<PackageMember>& members, const std::filesystem::path& to,
                  const ZipArchive* source) {
    ZipWriter zip;
    for (const auto& m : members) {
        if (!m.name.empty() && m.name.back() == '/') zip.addFolder(m.name);
        else if (m.copied) {
            if (!source || !zip.addCopy(m.name, *source, m.name))
                throw DocxError::unzipFailed("zip failed: cannot copy " + m.name);
        } else if (m.deflated) zip.addDeflated(m.name, m.bytes, m.deflated->size, m.deflated->crc);
        else zip.add(m.name, m.bytes, packingFor(m.bytes));
    }
    packInto(zip, to);
}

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

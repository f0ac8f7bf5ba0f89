// Reading a Word package: the main part is required; styles, relationships, pictures and notes
// may be absent. A member that is there but cannot be read (damaged, truncated, packed with a
// method we lack) fails the import: read as absent, it would make an update delete the story's
// pictures or footnotes. The package is opened once and the main part is streamed from the
// archive straight into the parser, so it is never held in memory whole.

#include <map>
#include <memory>

#include "import/docx_reader.h"
#include "import/document_xml_delegate.h"
#include "import/footnotes_delegate.h"
#include "import/read_ahead.h"
#include "import/zip_tool.h"
#include "model/limits.h"

namespace quillstead::DocxReader {

namespace {

const std::string documentMember = "word/document.xml";

// A picture larger than one member may be is dropped, as an absent one is; damage fails the import.
std::optional<std::string> readPicture(const ZipArchive& archive, const std::string& entry) {
    const auto size = archive.declaredSize(entry);
    if (!size || *size > ZipArchive::memberSizeLimit) return std::nullopt;
    return archive.read(entry);
}

// Resolves relationship ids to pictures. A member that many references name is read once and its
// bytes shared by every image block (absence is remembered too).
class ImageCache {
public:
    ImageCache(const ZipArchive& archive, RelationshipMap targets) : archive_(archive), targets_(std::move(targets)) {}

    std::optional<ImageBlock> load(const std::string& relationshipID) {
        const auto rel = targets_.find(relationshipID);
        if (rel == targets_.end()) return std::nullopt;
        const std::string& target = rel->second;
        // Targets are relative to word/ unless absolute within the package; nothing else is
        // normalised, so a target outside the package names no member.
        std::string member = !target.empty() && target.front() == '/' ? target.substr(1) : "word/" + target;
        auto cached = bytes_.find(member);
        if (cached == bytes_.end()) {
            auto data = readPicture(archive_, member);
            cached = bytes_.emplace(std::move(member), data ? std::optional<Bytes>(Bytes(std::move(*data))) : std::nullopt).first;
        }
        if (!cached->second) return std::nullopt;
        const auto slash = target.rfind('/');
        return ImageBlock{*cached->second, slash == std::string::npos ? target : target.substr(slash + 1)};
    }

private:
    const ZipArchive& archive_;
    RelationshipMap targets_;
    std::map<std::string, std::optional<Bytes>> bytes_;
};

ImportResult readPackage(const ZipArchive& archive, const StyleMap& styleMap) {
    // The size limit and an unreadable entry fail here, before anything is inflated.
    auto main = archive.openMember(documentMember);
    if (!main) throw DocxError::missingEntry(documentMember);

    const auto stylesXML = archive.read("word/styles.xml");
    const StyleNameMap styleNames = stylesXML ? parseStyleNames(*stylesXML) : StyleNameMap();
    const auto relsXML = archive.read("word/_rels/document.xml.rels");

    ImageCache images(archive, relsXML ? parseRels(*relsXML) : RelationshipMap());
    DocumentXMLDelegate body(styleNames, styleMap, [&images](const std::string& id) { return images.load(id); });
    ReadAhead inflated(*main);
    const XmlParseResult parsed =
        parseXmlFrom([&inflated](char* buffer, std::size_t capacity) { return inflated.read(buffer, capacity); }, body);
    if (!parsed.wellFormed) {
        if (body.aborted()) throw DocxError::parseFailed(documentMember + ": " + body.abortReason());
        // Damage comes first: garbage from a broken member must not pass for bad XML.
        inflated.drain();
        throw DocxError::parseFailed(documentMember);
    }

    // A picture named many times is read once and shared here, but export and save write every
    // copy: a small package must not unfold into more picture bytes than one member could hold.
    std::uint64_t pictureBytes = 0;
    for (const auto& block : body.blocks)
        if (const auto* image = block.image()) pictureBytes += image->data.size();
    if (pictureBytes > maxPictureBytes)
        throw DocxError::parseFailed(documentMember + ": pictures add up to more than " +
                                     limitText(maxPictureBytes, LimitUnit::bytes));

    ImportResult result;
    result.blocks = std::move(body.blocks);
    if (const auto notes = archive.read("word/footnotes.xml"))
        result.footnotes = parseFootnotes(*notes, styleNames, styleMap, "footnote", 0);
    if (const auto notes = archive.read("word/endnotes.xml")) {
        Footnotes endnotes = parseFootnotes(*notes, styleNames, styleMap, "endnote", endnoteIDOffset);
        result.footnotes.insert(result.footnotes.end(), std::make_move_iterator(endnotes.begin()),
                                std::make_move_iterator(endnotes.end()));
    }
    // Accepting a deleted reference deletes its note.
    std::erase_if(result.footnotes, [&body](const Footnote& note) {
        return body.removedNoteReferences.count(note.id) && !body.keptNoteReferences.count(note.id);
    });
    return result;
}

} // namespace

ImportResult readDocx(const std::filesystem::path& url, const StyleMap& styleMap) {
    return readPackage(ZipArchive::open(url), styleMap);
}

ImportResult readDocxBytes(const std::string& packageBytes, const StyleMap& styleMap) {
    return readPackage(ZipArchive::fromBytes(packageBytes), styleMap);
}

} // namespace quillstead::DocxReader

// Reading a Word package: the main part is required; styles, relationships, pictures and notes
// may be absent. A member that is there but cannot be read (damaged, truncated, packed with a
// method we lack) fails the import: read as absent, it would make an update delete the story's
// pictures or footnotes. The package is opened once and the main part is streamed from the
// archive straight into the parser, so it is never held in memory whole.

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "import/docx_reader.h"
#include "import/document_xml_delegate.h"
#include "import/footnotes_delegate.h"
#include "import/package_relationships.h"
#include "import/read_ahead.h"
#include "import/zip_tool.h"
#include "model/limits.h"

namespace quillstead::DocxReader {

namespace {

using PackageRelationships::folderOf;
using PackageRelationships::memberOf;
using PackageRelationships::relationshipsPartOf;

const std::string defaultMainPart = "word/document.xml";

// The main part by the package relationships, else word/document.xml. When neither is there,
// the error names the part the relationships named (or word/document.xml when they name none).
std::string mainPart(const ZipArchive& archive) {
    std::optional<std::string> named;
    if (auto main = PackageRelationships::mainPart(archive, defaultMainPart, &named)) return std::move(*main);
    throw DocxError::missingEntry(named.value_or(defaultMainPart));
}

// The parts the main part relates to, resolved through its own relationships; a kind it names
// no part of is looked for beside it under Word's usual name.
struct RelatedParts {
    std::string styles, footnotes, endnotes;
    RelationshipMap targets;  // relationship id -> member, for pictures
};

RelatedParts relatedParts(const ZipArchive& archive, const std::string& main) {
    const std::string folder = folderOf(main);
    RelatedParts parts{folder + "styles.xml", folder + "footnotes.xml", folder + "endnotes.xml", {}};
    const auto rels = archive.read(relationshipsPartOf(main));
    if (!rels) return parts;
    std::set<std::string_view> found;  // kinds already resolved: the first relationship counts
    for (auto& r : PackageRelationships::parse(*rels)) {
        std::string member = r.external ? std::string() : memberOf(folder, r.target);
        for (auto [kind, slot] : {std::pair{"styles", &parts.styles}, std::pair{"footnotes", &parts.footnotes},
                                  std::pair{"endnotes", &parts.endnotes}})
            if (!r.external && r.isOfKind(kind) && found.insert(kind).second) *slot = member;
        parts.targets[r.id] = std::move(member);  // a later duplicate wins
    }
    return parts;
}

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
    // `members`: relationship id -> the member its target names ("" for an external target).
    ImageCache(const ZipArchive& archive, RelationshipMap members) : archive_(archive), targets_(std::move(members)) {}

    std::optional<ImageBlock> load(const std::string& relationshipID) {
        const auto rel = targets_.find(relationshipID);
        if (rel == targets_.end()) return std::nullopt;
        std::string member = rel->second;
        if (member.empty()) return std::nullopt;  // an external target
        auto cached = bytes_.find(member);
        if (cached == bytes_.end()) {
            auto data = readPicture(archive_, member);
            cached = bytes_.emplace(std::move(member), data ? std::optional<Bytes>(Bytes(std::move(*data))) : std::nullopt).first;
        }
        if (!cached->second) return std::nullopt;
        const auto slash = cached->first.rfind('/');
        return ImageBlock{*cached->second, slash == std::string::npos ? cached->first : cached->first.substr(slash + 1)};
    }

private:
    const ZipArchive& archive_;
    RelationshipMap targets_;
    std::map<std::string, std::optional<Bytes>> bytes_;
};

MainPartParsing mainPartParsing;
std::atomic<std::size_t> mainPartParsedAgain{0};

} // namespace

void setMainPartParsingForTests(MainPartParsing parsing) { mainPartParsing = parsing; }
std::size_t mainPartParsedAgainForTests() { return mainPartParsedAgain; }

ImportResult readDocxPackage(const ZipArchive& archive, const StyleMap& styleMap,
                             PackageLayout* layout) {
    const std::string documentMember = mainPart(archive);
    // The size limit and an unreadable entry fail here, before anything is inflated.
    auto main = archive.openMember(documentMember);
    if (!main) throw DocxError::missingEntry(documentMember);

    RelatedParts related = relatedParts(archive, documentMember);
    if (layout)
        *layout = {documentMember, relationshipsPartOf(documentMember), related.styles, related.footnotes,
                   related.endnotes, {}};
    const auto stylesXML = archive.read(related.styles);
    const StyleNameMap styleNames = stylesXML ? parseStyleNames(*stylesXML) : StyleNameMap();

    // Footnotes, then endnotes. Beside a large main part they are read while it is parsed; their
    // failures still count only after its own, as when they are read after it.
    const auto readNotes = [&] {
        Footnotes notes;
        if (const auto xml = archive.read(related.footnotes))
            notes = parseFootnotes(*xml, styleNames, styleMap, "footnote", 0);
        if (const auto xml = archive.read(related.endnotes)) {
            Footnotes endnotes = parseFootnotes(*xml, styleNames, styleMap, "endnote", endnoteIDOffset);
            notes.insert(notes.end(), std::make_move_iterator(endnotes.begin()), std::make_move_iterator(endnotes.end()));
        }
        return notes;
    };
    const bool large = main->declaredSize() >= ReadAhead::threadedFrom;
    std::future<Footnotes> notesAhead;
    if (large) notesAhead = std::async(std::launch::async, readNotes);

    ImageCache images(archive, std::move(related.targets));
    std::optional<DocumentXMLDelegate> body;
    std::optional<ReadAhead> inflated;
    const auto begin = [&] {
        body.emplace(styleNames, styleMap, [&images](const std::string& id) { return images.load(id); });
        if (layout) layout->body.clear();
        body->recordBodyElements(layout ? &layout->body : nullptr);
        inflated.emplace(*main);
    };
    const XmlChunkSource source = [&inflated](char* buffer, std::size_t capacity) { return inflated->read(buffer, capacity); };
    const auto parseWhole = [&] {
        // A large part is inflated, parsed and turned into blocks on three threads at once.
        return large ? parseXmlFromOnTwoThreads(source, *body, layout != nullptr) : parseXmlFrom(source, *body);
    };

    // In pieces, expat runs on several threads besides inflating and the body reader.
    const unsigned hardware = std::thread::hardware_concurrency();
    const auto mode = mainPartParsing.mode;
    const bool inPieces = mode == MainPartParsing::Mode::pieces ||
                          (mode == MainPartParsing::Mode::automatic && large && hardware >= 3);
    begin();
    XmlParseResult parsed;
    if (inPieces) {
        // Beyond three parsing threads, inflating and the body reader set the pace.
        const unsigned threads = std::clamp(hardware > 2 ? hardware - 2 : 2u, 2u, 3u);
        if (auto pieces = parseXmlFromInPieces(source, *body, threads, mainPartParsing.pieceSize, layout != nullptr)) {
            parsed = std::move(*pieces);
        } else {
            // Whatever the pieces delivered does not count: the part is read again from its start.
            ++mainPartParsedAgain;
            inflated.reset();
            main = archive.openMember(documentMember);
            if (!main) throw DocxError::missingEntry(documentMember);
            begin();
            parsed = parseWhole();
        }
    } else {
        parsed = parseWhole();
    }
    if (!parsed.wellFormed) {
        if (body->aborted()) throw DocxError::parseFailed(documentMember + ": " + body->abortReason());
        // Damage comes first: garbage from a broken member must not pass for bad XML.
        inflated->drain();
        throw DocxError::parseFailed(documentMember);
    }

    // A picture named many times is read once and shared here, but export and save write every
    // copy: a small package must not unfold into more picture bytes than one member could hold.
    std::uint64_t pictureBytes = 0;
    for (const auto& block : body->blocks)
        if (const auto* image = block.image()) pictureBytes += image->data.size();
    if (pictureBytes > maxPictureBytes)
        throw DocxError::parseFailed(documentMember + ": pictures add up to more than " +
                                     limitText(maxPictureBytes, LimitUnit::bytes));

    ImportResult result;
    result.blocks = std::move(body->blocks);
    result.footnotes = notesAhead.valid() ? notesAhead.get() : readNotes();
    // Accepting a deleted reference deletes its note.
    std::erase_if(result.footnotes, [&body](const Footnote& note) {
        return body->removedNoteReferences.count(note.id) && !body->keptNoteReferences.count(note.id);
    });
    return result;
}

ImportResult readDocx(const std::filesystem::path& url, const StyleMap& styleMap) {
    return readDocxPackage(ZipArchive::open(url), styleMap);
}

ImportResult readDocxBytes(const std::string& packageBytes, const StyleMap& styleMap) {
    return readDocxPackage(ZipArchive::fromBytes(packageBytes), styleMap);
}

} // namespace quillstead::DocxReader

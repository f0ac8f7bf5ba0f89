// The push: read the linked package again, pair its body elements with the blocks they produced
// (the reader records them), pair those blocks with the story by the merge's matcher, and write
// the package back with only the changed elements, notes and bookkeeping parts replaced.

#include "export/docx_push.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "export/deflate_splice.h"
#include "export/docx_push_internal.h"
#include "import/zip_tool.h"
#include "merge/merge_engine.h"
#include "model/file_io.h"
#include "model/text.h"

namespace quillstead::DocxPush {

namespace {

namespace fs = std::filesystem;
using BodyElement = DocumentXMLDelegate::BodyElement;

constexpr std::string_view relationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view wordContentType = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// One reading of a package: its bytes, and what the reader made of them and where it found it.
struct Reading {
    std::string package;
    StyleMap styleMap;
    ImportResult file;
    DocxReader::PackageLayout layout;
};

// The most recent readings, newest first, so that a push into a package that was just placed,
// updated or pushed finds the reading made then instead of parsing the main part once more.
class Readings {
public:
    std::shared_ptr<const Reading> find(std::string_view package, const StyleMap& styleMap) {
        std::lock_guard lock(mutex_);
        for (const auto& r : recent_)
            if (r->package == package && r->styleMap == styleMap) return r;
        return nullptr;
    }
    void remember(std::shared_ptr<const Reading> reading) {
        std::lock_guard lock(mutex_);
        std::erase_if(recent_, [&](const auto& r) { return r->package == reading->package; });
        recent_.insert(recent_.begin(), std::move(reading));
        // What is kept stays well below what the story and its base hold already: a few readings,
        // bounded in blocks and in the package bytes they hold, the newest always first.
        std::size_t blocks = 0, bytes = 0, kept = 0;
        while (kept < recent_.size() && kept < maxReadings) {
            const Reading& r = *recent_[kept];
            if (blocks + r.file.blocks.size() > maxBlocks || bytes + r.package.size() > maxBytes) break;
            blocks += r.file.blocks.size();
            bytes += r.package.size();
            ++kept;
        }
        recent_.resize(kept);
    }

private:
    static constexpr std::size_t maxReadings = 4;
    static constexpr std::size_t maxBlocks = 400'000;  // a reading of more is not kept: read again
    static constexpr std::size_t maxBytes = std::size_t{256} << 20;  // so is one of a larger package
    std::mutex mutex_;
    std::vector<std::shared_ptr<const Reading>> recent_;
};

Readings& readings() {
    static Readings r;
    return r;
}

// Packages up to this size are read into memory whole, and their reading remembered.
constexpr std::uintmax_t maxRememberedPackage = std::uintmax_t{256} << 20;

std::shared_ptr<const Reading> readPackage(std::string package, const StyleMap& styleMap) {
    auto r = std::make_shared<Reading>();
    r->file = DocxReader::readDocxPackage(ZipArchive::fromBytes(package), styleMap, &r->layout);
    r->package = std::move(package);
    r->styleMap = styleMap;
    return r;
}

// The linked package as it is now.
struct Source {
    explicit Source(std::shared_ptr<const Reading> r)
        : reading(std::move(r)), archive(ZipArchive::fromBytes(reading->package)), file(reading->file),
          layout(reading->layout) {}

    // The main part's bytes, read when a rewrite first needs them. A deflated part is inflated
    // here with its block boundaries noted, so that writing it back can reuse what is unchanged.
    const std::string& documentXML() {
        if (document) return *document;
        if (auto stored = archive.readStored(layout.mainPart); stored && stored->deflated) {
            auto inflated = DeflateSplice::inflate(stored->bytes, stored->size);
            if (inflated && inflated->crc == stored->crc) {
                document = std::move(inflated->data);
                inflated->data.clear();
                mainPart = MainPart{std::move(stored->bytes), std::move(*inflated)};
                return *document;
            }
        }
        document = archive.read(layout.mainPart).value_or(std::string());
        return *document;
    }

    // The main part as it is stored, and where its deflate blocks begin.
    struct MainPart {
        std::string compressed;
        DeflateSplice::Inflated blocks;  // without its data, which is `document`
    };

    std::shared_ptr<const Reading> reading;
    ZipArchive archive;
    const ImportResult& file;
    const DocxReader::PackageLayout& layout;
    std::vector<std::string> names;
    std::optional<std::string> document;
    std::optional<MainPart> mainPart;
    std::string folder;  // of the main part, where new parts and pictures go
};

// Nothing when the file is not a readable Word package, and then `why` says what is wrong with it.
std::optional<Source> readSource(const fs::path& to, const StyleMap& styleMap, std::string& why) {
    std::error_code ec;
    if (!fs::is_regular_file(to, ec)) return std::nullopt;
    std::string package = readWholeFile(to);
    std::shared_ptr<const Reading> reading = readings().find(package, styleMap);
    if (!reading) {
        if (!ZipArchive::fromBytes(package).isOpen()) {
            why = "it is not a zip package";
            return std::nullopt;
        }
        try {
            reading = readPackage(std::move(package), styleMap);
        } catch (const DocxError& e) {
            why = e.what();
            return std::nullopt;
        }
        readings().remember(reading);
    }
    std::optional<Source> s(std::in_place, std::move(reading));
    if (!s->archive.isOpen() || !s->archive.declaredSize(s->layout.mainPart)) {
        why = "it has no main document part";
        return std::nullopt;
    }
    s->names = s->archive.memberNames();
    s->folder = s->layout.mainPart.substr(0, s->layout.mainPart.rfind('/') + 1);
    return s;
}

// Whether the file holds what the base says, by the content fingerprint the status check uses.
bool matchesBase(const Base& base, const ImportResult& file) {
    if (base.blocks.size() != file.blocks.size() || base.footnotes.size() != file.footnotes.size()) return false;
    for (std::size_t i = 0; i < base.blocks.size(); ++i) {
        // Equal content has equal keys; comparing it spares building two keys for nearly every block.
        if (base.blocks[i].kind == file.blocks[i].kind) continue;
        if (!text::canonicalEqual(MergeEngine::blockKey(base.blocks[i]), MergeEngine::blockKey(file.blocks[i])))
            return false;
    }
    for (std::size_t i = 0; i < base.footnotes.size(); ++i)
        if (base.footnotes[i].id != file.footnotes[i].id ||
            !text::canonicalEqual(base.footnotes[i].text(), file.footnotes[i].text()))
            return false;
    return true;
}

// Bytes the two paragraphs share at their start or end: any means an edit of one into the other.
bool similar(const Block& a, const Block& b) {
    const auto* p = a.paragraph();
    const auto* q = b.paragraph();
    if (!p || !q) return true;
    const std::string x = p->text(), y = q->text();
    return !x.empty() && !y.empty() && (x.front() == y.front() || x.back() == y.back());
}

// Pairs the blocks of one stretch between matched anchors: first by kept id, then by kind in
// order (paragraphs only where they look like edits of each other, unless the stretch holds as
// many on both sides). Pictures pair only by content, which the matcher did.
void pairStretch(const Blocks& ref, const Blocks& story, std::size_t r0, std::size_t r1, std::size_t s0,
                 std::size_t s1, std::vector<std::optional<std::size_t>>& pairs) {
    std::size_t refParagraphs = 0, storyParagraphs = 0;
    for (std::size_t r = r0; r < r1; ++r) refParagraphs += ref[r].paragraph() != nullptr;
    for (std::size_t s = s0; s < s1; ++s) storyParagraphs += story[s].paragraph() != nullptr;
    std::size_t cursor = s0;
    for (std::size_t r = r0; r < r1 && cursor < s1; ++r) {
        if (ref[r].image()) continue;
        for (std::size_t s = cursor; s < s1; ++s) {
            if (ref[r].kind.index() != story[s].kind.index()) continue;
            if (story[s].id != ref[r].id && refParagraphs != storyParagraphs && !similar(ref[r], story[s])) continue;
            pairs[s] = r;
            cursor = s + 1;
            break;
        }
    }
}

// For each story block, the reference block it continues, if any.
std::vector<std::optional<std::size_t>> pairBlocks(const Blocks& ref, const Blocks& story) {
    std::vector<std::optional<std::size_t>> pairs(story.size());
    std::size_t r0 = 0, s0 = 0;
    for (const auto& [r, s] : MergeEngine::matchBlocks(ref, story)) {
        pairStretch(ref, story, r0, r, s0, s, pairs);
        pairs[s] = r;
        r0 = r + 1, s0 = s + 1;
    }
    pairStretch(ref, story, r0, ref.size(), s0, story.size(), pairs);
    return pairs;
}

// The main part rebuilt: each body element that produced blocks is kept, rewritten or removed,
// and new blocks are written after the element of the story block before them.
class DocumentPatch {
public:
    DocumentPatch(const Source& src, std::string_view document, const Blocks& story,
                  const std::vector<std::optional<std::size_t>>& fileOf, Context& ctx)
        : src_(src), document_(document), story_(story), fileOf_(fileOf), ctx_(ctx), storyOf_(src.file.blocks.size()),
          exact_(story.size(), false) {
        for (std::size_t s = 0; s < story.size(); ++s) {
            if (!fileOf[s]) continue;
            storyOf_[*fileOf[s]] = s;
            exact_[s] = sameContent(story[s], src.file.blocks[*fileOf[s]]);
        }
    }

    // Nothing when every element stays as it is.
    std::optional<std::string> build();

private:
    void appendReplacement(std::string& out, const BodyElement& e, bool& changed);
    std::string_view bytesOf(const BodyElement& e) const {
        return document_.substr(e.begin, e.end - e.begin);
    }

    const Source& src_;
    std::string_view document_;
    const Blocks& story_;
    const std::vector<std::optional<std::size_t>>& fileOf_;
    Context& ctx_;
    std::vector<std::optional<std::size_t>> storyOf_;
    std::vector<bool> exact_;
};

std::string elementLocalName(std::string_view xml) {
    const std::size_t end = xml.find_first_of(" \t\r\n/>", 1);
    return std::string(localName(xml.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1)));
}

void DocumentPatch::appendReplacement(std::string& out, const BodyElement& e, bool& changed) {
    bool kept = true;
    for (std::size_t f = e.firstBlock; f < e.firstBlock + e.blockCount; ++f)
        kept = kept && storyOf_[f] && exact_[*storyOf_[f]];
    const std::string_view xml = bytesOf(e);
    if (kept) {
        out += xml;
        return;
    }
    changed = true;
    std::vector<const Block*> story;
    std::vector<bool> exact;
    for (std::size_t f = e.firstBlock; f < e.firstBlock + e.blockCount; ++f) {
        story.push_back(storyOf_[f] ? &story_[*storyOf_[f]] : nullptr);
        exact.push_back(storyOf_[f] && exact_[*storyOf_[f]]);
    }
    const std::size_t start = out.size();
    if (rewriteElement(out, xml, std::span(src_.file.blocks).subspan(e.firstBlock, e.blockCount), story, exact, ctx_))
        return;
    out.resize(start);
    // Anything else is written afresh.
    for (const Block* b : story)
        if (b) appendFreshBlock(out, *b, ctx_);
}

// The elements that produced blocks; paragraphs joined by a deleted mark count as one element.
std::vector<BodyElement> blockElements(const std::vector<BodyElement>& layout) {
    std::vector<BodyElement> out;
    std::optional<std::size_t> joinedBegin;
    for (const auto& e : layout) {
        if (e.joinsNext) {
            if (!joinedBegin) joinedBegin = e.begin;
            continue;
        }
        BodyElement element = e;
        if (joinedBegin) element.begin = *joinedBegin;
        joinedBegin.reset();
        if (element.blockCount > 0) out.push_back(element);
    }
    return out;
}

std::optional<std::string> DocumentPatch::build() {
    const std::vector<BodyElement> owned = blockElements(src_.layout.body);
    std::vector<const BodyElement*> elements;
    std::vector<std::size_t> elementOf(src_.file.blocks.size());
    for (const auto& e : owned) {
        for (std::size_t f = e.firstBlock; f < e.firstBlock + e.blockCount; ++f) elementOf[f] = elements.size();
        elements.push_back(&e);
    }
    // New blocks: after the element of the last paired story block before them, else before the
    // element of the first paired one, else where the body's content ends.
    std::vector<std::string> before(elements.size() + 1), after(elements.size() + 1);
    std::optional<std::size_t> anchor;
    bool changed = false;
    std::vector<std::size_t> pendingFront;
    for (std::size_t s = 0; s < story_.size(); ++s) {
        if (fileOf_[s]) {
            anchor = elementOf[*fileOf_[s]];
            if (!pendingFront.empty()) {
                for (std::size_t p : pendingFront) appendFreshBlock(before[*anchor], story_[p], ctx_);
                pendingFront.clear();
            }
            continue;
        }
        changed = true;
        if (anchor) appendFreshBlock(after[*anchor], story_[s], ctx_);
        else pendingFront.push_back(s);
    }
    std::string out;
    out.reserve(document_.size() + 4096);
    std::size_t pos = 0;
    for (std::size_t g = 0; g < elements.size(); ++g) {
        out.append(document_, pos, elements[g]->begin - pos);
        out += before[g];
        appendReplacement(out, *elements[g], changed);
        out += after[g];
        pos = elements[g]->end;
    }
    if (!pendingFront.empty()) {
        // No block of the file is left to stand beside: the new content goes where the body ends,
        // before its final section properties.
        const std::size_t last = document_.rfind("</");
        std::size_t end = last == std::string::npos || last == 0 ? document_.size() : document_.rfind("</", last - 1);
        const auto& body = src_.layout.body;
        if (!body.empty() && elementLocalName(bytesOf(body.back())) == "sectPr") end = body.back().begin;
        end = end == std::string::npos ? pos : std::max(end, pos);
        out.append(document_, pos, end - pos);
        pos = end;
        for (std::size_t p : pendingFront) appendFreshBlock(out, story_[p], ctx_);
    }
    out.append(document_, pos);
    if (!changed) return std::nullopt;
    return out;
}

// The layout must account for every block, in order, or the elements cannot stand for them.
bool layoutCoversBlocks(const Source& src, std::string_view document) {
    std::size_t next = 0;
    for (const auto& e : src.layout.body) {
        if (e.blockCount == 0) continue;
        if (e.firstBlock != next || e.end <= e.begin || e.end > document.size()) return false;
        next += e.blockCount;
    }
    return next == src.file.blocks.size();
}

void insertBeforeRootEnd(std::string& part, std::string_view markup) {
    const std::size_t end = part.rfind("</");
    if (end != std::string::npos) part.insert(end, markup);
}

std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
    return "<Relationship Id=\"" + DocxWriter::escaped(id) + "\" Type=\"" + std::string(relationshipType) +
           std::string(type) + "\" Target=\"" + DocxWriter::escaped(target) + "\"/>";
}

// The package written back: replaced members in their places, added ones at the end.
class PackageEdit {
public:
    explicit PackageEdit(Source& src) : src_(src) {}
    std::string& part(const std::string& name) {
        auto it = replaced_.find(name);
        if (it != replaced_.end()) return it->second;
        auto bytes = src_.archive.read(name);
        if (!bytes) added_.push_back(name);
        return replaced_.emplace(name, bytes ? std::move(*bytes) : std::string()).first->second;
    }
    void set(const std::string& name, std::string bytes) {
        if (!replaced_.count(name) && !src_.archive.declaredSize(name)) added_.push_back(name);
        replaced_.insert_or_assign(name, std::move(bytes));
    }
    void addBinary(const std::string& name, std::string_view bytes) { binary_.emplace_back(name, bytes); }
    void remove(const std::string& name) { removed_.insert(name); }
    const std::string* replaced(const std::string& name) const {
        const auto it = replaced_.find(name);
        return it == replaced_.end() ? nullptr : &it->second;
    }
    bool empty() const { return replaced_.empty() && binary_.empty() && removed_.empty(); }
    void write(const fs::path& to);

private:
    Source& src_;
    std::map<std::string, std::string> replaced_;
    std::vector<std::string> added_;
    std::vector<std::pair<std::string, std::string_view>> binary_;
    std::set<std::string> removed_;
};

void PackageEdit::write(const fs::path& to) {
    // Untouched members go across still compressed: byte for byte, and without inflating them.
    std::vector<DocxWriter::PackageMember> members;
    members.reserve(src_.names.size() + added_.size() + binary_.size());
    std::optional<DeflateSplice::Deflated> main;  // alive until written
    for (const auto& name : src_.names) {
        if (removed_.count(name)) continue;
        const auto it = replaced_.find(name);
        if (it == replaced_.end()) {
            members.push_back({name, {}, true});
        } else if (name == src_.layout.mainPart && src_.mainPart && src_.document) {
            // Compressed again only from shortly before the first change to shortly after the last.
            auto& part = *src_.mainPart;
            std::swap(part.blocks.data, *src_.document);  // the original bytes, for the comparison
            main = DeflateSplice::deflate(part.compressed, part.blocks, it->second, DocxWriter::xmlDeflateLevel);
            std::swap(part.blocks.data, *src_.document);
            // The spliced bits are checked before they go out; should they not give the part
            // back, it is compressed again whole.
            if (DeflateSplice::inflatesTo(main->data, it->second, main->crc))
                members.push_back({name, main->data, false, DocxWriter::PackageMember::Deflated{it->second.size(), main->crc}});
            else
                members.push_back({name, it->second});
        } else {
            members.push_back({name, it->second});
        }
    }
    for (const auto& name : added_) members.push_back({name, replaced_.at(name)});
    for (const auto& [name, bytes] : binary_) members.push_back({name, bytes});
    DocxWriter::writeMembers(members, to, &src_.archive);
}

std::set<std::string> relationshipIDs(const Source& src) {
    std::set<std::string> ids;
    if (const auto rels = src.archive.read(src.layout.relationships))
        for (const auto& [id, target] : DocxReader::parseRels(*rels)) ids.insert(id);
    return ids;
}

// Content type and relationship of a part the push adds.
void registerPart(PackageEdit& edit, const Source& src, Context& ctx, std::string_view part, std::string_view kind) {
    insertBeforeRootEnd(edit.part("[Content_Types].xml"),
                        "<Override PartName=\"/" + src.folder + std::string(part) + "\" ContentType=\"" +
                            std::string(wordContentType) + std::string(kind) + "+xml\"/>");
    insertBeforeRootEnd(edit.part(src.layout.relationships), relationship(ctx.newRelationshipID(), kind, part));
}

void addPictures(PackageEdit& edit, const Source& src, const Context& ctx) {
    if (ctx.newImages().empty()) return;
    std::string& rels = edit.part(src.layout.relationships);
    std::string& types = edit.part("[Content_Types].xml");
    for (const auto& image : ctx.newImages()) {
        edit.addBinary(image.member, image.image->data.view());
        insertBeforeRootEnd(rels, relationship(image.rID, "image", image.member.substr(src.folder.size())));
        const std::string ext = image.member.substr(image.member.rfind('.') + 1);
        if (text::lowercased(types).find("extension=\"" + text::lowercased(ext) + "\"") == std::string::npos)
            insertBeforeRootEnd(types, "<Default Extension=\"" + DocxWriter::escaped(ext) + "\" ContentType=\"" +
                                           std::string(DocxWriter::pictureContentType(ext)) + "\"/>");
    }
}

// Pictures the main part no longer shows go with their relationships, unless another
// relationship of the package still names them.
void dropUnusedPictures(PackageEdit& edit, const Source& src, std::string_view before) {
    const std::string* after = edit.replaced(src.layout.mainPart);
    auto rels = after ? src.archive.read(src.layout.relationships) : std::nullopt;
    if (!rels) return;
    const std::vector<std::string> members = dropImageRelationships(*rels, before, *after, src.folder);
    if (members.empty()) return;
    edit.set(src.layout.relationships, std::move(*rels));
    for (const auto& member : members) {
        bool named = false;
        for (const auto& name : src.names) {
            if (named || name.size() < 5 || name.compare(name.size() - 5, 5, ".rels") != 0) continue;
            const std::string* replaced = edit.replaced(name);
            const auto bytes = replaced ? std::optional<std::string>(*replaced) : src.archive.read(name);
            named = bytes && namesMember(*bytes, ownerFolder(name), member);
        }
        if (named || std::find(src.names.begin(), src.names.end(), member) == src.names.end()) continue;
        edit.remove(member);
        if (auto types = src.archive.read("[Content_Types].xml"); types && removeOverride(*types, member))
            removeOverride(edit.part("[Content_Types].xml"), member);
    }
}

void addStyles(PackageEdit& edit, const Source& src, Context& ctx, bool hadStyles) {
    if (ctx.addedStyles().empty()) return;
    std::string& styles = edit.part(src.layout.styles);
    if (!hadStyles) {
        styles = DocxWriter::stylesXML();
        registerPart(edit, src, ctx, src.layout.styles.substr(src.folder.size()), "styles");
    }
    std::string definitions;
    for (const auto& name : ctx.addedStyles())
        if (styles.find("w:styleId=\"" + DocxWriter::styleID(name) + "\"") == std::string::npos)
            definitions += DocxWriter::styleDefinitionXML(name);
    declareWriterNamespaces(styles);
    insertBeforeRootEnd(styles, definitions);
}

// Footnotes and endnotes patched in their parts; notes of a part the file lacks get a new part.
void patchNotes(PackageEdit& edit, Source& src, const Footnotes& story, Context& ctx) {
    Footnotes fileParts[2], storyParts[2];
    std::set<NoteID> fileIDs[2];
    for (const auto& n : src.file.footnotes) {
        const int part = n.id >= DocxReader::endnoteIDOffset && src.archive.read(src.layout.endnotes) ? 1 : 0;
        fileParts[part].push_back(n);
        fileIDs[part].insert(n.id);
    }
    for (const auto& n : story) {
        const int part = fileIDs[1].count(n.id) || (!fileIDs[0].count(n.id) && ctx.isEndnote(n.id)) ? 1 : 0;
        storyParts[part].push_back(n);
    }
    const std::string members[2] = {src.layout.footnotes, src.layout.endnotes};
    const std::string names[2] = {"footnote", "endnote"};
    for (int part = 0; part < 2; ++part) {
        const auto bytes = src.archive.read(members[part]);
        if (!bytes) {
            if (part == 0 && !storyParts[0].empty()) {
                edit.set(members[0], DocxWriter::footnotesXML(storyParts[0]));
                registerPart(edit, src, ctx, members[0].substr(src.folder.size()), "footnotes");
            }
            continue;
        }
        const NoteID offset = part ? DocxReader::endnoteIDOffset : 0;
        if (auto patched = patchNotesPart(*bytes, names[part], offset, fileParts[part], storyParts[part], ctx)) {
            declareWriterNamespaces(*patched);
            edit.set(members[part], std::move(*patched));
        }
    }
}

bool unchangedSinceSync(const Base& base, const Blocks& blocks, const Footnotes& footnotes) {
    if (base.blocks.size() != blocks.size() || base.footnotes.size() != footnotes.size()) return false;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (!sameContent(base.blocks[i], blocks[i])) return false;
    for (std::size_t i = 0; i < footnotes.size(); ++i) {
        const auto& a = base.footnotes[i].paragraphs;
        const auto& b = footnotes[i].paragraphs;
        if (base.footnotes[i].id != footnotes[i].id || a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (!sameContent(a[k], b[k])) return false;
    }
    return true;
}

} // namespace

std::shared_ptr<const ImportResult> readLinkedPackage(const fs::path& path, const StyleMap& styleMap) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    const auto direct = [&] { return std::make_shared<const ImportResult>(DocxReader::readDocx(path, styleMap)); };
    if (ec || size > maxRememberedPackage || !fs::is_regular_file(path, ec)) return direct();
    std::string package;
    try {
        package = readWholeFile(path);
    } catch (const std::exception&) {
        return direct();  // reports it in the reader's own words
    }
    auto reading = readPackage(std::move(package), styleMap);
    readings().remember(reading);
    return std::shared_ptr<const ImportResult>(reading, &reading->file);
}

ImportResult readLinked(const fs::path& path, const StyleMap& styleMap) {
    if (DocxReader::lowercasedExtension(path) != "docx") return DocxReader::read(path, styleMap);
    // The caller's copy gets ids of its own: the same file placed twice must not share block ids.
    ImportResult copy = *readLinkedPackage(path, styleMap);
    for (auto& block : copy.blocks) block.id = Uuid::random();
    return copy;
}

std::optional<Outcome> push(const Blocks& blocks, const Footnotes& footnotes, const fs::path& to,
                            const StyleMap& styleMap, const Base* base) {
    std::string unreadable;
    std::optional<Source> src = readSource(to, styleMap, unreadable);
    if (!src) {
        // A file that read as the base at the last sync and no longer reads at all has changed
        // too: a fresh package must not replace what a colleague may be repairing.
        std::error_code ec;
        if (base && fs::exists(to, ec))
            throw std::runtime_error("The linked file can no longer be read as a Word package (" + unreadable +
                                     "), so it was not changed. Export the story to a new file instead.");
        return std::nullopt;
    }
    const bool baseHolds = base && matchesBase(*base, src->file);
    if (base && !baseHolds) throw std::runtime_error(fileChangedMessage);
    // A story unchanged since the last sync has nothing to write into a file that still matches it.
    if (baseHolds && unchangedSinceSync(*base, blocks, footnotes)) return Outcome{false};
    // Readers differ on which of two members of one name they take, and a package can hold only
    // one of them once written again: refused rather than dropping either.
    std::set<std::string_view> seen;
    for (const auto& name : src->names)
        if (!seen.insert(name).second)
            throw std::runtime_error("The linked file holds more than one member named " + name +
                                     ", so it was not changed. Export the story to a new file instead.");
    const std::string& document = src->documentXML();
    if (!layoutCoversBlocks(*src, document))
        throw std::runtime_error("The linked file's body could not be matched with its content, so it was not "
                                 "changed. Export the story to a new file instead.");

    const auto stylesXML = src->archive.read(src->layout.styles);
    const StyleNameMap styleNames = stylesXML ? DocxReader::parseStyleNames(*stylesXML) : StyleNameMap();
    const std::set<std::string> memberNames(src->names.begin(), src->names.end());
    Context ctx(styleNames, stylesXML ? *stylesXML : std::string(), styleMap,
                src->archive.read(src->layout.endnotes).has_value(), document, relationshipIDs(*src), memberNames,
                src->folder);

    // A picture written afresh (its element could not be kept) shows the member it showed.
    const auto rels = src->archive.read(src->layout.relationships);
    ctx.reuseImages([&src, known = rels ? imageRelationships(*rels, src->folder)
                                        : std::vector<std::pair<std::string, std::string>>()](const ImageBlock& image)
                        -> std::optional<Context::NewImage> {
        for (const auto& [id, member] : known)
            if (const auto declared = src->archive.declaredSize(member); declared && *declared == image.data.size())
                if (src->archive.read(member) == std::optional<std::string>(image.data.view()))
                    return Context::NewImage{id, member, &image};
        return std::nullopt;
    });
    // Base and file agree block for block, so the base's ids (which the editor keeps for tables
    // and pictures) pair the story with the file's elements.
    const auto fileOf = pairBlocks(baseHolds ? base->blocks : src->file.blocks, blocks);
    PackageEdit edit(*src);
    if (auto patched = DocumentPatch(*src, document, blocks, fileOf, ctx).build()) {
        if (!ctx.newImages().empty()) declareWriterNamespaces(*patched);
        edit.set(src->layout.mainPart, std::move(*patched));
    }
    dropUnusedPictures(edit, *src, document);
    patchNotes(edit, *src, footnotes, ctx);
    addStyles(edit, *src, ctx, stylesXML.has_value());
    addPictures(edit, *src, ctx);
    if (edit.empty()) return Outcome{false};
    edit.write(to);
    return Outcome{true};
}

} // namespace quillstead::DocxPush

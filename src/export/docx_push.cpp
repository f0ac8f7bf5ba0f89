// The push: read the linked package again, pair its body elements with the blocks they produced
// (the reader records them), pair those blocks with the story by the merge's matcher, and write
// the package back with only the changed elements, notes and bookkeeping parts replaced.

#include "export/docx_push.h"

#include <map>
#include <stdexcept>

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

// The linked package as it is now.
struct Source {
    ZipArchive archive;
    std::vector<std::string> names;
    std::string document;
    ImportResult file;
    DocxReader::PackageLayout layout;
    std::string folder;  // of the main part, where new parts and pictures go
};

std::optional<Source> readSource(const fs::path& to, const StyleMap& styleMap) {
    std::error_code ec;
    if (!fs::is_regular_file(to, ec)) return std::nullopt;
    Source s{ZipArchive::fromBytes(readWholeFile(to)), {}, {}, {}, {}, {}};
    if (!s.archive.isOpen()) return std::nullopt;
    try {
        s.file = DocxReader::readDocxPackage(s.archive, styleMap, &s.layout);
        auto document = s.archive.read(s.layout.mainPart);
        if (!document) return std::nullopt;
        s.document = std::move(*document);
    } catch (const DocxError&) {
        return std::nullopt;  // not a readable Word package: a fresh one is written
    }
    s.names = s.archive.memberNames();
    s.folder = s.layout.mainPart.substr(0, s.layout.mainPart.rfind('/') + 1);
    return s;
}

// Whether the file holds what the base says, by the content fingerprint the status check uses.
bool matchesBase(const Base& base, const ImportResult& file) {
    if (base.blocks.size() != file.blocks.size() || base.footnotes.size() != file.footnotes.size()) return false;
    for (std::size_t i = 0; i < base.blocks.size(); ++i)
        if (!text::canonicalEqual(MergeEngine::blockKey(base.blocks[i]), MergeEngine::blockKey(file.blocks[i])))
            return false;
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
    DocumentPatch(const Source& src, const Blocks& story, const std::vector<std::optional<std::size_t>>& fileOf,
                  Context& ctx)
        : src_(src), story_(story), fileOf_(fileOf), ctx_(ctx), storyOf_(src.file.blocks.size()),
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
    std::string replacement(const BodyElement& e, bool& changed);
    bool rewriteParagraphElement(std::string& out, std::string_view xml, const BodyElement& e);
    std::string_view bytesOf(const BodyElement& e) const {
        return std::string_view(src_.document).substr(e.begin, e.end - e.begin);
    }

    const Source& src_;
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

bool DocumentPatch::rewriteParagraphElement(std::string& out, std::string_view xml, const BodyElement& e) {
    std::optional<std::size_t> paragraph;
    std::vector<bool> keepPictures;
    for (std::size_t f = e.firstBlock; f < e.firstBlock + e.blockCount; ++f) {
        const Block& b = src_.file.blocks[f];
        if (b.image()) keepPictures.push_back(storyOf_[f] && exact_[*storyOf_[f]]);
        else if (paragraph || f != e.firstBlock || !b.paragraph()) return false;  // a text box: more than one
        else paragraph = f;
    }
    const Paragraph* file = paragraph ? src_.file.blocks[*paragraph].paragraph() : nullptr;
    const Paragraph* story = paragraph && storyOf_[*paragraph] ? story_[*storyOf_[*paragraph]].paragraph() : nullptr;
    const bool anyPicture = std::find(keepPictures.begin(), keepPictures.end(), true) != keepPictures.end();
    // A deleted paragraph goes, unless it ends a section: then its properties stay, text gone.
    if (!story && !anyPicture && !holdsSectionBreak(xml)) return true;
    static const Paragraph none("Body", "");
    const Paragraph emptied(file ? file->styleName : "Body", "");
    return rewriteParagraph(out, xml, file ? *file : none, story ? *story : emptied, keepPictures, ctx_);
}

std::string DocumentPatch::replacement(const BodyElement& e, bool& changed) {
    bool kept = true;
    for (std::size_t f = e.firstBlock; f < e.firstBlock + e.blockCount; ++f)
        kept = kept && storyOf_[f] && exact_[*storyOf_[f]];
    const std::string_view xml = bytesOf(e);
    if (kept) return std::string(xml);
    changed = true;
    std::string out;
    const std::string local = elementLocalName(xml);
    if (local == "p" && rewriteParagraphElement(out, xml, e)) return out;
    out.clear();
    const Block& first = src_.file.blocks[e.firstBlock];
    if (local == "tbl" && e.blockCount == 1 && first.table()) {
        if (storyOf_[e.firstBlock])
            rewriteTable(out, xml, *first.table(), *story_[*storyOf_[e.firstBlock]].table(), ctx_);
        return out;
    }
    // Anything else (a content control holding several blocks, a text box) is written afresh.
    for (std::size_t f = e.firstBlock; f < e.firstBlock + e.blockCount; ++f)
        if (storyOf_[f]) appendFreshBlock(out, story_[*storyOf_[f]], ctx_);
    return out;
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
    out.reserve(src_.document.size() + 4096);
    std::size_t pos = 0;
    for (std::size_t g = 0; g < elements.size(); ++g) {
        out.append(src_.document, pos, elements[g]->begin - pos);
        out += before[g];
        out += replacement(*elements[g], changed);
        out += after[g];
        pos = elements[g]->end;
    }
    if (!pendingFront.empty()) {
        // No block of the file is left to stand beside: the new content goes where the body ends,
        // before its final section properties.
        const std::size_t last = src_.document.rfind("</");
        std::size_t end = last == std::string::npos || last == 0 ? src_.document.size() : src_.document.rfind("</", last - 1);
        const auto& body = src_.layout.body;
        if (!body.empty() && elementLocalName(bytesOf(body.back())) == "sectPr") end = body.back().begin;
        end = end == std::string::npos ? pos : std::max(end, pos);
        out.append(src_.document, pos, end - pos);
        pos = end;
        for (std::size_t p : pendingFront) appendFreshBlock(out, story_[p], ctx_);
    }
    out.append(src_.document, pos);
    if (!changed) return std::nullopt;
    return out;
}

// The layout must account for every block, in order, or the elements cannot stand for them.
bool layoutCoversBlocks(const Source& src) {
    std::size_t next = 0;
    for (const auto& e : src.layout.body) {
        if (e.blockCount == 0) continue;
        if (e.firstBlock != next || e.end <= e.begin || e.end > src.document.size()) return false;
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
    void set(const std::string& name, std::string bytes) { part(name) = std::move(bytes); }
    void addBinary(const std::string& name, std::string_view bytes) { binary_.emplace_back(name, bytes); }
    bool empty() const { return replaced_.empty() && binary_.empty(); }
    void write(const fs::path& to);

private:
    Source& src_;
    std::map<std::string, std::string> replaced_;
    std::vector<std::string> added_;
    std::vector<std::pair<std::string, std::string_view>> binary_;
};

void PackageEdit::write(const fs::path& to) {
    std::vector<std::string> kept;  // the untouched members' bytes, alive until written
    kept.reserve(src_.names.size());
    std::vector<DocxWriter::PackageMember> members;
    for (const auto& name : src_.names) {
        if (auto it = replaced_.find(name); it != replaced_.end()) {
            members.push_back({name, it->second});
            continue;
        }
        auto bytes = src_.archive.read(name);
        kept.push_back(bytes ? std::move(*bytes) : std::string());
        members.push_back({name, kept.back()});
    }
    for (const auto& name : added_) members.push_back({name, replaced_.at(name)});
    for (const auto& [name, bytes] : binary_) members.push_back({name, bytes});
    DocxWriter::writeMembers(members, to);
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

std::optional<Outcome> push(const Blocks& blocks, const Footnotes& footnotes, const fs::path& to,
                            const StyleMap& styleMap, const Base* base) {
    std::optional<Source> src = readSource(to, styleMap);
    if (!src) return std::nullopt;
    const bool baseHolds = base && matchesBase(*base, src->file);
    if (base && !baseHolds) throw std::runtime_error(fileChangedMessage);
    // A story unchanged since the last sync has nothing to write into a file that still matches it.
    if (baseHolds && unchangedSinceSync(*base, blocks, footnotes)) return Outcome{false};
    if (!layoutCoversBlocks(*src))
        throw std::runtime_error("The linked file's body could not be matched with its content, so it was not "
                                 "changed. Export the story to a new file instead.");

    const auto stylesXML = src->archive.read(src->layout.styles);
    const StyleNameMap styleNames = stylesXML ? DocxReader::parseStyleNames(*stylesXML) : StyleNameMap();
    const std::set<std::string> memberNames(src->names.begin(), src->names.end());
    Context ctx(styleNames, stylesXML ? *stylesXML : std::string(), styleMap,
                src->archive.read(src->layout.endnotes).has_value(), src->document, relationshipIDs(*src), memberNames,
                src->folder);

    // Base and file agree block for block, so the base's ids (which the editor keeps for tables
    // and pictures) pair the story with the file's elements.
    const auto fileOf = pairBlocks(baseHolds ? base->blocks : src->file.blocks, blocks);
    PackageEdit edit(*src);
    if (auto document = DocumentPatch(*src, blocks, fileOf, ctx).build()) {
        if (!ctx.newImages().empty()) declareWriterNamespaces(*document);
        edit.set(src->layout.mainPart, std::move(*document));
    }
    patchNotes(edit, *src, footnotes, ctx);
    addStyles(edit, *src, ctx, stylesXML.has_value());
    addPictures(edit, *src, ctx);
    if (edit.empty()) return Outcome{false};
    edit.write(to);
    return Outcome{true};
}

} // namespace quillstead::DocxPush

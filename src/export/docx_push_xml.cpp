// The push's view of XML: outlines of single elements (by the same event source the readers use),
// the package facts a rewrite needs, and run properties rewritten in the schema's order.

#include <algorithm>
#include <charconv>

#include "export/docx_push_internal.h"
#include "model/style_sheet.h"

namespace quillstead::DocxPush {

namespace {

// Builds an XmlElement from the parser's events by depth: the element at depth 1 is the outlined
// one, those at depth 2 are its children, and anything deeper only moves the counter. Offsets come
// from eventSpan, so they index the very text that was parsed.
class OutlineHandler : public XmlEventHandler {
public:
    explicit OutlineHandler(XmlElement& e) : e_(e) {}
    void startElement(std::string_view qname, const XmlAttributes&) override {
        const Span span = eventSpan();
        ++depth_;
        if (depth_ == 1) {
            e_.qname = std::string(qname);
            // Both ends start just after the start tag, which is already the final answer for an
            // empty-element tag; endElement moves contentEnd only when there is a separate end
            // tag.
            e_.contentBegin = e_.contentEnd = span.offset + span.length;
        } else if (depth_ == 2) {
            // The child provisionally ends with its start tag. That stays right for an
            // empty-element child, whose end event has no bytes; for others endElement extends it
            // to cover the end tag.
            e_.children.push_back({std::string(localName(qname)), span.offset, span.offset + span.length});
        }
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view) override {
        const Span span = eventSpan();
        if (depth_ == 1) {
            // An end event without bytes of its own marks an element written as a single tag, such
            // as "<w:p/>".
            e_.emptyTag = span.length == 0;
            if (!e_.emptyTag) e_.contentEnd = span.offset;
        } else if (depth_ == 2 && span.length) {
            e_.children.back().end = span.offset + span.length;
        }
        --depth_;
    }

private:
    XmlElement& e_;
    int depth_ = 0;
};

constexpr std::string_view mainNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The prefixes the writer's markup uses, with their namespaces.
constexpr std::pair<std::string_view, std::string_view> writerNamespaces[] = {
    {"w", mainNamespace},
    {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
    {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
};

// Direct children of w:rPr in the order the schema requires them.
constexpr std::string_view runPropertyOrder[] = {
    "rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps", "smallCaps", "strike", "dstrike", "outline", "shadow",
    "emboss", "imprint", "noProof", "snapToGrid", "vanish", "webHidden", "color", "spacing", "w", "kern",
    "position", "sz", "szCs", "highlight", "u", "effect", "bdr", "shd", "fitText", "vertAlign", "rtl", "cs",
    "em", "lang", "eastAsianLayout", "specVanish", "oMath", "rPrChange"};

// The position in the schema order, such as 1 for rFonts, 2 for b and 23 for sz; -1 for a name the
// table lacks. appendRunProperties sorts by these numbers, so the table must stay in schema order.
int runPropertyRank(std::string_view local) {
    const auto it = std::find(std::begin(runPropertyOrder), std::end(runPropertyOrder), local);
    return it == std::end(runPropertyOrder) ? -1 : static_cast<int>(it - std::begin(runPropertyOrder));
}

// The properties the model holds, which the story decides.
bool modelRunProperty(std::string_view local) {
    // This list and the add calls in appendRunProperties must name the same properties: one listed
    // here but not added there would vanish from rewritten runs, and one added but not listed
    // would appear twice.
    return local == "b" || local == "i" || local == "u" || local == "strike" || local == "smallCaps" ||
           local == "vertAlign" || local == "color";
}

// Collects the paragraph styles of the styles part. An entry is opened at the style element and
// its name filled in when the name child arrives; a style without a name keeps an empty one, which
// styleIDFor passes over when matching by name.
struct StylesOutline : XmlEventHandler {
    std::vector<std::pair<std::string, std::string>> paragraphStyles;  // id, name
    bool inParagraphStyle = false;
    void startElement(std::string_view qname, const XmlAttributes& a) override {
        const std::string_view local = localName(qname);
        if (local == "style") {
            const char* type = a.getPrefixedOrBare("w:type");
            const char* id = a.getPrefixedOrBare("w:styleId");
            // A style without a type counts as a paragraph style; one without an id is skipped,
            // since nothing could refer to it.
            inParagraphStyle = id && (!type || std::string_view(type) == "paragraph");
            if (inParagraphStyle) paragraphStyles.emplace_back(id, "");
        } else if (local == "name" && inParagraphStyle) {
            if (const char* val = a.getPrefixedOrBare("w:val")) paragraphStyles.back().second = val;
        }
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view qname) override {
        if (localName(qname) == "style") inParagraphStyle = false;
    }
};

// The number that makes up all of the text after the prefix, else 0: "rId12" gives 12, while
// "rId12a", "rId" and a number too large for int give 0. As the caller takes a maximum from 0,
// such ids have no effect on it.
int numberAfter(std::string_view text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return 0;
    int n = 0;
    const auto digits = text.substr(prefix.size());
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return ec == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

// The largest wp:docPr id of the part, so new pictures take ids no other drawing has.
int largestDrawingID(std::string_view xml) {
    int largest = 0;
    for (std::size_t at = xml.find("docPr "); at != std::string_view::npos; at = xml.find("docPr ", at + 1)) {
        const std::size_t idAt = xml.find(" id=\"", at);
        // The id has to lie before the tag's closing bracket; otherwise the match belongs to a
        // later element and this docPr has none.
        if (idAt == std::string_view::npos || idAt > xml.find('>', at)) continue;
        int id = 0;
        // The 5 skips the characters of the searched text up to the first digit. When no number
        // can be read, id stays 0 and does not affect the maximum.
        std::from_chars(xml.data() + idAt + 5, xml.data() + xml.size(), id);
        largest = std::max(largest, id);
    }
    return largest;
}

} // namespace

// The offsets in the result refer to `xml` as passed in, so callers must cut from that same text
// and take a new outline after changing it.
std::optional<XmlElement> outline(std::string_view xml) {
    XmlElement e;
    OutlineHandler handler(e);
    if (!parseXml(xml, handler).wellFormed || e.qname.empty()) return std::nullopt;
    return e;
}

std::string openingTag(std::string_view xml, const XmlElement& e) {
    // Starts at the beginning of `xml`, so anything standing before the start tag is kept along
    // with it.
    std::string tag(xml.substr(0, e.contentBegin));
    if (e.emptyTag) {
        // "<w:p .../>" becomes "<w:p ...>".
        while (!tag.empty() && (tag.back() == '>' || tag.back() == '/' || tag.back() == ' ')) tag.pop_back();
        tag += '>';
    }
    return tag;
}

std::string closingTag(const XmlElement& e) { return "</" + e.qname + ">"; }

void declareWriterNamespaces(std::string& part) {
    std::size_t root = part.find('<');
    // Steps over the XML declaration, comments and the like to reach the root element's start tag.
    while (root != std::string::npos && root + 1 < part.size() && (part[root + 1] == '?' || part[root + 1] == '!'))
        root = part.find('<', root + 1);
    if (root == std::string::npos) return;
    const std::size_t tagEnd = part.find('>', root);
    if (tagEnd == std::string::npos) return;
    // A view into `part`, valid only until the insertion at the end; that is why the missing
    // declarations are gathered first and inserted in one go.
    const std::string_view tag(part.data() + root, tagEnd - root);
    std::string missing;
    for (const auto& [prefix, uri] : writerNamespaces) {
        const std::string attr = "xmlns:" + std::string(prefix) + "=";
        // Only the prefix is looked for, because declaring it a second time on the same tag would
        // make the part ill-formed.
        if (tag.find(attr) != std::string_view::npos) continue;
        missing += " " + attr + "\"" + std::string(uri) + "\"";
    }
    // In a root written as an empty-element tag the declarations go before the slash, otherwise
    // before the closing bracket.
    const std::size_t at = part[tagEnd - 1] == '/' ? tagEnd - 1 : tagEnd;
    part.insert(at, missing);
}

// --- Context ---------------------------------------------------------------------------------

Context::Context(const StyleNameMap& styleNames, std::string_view stylesXML, const StyleMap& styleMap,
                 bool endnotesPart, std::string_view documentXML, const std::set<std::string>& relationshipIDs,
                 const std::set<std::string>& memberNames, std::string folder)
    : styleNames_(styleNames), styleMap_(styleMap), endnotesPart_(endnotesPart), usedIDs_(relationshipIDs),
      usedMembers_(memberNames), folder_(std::move(folder)), lastPictureNumber_(largestDrawingID(documentXML)) {
    StylesOutline styles;
    parseXml(stylesXML, styles);
    paragraphStyles_ = std::move(styles.paragraphStyles);
    // Numbering continues above the highest id of the form rId plus number: with rId3, rId7 and
    // "logo" in the package, the first new id is rId8.
    for (const auto& id : relationshipIDs) lastRelationship_ = std::max(lastRelationship_, numberAfter(id, "rId"));
}

// Tries the writer's own id first, then a document style that maps to the same built-in one, and
// only then registers a new style. The order keeps an existing style in use where there is one.
std::string Context::styleIDFor(const std::string& styleName) {
    const std::string own = DocxWriter::styleID(styleName);
    for (const auto& [id, name] : paragraphStyles_)
        if (id == own) return id;
    // A paragraph style of the document that the reader maps to this one, such as "heading 1".
    for (const auto& [id, name] : paragraphStyles_)
        if (!name.empty() && StyleSheet::mapWordStyle(name, styleMap_) == styleName)
            return id;
    addedStyles_.push_back(styleName);
    // Recording the new style here lets the next call find it in the first loop, so a style is
    // listed in addedStyles_ only once.
    paragraphStyles_.emplace_back(own, styleName);
    return own;
}

bool Context::isEndnote(NoteID footnoteID) const {
    // Without an endnotes part, even ids from the endnote range are treated as footnotes and keep
    // their number unchanged.
    return endnotesPart_ && footnoteID >= DocxReader::endnoteIDOffset;
}

// Reserves the id as it hands it out, so an id is used up even if the caller never writes the
// relationship.
std::string Context::newRelationshipID() {
    std::string id;
    do id = "rId" + std::to_string(++lastRelationship_);
    while (usedIDs_.count(id));
    usedIDs_.insert(id);
    return id;
}

// A reused picture returns early: it takes no new id or member name and is not listed in
// newImages. For a new one, newImages_ keeps a pointer to `image`, so the block must live as long
// as that list is used.
Context::NewImage Context::addImage(const ImageBlock& image) {
    if (known_)
        if (auto known = known_(image)) return *known;
    const std::string ext = DocxWriter::pictureExtension(image.name);
    std::string member;
    int n = static_cast<int>(newImages_.size());
    // Counting starts after the pictures already added: with two of them in "word/", the first try
    // for a PNG is word/media/image3.png, then image4 if that is taken. The extension is part of
    // the comparison, so image3.png and image3.jpeg can exist side by side.
    do member = folder_ + "media/image" + std::to_string(++n) + "." + ext;
    while (usedMembers_.count(member));
    usedMembers_.insert(member);
    newImages_.push_back({newRelationshipID(), member, &image});
    return newImages_.back();
}

Context::ChildContent Context::readChild(std::string_view childXML) const {
    // The loader answers every picture with an empty ImageBlock, so pictures show up as blocks to
    // be counted without their data being loaded.
    DocumentXMLDelegate d(styleNames_, styleMap_, [](const std::string&) { return std::optional<ImageBlock>(ImageBlock{}); });
    std::string xml;
    xml.reserve(childXML.size() + 16);
    // The child is wrapped in a paragraph of its own because the delegate reads whole paragraphs.
    // The extra 16 bytes reserved above cover the two tags, which take 11.
    xml += "<w:p>";
    xml += childXML;
    xml += "</w:p>";
    parseXml(xml, d);
    ChildContent content;
    int paragraphs = 0;
    for (auto& block : d.blocks) {
        if (block.image()) ++content.pictures;
        else if (Paragraph* p = block.paragraph()) {
            ++paragraphs;
            // If several paragraphs come out, the runs of the last one remain, and holdsParagraphs
            // tells the caller so.
            content.runs = std::move(p->runs);
        }
    }
    // One paragraph is the wrapper itself; more than one means the child brought its own.
    content.holdsParagraphs = paragraphs > 1;
    return content;
}

Blocks Context::readBlocks(std::string_view elementXML) const {
    DocumentXMLDelegate d(styleNames_, styleMap_, [](const std::string&) { return std::optional<ImageBlock>(ImageBlock{}); });
    parseXml(elementXML, d);
    d.endContainer();
    // A member of a local object is not moved implicitly on return, so without std::move the
    // blocks would be copied.
    return std::move(d.blocks);
}

// Rebuilds the element from its start tag, the children to keep and an end tag; text between the
// children is not carried over. Input that cannot be outlined comes back unchanged.
std::string withoutPlaceholderFlag(std::string_view sdtPr) {
    const auto e = outline(sdtPr);
    if (!e) return std::string(sdtPr);
    std::string out = openingTag(sdtPr, *e);
    for (const auto& c : e->children)
        if (c.local != "showingPlcHdr") out += sdtPr.substr(c.begin, c.end - c.begin);
    return out + closingTag(*e);
}

// --- pictures no longer shown ----------------------------------------------------------------

namespace {

// Meant for one Relationship element at a time, since each start tag overwrites the fields.
// Missing attributes become empty strings.
struct RelationshipAttributes : XmlEventHandler {
    std::string id, type, target, mode;
    void startElement(std::string_view, const XmlAttributes& a) override {
        const auto get = [&](const char* name) { const char* v = a.get(name); return std::string(v ? v : ""); };
        id = get("Id"), type = get("Type"), target = get("Target"), mode = get("TargetMode");
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view) override {}
};

// The member a relationship's target names, from a part in `folder`; nothing for an external one.
std::optional<std::string> memberOf(const RelationshipAttributes& r, std::string_view folder) {
    if (r.mode == "External" || r.target.empty()) return std::nullopt;
    // A target with a leading slash counts from the package root, any other from `folder`. From
    // "word/", "media/a.png" gives word/media/a.png and "../media/a.png" gives media/a.png.
    std::string path = r.target[0] == '/' ? r.target.substr(1) : std::string(folder) + r.target;
    std::vector<std::string> segments;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string segment = path.substr(at, slash - at);
        if (segment == "..") {
            // A step up from the package root is ignored rather than treated as an error.
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = slash + 1;
    }
    std::string out;
    for (const auto& segment : segments) out += (out.empty() ? "" : "/") + segment;
    return out;
}

// Whether an attribute of `xml` has the value `id` exactly.
bool refersTo(std::string_view xml, const std::string& id) {
    // The quotes are part of the search, so rId1 is not found in "rId12". The attribute's name
    // plays no role.
    return xml.find('"' + id + '"') != std::string_view::npos || xml.find('\'' + id + '\'') != std::string_view::npos;
}

// Calls `each` with the attributes and byte range of each Relationship child, in document order.
// The ranges index `rels`, so `each` must not change that text while the loop runs. For a part
// that is not well-formed, `each` is not called at all.
template <typename Each>
void forEachRelationship(std::string_view rels, Each each) {
    const auto root = outline(rels);
    if (!root) return;
    for (const auto& c : root->children) {
        if (c.local != "Relationship") continue;
        RelationshipAttributes r;
        parseXml(rels.substr(c.begin, c.end - c.begin), r);
        each(r, c);
    }
}

} // namespace

// A relationship goes only if `before` used it and `after` does not, so one that neither mentions
// stays. An external picture loses its relationship but yields no member. Another relationship may
// still name a returned member, which namesMember can tell.
std::vector<std::string> dropImageRelationships(std::string& rels, std::string_view before, std::string_view after,
                                                std::string_view folder) {
    std::vector<std::string> members;
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    forEachRelationship(rels, [&](const RelationshipAttributes& r, const XmlChild& c) {
        // The length check must come first: for a shorter type the subtraction would wrap around
        // and compare would throw. Only the ending is compared, so the URI in front of it may
        // vary.
        if (r.type.size() < 6 || r.type.compare(r.type.size() - 6, 6, "/image") != 0) return;
        if (!refersTo(before, r.id) || refersTo(after, r.id)) return;
        cuts.emplace_back(c.begin, c.end);
        if (auto member = memberOf(r, folder)) members.push_back(std::move(*member));
    });
    // Erasing from the back keeps the earlier ranges valid; erasing the first cut would shift
    // those after it.
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) rels.erase(it->first, it->second - it->first);
    return members;
}

std::vector<std::pair<std::string, std::string>> imageRelationships(std::string_view rels, std::string_view folder) {
    std::vector<std::pair<std::string, std::string>> out;
    forEachRelationship(rels, [&](const RelationshipAttributes& r, const XmlChild&) {
        if (r.type.size() < 6 || r.type.compare(r.type.size() - 6, 6, "/image") != 0) return;
        if (auto member = memberOf(r, folder)) out.emplace_back(r.id, std::move(*member));
    });
    return out;
}

bool namesMember(std::string_view rels, std::string_view folder, std::string_view member) {
    bool named = false;
    forEachRelationship(rels, [&](const RelationshipAttributes& r, const XmlChild&) {
        // An external relationship has no member, and an empty optional does not equal any name,
        // so it never counts as a match. Relationships of all types are looked at here, not just
        // pictures.
        named = named || memberOf(r, folder) == member;
    });
    return named;
}

std::string ownerFolder(std::string_view relsName) {
    const std::size_t at = relsName.rfind("_rels/");
    // The package's own "_rels/.rels" gives an empty folder, as does a name without "_rels/".
    return at == std::string_view::npos ? std::string() : std::string(relsName.substr(0, at));
}

bool removeOverride(std::string& types, std::string_view member) {
    const auto root = outline(types);
    if (!root) return false;
    for (const auto& c : root->children) {
        if (c.local != "Override") continue;
        const std::string_view element = std::string_view(types).substr(c.begin, c.end - c.begin);
        // Part names in the content types start with a slash, which member names here lack.
        if (element.find("PartName=\"/" + std::string(member) + "\"") == std::string_view::npos) continue;
        types.erase(c.begin, c.end - c.begin);
        // Returns at once because the erase made the remaining offsets stale; only the first
        // matching override goes.
        return true;
    }
    return false;
}

// --- content comparison ----------------------------------------------------------------------

bool sameContent(const Paragraph& a, const Paragraph& b) {
    if (a.styleName != b.styleName) return false;
    if (a.runs == b.runs) return true;
    // The direct comparison above is the cheap case; this one also accepts runs that differ only
    // in what mergeAdjacentRuns evens out.
    return DocumentXMLDelegate::mergeAdjacentRuns(a.runs) == DocumentXMLDelegate::mergeAdjacentRuns(b.runs);
}

// Pictures are compared by their data alone, tables by their shape and the paragraphs of their
// cells. A block that is neither paragraph nor picture is taken to be a table.
bool sameContent(const Block& a, const Block& b) {
    if (const auto* p = a.paragraph()) return b.paragraph() && sameContent(*p, *b.paragraph());
    if (const auto* i = a.image()) return b.image() && i->data == b.image()->data;
    const Table* t = a.table();
    const Table* u = b.table();
    if (!u || t->rows.size() != u->rows.size()) return false;
    for (std::size_t r = 0; r < t->rows.size(); ++r) {
        if (t->rows[r].size() != u->rows[r].size()) return false;
        for (std::size_t c = 0; c < t->rows[r].size(); ++c) {
            const auto& x = t->rows[r][c].paragraphs;
            const auto& y = u->rows[r][c].paragraphs;
            if (x.size() != y.size()) return false;
            for (std::size_t k = 0; k < x.size(); ++k)
                if (!sameContent(x[k], y[k])) return false;
        }
    }
    return true;
}

// --- runs ------------------------------------------------------------------------------------

void appendRunProperties(std::string& out, std::string_view original, const TextRun& run) {
    std::vector<std::pair<int, std::string>> parts;  // schema rank, markup
    if (const auto e = original.empty() ? std::nullopt : outline(original)) {
        // The running maximum keeps `parts` sorted, which the insertion below relies on. A child
        // the table does not know takes the rank of what precedes it and so stays in place: after
        // sz it gets 23, at the very start -1.
        int rank = -1;
        for (const auto& c : e->children) {
            if (modelRunProperty(c.local)) continue;
            const std::string_view child = original.substr(c.begin, c.end - c.begin);
            // Text written over a content control's placeholder is no longer placeholder text.
            if (c.local == "rStyle" && child.find("\"PlaceholderText\"") != std::string_view::npos) continue;
            rank = std::max(rank, runPropertyRank(c.local));
            parts.emplace_back(rank, std::string(original.substr(c.begin, c.end - c.begin)));
        }
    }
    const auto add = [&](std::string_view local, std::string markup) {
        const int rank = runPropertyRank(local);
        // Inserts before the first part of a higher rank, so the order of the add calls below does
        // not matter. With rFonts (1) and sz (23) kept, b (2) lands between them.
        const auto at = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first > rank; });
        parts.emplace(at, rank, std::move(markup));
    };
    if (run.bold) add("b", "<w:b/>");
    if (run.italic) add("i", "<w:i/>");
    if (run.smallCaps) add("smallCaps", "<w:smallCaps/>");
    if (run.strikethrough) add("strike", "<w:strike/>");
    if (run.colorHex) add("color", "<w:color w:val=\"" + DocxWriter::escaped(*run.colorHex) + "\"/>");
    if (run.underline) add("u", "<w:u w:val=\"single\"/>");
    if (run.script == ScriptPosition::superscript) add("vertAlign", "<w:vertAlign w:val=\"superscript\"/>");
    if (run.script == ScriptPosition::subscript) add("vertAlign", "<w:vertAlign w:val=\"subscript\"/>");
    if (parts.empty()) return;
    out += "<w:rPr>";
    for (const auto& p : parts) out += p.second;
    out += "</w:rPr>";
}

void appendRun(std::string& out, const TextRun& run, std::string_view originalRPr, Context& ctx) {
    out += "<w:r>";
    // The properties come before any content because the schema wants w:rPr as the first child of
    // a run.
    appendRunProperties(out, originalRPr, run);
    if (run.footnoteID) {
        const bool endnote = ctx.isEndnote(*run.footnoteID);
        out += endnote ? "<w:endnoteReference w:id=\"" : "<w:footnoteReference w:id=\"";
        // Model ids of endnotes are shifted by endnoteIDOffset to keep them apart from footnotes;
        // the file gets the unshifted number, so offset + 3 is written as 3.
        out += std::to_string(*run.footnoteID - (endnote ? DocxReader::endnoteIDOffset : 0));
        out += "\"/></w:r>";
        // A note reference is the whole content of its run; the run's text is not written.
        return;
    }
    DocxWriter::appendRunText(out, run.text);
    out += "</w:r>";
}

} // namespace quillstead::DocxPush

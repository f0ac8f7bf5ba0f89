// The Word body state machine. Elements are matched by local name, attributes by prefixed name
// first, then bare name. The rules follow Word's markup closely and ignore everything the model
// cannot hold; three additions keep real documents whole: text boxes (paragraphs inside a
// paragraph), mc:AlternateContent (one branch read, not both) and tracked changes (read as
// accepting them all leaves the document).

#include "import/document_xml_delegate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <iterator>
#include <limits>

#include "model/limits.h"
#include "import/package_relationships.h"
#include "model/style_sheet.h"

namespace quillstead {

// --- styles, relationships, note ids ---------------------------------------------------------

namespace DocxReader {

namespace {

struct StylesDelegate : XmlEventHandler {
    StyleNameMap names;
    std::optional<std::string> currentID;
    void startElement(std::string_view qname, const XmlAttributes& a) override {
        const std::string_view local = localName(qname);
        if (local == "style") {
            const char* id = a.getPrefixedOrBare("w:styleId");
            currentID = id ? std::optional<std::string>(id) : std::nullopt;
        } else if (local == "name" && currentID) {
            if (const char* val = a.getPrefixedOrBare("w:val")) names[*currentID] = val;
        }
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view qname) override {
        if (localName(qname) == "style") currentID.reset();
    }
};

} // namespace

StyleNameMap parseStyleNames(std::string_view stylesXML) {
    StylesDelegate d;
    parseXml(stylesXML, d);
    return std::move(d.names);
}

RelationshipMap parseRels(std::string_view relsXML) {
    RelationshipMap targets;
    for (auto& r : PackageRelationships::parse(relsXML)) targets[r.id] = std::move(r.target);  // a later duplicate wins
    return targets;
}

std::optional<NoteID> noteID(std::string_view text, std::int64_t offset) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // A sum outside the id range is ignored like a non-number rather than wrapped into some
    // other note's id (offsets are never negative).
    if (value > std::numeric_limits<NoteID>::max() - offset) return std::nullopt;
    return value + offset;
}

} // namespace DocxReader

// --- DocumentXMLDelegate ---------------------------------------------------------------------

DocumentXMLDelegate::DocumentXMLDelegate(const StyleNameMap& styleIDToName, const StyleMap& styleMap,
                                         ImageLoader imageLoader)
    : styleIDToName_(styleIDToName), styleMap_(styleMap), imageLoader_(std::move(imageLoader)) {}

bool DocumentXMLDelegate::flag(const XmlAttributes& attributes) {
    const char** raw = attributes.raw();
    if (!raw || !raw[0]) return true;
    const char* val = attributes.getPrefixedOrBare("w:val");
    if (!val) return true;
    const std::string_view v = val;
    return !(v == "0" || v == "false" || v == "none");
}

std::vector<TextRun> DocumentXMLDelegate::mergeAdjacentRuns(std::vector<TextRun> runs) {
    // In place: `kept` runs form the result, each later run joins the last kept one or is kept.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (kept > 0) {
            TextRun& last = runs[kept - 1];
            if (!last.footnoteID && !runs[i].footnoteID && last.sameFormat(runs[i])) {
                last.text += runs[i].text;
                continue;
            }
        }
        if (kept != i) runs[kept] = std::move(runs[i]);
        ++kept;
    }
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
    return runs;
}

void DocumentXMLDelegate::appendRun(std::string text) {
    if (text.empty()) return;
    TextRun run = p_.format;
    run.text = std::move(text);
    p_.runs.push_back(std::move(run));
}

const std::string& DocumentXMLDelegate::mappedStyle(const std::string& styleID) {
    if (auto it = styleCache_.find(styleID); it != styleCache_.end()) return it->second;
    const auto named = styleIDToName_.find(styleID);
    const std::string& wordName = named != styleIDToName_.end() ? named->second : styleID;
    return styleCache_.emplace(styleID, StyleSheet::mapWordStyle(wordName, styleMap_)).first->second;
}

namespace {

// Prefixes whose markup this reader takes in: drawings, shapes, groups, canvases and text boxes,
// and Word 2010/2013 additions to them. As markup compatibility prescribes, a choice that requires
// anything else is passed over for the next one or the fallback: Word writes an emoji as a choice
// that requires w16se and holds only a symbol reference, with the character itself in the fallback.
bool understoodPrefix(std::string_view prefix) {
    static constexpr std::string_view known[] = {"w", "wp", "wps", "wpg", "wpc", "wpi", "wp14", "w14",
                                                 "w15", "a", "a14", "pic", "v", "o", "m", "r"};
    for (auto k : known)
        if (k == prefix) return true;
    return false;
}

bool choiceUnderstood(const XmlAttributes& a) {
    const char* required = a.get("Requires");
    if (!required) required = a.get("mc:Requires");
    if (!required) return true;
    std::string_view rest(required);
    while (!rest.empty()) {
        const auto space = rest.find_first_of(" \t\r\n");
        const std::string_view prefix = rest.substr(0, space);
        if (!prefix.empty() && !understoodPrefix(prefix)) return false;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return true;
}

} // namespace

bool DocumentXMLDelegate::startsSkippedBranch(WordElement element, const XmlAttributes& a) {
    if (alternateChoiceTaken_.empty()) return false;
    if (element == WordElement::choice) {
        if (alternateChoiceTaken_.back() || !choiceUnderstood(a)) return true;
        alternateChoiceTaken_.back() = true;
        return false;
    }
    return alternateChoiceTaken_.back();  // mc:Fallback
}

bool DocumentXMLDelegate::countPiece(std::size_t& count) {
    if (++count <= maxPieces) return true;
    abort("more than " + limitText(maxPieces, LimitUnit::count) + " paragraphs, runs and table cells");
    return false;
}

void DocumentXMLDelegate::startParagraph() {
    if (p_.inParagraph) {
        // w:p inside an open w:p: a text box in a drawing. Set the outer paragraph aside.
        outerParagraphs_.push_back(std::move(p_));
        p_ = ParagraphState();
    }
    p_.inParagraph = true;
    p_.style = "Body";
    p_.runs.clear();
    p_.markRemoved = false;
    p_.joinedStyle.reset();
    if (!removedMark_) return;
    // Accepting the removal of the previous paragraph's mark joins the two, nothing in between;
    // the joined paragraph keeps the first one's style unless that one kept no text.
    p_.runs = std::move(removedMark_->runs);
    p_.pendingImages = std::move(removedMark_->pendingImages);
    if (!p_.runs.empty()) p_.joinedStyle = std::move(removedMark_->style);
    removedMark_.reset();
}

void DocumentXMLDelegate::endContainer() {
    if (!removedMark_) return;
    ParagraphState held = std::move(*removedMark_);
    removedMark_.reset();
    if (held.runs.empty() && held.pendingImages.empty()) return;  // wholly removed
    Paragraph paragraph;
    paragraph.styleName = std::move(held.style);
    paragraph.runs = std::move(held.runs);
    placeParagraph(std::move(paragraph), held.pendingImages);
}

// --- element dispatch ------------------------------------------------------------------------

namespace {

// Local names the body reader acts on; every other element is `other`.
struct NamedElement {
    std::string_view name;
    WordElement element;
};
constexpr NamedElement namedElements[] = {
    {"AlternateContent", WordElement::alternateContent},
    {"Choice", WordElement::choice},
    {"Fallback", WordElement::fallback},
    {"b", WordElement::b},
    {"blip", WordElement::blip},
    {"body", WordElement::body},
    {"br", WordElement::br},
    {"color", WordElement::color},
    {"del", WordElement::del},
    {"endnoteReference", WordElement::endnoteReference},
    {"footnoteReference", WordElement::footnoteReference},
    {"i", WordElement::i},
    {"moveFrom", WordElement::moveFrom},
    {"moveFromRangeEnd", WordElement::moveFromRangeEnd},
    {"moveFromRangeStart", WordElement::moveFromRangeStart},
    {"noBreakHyphen", WordElement::noBreakHyphen},
    {"numberingChange", WordElement::propertyChange},
    {"p", WordElement::p},
    {"pPr", WordElement::pPr},
    {"pPrChange", WordElement::propertyChange},
    {"pStyle", WordElement::pStyle},
    {"r", WordElement::r},
    {"rPr", WordElement::rPr},
    {"rPrChange", WordElement::propertyChange},
    {"sectPrChange", WordElement::propertyChange},
    {"smallCaps", WordElement::smallCaps},
    {"softHyphen", WordElement::softHyphen},
    {"strike", WordElement::strike},
    {"t", WordElement::t},
    {"tab", WordElement::tab},
    {"tbl", WordElement::tbl},
    {"tblGridChange", WordElement::propertyChange},
    {"tblPrChange", WordElement::propertyChange},
    {"tc", WordElement::tc},
    {"tcPrChange", WordElement::propertyChange},
    {"tr", WordElement::tr},
    {"trPr", WordElement::trPr},
    {"trPrChange", WordElement::propertyChange},
    {"txbxContent", WordElement::txbxContent},
    {"u", WordElement::u},
    {"vertAlign", WordElement::vertAlign},
};

} // namespace

namespace {

// Every element start and end is looked up, so the names sit in an open-addressing table built at
// compile time: a hash of the length and the two end characters finds nearly every name, and
// every name of everyday markup that is not there, in the first slot it probes.
constexpr std::size_t elementSlotCount = 256;  // a power of two, several times the names

constexpr std::size_t elementSlot(std::string_view name) {
    return (name.size() * 37 + static_cast<unsigned char>(name.front()) * 5 + static_cast<unsigned char>(name.back())) &
           (elementSlotCount - 1);
}

constexpr auto elementSlots = [] {
    std::array<NamedElement, elementSlotCount> slots{};
    for (const auto& e : namedElements) {
        std::size_t i = elementSlot(e.name);
        while (!slots[i].name.empty()) i = (i + 1) & (elementSlotCount - 1);
        slots[i] = e;
    }
    return slots;
}();

// Names are a few bytes long: comparing them in place beats calling memcmp.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

} // namespace

WordElement wordElement(std::string_view localName) {
    if (localName.empty()) return WordElement::other;
    for (std::size_t i = elementSlot(localName);; i = (i + 1) & (elementSlotCount - 1)) {
        const NamedElement& slot = elementSlots[i];
        if (slot.name.empty()) return WordElement::other;
        if (sameName(slot.name, localName)) return slot.element;
    }
}

void DocumentXMLDelegate::trackBodyElement(std::string_view qname, bool start) {
    const Span span = eventSpan();
    if (start) {
        ++elementDepth_;
        if (elementDepth_ == 2) inBody_ = localName(qname) == "body";
        // An empty-element tag ends where its start tag does (its end event has no bytes).
        else if (elementDepth_ == 3 && inBody_)
            bodyElements_->push_back({span.offset, span.offset + span.length, blocks.size(), 0});
        return;
    }
    if (elementDepth_ == 3 && inBody_ && !bodyElements_->empty()) {
        BodyElement& e = bodyElements_->back();
        if (span.length) e.end = span.offset + span.length;
        e.blockCount = blocks.size() - e.firstBlock;
        e.joinsNext = removedMark_.has_value();
    }
    if (elementDepth_ > 0) --elementDepth_;
}

void DocumentXMLDelegate::startElement(std::string_view qname, const XmlAttributes& a) {
    if (bodyElements_) trackBodyElement(qname, true);
    if (skipDepth_ > 0) {
        ++skipDepth_;
        if (skippingRemoval_) noteSkipped(wordElement(localName(qname)), a);
        return;
    }
    const WordElement element = wordElement(localName(qname));
    if (startTrackedChange(element, a)) return;
    switch (element) {
    case WordElement::p:
    case WordElement::r:
    case WordElement::t:
    case WordElement::pPr:
    case WordElement::rPr:
    case WordElement::pStyle: return startParagraphElement(element, a);
    case WordElement::b:
    case WordElement::i:
    case WordElement::u:
    case WordElement::strike:
    case WordElement::smallCaps:
    case WordElement::vertAlign:
    case WordElement::color: return startRunProperty(element, a);
    case WordElement::tab:
        if (p_.inRun) appendRun("\t");  // w:tab inside w:r
        return;
    case WordElement::br:
        if (p_.inRun) appendRun("\u2028");  // w:br inside w:r, whatever its type
        return;
    case WordElement::noBreakHyphen:
        if (p_.inRun) appendRun("\u2011");
        return;
    case WordElement::softHyphen:
        if (p_.inRun) appendRun("\u00AD");
        return;
    case WordElement::tbl:
    case WordElement::tr:
    case WordElement::tc:
    case WordElement::trPr: return startTableElement(element);
    case WordElement::footnoteReference:
    case WordElement::endnoteReference: return startNoteReference(element, a);
    case WordElement::blip: return startDrawing(a);
    case WordElement::alternateContent: alternateChoiceTaken_.push_back(false); return;
    case WordElement::choice:
    case WordElement::fallback:
        if (startsSkippedBranch(element, a)) skipDepth_ = 1;
        return;
    case WordElement::body:
    case WordElement::txbxContent: return endContainer();
    default: return;
    }
}

// Tracked changes are read as accepted: removed content (w:del, w:moveFrom and everything in a
// moveFrom range) is skipped whole, inserted content is ordinary content, and the records of
// earlier properties are ignored. True when the element was handled here.
bool DocumentXMLDelegate::startTrackedChange(WordElement element, const XmlAttributes& a) {
    switch (element) {
    case WordElement::del:
    case WordElement::moveFrom:
        if (p_.inMarkProps) {
            p_.markRemoved = true;  // w:pPr/w:rPr/w:del: the paragraph mark
        } else if (!tableStack_.empty() && tableStack_.back().inRowProps) {
            if (element == WordElement::del) tableStack_.back().rowDeleted = true;  // w:trPr/w:del
        } else {
            skipRemoved();
        }
        return true;
    case WordElement::propertyChange: skipDepth_ = 1; return true;
    case WordElement::moveFromRangeStart: {
        if (!countPiece(runPieces_)) return true;  // each open range is kept until its end
        const char* id = a.getPrefixedOrBare("w:id");
        moveFromRanges_.emplace_back(id ? id : "");
        return true;
    }
    case WordElement::moveFromRangeEnd: noteSkipped(element, a); return true;
    case WordElement::r:
    case WordElement::tbl:
        if (moveFromRanges_.empty()) return false;
        skipRemoved();
        return true;
    default: return false;
    }
}

void DocumentXMLDelegate::skipRemoved() {
    skipDepth_ = 1;
    skippingRemoval_ = true;
}

// What a removal hides still counts: the notes it references, and the end of a moveFrom range.
void DocumentXMLDelegate::noteSkipped(WordElement element, const XmlAttributes& a) {
    if (element == WordElement::footnoteReference || element == WordElement::endnoteReference) {
        if (const auto id = noteReferenceID(element, a); id && countPiece(runPieces_)) removedNoteReferences.insert(*id);
    } else if (element == WordElement::moveFromRangeEnd) {
        const char* id = a.getPrefixedOrBare("w:id");
        const auto open = std::find(moveFromRanges_.rbegin(), moveFromRanges_.rend(), std::string_view(id ? id : ""));
        if (open != moveFromRanges_.rend()) moveFromRanges_.erase(std::next(open).base());
    }
}

// w:p, w:r, w:t and the paragraph's own properties.
void DocumentXMLDelegate::startParagraphElement(WordElement element, const XmlAttributes& a) {
    switch (element) {
    case WordElement::p:
        if (countPiece(paragraphPieces_)) startParagraph();
        return;
    case WordElement::r:
        if (!p_.inParagraph || !countPiece(runPieces_)) return;
        p_.inRun = true;
        p_.format = TextRun();
        return;
    case WordElement::t:
        if (!p_.inRun) return;
        p_.inText = true;
        p_.text.clear();
        return;
    case WordElement::pPr:
        if (p_.inParagraph) p_.inParaProps = true;
        return;
    case WordElement::rPr:
        if (p_.inRun) p_.inRunProps = true;
        else if (p_.inParaProps) p_.inMarkProps = true;
        return;
    case WordElement::pStyle:
        if (!p_.inParaProps) return;
        if (const char* val = a.getPrefixedOrBare("w:val")) p_.style = mappedStyle(val);
        return;
    default: return;
    }
}

// The children of w:rPr that the model holds.
void DocumentXMLDelegate::startRunProperty(WordElement element, const XmlAttributes& a) {
    if (!p_.inRunProps) return;
    TextRun& f = p_.format;
    switch (element) {
    case WordElement::b: f.bold = flag(a); return;
    case WordElement::i: f.italic = flag(a); return;
    case WordElement::u: f.underline = flag(a); return;
    case WordElement::strike: f.strikethrough = flag(a); return;
    case WordElement::smallCaps: f.smallCaps = flag(a); return;
    case WordElement::vertAlign: {
        const char* val = a.getPrefixedOrBare("w:val");
        const std::string_view v = val ? val : "";
        f.script = v == "superscript" ? ScriptPosition::superscript
                   : v == "subscript" ? ScriptPosition::subscript
                                      : ScriptPosition::normal;
        return;
    }
    case WordElement::color: {
        const char* val = a.getPrefixedOrBare("w:val");
        if (!val || std::string_view(val) == "auto") f.colorHex.reset();
        else f.colorHex = val;
        return;
    }
    default: return;
    }
}

void DocumentXMLDelegate::startTableElement(WordElement element) {
    switch (element) {
    case WordElement::tbl:
        endContainer();  // a paragraph never joins into a table
        if (tableStack_.size() >= maxTableNesting) {
            abort("tables nested more than " + limitText(maxTableNesting, LimitUnit::count) + " levels deep");
            return;
        }
        tableStack_.emplace_back();
        return;
    case WordElement::tr:  // w:tr inside w:tbl
        if (tableStack_.empty()) return;
        tableStack_.back().currentRow.clear();
        tableStack_.back().rowDeleted = false;
        return;
    case WordElement::trPr:  // w:trPr inside w:tr
        if (!tableStack_.empty()) tableStack_.back().inRowProps = true;
        return;
    case WordElement::tc:  // w:tc inside w:tr
        if (!tableStack_.empty() && countPiece(paragraphPieces_)) tableStack_.back().currentCellParagraphs.clear();
        return;
    default: return;
    }
}

// w:footnoteReference / w:endnoteReference inside w:r.
std::optional<NoteID> DocumentXMLDelegate::noteReferenceID(WordElement element, const XmlAttributes& a) {
    if (!a.raw() || !a.raw()[0]) return std::nullopt;
    const char* idText = a.getPrefixedOrBare("w:id");
    if (!idText) return std::nullopt;
    return DocxReader::noteID(idText, element == WordElement::endnoteReference ? DocxReader::endnoteIDOffset : 0);
}

void DocumentXMLDelegate::startNoteReference(WordElement element, const XmlAttributes& a) {
    if (!p_.inRun) return;
    const auto id = noteReferenceID(element, a);
    if (!id) return;
    keptNoteReferences.insert(*id);
    // A reference is always its own superscript run, whatever its run's properties say.
    TextRun ref("[" + std::to_string(*id) + "]");
    ref.script = ScriptPosition::superscript;
    ref.footnoteID = *id;
    p_.runs.push_back(std::move(ref));
}

// a:blip, wherever a drawing or a shape puts it.
void DocumentXMLDelegate::startDrawing(const XmlAttributes& a) {
    const char* embed = a.getPrefixedOrBare("r:embed");
    if (!embed) return;
    if (auto image = imageLoader_(embed)) p_.pendingImages.push_back(std::move(*image));
}

void DocumentXMLDelegate::characters(std::string_view data) {
    if (p_.inText && skipDepth_ == 0) p_.text.append(data);
}

void DocumentXMLDelegate::endElement(std::string_view qname) {
    // Told after the element's own handling, so that the blocks it completes are counted.
    struct Track {
        DocumentXMLDelegate& d;
        std::string_view qname;
        ~Track() {
            if (d.bodyElements_) d.trackBodyElement(qname, false);
        }
    } track{*this, qname};
    if (skipDepth_ > 0) {
        if (--skipDepth_ == 0) skippingRemoval_ = false;
        return;
    }
    switch (wordElement(localName(qname))) {
    case WordElement::t:
        if (!p_.inText) return;
        appendRun(std::move(p_.text));
        p_.text = std::string();
        p_.inText = false;
        return;
    case WordElement::rPr:
        p_.inRunProps = false;
        p_.inMarkProps = false;
        return;
    case WordElement::r: p_.inRun = false; return;
    case WordElement::pPr: p_.inParaProps = false; return;
    case WordElement::p: return endParagraph();
    case WordElement::tc:
        endContainer();
        return endCell();
    case WordElement::trPr:
        if (!tableStack_.empty()) tableStack_.back().inRowProps = false;
        return;
    case WordElement::tr: return endRow();
    case WordElement::body:
    case WordElement::txbxContent: return endContainer();
    case WordElement::tbl: return endTable();
    case WordElement::alternateContent:
        if (!alternateChoiceTaken_.empty()) alternateChoiceTaken_.pop_back();
        return;
    default: return;
    }
}

void DocumentXMLDelegate::endRow() {
    if (tableStack_.empty()) return;
    TableBuilder& t = tableStack_.back();
    if (!t.rowDeleted) t.rows.push_back(std::move(t.currentRow));  // a deleted row is dropped
    t.currentRow.clear();
    t.rowDeleted = false;
}

void DocumentXMLDelegate::endCell() {
    if (tableStack_.empty()) return;
    TableBuilder& t = tableStack_.back();
    TableCell cell;
    if (t.currentCellParagraphs.empty()) cell.paragraphs.emplace_back("Body", "");
    else cell.paragraphs = std::move(t.currentCellParagraphs);
    t.currentCellParagraphs.clear();
    t.currentRow.push_back(std::move(cell));
}

void DocumentXMLDelegate::endParagraph() {
    p_.inParagraph = false;
    Paragraph paragraph;
    paragraph.styleName = p_.joinedStyle ? *p_.joinedStyle : p_.style;
    // The runs are collected in a buffer that keeps its capacity from paragraph to paragraph;
    // each paragraph gets a vector of exactly its merged size (a large document holds many).
    p_.runs = mergeAdjacentRuns(std::move(p_.runs));
    paragraph.runs.reserve(p_.runs.size());
    std::move(p_.runs.begin(), p_.runs.end(), std::back_inserter(paragraph.runs));
    p_.runs.clear();

    if (p_.markRemoved || !moveFromRanges_.empty()) {
        // The mark is deleted or moved away: the paragraph waits for the next one to join.
        ParagraphState held;
        held.style = std::move(paragraph.styleName);
        held.runs = std::move(paragraph.runs);
        held.pendingImages = std::move(p_.pendingImages);
        removedMark_ = std::move(held);
    } else {
        placeParagraph(std::move(paragraph), p_.pendingImages);
    }
    p_.pendingImages.clear();

    if (!outerParagraphs_.empty()) {
        p_ = std::move(outerParagraphs_.back());
        outerParagraphs_.pop_back();
    }
}

void DocumentXMLDelegate::placeParagraph(Paragraph paragraph, std::vector<ImageBlock>& images) {
    if (tableStack_.empty()) {
        // A paragraph that only holds pictures becomes the pictures alone.
        if (!(paragraph.runs.empty() && !images.empty())) blocks.emplace_back(Block::Kind(std::move(paragraph)));
        for (auto& image : images) blocks.emplace_back(Block::Kind(std::move(image)));
    } else {
        // Pictures inside table cells are dropped.
        tableStack_.back().currentCellParagraphs.push_back(std::move(paragraph));
    }
}

void DocumentXMLDelegate::endTable() {
    if (tableStack_.empty()) return;
    TableBuilder inner = std::move(tableStack_.back());
    tableStack_.pop_back();
    if (tableStack_.empty()) {
        // Rows as read: spans are not expanded, so rows may differ in length.
        Table table;
        table.rows = std::move(inner.rows);
        blocks.emplace_back(Block::Kind(std::move(table)));
        return;
    }
    // A nested table is flattened into the enclosing cell, row by row, cell by cell.
    auto& target = tableStack_.back().currentCellParagraphs;
    for (auto& row : inner.rows)
        for (auto& cell : row)
            for (auto& paragraph : cell.paragraphs) target.push_back(std::move(paragraph));
}

} // namespace quillstead

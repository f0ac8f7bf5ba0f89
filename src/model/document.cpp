/*
 * Compares, flattens and stores the parts of a document, and converts its enums to and from names.
 * Wording is compared in canonical form, so two normalisations of one text are equal.
 * CellParagraphs holds nothing, a style index with text kept inline or on the heap, or a full
 * vector; kind_ says which member of u_ is live, and the old form must be released before another
 * takes its place.
 */
#include "model/document.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "model/style_sheet.h"
#include "model/text.h"

namespace quillstead {

namespace {
// A missing text equals only another missing one, never an empty one.
bool equalTexts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::canonicalEqual(*a, *b);
}

template <class T>
std::string joinParagraphTexts(const std::vector<T>& paragraphs) {
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // The newline goes between paragraphs, so an empty first paragraph still leaves one.
        if (i) out.push_back('\n');
        for (const auto& r : paragraphs[i].runs) out += r.text;
    }
    return out;
}
} // namespace

bool TextRun::sameFormat(const TextRun& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && strikethrough == o.strikethrough &&
           smallCaps == o.smallCaps && script == o.script && colorHex == o.colorHex;
}

bool operator==(const TextRun& a, const TextRun& b) {
    return text::canonicalEqual(a.text, b.text) && a.bold == b.bold && a.italic == b.italic &&
           a.underline == b.underline && a.strikethrough == b.strikethrough && a.smallCaps == b.smallCaps &&
           a.script == b.script && a.colorHex == b.colorHex && a.footnoteID == b.footnoteID;
}

Paragraph::Paragraph(std::string style, std::string_view t) : styleName(std::move(style)) {
    // Empty text adds no run at all; the compact cell form relies on this to rebuild the same
    // paragraph.
    if (!t.empty()) runs.emplace_back(std::string(t));
}

std::string Paragraph::text() const {
    std::string out;
    for (const auto& r : runs) out += r.text;
    return out;
}

// Run boundaries count: "ab" in one run is unequal to "a" followed by "b".
bool operator==(const Paragraph& a, const Paragraph& b) {
    return text::canonicalEqual(a.styleName, b.styleName) && a.runs == b.runs;
}

std::string Footnote::text() const { return joinParagraphTexts(paragraphs); }

// --- CellParagraphs ----------------------------------------------------------------------------

namespace {
// Empty text is refused because the compact form gives it back as no runs, which would not equal a
// paragraph holding one empty run.
bool isPlainRun(const TextRun& r) {
    return !r.text.empty() && !r.bold && !r.italic && !r.underline && !r.strikethrough && !r.smallCaps &&
           r.script == ScriptPosition::normal && !r.colorHex && !r.footnoteID;
}
} // namespace

// A built-in style and a text make the compact form (no runs for an empty text, otherwise one
// unformatted run, as Paragraph(styleName, text) has them).
bool CellParagraphs::setPlain(std::string_view styleName, std::string_view text) {
    // The style is kept as an index into this table, which must fit in eight bits. An unknown name
    // returns false with the cell unchanged, so callers can fall back.
    const auto& names = StyleSheet::styles;
    const auto style = std::find(names.begin(), names.end(), styleName);
    if (style == names.end()) return false;
    // The old form is freed before the new text is copied, so text must not point into this cell's
    // own buffer.
    release();
    style_ = static_cast<std::uint8_t>(style - names.begin());
    if (text.size() <= inlineCapacity) {
        kind_ = Kind::inlineText;
        inlineSize_ = static_cast<std::uint8_t>(text.size());
        if (!text.empty()) std::memcpy(u_.chars, text.data(), text.size());  // an empty view may hold no pointer
    } else {
        kind_ = Kind::heapText;
        u_.heap = {new char[text.size()], text.size()};
        std::memcpy(u_.heap.data, text.data(), text.size());
    }
    return true;
}

// Valid only for the two plain kinds. The view points into this cell's storage, so changing the
// cell invalidates it.
std::string_view CellParagraphs::plainText() const {
    return kind_ == Kind::inlineText ? std::string_view(u_.chars, inlineSize_) : std::string_view(u_.heap.data, u_.heap.size);
}

void CellParagraphs::release() noexcept {
    if (kind_ == Kind::heapText) delete[] u_.heap.data;
    else if (kind_ == Kind::vector) delete u_.full;
    kind_ = Kind::none;
}

CellParagraphs::CellParagraphs(std::vector<Paragraph> paragraphs) {
    if (paragraphs.empty()) return;
    // One paragraph goes compact if its style is built in and it has no runs or one unformatted
    // run. Two plain runs stay a vector, which preserves their boundary.
    if (paragraphs.size() == 1) {
        const Paragraph& p = paragraphs.front();
        if (p.runs.empty() && setPlain(p.styleName, {})) return;
        if (p.runs.size() == 1 && isPlainRun(p.runs.front()) && setPlain(p.styleName, p.runs.front().text)) return;
    }
    u_.full = new std::vector<Paragraph>(std::move(paragraphs));
    kind_ = Kind::vector;
}

// kind_ must be none before the assignment, which may call release() and would otherwise free an
// unset pointer.
CellParagraphs::CellParagraphs(const CellParagraphs& o) : kind_(Kind::none) { *this = o; }

CellParagraphs::CellParagraphs(CellParagraphs&& o) noexcept
    : u_(o.u_), kind_(o.kind_), style_(o.style_), inlineSize_(o.inlineSize_) {
    // The pointer was copied as is; clearing the source's kind leaves one owner and prevents a
    // double free.
    o.kind_ = Kind::none;
}

CellParagraphs& CellParagraphs::operator=(const CellParagraphs& o) {
    if (this == &o) return *this;
    switch (o.kind_) {
    case Kind::none: release(); break;
    case Kind::inlineText:
    case Kind::heapText: setPlain(StyleSheet::styles[o.style_], o.plainText()); break;
    case Kind::vector: {
        // Copied before the release, so if the allocation throws, this cell keeps its old content.
        auto* copy = new std::vector<Paragraph>(*o.u_.full);
        release();
        u_.full = copy;
        kind_ = Kind::vector;
        break;
    }
    }
    return *this;
}

CellParagraphs& CellParagraphs::operator=(CellParagraphs&& o) noexcept {
    if (this == &o) return *this;
    // Must come before u_ is overwritten, or the old pointer would be lost and leak.
    release();
    u_ = o.u_;
    kind_ = o.kind_;
    style_ = o.style_;
    inlineSize_ = o.inlineSize_;
    o.kind_ = Kind::none;
    return *this;
}

// A plain form counts as one paragraph even when its text is empty.
std::size_t CellParagraphs::size() const {
    switch (kind_) {
    case Kind::none: return 0;
    case Kind::inlineText:
    case Kind::heapText: return 1;
    case Kind::vector: return u_.full->size();
    }
    return 0;
}

// Returns a copy, so changing it does not change the cell. Nothing checks the range here, and a
// plain form ignores i; at() does check.
Paragraph CellParagraphs::operator[](size_type i) const {
    if (kind_ == Kind::vector) return (*u_.full)[i];
    return Paragraph(std::string(StyleSheet::styles[style_]), plainText());
}

Paragraph CellParagraphs::at(size_type i) const {
    if (i >= size()) throw std::out_of_range("CellParagraphs::at");
    return (*this)[i];
}

// Switches the cell to the full form for editing through the reference. It is not packed again,
// even if one plain paragraph remains.
std::vector<Paragraph>& CellParagraphs::vector() {
    if (kind_ != Kind::vector) {
        // toVector() reads the text that release() frees, so it has to run first.
        auto* full = new std::vector<Paragraph>(toVector());
        release();
        u_.full = full;
        kind_ = Kind::vector;
    }
    return *u_.full;
}

std::vector<Paragraph> CellParagraphs::toVector() const {
    if (kind_ == Kind::vector) return *u_.full;
    std::vector<Paragraph> out;
    if (kind_ != Kind::none) out.push_back((*this)[0]);
    return out;
}

void CellParagraphs::push_back(Paragraph paragraph) {
    if (kind_ == Kind::none) {
        *this = CellParagraphs(std::vector<Paragraph>{std::move(paragraph)});
        return;
    }
    vector().push_back(std::move(paragraph));
}

void CellParagraphs::emplace_back(std::string_view styleName, std::string_view text) {
    // The test for none comes first because setPlain would replace existing paragraphs. An unknown
    // style falls through to the full form.
    if (kind_ == Kind::none && setPlain(styleName, text)) return;
    push_back(Paragraph(std::string(styleName), text));
}

void CellParagraphs::reserve(size_type n) {
    // The compact form already holds one paragraph, so 0 or 1 leaves it alone. Reserving 4 on a
    // cell of kind none creates an empty vector, still of size 0.
    if (n > 1 || kind_ == Kind::vector) vector().reserve(n);
}

std::string CellParagraphs::text() const {
    if (kind_ == Kind::vector) return joinParagraphTexts(*u_.full);
    return kind_ == Kind::none ? std::string() : std::string(plainText());
}

bool operator==(const CellParagraphs& a, const CellParagraphs& b) {
    const bool aPlain = a.kind_ == CellParagraphs::Kind::inlineText || a.kind_ == CellParagraphs::Kind::heapText;
    const bool bPlain = b.kind_ == CellParagraphs::Kind::inlineText || b.kind_ == CellParagraphs::Kind::heapText;
    if (aPlain && bPlain) return a.style_ == b.style_ && text::canonicalEqual(a.plainText(), b.plainText());
    // Handles mixed forms too: a vector holding one plain paragraph equals its compact twin, since
    // a[i] yields a Paragraph from either.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

int Table::columnCount() const {
    std::size_t n = 0;
    // Rows may differ in length: 2, 4 and 3 cells give 4, no rows give 0.
    for (const auto& row : rows) n = std::max(n, row.size());
    return static_cast<int>(n);
}

// \x1E separates rows and \x1F cells, so rows {a, b} and {c} give a\x1Fb\x1Ec. Formatting does not
// enter the key, only the cells' text does.
std::string Table::contentKey() const {
    std::string out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r) out.push_back('\x1E');
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (c) out.push_back('\x1F');
            out += rows[r][c].text();
        }
    }
    return out;
}

bool operator==(const ImageBlock& a, const ImageBlock& b) {
    return a.data == b.data && text::canonicalEqual(a.name, b.name);
}

bool operator==(const StoryLink& a, const StoryLink& b) {
    return text::canonicalEqual(a.path, b.path) && a.kind == b.kind && a.baseBlocks == b.baseBlocks &&
           a.baseFootnotes == b.baseFootnotes && a.lastSync == b.lastSync;
}

// The id and date count too, so notes with the same wording can be unequal.
bool operator==(const ConflictNote& a, const ConflictNote& b) {
    return a.id == b.id && a.paragraphIndex == b.paragraphIndex && text::canonicalEqual(a.localText, b.localText) &&
           text::canonicalEqual(a.externalText, b.externalText) && a.date == b.date;
}

bool operator==(const ChangeRecord& a, const ChangeRecord& b) {
    return a.id == b.id && a.kind == b.kind && text::canonicalEqual(a.summary, b.summary) &&
           equalTexts(a.localText, b.localText) && equalTexts(a.externalText, b.externalText);
}

bool operator==(const Story& a, const Story& b) {
    return a.id == b.id && text::canonicalEqual(a.name, b.name) && a.blocks == b.blocks && a.footnotes == b.footnotes &&
           a.link == b.link && a.notes == b.notes && a.lastMergeReport == b.lastMergeReport;
}

bool operator==(const TarnDocument& a, const TarnDocument& b) {
    if (a.stories != b.stories || a.styleMap.size() != b.styleMap.size()) return false;
    if (a.styleMap == b.styleMap) return true;
    // Keys that differ only in normalisation are the same entry.
    auto normalised = [](const std::map<std::string, std::string>& m) {
        std::map<std::string, std::string> out;
        // If two keys normalise alike, emplace keeps the value of the one that sorts first in m.
        for (const auto& [k, v] : m) out.emplace(text::nfc(k), text::nfc(v));
        return out;
    };
    return normalised(a.styleMap) == normalised(b.styleMap);
}

// A new enumerator needs a case here and an entry in the matching fromString list, or it would
// come out as "normal" and its name could not be parsed.
std::string_view toString(ScriptPosition v) {
    switch (v) {
    case ScriptPosition::normal: return "normal";
    case ScriptPosition::superscript: return "superscript";
    case ScriptPosition::subscript: return "subscript";
    }
    return "normal";
}

std::string_view toString(LinkKind v) {
    switch (v) {
    case LinkKind::word: return "word";
    case LinkKind::text: return "text";
    case LinkKind::excel: return "excel";
    }
    return "word";
}

std::string_view toString(LinkStatus v) {
    switch (v) {
    case LinkStatus::upToDate: return "upToDate";
    case LinkStatus::modified: return "modified";
    case LinkStatus::missing: return "missing";
    }
    return "upToDate";
}

std::string_view toString(ChangeRecord::Kind v) {
    using K = ChangeRecord::Kind;
    switch (v) {
    case K::externalEdit: return "externalEdit";
    case K::localKept: return "localKept";
    case K::bothSame: return "bothSame";
    case K::structural: return "structural";
    case K::conflict: return "conflict";
    case K::tableCells: return "tableCells";
    }
    // Reached only by a value outside the enumerators, which then reads back as externalEdit.
    return "externalEdit";
}

// Tries the listed values against toString, so both directions share one set of names. The match
// is exact: "Normal" gives nothing.
template <>
std::optional<ScriptPosition> fromString<ScriptPosition>(std::string_view t) {
    for (auto v : {ScriptPosition::normal, ScriptPosition::superscript, ScriptPosition::subscript})
        if (toString(v) == t) return v;
    return std::nullopt;
}

template <>
std::optional<LinkKind> fromString<LinkKind>(std::string_view t) {
    for (auto v : {LinkKind::word, LinkKind::text, LinkKind::excel})
        if (toString(v) == t) return v;
    return std::nullopt;
}

template <>
std::optional<LinkStatus> fromString<LinkStatus>(std::string_view t) {
    for (auto v : {LinkStatus::upToDate, LinkStatus::modified, LinkStatus::missing})
        if (toString(v) == t) return v;
    return std::nullopt;
}

template <>
std::optional<ChangeRecord::Kind> fromString<ChangeRecord::Kind>(std::string_view t) {
    using K = ChangeRecord::Kind;
    for (auto v : {K::externalEdit, K::localKept, K::bothSame, K::structural, K::conflict, K::tableCells})
        if (toString(v) == t) return v;
    return std::nullopt;
}

} // namespace quillstead

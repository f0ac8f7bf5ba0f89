#include "model/document.h"

#include "model/text.h"

namespace quillstead {

namespace {
bool equalTexts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::canonicalEqual(*a, *b);
}

template <class T>
std::string joinParagraphTexts(const std::vector<T>& paragraphs) {
    std::string out;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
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
    if (!t.empty()) runs.emplace_back(std::string(t));
}

std::string Paragraph::text() const {
    std::string out;
    for (const auto& r : runs) out += r.text;
    return out;
}

bool operator==(const Paragraph& a, const Paragraph& b) {
    return text::canonicalEqual(a.styleName, b.styleName) && a.runs == b.runs;
}

std::string TableCell::text() const { return joinParagraphTexts(paragraphs); }
std::string Footnote::text() const { return joinParagraphTexts(paragraphs); }

int Table::columnCount() const {
    std::size_t n = 0;
    for (const auto& row : rows) n = std::max(n, row.size());
    return static_cast<int>(n);
}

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
        for (const auto& [k, v] : m) out.emplace(text::nfc(k), text::nfc(v));
        return out;
    };
    return normalised(a.styleMap) == normalised(b.styleMap);
}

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
    return "externalEdit";
}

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

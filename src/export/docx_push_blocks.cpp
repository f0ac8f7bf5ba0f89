// Rewriting one changed paragraph or table in place of its element. What the story did not touch
// stays byte for byte: the element's own tag, its properties, the markup around runs (hyperlinks,
// fields, tracked insertions, comment ranges, bookmarks) and every run whose text and format are
// unchanged. The story's text is aligned with the file's word by word; each run the alignment
// touched is written from the story with its own properties, so fonts and sizes carry over to
// new text, which goes into the run it replaces or joins.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>

#include "export/docx_push_internal.h"

namespace quillstead::DocxPush {

namespace {

// --- a paragraph's content as leaves inside wrappers ---

// Elements that only wrap runs: the rewrite goes inside them, so a hyperlink, a field, a tracked
// insertion or a content control keeps its markup around whatever text it still holds.
constexpr std::string_view wrapperNames[] = {"hyperlink", "ins", "moveTo", "smartTag", "customXml", "fldSimple",
                                             "sdt", "sdtContent", "dir", "bdo"};

std::string_view rootLocalName(std::string_view xml) {
    const std::size_t open = xml.find('<');
    if (open == std::string_view::npos) return {};
    const std::size_t end = xml.find_first_of(" \t\r\n/>", open + 1);
    return localName(xml.substr(open + 1, end == std::string_view::npos ? std::string_view::npos : end - open - 1));
}

bool isWrapper(std::string_view local) {
    return std::find(std::begin(wrapperNames), std::end(wrapperNames), local) != std::end(wrapperNames);
}

// One node of the paragraph's content in document order: a wrapper's start or end, a run whose
// text the reader reads, anything else (markers, field characters, pictures, removals), or the
// start or end of one of the paragraphs a removed mark joins.
struct Node {
    enum Kind { open, close, run, other, paragraphStart, paragraphEnd } kind = other;
    std::string_view xml;  // a leaf's bytes; of a paragraph's start, its w:pPr
    std::string tag;       // a wrapper's start or end tag
    int depth = 0;         // wrappers around it, and for a run also the fields whose result it is
    std::size_t match = 0; // of an open node: its close node
    std::vector<TextRun> runs;       // of a run node, as the reader reads it
    std::size_t begin = 0, end = 0;  // of a run node: its text within the paragraph's text
    int pictures = 0;
};

// Wrappers nested deeper than this are not looked into: each level is outlined again, and Word
// nests a few.
constexpr int maxWrapperDepth = 32;

bool fieldCharacter(std::string_view run, std::string_view type) {
    for (const char quote : {'"', '\''}) {
        const std::string attribute = "fldCharType=" + std::string(1, quote) + std::string(type) + quote;
        if (run.find(attribute) != std::string_view::npos) return true;
    }
    return false;
}

bool flatten(std::string_view xml, const XmlElement& e, int depth, const Context& ctx, std::vector<Node>& nodes,
             std::string& text, std::string_view& pPr, int& fields) {
    for (const auto& c : e.children) {
        const std::string_view child = xml.substr(c.begin, c.end - c.begin);
        if (depth == 0 && c.local == "pPr") {
            pPr = child;
            continue;
        }
        if (isWrapper(c.local)) {
            if (depth == maxWrapperDepth) return false;
            const auto inner = outline(child);
            if (!inner) return false;
            const std::size_t at = nodes.size();
            Node o;
            o.kind = Node::open, o.tag = openingTag(child, *inner), o.depth = depth;
            nodes.push_back(std::move(o));
            if (!flatten(child, *inner, depth + 1, ctx, nodes, text, pPr, fields)) return false;
            Node close;
            close.kind = Node::close, close.tag = closingTag(*inner), close.depth = depth;
            nodes[at].match = nodes.size();
            nodes.push_back(std::move(close));
            continue;
        }
        Node n;
        n.xml = child, n.depth = depth;
        Context::ChildContent content = ctx.readChild(child);
        n.pictures = content.pictures;
        if (!content.runs.empty() && content.pictures == 0 && !content.holdsParagraphs) {
            n.kind = Node::run;
            n.begin = text.size();
            for (const auto& r : content.runs) text += r.text;
            n.end = text.size();
            n.runs = std::move(content.runs);
            // A complex field's result is rewritten by the field; new text stays out of it if it can.
            n.depth += fields;
        } else if (c.local == "r") {
            if (fieldCharacter(child, "begin")) ++fields;
            if (fieldCharacter(child, "end") && fields > 0) --fields;
        }
        nodes.push_back(std::move(n));
    }
    return true;
}

// The paragraphs of `seq` (one, or several joined by removed marks, with what lies between them)
// as one list of nodes.
bool flattenParagraphs(std::string_view xml, const XmlElement& seq, const Context& ctx, std::vector<Node>& nodes,
                       std::string& text) {
    bool any = false;
    for (const auto& c : seq.children) {
        const std::string_view child = xml.substr(c.begin, c.end - c.begin);
        if (c.local != "p") {
            Node n;
            n.xml = child;
            nodes.push_back(std::move(n));
            continue;
        }
        const auto p = outline(child);
        if (!p) return false;
        const std::size_t at = nodes.size();
        Node start;
        start.kind = Node::paragraphStart, start.tag = openingTag(child, *p);
        nodes.push_back(std::move(start));
        std::string_view pPr;
        int fields = 0;
        if (!flatten(child, *p, 0, ctx, nodes, text, pPr, fields)) return false;
        nodes[at].xml = pPr;
        Node end;
        end.kind = Node::paragraphEnd, end.tag = closingTag(*p);
        nodes.push_back(std::move(end));
        any = true;
    }
    return any;
}

// Paragraph markup as one element: `xml` inside a root of its own, so a run of sibling
// paragraphs outlines like a single one.
std::string enclosed(std::string_view xml) {
    std::string out;
    out.reserve(xml.size() + 7);
    out += "<x>";
    out += xml;
    out += "</x>";
    return out;
}

// --- which story text continues which file text ---

constexpr std::size_t npos = std::string::npos;

// A word, a single space or punctuation byte, or a note reference: the units the texts are
// aligned by, so an edit moves whole words rather than scattered letters.
struct Token {
    std::size_t begin = 0, end = 0;
    std::optional<NoteID> note;
};

bool separator(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && !std::isalnum(u);
}

// Words run across run boundaries: a word typed in two goes ("w" and a tracked insertion "ith")
// is still the one word the story holds in one run.
std::vector<Token> tokensOf(const std::vector<TextRun>& runs) {
    std::vector<Token> tokens;
    std::size_t word = npos;  // where the open word began
    std::size_t offset = 0;
    const auto closeWord = [&] {
        if (word != npos) tokens.push_back({word, offset, std::nullopt});
        word = npos;
    };
    for (const auto& run : runs) {
        if (run.footnoteID) {
            closeWord();
            tokens.push_back({offset, offset + run.text.size(), run.footnoteID});
            offset += run.text.size();
            continue;
        }
        for (const char c : run.text) {
            if (separator(c)) {
                closeWord();
                tokens.push_back({offset, offset + 1, std::nullopt});
            } else if (word == npos) {
                word = offset;
            }
            ++offset;
        }
    }
    closeWord();
    return tokens;
}

// Aligned middles larger than this many cells are taken as replaced whole.
constexpr std::size_t maxAlignmentCells = 4'000'000;

// For each story byte, the file byte it continues, or npos where the story's text is new: the
// longest common subsequence of the two token lists.
std::vector<std::size_t> correspondence(const std::string& fileText, const std::vector<TextRun>& fileRuns,
                                        const std::string& storyText, const std::vector<TextRun>& storyRuns) {
    const std::vector<Token> f = tokensOf(fileRuns), s = tokensOf(storyRuns);
    const auto same = [&](const Token& a, const Token& b) {
        return a.note == b.note && std::string_view(fileText).substr(a.begin, a.end - a.begin) ==
                                       std::string_view(storyText).substr(b.begin, b.end - b.begin);
    };
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // token indices, file and story
    std::size_t head = 0;
    while (head < f.size() && head < s.size() && same(f[head], s[head])) pairs.emplace_back(head, head), ++head;
    std::size_t tail = 0;
    while (tail < f.size() - head && tail < s.size() - head && same(f[f.size() - 1 - tail], s[s.size() - 1 - tail])) ++tail;
    const std::size_t n = f.size() - head - tail, m = s.size() - head - tail;
    if (n > 0 && m > 0 && n * m <= maxAlignmentCells) {
        std::vector<std::uint32_t> lcs((n + 1) * (m + 1), 0);  // of the suffixes from (i, j)
        const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lcs[i * (m + 1) + j]; };
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                at(i, j) = same(f[head + i], s[head + j]) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        for (std::size_t i = 0, j = 0; i < n && j < m;) {
            if (same(f[head + i], s[head + j])) pairs.emplace_back(head + i++, head + j++);
            else if (at(i + 1, j) >= at(i, j + 1)) ++i;
            else ++j;
        }
    }
    for (std::size_t k = tail; k-- > 0;) pairs.emplace_back(f.size() - 1 - k, s.size() - 1 - k);
    std::vector<std::size_t> map(storyText.size(), npos);
    for (const auto& [a, b] : pairs)
        for (std::size_t k = 0; k < s[b].end - s[b].begin; ++k) map[s[b].begin + k] = f[a].begin + k;
    return map;
}

bool isReference(const Node& n) {
    return std::all_of(n.runs.begin(), n.runs.end(), [](const TextRun& r) { return r.footnoteID.has_value(); });
}

// How unfit a run is to take new text: a note reference least of all, then by what wraps it.
int hostRank(const Node& n) { return n.depth + (isReference(n) ? 1'000'000 : 0); }

// The run node each story byte is written into: the one holding the file byte it continues; for
// new text, the one holding the text it replaces (the outermost, when that spans several), else
// the one it joins (the outer of its two neighbours, else the one before it).
std::vector<std::size_t> hostsOf(const std::vector<Node>& nodes, const std::string& fileText,
                                 const std::vector<std::size_t>& map) {
    std::vector<std::size_t> nodeOfByte(fileText.size(), npos);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].kind == Node::run)
            std::fill(nodeOfByte.begin() + static_cast<long>(nodes[i].begin), nodeOfByte.begin() + static_cast<long>(nodes[i].end), i);
    std::vector<std::size_t> hosts(map.size(), npos);
    for (std::size_t b = 0; b < map.size();) {
        if (map[b] != npos) {
            hosts[b] = nodeOfByte[map[b]];
            ++b;
            continue;
        }
        std::size_t e = b;
        while (e < map.size() && map[e] == npos) ++e;
        const std::size_t before = b > 0 ? map[b - 1] : npos, after = e < map.size() ? map[e] : npos;
        const std::size_t from = before == npos ? 0 : before + 1, to = after == npos ? fileText.size() : after;
        std::size_t host = npos;
        for (std::size_t k = from; k < to; ++k)
            if (host == npos || hostRank(nodes[nodeOfByte[k]]) < hostRank(nodes[host])) host = nodeOfByte[k];
        if (host == npos) {
            const std::size_t prev = before == npos ? npos : nodeOfByte[before];
            const std::size_t next = after == npos ? npos : nodeOfByte[after];
            host = prev == npos || (next != npos && hostRank(nodes[next]) < hostRank(nodes[prev])) ? next : prev;
        }
        std::fill(hosts.begin() + static_cast<long>(b), hosts.begin() + static_cast<long>(e), host);
        b = e;
    }
    return hosts;
}

// The w:rPr of a run.
std::string_view runPropertiesOf(std::string_view xml) {
    const auto e = outline(xml);
    if (!e || localName(e->qname) != "r") return {};
    for (const auto& c : e->children)
        if (c.local == "rPr") return xml.substr(c.begin, c.end - c.begin);
    return {};
}

void appendParagraphProperties(std::string& out, std::string_view pPr, const std::string& fileStyle,
                               const std::string& storyStyle, Context& ctx) {
    if (fileStyle == storyStyle) {
        out += pPr;
        return;
    }
    std::string open = "<w:pPr>", close = "</w:pPr>", rest;
    if (const auto e = pPr.empty() ? std::nullopt : outline(pPr)) {
        open = openingTag(pPr, *e);
        close = closingTag(*e);
        for (const auto& c : e->children)
            if (c.local != "pStyle") rest += pPr.substr(c.begin, c.end - c.begin);
    }
    std::string style;
    // "Body" is the paragraph without a style of its own.
    if (storyStyle != "Body") style = "<w:pStyle w:val=\"" + DocxWriter::escaped(ctx.styleIDFor(storyStyle)) + "\"/>";
    if (style.empty() && rest.empty()) return;
    out += open + style + rest + close;
}

bool pictureKept(const Node& n, std::size_t& pictureIndex, const std::vector<bool>& keepPictures) {
    bool kept = true;
    for (int k = 0; k < n.pictures; ++k, ++pictureIndex)
        if (pictureIndex < keepPictures.size() && !keepPictures[pictureIndex]) kept = false;
    return kept;
}

// The story's runs cut into the pieces each host writes, in order.
std::vector<std::vector<TextRun>> piecesByHost(const std::vector<TextRun>& runs, const std::vector<std::size_t>& hosts,
                                               std::size_t nodeCount, std::vector<TextRun>& unhosted) {
    std::vector<std::vector<TextRun>> pieces(nodeCount);
    std::size_t offset = 0;
    for (const auto& run : runs) {
        for (std::size_t b = 0; b < run.text.size();) {
            const std::size_t host = hosts[offset + b];
            std::size_t e = b + 1;
            // A note reference is one piece wherever its bytes were aligned.
            while (e < run.text.size() && (run.footnoteID || hosts[offset + e] == host)) ++e;
            TextRun piece = run;
            piece.text = run.text.substr(b, e - b);
            (host == npos ? unhosted : pieces[host]).push_back(std::move(piece));
            b = e;
        }
        offset += run.text.size();
    }
    return pieces;
}

// The properties of the paragraph mark, for text that has no run of its own kind to join; the
// mark's own revision records stay with the mark.
std::string markRunProperties(std::string_view pPr) {
    const auto e = pPr.empty() ? std::nullopt : outline(pPr);
    if (!e) return {};
    for (const auto& c : e->children) {
        if (c.local != "rPr") continue;
        const std::string_view rPr = pPr.substr(c.begin, c.end - c.begin);
        const auto props = outline(rPr);
        if (!props) return {};
        std::string kept;
        for (const auto& k : props->children)
            if (k.local != "ins" && k.local != "del" && k.local != "moveFrom" && k.local != "moveTo" && k.local != "rPrChange")
                kept += rPr.substr(k.begin, k.end - k.begin);
        return kept.empty() ? std::string() : "<w:rPr>" + kept + "</w:rPr>";
    }
    return {};
}

void appendPiece(std::string& out, const TextRun& piece, const Node* host, std::string_view markRPr,
                 const std::vector<Node>& nodes, Context& ctx) {
    if (piece.footnoteID) {
        // The reference's own run, wherever the file had it.
        const auto own = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) {
            return n.kind == Node::run && n.runs.size() == 1 && n.runs[0].footnoteID == piece.footnoteID;
        });
        if (own != nodes.end()) out += own->xml;
        else appendRun(out, piece, {}, ctx);
        return;
    }
    // A note reference's properties (its character style) are not for text.
    appendRun(out, piece, host && !isReference(*host) ? runPropertiesOf(host->xml) : markRPr, ctx);
}

// A run node with the story pieces aligned with it: its own bytes when they hold what it held,
// also when new text only joins it at one end.
void appendHosted(std::string& out, const Node& n, const std::vector<TextRun>& pieces, std::string_view markRPr,
                  const std::vector<Node>& nodes, Context& ctx) {
    const std::vector<TextRun> merged = DocumentXMLDelegate::mergeAdjacentRuns(pieces);
    const std::vector<TextRun> own = DocumentXMLDelegate::mergeAdjacentRuns(n.runs);
    const auto write = [&](auto first, auto last) {
        for (; first != last; ++first) appendPiece(out, *first, &n, markRPr, nodes, ctx);
    };
    if (merged.size() >= own.size() && std::equal(own.begin(), own.end(), merged.begin())) {
        out += n.xml;
        write(merged.begin() + static_cast<long>(own.size()), merged.end());
    } else if (merged.size() > own.size() && std::equal(own.begin(), own.end(), merged.end() - static_cast<long>(own.size()))) {
        write(merged.begin(), merged.end() - static_cast<long>(own.size()));
        out += n.xml;
    } else {
        write(pieces.begin(), pieces.end());
    }
}

// The content after w:pPr: every node in place, each run node holding the story text aligned
// with it (byte for byte when that is what it held), wrappers left without text dropped.
void appendContent(std::string& out, const std::vector<Node>& nodes, const std::vector<std::vector<TextRun>>& pieces,
                   const std::vector<TextRun>& unhosted, const std::vector<bool>& keepPictures,
                   const std::string& fileStyle, const std::string& storyStyle, Context& ctx) {
    std::size_t lastEnd = nodes.size();
    std::string_view lastPPr;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].kind == Node::paragraphEnd) lastEnd = i;
        if (nodes[i].kind == Node::paragraphStart) lastPPr = nodes[i].xml;
    }
    const std::string markRPr = markRunProperties(lastPPr);
    const auto emptied = [&](std::size_t open) {
        bool hadText = false;
        for (std::size_t k = open + 1; k < nodes[open].match; ++k) {
            if (nodes[k].kind == Node::other) return false;
            if (nodes[k].kind != Node::run) continue;
            hadText = true;
            if (!pieces[k].empty()) return false;
        }
        return hadText;
    };
    // Whether the story changed the text of a run between two nodes.
    const auto changedWithin = [&](std::size_t open, std::size_t close) {
        for (std::size_t k = open + 1; k < close; ++k)
            if (nodes[k].kind == Node::run &&
                DocumentXMLDelegate::mergeAdjacentRuns(pieces[k]) != DocumentXMLDelegate::mergeAdjacentRuns(nodes[k].runs))
                return true;
        return false;
    };
    std::vector<std::size_t> openWrappers;
    std::size_t pictureIndex = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        switch (n.kind) {
        case Node::open:
            if (emptied(i)) {
                i = n.match;
            } else {
                out += n.tag;
                openWrappers.push_back(i);
            }
            break;
        case Node::close:
            out += n.tag;
            if (!openWrappers.empty()) openWrappers.pop_back();
            break;
        case Node::paragraphStart:
            out += n.tag;
            // A restyle reaches every paragraph a removed mark joins, so the joined one reads back as it.
            appendParagraphProperties(out, n.xml, fileStyle, storyStyle, ctx);
            break;
        case Node::paragraphEnd:
            // Text with no run to go into ends the last paragraph.
            if (i == lastEnd)
                for (const auto& piece : unhosted) appendPiece(out, piece, nullptr, markRPr, nodes, ctx);
            out += n.tag;
            break;
        case Node::other:
            if (!pictureKept(n, pictureIndex, keepPictures)) break;
            if (!openWrappers.empty() && rootLocalName(n.xml) == "sdtPr" &&
                changedWithin(openWrappers.back(), nodes[openWrappers.back()].match))
                out += withoutPlaceholderFlag(n.xml);
            else
                out += n.xml;
            break;
        case Node::run:
            if (pieces[i].empty()) break;
            appendHosted(out, n, pieces[i], markRPr, nodes, ctx);
            break;
        }
    }
}

bool sameCell(const TableCell& a, const TableCell& b) {
    if (a.paragraphs.size() != b.paragraphs.size()) return false;
    for (std::size_t k = 0; k < a.paragraphs.size(); ++k)
        if (!sameContent(a.paragraphs[k], b.paragraphs[k])) return false;
    return true;
}

// The file's rows and cells by position, so new cells can take their neighbours' properties.
struct TableOutline {
    std::vector<std::string_view> rows;
    std::vector<std::vector<std::string_view>> cells;
};

// The properties element `local` among the direct children of `xml`, without the children named
// in `dropped`; empty when it is absent or nothing is left.
std::string propertiesWithout(std::string_view xml, std::string_view local,
                              std::initializer_list<std::string_view> dropped) {
    const auto e = outline(xml);
    if (!e) return {};
    for (const auto& c : e->children) {
        if (c.local != local) continue;
        const std::string_view props = xml.substr(c.begin, c.end - c.begin);
        const auto p = outline(props);
        if (!p) return {};
        std::string kept;
        for (const auto& k : p->children)
            if (std::find(dropped.begin(), dropped.end(), k.local) == dropped.end())
                kept += props.substr(k.begin, k.end - k.begin);
        return kept.empty() ? std::string() : openingTag(props, *p) + kept + closingTag(*p);
    }
    return {};
}

// A new cell's properties: those of the cell in the same column of the row above (or below,
// for the first row), else of the cell before it in its row; merges and revision marks stay
// with the cell they belong to.
std::string newCellProperties(const TableOutline& t, std::size_t row, std::size_t column) {
    std::string_view neighbour;
    const auto cellAt = [&](std::size_t r, std::size_t c) {
        return r < t.cells.size() && c < t.cells[r].size() ? t.cells[r][c] : std::string_view();
    };
    if (row > 0) neighbour = cellAt(std::min(row, t.cells.size()) - 1, column);
    if (neighbour.empty()) neighbour = cellAt(row + 1, column);
    if (neighbour.empty() && row < t.cells.size() && !t.cells[row].empty())
        neighbour = t.cells[row][std::min(column, t.cells[row].size()) - (column > 0 ? 1 : 0)];
    if (neighbour.empty() && !t.cells.empty() && !t.cells.back().empty()) neighbour = t.cells.back().back();
    const std::string props = neighbour.empty() ? std::string()
                                                : propertiesWithout(neighbour, "tcPr", {"vMerge", "hMerge", "gridSpan", "cnfStyle", "cellIns", "cellDel", "cellMerge", "tcPrChange"});
    return props.empty() ? "<w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr>" : props;
}

void appendNewCell(std::string& out, const TableCell& cell, const TableOutline& t, std::size_t row, std::size_t column,
                   Context& ctx) {
    out += "<w:tc>" + newCellProperties(t, row, column);
    if (cell.paragraphs.empty()) out += "<w:p/>";
    for (const auto& p : cell.paragraphs) appendFreshParagraph(out, p, ctx);
    out += "</w:tc>";
}

// A new row after the file's last: its row properties (a repeated header stays the header's).
void appendNewRow(std::string& out, const std::vector<TableCell>& cells, const TableOutline& t, std::size_t row,
                  Context& ctx) {
    out += "<w:tr>";
    if (!t.rows.empty()) out += propertiesWithout(t.rows.back(), "trPr", {"tblHeader", "cnfStyle", "ins", "del", "trPrChange"});
    for (std::size_t c = 0; c < cells.size(); ++c) appendNewCell(out, cells[c], t, row, c, ctx);
    out += "</w:tr>";
}

// The children named `local` of an element rewritten one by one, the others kept in place, and
// what the story has beyond the original's children added after the last of them.
template <typename Rewrite, typename Fresh>
void rewriteChildren(std::string& out, std::string_view xml, const XmlElement& e, std::string_view local,
                     std::size_t storyCount, Rewrite rewrite, Fresh fresh) {
    // `total` is counted first so the loop can tell the last matching child. With 2 rows in the
    // file and 4 in the story, rows 0 and 1 go to `rewrite` and rows 2 and 3 to `fresh` right
    // after them, ahead of any siblings that follow. With 1 in the story, the second is left out.
    std::size_t total = 0;
    for (const auto& c : e.children) total += c.local == local;
    out += openingTag(xml, e);
    std::size_t k = 0;
    for (const auto& c : e.children) {
        const std::string_view child = xml.substr(c.begin, c.end - c.begin);
        if (c.local != local) {
            out += child;
            continue;
        }
        if (k < storyCount) rewrite(k, child);
        if (++k == total)
            for (std::size_t extra = total; extra < storyCount; ++extra) fresh(extra);
    }
    if (total == 0)
        for (std::size_t extra = 0; extra < storyCount; ++extra) fresh(extra);
    out += closingTag(e);
}

std::size_t countOf(const XmlElement& e, std::string_view local) {
    return static_cast<std::size_t>(
        std::count_if(e.children.begin(), e.children.end(), [&](const XmlChild& c) { return c.local == local; }));
}

void rewriteCell(std::string& out, std::string_view xml, const TableCell& file, const TableCell& story, Context& ctx) {
    if (sameCell(file, story)) {
        out += xml;
        return;
    }
    const auto e = outline(xml);
    // Paragraphs are paired by index, which needs as many w:p children as the model read and no
    // nested table. Otherwise only the cell's tag and w:tcPr are kept and its paragraphs are
    // written as new.
    if (!e || countOf(*e, "p") != file.paragraphs.size() || countOf(*e, "tbl") != 0 || story.paragraphs.empty()) {
        out += e ? openingTag(xml, *e) : "<w:tc>";
        for (const auto& c : e ? e->children : std::vector<XmlChild>())
            if (c.local == "tcPr") out += xml.substr(c.begin, c.end - c.begin);
        if (story.paragraphs.empty()) out += "<w:p/>";
        for (const auto& p : story.paragraphs) appendFreshParagraph(out, p, ctx);
        out += e ? closingTag(*e) : "</w:tc>";
        return;
    }
    rewriteChildren(
        out, xml, *e, "p", story.paragraphs.size(),
        [&](std::size_t k, std::string_view child) {
            // A false result comes before anything was appended, so the fresh paragraph can follow
            // directly.
            if (sameContent(file.paragraphs[k], story.paragraphs[k])) out += child;
            else if (!rewriteParagraph(out, child, file.paragraphs[k], story.paragraphs[k], {}, ctx))
                appendFreshParagraph(out, story.paragraphs[k], ctx);
        },
        [&](std::size_t k) { appendFreshParagraph(out, story.paragraphs[k], ctx); });
}

void rewriteRow(std::string& out, std::string_view xml, const std::vector<TableCell>& file,
                const std::vector<TableCell>& story, const TableOutline& t, std::size_t row, Context& ctx) {
    const auto e = outline(xml);
    const bool same = file.size() == story.size() &&
                      std::equal(file.begin(), file.end(), story.begin(), [](const auto& a, const auto& b) { return sameCell(a, b); });
    if (same || !e) {
        out += xml;
        return;
    }
    if (countOf(*e, "tc") != file.size()) {
        out += openingTag(xml, *e);
        for (const auto& c : e->children)
            if (c.local == "trPr" || c.local == "tblPrEx") out += xml.substr(c.begin, c.end - c.begin);
        for (std::size_t c = 0; c < story.size(); ++c) appendNewCell(out, story[c], t, row, c, ctx);
        out += closingTag(*e);
        return;
    }
    rewriteChildren(
        out, xml, *e, "tc", story.size(), [&](std::size_t k, std::string_view child) { rewriteCell(out, child, file[k], story[k], ctx); },
        [&](std::size_t k) { appendNewCell(out, story[k], t, row, k, ctx); });
}

} // namespace

bool rewriteParagraph(std::string& out, std::string_view xml, const Paragraph& file, const Paragraph& story,
                      const std::vector<bool>& keepPictures, Context& ctx) {
    const std::string seqXML = enclosed(xml);
    const auto seq = outline(seqXML);
    if (!seq) return false;
    std::vector<Node> nodes;
    std::string fileText;
    // The nodes must add up to what the reader read, or their offsets mean nothing.
    if (!flattenParagraphs(seqXML, *seq, ctx, nodes, fileText) || fileText != file.text()) return false;
    const std::string storyText = story.text();
    std::vector<TextRun> fileRuns;
    for (const auto& n : nodes) fileRuns.insert(fileRuns.end(), n.runs.begin(), n.runs.end());
    const auto hosts = hostsOf(nodes, fileText, correspondence(fileText, fileRuns, storyText, story.runs));
    std::vector<TextRun> unhosted;
    const auto pieces = piecesByHost(story.runs, hosts, nodes.size(), unhosted);
    appendContent(out, nodes, pieces, unhosted, keepPictures, file.styleName, story.styleName, ctx);
    return true;
}

bool holdsSectionBreak(std::string_view xml) {
    const std::string seqXML = enclosed(xml);
    const auto seq = outline(seqXML);
    if (!seq) return false;
    for (auto c = seq->children.rbegin(); c != seq->children.rend(); ++c) {
        if (c->local != "p") continue;
        const std::string_view p = std::string_view(seqXML).substr(c->begin, c->end - c->begin);
        const auto e = outline(p);
        if (!e) return false;
        for (const auto& k : e->children) {
            if (k.local != "pPr") continue;
            const auto props = outline(p.substr(k.begin, k.end - k.begin));
            return props && countOf(*props, "sectPr") > 0;
        }
        return false;
    }
    return false;
}

namespace {

// A row recorded as deleted (w:trPr/w:del): the reader leaves it out, and it stays as it is.
bool deletedRow(std::string_view row) {
    const auto e = outline(row);
    if (!e) return false;
    for (const auto& c : e->children) {
        if (c.local != "trPr") continue;
        const auto props = outline(row.substr(c.begin, c.end - c.begin));
        return props && countOf(*props, "del") > 0;
    }
    return false;
}

} // namespace

void rewriteTable(std::string& out, std::string_view xml, const Table& file, const Table& story, Context& ctx) {
    const auto e = outline(xml);
    TableOutline t;
    std::vector<bool> live;  // of each w:tr child, whether the reader read it as a row
    if (e) {
        for (const auto& c : e->children) {
            if (c.local != "tr") continue;
            const std::string_view row = xml.substr(c.begin, c.end - c.begin);
            live.push_back(!deletedRow(row));
            if (!live.back()) continue;
            t.rows.push_back(row);
            t.cells.emplace_back();
            if (const auto outlined = outline(row))
                for (const auto& k : outlined->children)
                    if (k.local == "tc") t.cells.back().push_back(row.substr(k.begin, k.end - k.begin));
        }
    }
    if (!e || t.rows.size() != file.rows.size()) {
        DocxWriter::appendTableXML(out, story, [&ctx](std::string& o, const Paragraph& p) { appendFreshParagraph(o, p, ctx); });
        return;
    }
    // Rows pair by position among the rows read; new ones follow the last of them.
    out += openingTag(xml, *e);
    std::size_t tr = 0, k = 0;
    const auto appendNew = [&] {
        for (std::size_t extra = file.rows.size(); extra < story.rows.size(); ++extra)
            appendNewRow(out, story.rows[extra], t, extra, ctx);
    };
    if (file.rows.empty()) appendNew();
    for (const auto& c : e->children) {
        const std::string_view child = xml.substr(c.begin, c.end - c.begin);
        if (c.local != "tr" || !live[tr++]) {
            out += child;
            continue;
        }
        if (k < story.rows.size()) rewriteRow(out, child, file.rows[k], story.rows[k], t, k, ctx);
        if (++k == file.rows.size()) appendNew();
    }
    out += closingTag(*e);
}

namespace {

struct Range {
    std::size_t begin = 0, end = 0;
    bool fallback = false;  // inside an mc:Fallback, which the reader skips
};

// The text boxes' contents (w:txbxContent) of a paragraph, outermost only, in order.
std::vector<Range> textBoxContents(std::string_view xml) {
    std::vector<Range> out;
    std::vector<Range> fallbacks;
    for (std::size_t at = xml.find("Fallback"); at != std::string_view::npos; at = xml.find("Fallback", at + 1)) {
        if (at < 1 || (xml[at - 1] != ':' && xml[at - 1] != '<')) continue;
        const std::size_t open = xml.rfind('<', at);
        if (open == std::string_view::npos || xml[open + 1] == '/') continue;
        const std::string qname(xml.substr(open + 1, at + 8 - open - 1));
        if (qname.find_first_of(" \t\r\n<>\"'/") != std::string::npos) continue;  // the word in text
        const std::size_t close = xml.find("</" + qname + ">", at);
        if (close != std::string_view::npos) fallbacks.push_back({open, close, true});
    }
    for (std::size_t at = xml.find("txbxContent"); at != std::string_view::npos; at = xml.find("txbxContent", at + 1)) {
        if (at < 1 || (xml[at - 1] != ':' && xml[at - 1] != '<')) continue;
        const std::size_t open = xml.rfind('<', at);
        if (open == std::string_view::npos || xml[open + 1] == '/' || (!out.empty() && open < out.back().end)) continue;
        const std::string qname(xml.substr(open + 1, at + 11 - open - 1));
        if (qname.find_first_of(" \t\r\n<>\"'/") != std::string::npos) continue;
        const std::size_t close = xml.find("</" + qname + ">", at);
        if (close == std::string_view::npos) continue;
        Range r{open, close + qname.size() + 3, false};
        for (const auto& f : fallbacks) r.fallback = r.fallback || (f.begin < open && open < f.end);
        out.push_back(r);
    }
    return out;
}

// The paragraphs of one text box's content rewritten: inner[k] is the k-th paragraph the reader
// read from the text boxes.
bool rewriteBox(std::string& out, std::string_view xml, std::span<const Block> file, const std::vector<const Block*>& story,
                const std::vector<bool>& exact, const std::vector<std::size_t>& inner, std::size_t& next, Context& ctx) {
    const auto e = outline(xml);
    if (!e) return false;
    const std::size_t start = out.size();
    out += openingTag(xml, *e);
    for (const auto& c : e->children) {
        const std::string_view child = xml.substr(c.begin, c.end - c.begin);
        if (c.local != "p") {
            // A content control or table in the box: rewritten as the body's would be.
            const std::size_t n = ctx.readBlocks(child).size();
            if (n == 0) {
                out += child;
                continue;
            }
            if (next + n > inner.size() || inner[next] + n > file.size()) return false;
            const std::size_t first = inner[next];
            next += n;
            const std::vector<const Block*> s(story.begin() + static_cast<long>(first), story.begin() + static_cast<long>(first + n));
            const std::vector<bool> x(exact.begin() + static_cast<long>(first), exact.begin() + static_cast<long>(first + n));
            const std::size_t written = out.size();
            if (!rewriteElement(out, child, file.subspan(first, n), s, x, ctx, 1)) {
                out.resize(written);
                for (const Block* b : s)
                    if (b) appendFreshBlock(out, *b, ctx);
            }
            continue;
        }
        if (next >= inner.size()) return false;
        const std::size_t k = inner[next++];
        const Paragraph& f = *file[k].paragraph();
        const Paragraph* s = story[k] ? story[k]->paragraph() : nullptr;
        // A text box keeps its paragraphs; one the story removed is left empty.
        const Paragraph emptied(f.styleName, "");
        if (exact[k]) out += child;
        else if (!rewriteParagraph(out, child, f, s ? *s : emptied, {}, ctx)) appendFreshParagraph(out, s ? *s : emptied, ctx);
    }
    // A text box holds at least one paragraph.
    if (out.size() == start + openingTag(xml, *e).size()) out += "<w:p/>";
    out += closingTag(*e);
    return true;
}

// The paragraph with its text boxes' paragraphs rewritten; the copies kept for older readers
// (mc:Fallback) follow the boxes the reader read, in order.
bool rewriteTextBoxes(std::string& out, std::string_view xml, std::span<const Block> file,
                      const std::vector<const Block*>& story, const std::vector<bool>& exact,
                      const std::vector<std::size_t>& inner, Context& ctx) {
    const std::vector<Range> boxes = textBoxContents(xml);
    std::size_t read = 0;
    for (const auto& b : boxes) read += !b.fallback;
    std::size_t pos = 0, next = 0, fallbackNext = 0;
    std::vector<std::size_t> starts;  // where each read box's paragraphs begin in `inner`
    for (const auto& b : boxes) {
        out.append(xml.substr(pos, b.begin - pos));
        const std::string_view box = xml.substr(b.begin, b.end - b.begin);
        if (!b.fallback) {
            starts.push_back(next);
            if (!rewriteBox(out, box, file, story, exact, inner, next, ctx)) return false;
        } else if (fallbackNext < starts.size() && read == boxes.size() - read) {
            std::size_t from = starts[fallbackNext++];
            std::string copy;
            if (rewriteBox(copy, box, file, story, exact, inner, from, ctx)) out += copy;
            else out += box;
        } else {
            out += box;
        }
        pos = b.end;
    }
    out.append(xml.substr(pos));
    return next == inner.size();
}

// A paragraph element: its own paragraph (the last the reader read from it), the paragraphs of
// its text boxes before that, and its pictures after.
bool rewriteParagraphElement(std::string& out, std::string_view xml, std::span<const Block> file,
                             const std::vector<const Block*>& story, const std::vector<bool>& exact, Context& ctx) {
    std::vector<std::size_t> paragraphs;
    std::vector<bool> keepPictures;
    for (std::size_t k = 0; k < file.size(); ++k) {
        if (file[k].image()) keepPictures.push_back(story[k] && exact[k]);
        else if (file[k].paragraph() && keepPictures.empty()) paragraphs.push_back(k);
        else return false;
    }
    std::size_t boxParagraphs = 0;
    for (const auto& b : textBoxContents(xml)) {
        if (b.fallback) continue;
        const std::string_view boxXML = xml.substr(b.begin, b.end - b.begin);
        const auto box = outline(boxXML);
        if (!box) return false;
        for (const auto& c : box->children)
            boxParagraphs += c.local == "p" ? 1 : ctx.readBlocks(boxXML.substr(c.begin, c.end - c.begin)).size();
    }
    // A paragraph holding only pictures and text boxes reads as those alone.
    const bool own = paragraphs.size() > boxParagraphs;
    if (paragraphs.size() != boxParagraphs + own) return false;
    const std::vector<std::size_t> inner(paragraphs.begin(), paragraphs.begin() + static_cast<long>(boxParagraphs));
    std::string withBoxes;
    std::string_view element = xml;
    bool boxesKept = false;
    if (!inner.empty()) {
        if (!rewriteTextBoxes(withBoxes, xml, file, story, exact, inner, ctx)) return false;
        element = withBoxes;
        for (std::size_t k : inner) boxesKept = boxesKept || story[k];
    }
    const std::size_t self = own ? paragraphs.back() : file.size();
    const Paragraph* f = own ? file[self].paragraph() : nullptr;
    const Paragraph* s = own && story[self] ? story[self]->paragraph() : nullptr;
    const bool anyPicture = std::find(keepPictures.begin(), keepPictures.end(), true) != keepPictures.end();
    // A deleted paragraph goes, unless it ends a section: then its properties stay, text gone.
    if (!s && !anyPicture && !boxesKept && !holdsSectionBreak(xml)) return true;
    const bool picturesKept = std::find(keepPictures.begin(), keepPictures.end(), false) == keepPictures.end();
    if ((own ? exact[self] : true) && picturesKept) {
        out += element;  // only the text boxes changed
        return true;
    }
    static const Paragraph none("Body", "");
    const Paragraph emptied(f ? f->styleName : "Body", "");
    return rewriteParagraph(out, element, f ? *f : none, s ? *s : emptied, keepPictures, ctx);
}

// Whether two readings of the same markup agree: kinds, and the paragraphs' texts.
bool sameShape(const Block& a, const Block& b) {
    if (a.kind.index() != b.kind.index()) return false;
    const Paragraph* p = a.paragraph();
    return !p || p->text() == b.paragraph()->text();
}

// A content control around blocks: its properties stay, its content is rewritten element by
// element; when the elements cannot be told apart, the story's blocks are written inside it.
bool rewriteContentControl(std::string& out, std::string_view xml, std::span<const Block> file,
                           const std::vector<const Block*>& story, const std::vector<bool>& exact, Context& ctx,
                           int nesting) {
    // Each level is outlined again; deeper controls are written afresh.
    if (nesting > maxWrapperDepth) return false;
    const auto e = outline(xml);
    if (!e) return false;
    // A control whose every block went goes with them.
    if (std::all_of(story.begin(), story.end(), [](const Block* b) { return b == nullptr; })) return true;
    bool content = false;
    out += openingTag(xml, *e);
    for (const auto& c : e->children) {
        const std::string_view child = xml.substr(c.begin, c.end - c.begin);
        const auto inner = c.local == "sdtContent" ? outline(child) : std::nullopt;
        if (!inner) {
            // The story changed what the control holds: it no longer shows its placeholder.
            out += c.local == "sdtPr" ? withoutPlaceholderFlag(child) : std::string(child);
            continue;
        }
        content = true;
        out += openingTag(child, *inner);
        std::string body;
        std::size_t k = 0;
        bool understood = true;
        for (const auto& g : inner->children) {
            const std::string_view element = child.substr(g.begin, g.end - g.begin);
            const Blocks read = ctx.readBlocks(element);
            if (k + read.size() > file.size() ||
                !std::equal(read.begin(), read.end(), file.begin() + static_cast<long>(k), sameShape)) {
                understood = false;
                break;
            }
            const std::vector<const Block*> s(story.begin() + static_cast<long>(k), story.begin() + static_cast<long>(k + read.size()));
            const std::vector<bool> x(exact.begin() + static_cast<long>(k), exact.begin() + static_cast<long>(k + read.size()));
            const std::size_t start = body.size();
            if (read.empty() || std::all_of(x.begin(), x.end(), [](bool b) { return b; })) {
                body += element;
            } else if (!rewriteElement(body, element, file.subspan(k, read.size()), s, x, ctx, nesting + 1)) {
                body.resize(start);
                for (const Block* b : s)
                    if (b) appendFreshBlock(body, *b, ctx);
            }
            k += read.size();
        }
        if (!understood || k != file.size()) {
            body.clear();
            for (const Block* b : story)
                if (b) appendFreshBlock(body, *b, ctx);
        }
        out += body;
        out += closingTag(*inner);
    }
    out += closingTag(*e);
    return content;
}

} // namespace

bool rewriteElement(std::string& out, std::string_view xml, std::span<const Block> file,
                    const std::vector<const Block*>& story, const std::vector<bool>& exact, Context& ctx, int nesting) {
    if (std::all_of(exact.begin(), exact.end(), [](bool b) { return b; })) {
        out += xml;
        return true;
    }
    const std::string_view local = rootLocalName(xml);
    if (local == "p") return rewriteParagraphElement(out, xml, file, story, exact, ctx);
    if (local == "tbl") {
        if (file.size() != 1 || !file[0].table()) return false;
        if (story[0]) rewriteTable(out, xml, *file[0].table(), *story[0]->table(), ctx);
        return true;
    }
    if (local == "sdt") return rewriteContentControl(out, xml, file, story, exact, ctx, nesting);
    return false;
}

void appendFreshParagraph(std::string& out, const Paragraph& paragraph, Context& ctx) {
    out += "<w:p>";
    if (paragraph.styleName != "Body")
        out += "<w:pPr><w:pStyle w:val=\"" + DocxWriter::escaped(ctx.styleIDFor(paragraph.styleName)) + "\"/></w:pPr>";
    for (const auto& run : paragraph.runs) appendRun(out, run, {}, ctx);
    out += "</w:p>";
}

void appendFreshBlock(std::string& out, const Block& block, Context& ctx) {
    if (const auto* paragraph = block.paragraph()) {
        appendFreshParagraph(out, *paragraph, ctx);
    } else if (const auto* t = block.table()) {
        DocxWriter::appendTableXML(out, *t, [&ctx](std::string& o, const Paragraph& p) { appendFreshParagraph(o, p, ctx); });
    } else if (const auto* image = block.image()) {
        const Context::NewImage& entry = ctx.addImage(*image);
        // The name is the part after the last slash: "word/media/image3.png" gives "image3.png".
        // `entry` refers into the Context's vector and may be invalid after another addImage, so
        // it is used up at once.
        const std::string name = entry.member.substr(entry.member.rfind('/') + 1);
        DocxWriter::appendImageXML(out, entry.rID, name, *image, ctx.nextPictureNumber());
    }
}

} // namespace quillstead::DocxPush

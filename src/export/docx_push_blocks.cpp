// Rewriting one changed paragraph or table in place of its element. What the story did not touch
// stays byte for byte: the element's own tag, its properties, and the runs at either end whose
// text and format are unchanged. Only the middle is written from the story, each piece with the
// properties of the original run it replaces, so fonts and sizes carry over to new text.

#include <algorithm>

#include "export/docx_push_internal.h"

namespace quillstead::DocxPush {

namespace {

// Patches paragraphs and tables of a WordprocessingML body so that what the story left alone is
// copied as bytes. A table is walked down through rows and cells to rewriteParagraph by one shared
// walker, rewriteChildren; a level whose child count differs from the model is built afresh
// instead, since indexes would no longer match. A paragraph is cut into pieces, the common start
// and end of its text are measured in bytes, and appendRuns copies the outer pieces and writes the
// middle from the story. Output is appended to one string, and the Context passed along hands out
// style ids and picture numbers.
bool sameRunFormat(const TextRun& a, const TextRun& b) { return a.sameFormat(b) && a.footnoteID == b.footnoteID; }
// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits leave 0x80. For "é", bytes
// C3 A9, only A9 & C0 gives 80.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes at the start of both run lists that hold the same text in the same format.
std::size_t commonPrefix(const std::vector<TextRun>& a, const std::vector<TextRun>& b) {
    std::size_t ia = 0, ib = 0, oa = 0, ob = 0, n = 0;
    while (ia < a.size() && ib < b.size()) {
        // The two lists may split the same text at different places, so each side steps to its
        // next run on its own. "ab" + "c" against "abc" in one format counts 2, moves the first
        // list on, then counts 1 more, giving 3. Empty runs are passed over here without their
        // format being compared.
        if (oa == a[ia].text.size()) {
            ++ia, oa = 0;
            continue;
        }
        if (ob == b[ib].text.size()) {
            ++ib, ob = 0;
            continue;
        }
        if (!sameRunFormat(a[ia], b[ib])) break;
        const std::size_t k = std::min(a[ia].text.size() - oa, b[ib].text.size() - ob);
        std::size_t m = 0;
        while (m < k && a[ia].text[oa + m] == b[ib].text[ob + m]) ++m;
        n += m;
        if (m < k) break;
        oa += m, ob += m;
    }
    return n;
}

// Turns both the run order and the bytes of each run around, so that commonPrefix on two reversed
// lists measures their common end. The reversed text is no longer valid UTF-8 and serves for byte
// comparison only.
std::vector<TextRun> reversed(const std::vector<TextRun>& runs) {
    std::vector<TextRun> out(runs.rbegin(), runs.rend());
    for (auto& r : out) std::reverse(r.text.begin(), r.text.end());
    return out;
}

// One child of the paragraph as the rewrite sees it.
struct Piece {
    // A properties piece is written by appendParagraphProperties and passed over by appendRuns.
    // Text pieces carry offsets and may be replaced; an other piece has no offsets and is copied
    // or, for pictures, dropped.
    enum Kind { properties, text, other } kind = other;
    std::string_view xml;
    std::size_t begin = 0, end = 0;  // its text within the paragraph's text (text pieces)
    int pictures = 0;
    std::vector<TextRun> runs;
};

// Gives each text child its range in the paragraph's text by adding up run lengths in order, so
// neighbouring text pieces meet without a gap. Text inside a child with pictures or paragraphs of
// its own is not counted, and rewriteParagraph refuses the element if the model's text then has
// another length. The pieces hold views into `xml`, which has to outlive them.
std::vector<Piece> piecesOf(std::string_view xml, const XmlElement& e, const Context& ctx, std::size_t& textSize) {
    std::vector<Piece> pieces;
    textSize = 0;
    for (const auto& c : e.children) {
        Piece p;
        p.xml = xml.substr(c.begin, c.end - c.begin);
        if (c.local == "pPr") {
            p.kind = Piece::properties;
        } else {
            Context::ChildContent content = ctx.readChild(p.xml);
            p.pictures = content.pictures;
            if (!content.runs.empty() && content.pictures == 0 && !content.holdsParagraphs) {
                p.kind = Piece::text;
                p.begin = textSize;
                for (const auto& r : content.runs) textSize += r.text.size();
                p.end = textSize;
                p.runs = std::move(content.runs);
            }
        }
        pieces.push_back(std::move(p));
    }
    return pieces;
}

// The w:rPr of a run, or of the first run inside a wrapper such as a hyperlink.
std::string_view runPropertiesOf(std::string_view xml) {
    // The result is a view into the caller's `xml`, not a copy. In a run the first rPr child is
    // returned; in a wrapper the search goes on in its first direct w:r child and stops there, so
    // an empty view can mean a run without properties as well as no run.
    const auto e = outline(xml);
    if (!e) return {};
    for (const auto& c : e->children) {
        const std::string_view child = xml.substr(c.begin, c.end - c.begin);
        if (c.local == "rPr" && localName(e->qname) == "r") return child;
        if (c.local == "r") return runPropertiesOf(child);
    }
    return {};
}

void appendParagraphProperties(std::string& out, const Piece* pPr, const std::string& fileStyle,
                               const std::string& storyStyle, Context& ctx) {
    // With the style unchanged, the properties are copied whole. Otherwise they are rebuilt: the
    // old start tag, the new w:pStyle, then all other children in their old order. The style goes
    // first because the schema wants it at the head of w:pPr.
    if (fileStyle == storyStyle) {
        if (pPr) out += pPr->xml;
        return;
    }
    std::string open = "<w:pPr>", close = "</w:pPr>", rest;
    if (const auto e = pPr ? outline(pPr->xml) : std::nullopt) {
        open = openingTag(pPr->xml, *e);
        close = closingTag(*e);
        for (const auto& c : e->children)
            if (c.local != "pStyle") rest += pPr->xml.substr(c.begin, c.end - c.begin);
    }
    std::string style;
    // "Body" is the paragraph without a style of its own.
    if (storyStyle != "Body") style = "<w:pStyle w:val=\"" + DocxWriter::escaped(ctx.styleIDFor(storyStyle)) + "\"/>";
    // A change to "Body" in a paragraph that had only a style leaves nothing to write, so no empty
    // w:pPr appears.
    if (style.empty() && rest.empty()) return;
    out += open + style + rest + close;
}

// Writes the story's text [a, b) with the properties of the original pieces it replaces: the
// middle's text pieces where they exist, else the neighbour it joins.
struct Middle {
    const std::vector<Piece>& pieces;
    std::size_t first, last;  // the middle's pieces [first, last)
    std::size_t fileBegin;    // where the middle starts in the file's text
};

// Picks the text piece that covers `fileOffset`, meaning the first one ending after it. If the new
// text runs past the middle, its last text piece serves. A middle without text, as in a pure
// insertion between two runs, takes the nearest text piece before it, then the nearest after it.
// Null means that the paragraph has no text piece at all.
const Piece* sourceFor(const Middle& m, std::size_t fileOffset) {
    const Piece* found = nullptr;
    for (std::size_t i = m.first; i < m.last; ++i) {
        if (m.pieces[i].kind != Piece::text) continue;
        found = &m.pieces[i];
        if (m.pieces[i].end > fileOffset) return found;
    }
    if (found) return found;
    for (std::size_t i = m.first; i-- > 0;)
        if (m.pieces[i].kind == Piece::text) return &m.pieces[i];
    for (std::size_t i = m.last; i < m.pieces.size(); ++i)
        if (m.pieces[i].kind == Piece::text) return &m.pieces[i];
    return nullptr;
}

void appendStoryRange(std::string& out, const std::vector<TextRun>& runs, std::size_t a, std::size_t b,
                      const Middle& m, Context& ctx) {
    std::size_t offset = 0;
    for (const auto& run : runs) {
        // [rb, re) is this run's place in the story's text, and [lo, hi) the part of it inside [a,
        // b). Runs outside the range, and runs with empty text, are skipped.
        const std::size_t rb = offset, re = offset + run.text.size();
        offset = re;
        const std::size_t lo = std::max(rb, a), hi = std::min(re, b);
        if (lo >= hi) continue;
        if (run.footnoteID) {
            // A reference cannot be cut in two, so it is written only when the range holds its
            // first byte.
            if (lo != rb) continue;
            // The reference's own run, when the middle held it.
            const auto kept = std::find_if(m.pieces.begin() + m.first, m.pieces.begin() + m.last, [&](const Piece& p) {
                return p.kind == Piece::text && p.runs.size() == 1 && p.runs[0].footnoteID == run.footnoteID;
            });
            if (kept != m.pieces.begin() + m.last) out += kept->xml;
            else appendRun(out, run, {}, ctx);
            continue;
        }
        TextRun piece = run;
        piece.text = run.text.substr(lo - rb, hi - lo);
        // A distance from the start of the range is taken as the same distance from the start of
        // the file's middle. The lookup is made once for each story run, so the whole piece gets
        // the properties found at its first byte.
        const Piece* source = sourceFor(m, m.fileBegin + (lo - a));
        appendRun(out, piece, source ? runPropertiesOf(source->xml) : std::string_view(), ctx);
    }
}

// Moves `pictureIndex` on by every picture of the piece, even after one was found to be dropped,
// because later pieces count on from there. One dropped picture drops the whole child. Indexes
// beyond the list count as kept, so an empty list keeps all pictures.
bool pictureKept(const Piece& p, std::size_t& pictureIndex, const std::vector<bool>& keepPictures) {
    bool kept = true;
    for (int k = 0; k < p.pictures; ++k, ++pictureIndex)
        if (pictureIndex < keepPictures.size() && !keepPictures[pictureIndex]) kept = false;
    return kept;
}

// The runs between the unchanged ends, with the markers (bookmarks, comment ranges) of the
// changed stretch kept around the new text.
void appendRuns(std::string& out, const std::vector<Piece>& pieces, const Paragraph& file, const Paragraph& story,
                const std::vector<bool>& keepPictures, Context& ctx) {
    // Example: the file has the runs "Hello ", "big ", "world" and the story reads "Hello small
    // world" in the same format. The common start p is 6 and the common end q is 6 (" world"). The
    // first run ends at 6 and stays, the last begins at 10 and stays, and the story's bytes [6, 17
    // - (15 - 10)) = [6, 12), "small ", replace "big ".
    const std::size_t lenF = file.text().size(), lenS = story.text().size();
    std::size_t p = commonPrefix(file.runs, story.runs);
    const std::string fileText = file.text();
    while (p > 0 && p < lenF && continuation(fileText[p])) --p;
    // The end may not reach into the start already counted, or text would be claimed twice. From
    // "aa" to "aaa" both ends match 2 bytes; with p = 2 the limit 2 - 2 sets q to 0. Both counts
    // are then moved back to character boundaries, so that no UTF-8 character is split between old
    // and new text.
    std::size_t q = std::min(commonPrefix(reversed(file.runs), reversed(story.runs)), std::min(lenF, lenS) - p);
    while (q > 0 && continuation(fileText[lenF - q])) --q;

    std::size_t lead = 0, fileBegin = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind != Piece::text) continue;
        // Only whole pieces are kept. One that the change reaches into belongs to the middle and
        // is written again from the story, including its unchanged bytes.
        if (pieces[i].end > p) break;
        lead = i + 1, fileBegin = pieces[i].end;
    }
    std::size_t trail = pieces.size(), fileEnd = lenF;
    for (std::size_t i = pieces.size(); i-- > lead;) {
        if (pieces[i].kind != Piece::text) continue;
        if (pieces[i].begin < lenF - q || pieces[i].begin < fileBegin) break;
        trail = i, fileEnd = pieces[i].begin;
    }
    std::size_t pictureIndex = 0;
    // Has to be called in ascending order for every child with pictures, as it shares
    // `pictureIndex`. Leaving out text pieces of the middle does no harm to the count, because
    // they hold no pictures.
    const auto keep = [&](std::size_t i) {
        const Piece& piece = pieces[i];
        if (piece.kind != Piece::properties && pictureKept(piece, pictureIndex, keepPictures)) out += piece.xml;
    };
    for (std::size_t i = 0; i < lead; ++i) keep(i);
    std::size_t i = lead;
    // Markers ahead of the first replaced text piece go before the new text, and the other markers
    // of the middle after it.
    for (; i < trail && pieces[i].kind != Piece::text; ++i) keep(i);
    appendStoryRange(out, story.runs, fileBegin, lenS - (lenF - fileEnd), Middle{pieces, lead, trail, fileBegin}, ctx);
    for (; i < trail; ++i)
        if (pieces[i].kind != Piece::text) keep(i);
    for (i = trail; i < pieces.size(); ++i) keep(i);
}

bool sameCell(const TableCell& a, const TableCell& b) {
    if (a.paragraphs.size() != b.paragraphs.size()) return false;
    for (std::size_t k = 0; k < a.paragraphs.size(); ++k)
        if (!sameContent(a.paragraphs[k], b.paragraphs[k])) return false;
    return true;
}

void appendFreshCell(std::string& out, const TableCell& cell, Context& ctx) {
    // A new cell gets automatic width. Word requires at least one paragraph in a cell, hence the
    // empty one when the story has none.
    out += "<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr>";
    if (cell.paragraphs.empty()) out += "<w:p/>";
    for (const auto& p : cell.paragraphs) appendFreshParagraph(out, p, ctx);
    out += "</w:tc>";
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
                const std::vector<TableCell>& story, Context& ctx) {
    const auto e = outline(xml);
    const bool same = file.size() == story.size() &&
                      std::equal(file.begin(), file.end(), story.begin(), [](const auto& a, const auto& b) { return sameCell(a, b); });
    if (same || !e) {
        out += xml;
        return;
    }
    // If the direct w:tc children do not match the model's cells one to one, file[k] might belong
    // to another cell. The row's own properties stay and its cells are written as new.
    if (countOf(*e, "tc") != file.size()) {
        out += openingTag(xml, *e);
        for (const auto& c : e->children)
            if (c.local == "trPr" || c.local == "tblPrEx") out += xml.substr(c.begin, c.end - c.begin);
        for (const auto& cell : story) appendFreshCell(out, cell, ctx);
        out += closingTag(*e);
        return;
    }
    rewriteChildren(
        out, xml, *e, "tc", story.size(), [&](std::size_t k, std::string_view child) { rewriteCell(out, child, file[k], story[k], ctx); },
        [&](std::size_t k) { appendFreshCell(out, story[k], ctx); });
}

} // namespace

bool rewriteParagraph(std::string& out, std::string_view xml, const Paragraph& file, const Paragraph& story,
                      const std::vector<bool>& keepPictures, Context& ctx) {
    const auto e = outline(xml);
    if (!e || localName(e->qname) != "p") return false;
    std::size_t textSize = 0;
    const std::vector<Piece> pieces = piecesOf(xml, *e, ctx, textSize);
    // The pieces must add up to what the reader read, or their offsets mean nothing.
    if (textSize != file.text().size()) return false;
    // All checks are done above this point, because callers append a fresh paragraph to the same
    // string after a false result.
    out += openingTag(xml, *e);
    const auto pPr = std::find_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.kind == Piece::properties; });
    appendParagraphProperties(out, pPr == pieces.end() ? nullptr : &*pPr, file.styleName, story.styleName, ctx);
    appendRuns(out, pieces, file, story, keepPictures, ctx);
    out += closingTag(*e);
    return true;
}

bool holdsSectionBreak(std::string_view xml) {
    const auto e = outline(xml);
    if (!e) return false;
    for (const auto& c : e->children) {
        if (c.local != "pPr") continue;
        const auto props = outline(xml.substr(c.begin, c.end - c.begin));
        return props && countOf(*props, "sectPr") > 0;
    }
    return false;
}

void rewriteTable(std::string& out, std::string_view xml, const Table& file, const Table& story, Context& ctx) {
    const auto e = outline(xml);
    // Without one w:tr for each model row, rows cannot be paired, and the whole table is written
    // as new content.
    if (!e || countOf(*e, "tr") != file.rows.size()) {
        DocxWriter::appendTableXML(out, story, [&ctx](std::string& o, const Paragraph& p) { appendFreshParagraph(o, p, ctx); });
        return;
    }
    rewriteChildren(
        out, xml, *e, "tr", story.rows.size(),
        [&](std::size_t k, std::string_view child) { rewriteRow(out, child, file.rows[k], story.rows[k], ctx); },
        [&](std::size_t k) {
            out += "<w:tr>";
            for (const auto& cell : story.rows[k]) appendFreshCell(out, cell, ctx);
            out += "</w:tr>";
        });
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

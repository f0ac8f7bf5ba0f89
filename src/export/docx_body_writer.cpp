// The main document part and the footnotes part: exactly the WordprocessingML the Word reader
// understands, written by concatenation into one reserved string per part.

#include <algorithm>
#include <cctype>
#include <charconv>

#include "export/docx_part_writers.h"
#include "export/picture_size.h"

namespace quillstead::DocxWriter {

namespace {

constexpr std::string_view xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view lineSeparator = "\xE2\x80\xA8";  // U+2028

// Widest picture written at its own size; wider ones are scaled down to it, keeping proportions.
constexpr double maxPictureWidth = 576;
// English Metric Units per pixel at 96 dots per inch.
constexpr double emuPerPixel = 9525;
// Text width of Word's default page (8.5 in less two 1 in margins) in twentieths of a point.
constexpr long long defaultTextWidthTwips = 9360;

void appendNumber(std::string& out, long long value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

// The style id the styles part declares for a name: the name without its spaces.
void appendStyleID(std::string& out, std::string_view styleName) {
    std::size_t start = 0;
    for (std::size_t space; (space = styleName.find(' ', start)) != std::string_view::npos; start = space + 1)
        appendEscaped(out, styleName.substr(start, space - start));
    appendEscaped(out, styleName.substr(start));
}

void appendTextSegment(std::string& out, std::string_view segment) {
    if (segment.empty()) return;
    out += "<w:t xml:space=\"preserve\">";
    appendEscaped(out, segment);
    out += "</w:t>";
}

} // namespace

// Line separators become breaks, tabs tab elements and the two hyphens Word keeps as elements
// (non-breaking U+2011, soft U+00AD) those elements; the pieces between them are texts.
void appendRunText(std::string& out, std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> elements[] = {
        {"\t", "<w:tab/>"},
        {lineSeparator, "<w:br/>"},
        {"\xE2\x80\x91", "<w:noBreakHyphen/>"},
        {"\xC2\xAD", "<w:softHyphen/>"},
    };
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\t' && c != '\xE2' && c != '\xC2') {  // the first bytes of the four
            ++i;
            continue;
        }
        const auto* hit = std::find_if(std::begin(elements), std::end(elements),
                                       [&](const auto& e) { return text.substr(i, e.first.size()) == e.first; });
        if (hit == std::end(elements)) {
            ++i;
            continue;
        }
        appendTextSegment(out, text.substr(start, i - start));
        out += hit->second;
        i += hit->first.size();
        start = i;
    }
    appendTextSegment(out, text.substr(start));
}

namespace {

// Word reads w:color as six hexadecimal digits and refuses the whole document over anything else
// (a colour a file or an older document held as written), so only those are written.
bool hasWritableColor(const TextRun& run) {
    return run.colorHex && run.colorHex->size() == 6 &&
           std::all_of(run.colorHex->begin(), run.colorHex->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

void appendRunProperties(std::string& out, const TextRun& run) {
    const bool color = hasWritableColor(run);
    const bool any = run.bold || run.italic || run.underline || run.strikethrough || run.smallCaps ||
                     run.script != ScriptPosition::normal || color;
    if (!any) return;
    out += "<w:rPr>";
    if (run.bold) out += "<w:b/>";
    if (run.italic) out += "<w:i/>";
    if (run.underline) out += "<w:u w:val=\"single\"/>";
    if (run.strikethrough) out += "<w:strike/>";
    if (run.smallCaps) out += "<w:smallCaps/>";
    if (run.script == ScriptPosition::superscript) out += "<w:vertAlign w:val=\"superscript\"/>";
    if (run.script == ScriptPosition::subscript) out += "<w:vertAlign w:val=\"subscript\"/>";
    if (color) {
        out += "<w:color w:val=\"";
        appendEscaped(out, *run.colorHex);
        out += "\"/>";
    }
    out += "</w:rPr>";
}

// A guess of the written size, so each part is built in one allocation.
std::size_t estimatedSize(const std::vector<TextRun>& runs) {
    std::size_t n = 64;
    for (const auto& r : runs) n += 160 + r.text.size() + r.text.size() / 8;
    return n;
}

std::size_t estimatedSize(const Blocks& blocks) {
    std::size_t n = 512;
    for (const auto& b : blocks) {
        if (const auto* p = b.paragraph()) n += estimatedSize(p->runs);
        else if (const auto* t = b.table()) {
            n += 800;
            for (const auto& row : t->rows)
                for (const auto& cell : row) {
                    n += 96;
                    for (const auto& cp : cell.paragraphs) n += estimatedSize(cp.runs);
                }
        } else n += 1200;
    }
    return n;
}

// Pixel size as written: at most maxPictureWidth wide, the height scaled with the width.
std::pair<long long, long long> pictureExtentEMU(const ImageBlock& image) {
    const PixelSize px = pictureSize(image.data.view());
    double w = px.width;
    double h = px.height;
    if (w > maxPictureWidth) {
        h = h * maxPictureWidth / w;
        w = maxPictureWidth;
    }
    return {static_cast<long long>(w * emuPerPixel), static_cast<long long>(h * emuPerPixel)};
}

// The grid is required by the format: Word repairs a table without one, and pandoc reads such a
// table as rows without cells. Equal columns across the default text width, as Word's own
// "Insert Table" makes them; the cells still size themselves ("auto").
void appendTableGridXML(std::string& out, int columns) {
    if (columns == 0) {
        out += "<w:tblGrid/>";
        return;
    }
    out += "<w:tblGrid>";
    const long long width = defaultTextWidthTwips / columns;
    for (int c = 0; c < columns; ++c) {
        out += "<w:gridCol w:w=\"";
        appendNumber(out, width);
        out += "\"/>";
    }
    out += "</w:tblGrid>";
}

bool startsWithSpace(const Paragraph& p) {
    for (const auto& run : p.runs)
        if (!run.text.empty()) return run.text.front() == ' ';
    return false;
}

} // namespace

void appendRunXML(std::string& out, const TextRun& run) {
    out += "<w:r>";
    appendRunProperties(out, run);
    if (run.footnoteID) {
        // The mark's visible text ([1]) is Word's to draw from the reference.
        out += "<w:footnoteReference w:id=\"";
        appendNumber(out, *run.footnoteID);
        out += "\"/></w:r>";
        return;
    }
    appendRunText(out, run.text);
    out += "</w:r>";
}

void appendParagraphXML(std::string& out, const Paragraph& paragraph) {
    out += "<w:p>";
    if (paragraph.styleName != "Body") {
        out += "<w:pPr><w:pStyle w:val=\"";
        appendStyleID(out, paragraph.styleName);
        out += "\"/></w:pPr>";
    }
    for (const auto& run : paragraph.runs) appendRunXML(out, run);
    out += "</w:p>";
}

void appendTableXML(std::string& out, const Table& table) {
    appendTableXML(out, table, [](std::string& o, const Paragraph& p) { appendParagraphXML(o, p); });
}

void appendTableXML(std::string& out, const Table& table, const ParagraphWriter& writeParagraph) {
    out += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>"
           "<w:top w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
           "<w:left w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
           "<w:bottom w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
           "<w:right w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
           "<w:insideH w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
           "<w:insideV w:val=\"single\" w:sz=\"4\" w:color=\"auto\"/>"
           "</w:tblBorders></w:tblPr>";
    appendTableGridXML(out, table.columnCount());
    for (const auto& row : table.rows) {
        out += "<w:tr>";
        for (const auto& cell : row) {
            out += "<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr>";
            // Word requires at least one paragraph in every cell.
            if (cell.paragraphs.empty()) out += "<w:p></w:p>";
            for (const auto& p : cell.paragraphs) writeParagraph(out, p);
            out += "</w:tc>";
        }
        out += "</w:tr>";
    }
    out += "</w:tbl>";
}

void appendImageXML(std::string& out, std::string_view rID, std::string_view name, const ImageBlock& image,
                    int pictureNumber) {
    // Copied out of the binding: clang 14 (the fuzz build) cannot capture structured bindings.
    const auto [extentX, extentY] = pictureExtentEMU(image);
    const auto cx = extentX, cy = extentY;
    auto extent = [&] {
        out += "cx=\"";
        appendNumber(out, cx);
        out += "\" cy=\"";
        appendNumber(out, cy);
        out += "\"";
    };
    auto idAndName = [&] {
        out += "id=\"";
        appendNumber(out, pictureNumber);
        out += "\" name=\"";
        appendEscaped(out, name);
        out += "\"";
    };
    out += "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent ";
    extent();
    out += "/><wp:docPr ";
    idAndName();
    out += "/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
           "<pic:pic><pic:nvPicPr><pic:cNvPr ";
    idAndName();
    out += "/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"";
    appendEscaped(out, rID);
    out += "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext ";
    extent();
    out += "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
           "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

std::string runXML(const TextRun& run) {
    std::string out;
    appendRunXML(out, run);
    return out;
}

std::string paragraphXML(const Paragraph& paragraph) {
    std::string out;
    appendParagraphXML(out, paragraph);
    return out;
}

std::string tableXML(const Table& table) {
    std::string out;
    appendTableXML(out, table);
    return out;
}

std::string imageXML(std::string_view rID, std::string_view name, const ImageBlock& image, int pictureNumber) {
    std::string out;
    appendImageXML(out, rID, name, image, pictureNumber);
    return out;
}

std::string documentXML(const Blocks& blocks, const std::vector<ImageEntry>& images) {
    std::string out;
    out.reserve(estimatedSize(blocks));
    out += xmlDeclaration;
    out += "<w:document"
           " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
           " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
           " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
           " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
           " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";
    std::size_t nextImage = 0;
    for (const auto& block : blocks) {
        if (const auto* p = block.paragraph()) {
            appendParagraphXML(out, *p);
        } else if (const auto* t = block.table()) {
            appendTableXML(out, *t);
        } else if (nextImage < images.size()) {
            const ImageEntry& e = images[nextImage++];
            appendImageXML(out, e.rID, e.name, *e.image, static_cast<int>(nextImage));
        }
    }
    out += "</w:body></w:document>";
    return out;
}

std::string footnotesXML(const Footnotes& footnotes) {
    std::vector<const Footnote*> sorted;
    sorted.reserve(footnotes.size());
    std::size_t size = 1024;
    for (const auto& f : footnotes) {
        sorted.push_back(&f);
        size += 128;
        for (const auto& p : f.paragraphs) size += estimatedSize(p.runs);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Footnote* a, const Footnote* b) { return a->id < b->id; });

    std::string out;
    out.reserve(size);
    out += xmlDeclaration;
    out += "<w:footnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
           "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
           "</w:footnote>";
    static const Paragraph emptyParagraph;
    for (const Footnote* f : sorted) {
        out += "<w:footnote w:id=\"";
        appendNumber(out, f->id);
        out += "\">";
        const std::size_t count = std::max<std::size_t>(f->paragraphs.size(), 1);
        for (std::size_t i = 0; i < count; ++i) {
            const Paragraph& p = f->paragraphs.empty() ? emptyParagraph : f->paragraphs[i];
            out += "<w:p>";
            if (i == 0) {
                out += "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteRef/></w:r>";
                // The space between mark and text, as Word writes it; it reads back as part of
                // the note, so a note that already begins with one (read from Word, or written
                // before) gets no second one and keeps its text through every write.
                if (!startsWithSpace(p)) out += "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>";
            }
            for (const auto& run : p.runs) appendRunXML(out, run);
            out += "</w:p>";
        }
        out += "</w:footnote>";
    }
    out += "</w:footnotes>";
    return out;
}

} // namespace quillstead::DocxWriter

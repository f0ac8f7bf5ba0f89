/*
 * Builds a .docx package as strings and pairs it with edits and the markup that should survive
 * them. pushMembers joins content types, relationships and parts into one member list; pushBody is
 * its default main part, while inlineFixture and blockFixture pass in a small body and zip the
 * result. The parts refer to one another by relationship, numbering, note and comment ids, so an
 * id changed in one string must change in the others. The scenario and case tables hold functions
 * that alter the placed story, found by its text; the searches throw when that text is absent, so
 * a changed fixture cannot turn an edit into a no-op.
 */
#pragma once
// A Word package rich in what the story model does not hold: a header and a footer with page
// fields, a numbered and a bulleted list, custom fonts, a comment, a hyperlink, a bookmark, a
// footnote and an endnote, a table with shading and merged cells, a picture, and a landscape
// second section. The push tests edit stories placed from it.

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/blocks.h"
#include "support/zip_fixture.h"

namespace quillstead::testing {

// Begins with a space because pushPart puts it straight after the root element's name. The
// prefixes w, r and wp are therefore bound in each part made that way; markup using others, such
// as a, pic or mc, has to declare them itself.
inline const std::string pushNamespaces =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"";

// Takes the root's name without its prefix: "hdr" gives an element w:hdr around the content. The
// content goes in unescaped, so it must already be well-formed XML.
inline std::string pushPart(const std::string& root, const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:" + root + pushNamespaces + ">" +
           content + "</w:" + root + ">";
}

// The type is just the last segment of the relationship URI, such as "header". A target is
// resolved against the folder of the part that owns the relationships: "header1.xml" listed for
// word/document.xml means word/header1.xml, while the package's own list needs
// "word/document.xml". With `external` the target is a URL and not a member of the package.
inline std::string pushRel(const std::string& id, const std::string& type, const std::string& target,
                           bool external = false) {
    return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type + "\" Target=\"" + target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

// Needed for each XML part under word/, since the default for the xml extension is plain
// application/xml. The type is the middle of the content type: "document.main" for the main part,
// "styles" for the styles.
inline std::string pushOverride(const std::string& part, const std::string& type) {
    return "<Override PartName=\"/word/" + part +
           "\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml." + type + "+xml\"/>";
}

// An inline picture of 76200 EMU a side, which is 6 points at 12700 EMU to the point. Its rId8
// must stay the image relationship in pushMembers. The paragraph has no text, so the text searches
// below cannot land on it.
inline const std::string pushPicture =
    "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"76200\" "
    "cy=\"76200\"/><wp:docPr id=\"7\" name=\"Logo\"/><a:graphic "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
    "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"7\" "
    "name=\"Logo\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId8\"/><a:stretch><a:fillRect/>"
    "</a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"76200\" cy=\"76200\"/></a:xfrm>"
    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
    "</wp:inline></w:drawing></w:r></w:p>";

// The default body. Its visible words, such as "First point", "Read " and "Closing remark", are
// the keys by which scenarios() finds the paragraphs to edit, so rewording one here makes the
// matching edit throw.
inline std::string pushBody() {
    const std::string georgia = "<w:rPr><w:rFonts w:ascii=\"Georgia\" w:hAnsi=\"Georgia\"/><w:sz w:val=\"28\"/></w:rPr>";
    // Ends inside the numId attribute's value. Each use supplies the number, the closing quote and
    // the rest of the properties: 1 selects the decimal list and 2 the bulleted one in
    // numbering.xml.
    const std::string list = "<w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"";
    // Section properties close the section they end: those inside the "End of the portrait part"
    // paragraph describe the pages before it, and those at the end of the body describe the
    // landscape pages. In the table, "Figures" spans both grid columns, and "Sales" starts a
    // vertical merge that the empty cell below continues. That cell still holds an empty
    // paragraph, because a table cell must contain one.
    return "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>Quarterly report</w:t></w:r></w:p>"
           "<w:p w:rsidR=\"00A1\">" + list + "1\"/></w:numPr><w:spacing w:after=\"120\"/></w:pPr><w:r>" + georgia +
           "<w:t>First point</w:t></w:r></w:p>"
           "<w:p>" + list + "1\"/></w:numPr></w:pPr><w:commentRangeStart w:id=\"0\"/><w:r>" + georgia +
           "<w:t>Second point</w:t></w:r><w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>"
           "<w:p>" + list + "2\"/></w:numPr></w:pPr><w:r><w:t>Bullet one</w:t></w:r></w:p>"
           "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"site\"/><w:r><w:t xml:space=\"preserve\">Read </w:t></w:r>"
           "<w:hyperlink r:id=\"rId9\"><w:r><w:rPr><w:u w:val=\"single\"/><w:color w:val=\"0563C1\"/></w:rPr>"
           "<w:t>the site</w:t></w:r></w:hyperlink><w:bookmarkEnd w:id=\"1\"/><w:r><w:t>.</w:t></w:r><w:r><w:rPr>"
           "<w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
           "<w:p><w:pPr><w:jc w:val=\"center\"/><w:ind w:left=\"720\"/></w:pPr><w:r><w:t>Closing remark</w:t></w:r>"
           "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:endnoteReference w:id=\"1\"/></w:r></w:p>"
           "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/>"
           "<w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:shd w:val=\"clear\" "
           "w:fill=\"D9E2F3\"/></w:tcPr><w:p><w:r><w:t>Figures</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:tcPr>"
           "<w:vMerge w:val=\"restart\"/></w:tcPr><w:p><w:r><w:t>Sales</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>"
           "<w:t>12</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc><w:p>"
           "<w:r><w:t>14</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" +
           pushPicture +
           "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:pPr><w:r><w:t>End of the "
           "portrait part</w:t></w:r></w:p>"
           "<w:p><w:r><w:t>Landscape text</w:t></w:r></w:p>"
           "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId6\"/><w:footerReference w:type=\"default\" "
           "r:id=\"rId7\"/><w:pgSz w:w=\"15840\" w:h=\"12240\" w:orient=\"landscape\"/><w:pgMar w:top=\"1440\" "
           "w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>"
           "</w:sectPr>";
}

// `kind` is the singular element name, "footnote" or "endnote", and the root adds an s. Ids -1 and
// 0 go to the two separators, leaving 1 for the real note, which is the id the body refers to. The
// note's words sit in the last run, after the reference mark and a space.
inline std::string pushNotes(const std::string& kind, const std::string& text) {
    return pushPart(kind + "s",
                    "<w:" + kind + " w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:" +
                        kind + "><w:" + kind + " w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r>"
                        "<w:continuationSeparator/></w:r></w:p></w:" + kind + "><w:" + kind +
                        " w:id=\"1\"><w:p><w:pPr><w:pStyle w:val=\"NoteText\"/></w:pPr><w:r><w:rPr><w:vertAlign "
                        "w:val=\"superscript\"/></w:rPr><w:" + kind + "Ref/></w:r><w:r><w:t xml:space=\"preserve\"> "
                        "</w:t></w:r><w:r><w:t>" + text + "</w:t></w:r></w:p></w:" + kind + ">");
}

// With `body`, the main part holds that body content in place of the rich one.
inline Members pushMembers(const std::string& png, const std::string& body = pushBody()) {
    // The long form of a field: begin, instruction, separator, last shown result, end. The header
    // uses this form and the footer the short fldSimple form, so both are present in the package.
    const std::string field = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE </w:instrText>"
                              "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
                              "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    // Ends inside the numFmt value, as `list` does in pushBody; the two uses below finish it with
    // "decimal" or "bullet".
    const std::string level = "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"";
    // An XML part has to appear in three places to belong to the document: as an override in the
    // content types, as a relationship of the main part, and as a member. The picture needs no
    // override, because its png extension has a default type. styles.xml has no style named Quote
    // on purpose of the "restyle" scenario, which lists it as a member that may change.
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
         "ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/>" +
             pushOverride("document.xml", "document.main") + pushOverride("styles.xml", "styles") +
             pushOverride("numbering.xml", "numbering") + pushOverride("footnotes.xml", "footnotes") +
             pushOverride("endnotes.xml", "endnotes") + pushOverride("comments.xml", "comments") +
             pushOverride("header1.xml", "header") + pushOverride("footer1.xml", "footer") +
             pushOverride("settings.xml", "settings") + "</Types>"},
        {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                            pushRel("rId1", "officeDocument", "word/document.xml") + "</Relationships>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
             pushRel("rId1", "styles", "styles.xml") + pushRel("rId2", "numbering", "numbering.xml") +
             pushRel("rId3", "footnotes", "footnotes.xml") + pushRel("rId4", "endnotes", "endnotes.xml") +
             pushRel("rId5", "comments", "comments.xml") + pushRel("rId6", "header", "header1.xml") +
             pushRel("rId7", "footer", "footer1.xml") + pushRel("rId8", "image", "media/image1.png") +
             pushRel("rId9", "hyperlink", "https://example.org/", true) + pushRel("rId10", "settings", "settings.xml") +
             "</Relationships>"},
        {"word/document.xml", pushPart("document", "<w:body>" + body + "</w:body>")},
        {"word/styles.xml",
         pushPart("styles", "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
                            "<w:rPr><w:rFonts w:ascii=\"Cambria\" w:hAnsi=\"Cambria\"/></w:rPr></w:style>"
                            "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>"
                            "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
                            "</w:style><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
                            "</w:style><w:style w:type=\"paragraph\" w:styleId=\"NoteText\"><w:name w:val=\"footnote text\"/>"
                            "</w:style>")},
        {"word/numbering.xml",
         pushPart("numbering", "<w:abstractNum w:abstractNumId=\"0\">" + level + "decimal\"/><w:lvlText w:val=\"%1.\"/>"
                               "</w:lvl></w:abstractNum><w:abstractNum w:abstractNumId=\"1\">" + level +
                               "bullet\"/><w:lvlText w:val=\"\u2022\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\">"
                               "<w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/>"
                               "</w:num>")},
        {"word/footnotes.xml", pushNotes("footnote", "Footnote text.")},
        {"word/endnotes.xml", pushNotes("endnote", "Endnote text.")},
        {"word/comments.xml", pushPart("comments", "<w:comment w:id=\"0\" w:author=\"Ann\"><w:p><w:r><w:t>Check this"
                                                   "</w:t></w:r></w:p></w:comment>")},
        {"word/header1.xml", pushPart("hdr", "<w:p><w:r><w:t xml:space=\"preserve\">Header words, page </w:t></w:r>" +
                                                 field + "</w:p>")},
        {"word/footer1.xml", pushPart("ftr", "<w:p><w:r><w:t xml:space=\"preserve\">Footer words </w:t></w:r>"
                                             "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>")},
        {"word/settings.xml", pushPart("settings", "<w:defaultTabStop w:val=\"720\"/>")},
        {"word/media/image1.png", png},
    };
}

// --- the edits each push test makes ---

struct PushedStory {
    // The edits change the story in place, and the test then pushes it back into the package.
    Blocks blocks;
    // Endnotes are held here too, under ids raised by 10000: the "notes" scenario reaches endnote
    // 1 of the package as 10001.
    Footnotes footnotes;
};

// Looks at the top-level blocks in order and returns the first paragraph containing the text, so
// the text must be distinctive. Tables and other blocks without a paragraph are passed over. The
// reference points into `blocks` and does not outlive an insertion or removal there.
inline Paragraph& paragraphWith(Blocks& blocks, const std::string& text) {
    for (auto& b : blocks)
        if (auto* p = b.paragraph(); p && p->text().find(text) != std::string::npos) return *p;
    throw std::runtime_error("no paragraph holds " + text);
}

// The same search as paragraphWith, giving a position instead, since inserting and erasing need an
// iterator. It throws rather than returning size(), which would make an erase undefined.
inline std::size_t indexOf(const Blocks& blocks, const std::string& text) {
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (const auto* p = blocks[i].paragraph(); p && p->text().find(text) != std::string::npos) return i;
    throw std::runtime_error("no paragraph holds " + text);
}

// Footnotes and endnotes share this list, so the id alone tells them apart. An absent id throws,
// so a note lost in placing shows up as an error.
inline Footnote& noteWithID(Footnotes& notes, int id) {
    for (auto& n : notes)
        if (n.id == id) return n;
    throw std::runtime_error("no note " + std::to_string(id));
}

// One edit to a placed story and the members it may touch. An empty `rewritten` says that the main
// part alone may change, which is how an edit spilling into other members is noticed.
struct Scenario {
    const char* name;
    std::function<void(PushedStory&)> edit;
    std::vector<std::string> rewritten;  // members besides the main part that may change
};

// A 16 by 16 PNG header followed by 32 filler bytes: its size can be read, but there is no image
// data behind it to decode.
inline std::string otherPicture() { return pngHeader(16, 16) + std::string(32, '\x7F'); }

inline std::vector<Scenario> scenarios() {
    return {
        {"edit", [](PushedStory& s) { paragraphWith(s.blocks, "First point").runs.back().text += ", revised"; }, {}},
        {"restyle", [](PushedStory& s) { paragraphWith(s.blocks, "Second point").styleName = "Quote"; }, {"word/styles.xml"}},
        {"insert",
         [](PushedStory& s) {
             // The 1 added to the index puts the heading after the "Read " paragraph; without it
             // the heading would go in front.
             s.blocks.insert(s.blocks.begin() + static_cast<long>(indexOf(s.blocks, "Read ")) + 1,
                             Block(Paragraph("Heading 1", "An inserted heading")));
         },
         {}},
        {"delete", [](PushedStory& s) { s.blocks.erase(s.blocks.begin() + static_cast<long>(indexOf(s.blocks, "Bullet one"))); }, {}},
        {"notes",
         [](PushedStory& s) {
             // Assigning replaces the whole text of the last run, unlike the "edit" scenario,
             // which appends to it.
             noteWithID(s.footnotes, 1).paragraphs[0].runs.back().text = " Footnote text, revised.";
             noteWithID(s.footnotes, 10001).paragraphs[0].runs.back().text = " Endnote text, revised.";
         },
         {"word/footnotes.xml", "word/endnotes.xml"}},
        {"picture",
         [](PushedStory& s) {
             // No 1 is added here, so the picture lands directly before the closing paragraph.
             s.blocks.insert(s.blocks.begin() + static_cast<long>(indexOf(s.blocks, "Closing remark")),
                             image(otherPicture(), "chart.png"));
         },
         {"word/_rels/document.xml.rels", "[Content_Types].xml"}},
    };
}

// --- inline markup around an edit ---

// The story's text with the first `from` replaced by `to`; the new text takes the format of
// the run where `from` starts.
inline void replaceText(Paragraph& p, const std::string& from, const std::string& to) {
    // An offset into the joined text of the runs, which the loop turns into a run and a position
    // within it. With runs "Visit the site" and " for the middle words, ", replacing "site for
    // the" by "page about the" starts at 10. The first run loses 4 characters and takes all the
    // new text, becoming "Visit the page about the"; the second loses the remaining 8 and becomes
    // " middle words, ".
    std::size_t at = p.text().find(from);
    if (at == std::string::npos) throw std::runtime_error("no text " + from);
    std::size_t left = from.size();
    bool placed = false;
    for (auto& run : p.runs) {
        // A match that starts exactly at a run's end belongs to the next run, hence >=. Once the
        // new text is placed, `at` is 0 and an empty run would pass this comparison too, so
        // `placed` keeps the loop from treating it as a run before the match.
        if (at >= run.text.size() && !placed) {
            at -= run.text.size();
            continue;
        }
        // The part of the old text that lies in this run; whatever is left over is removed from
        // the start of the following runs.
        const std::size_t cut = std::min(left, run.text.size() - at);
        run.text.replace(at, cut, placed ? "" : to);
        placed = true;
        left -= cut;
        at = 0;
        if (left == 0) break;
    }
}

// One paragraph of inline markup edited: the pushed paragraph must still hold `kept`.
struct InlineCase {
    const char* name;
    std::string paragraph;  // the children of the one paragraph
    std::function<void(Paragraph&)> edit;
    std::vector<std::string> kept;  // markup the pushed paragraph still holds
};

// The properties of each case's paragraph: centred, its mark in Georgia (with the mark's insertion
// recorded).
inline const std::string inlineProperties =
    "<w:pPr><w:jc w:val=\"center\"/><w:rPr><w:ins w:id=\"4\" w:author=\"Bo\" w:date=\"2024-01-01T00:00:00Z\"/>"
    "<w:rFonts w:ascii=\"Georgia\" w:hAnsi=\"Georgia\"/></w:rPr></w:pPr>";

// Reads "Visit the site for the middle words, and the end", with a link on the first three words
// and a comment on the last three. Plain text lies between them, so an edit can fall inside,
// beside or across either boundary. The ids rId9 and 0 are those of pushMembers.
inline const std::string linkAndComment =
    "<w:hyperlink r:id=\"rId9\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>Visit the site</w:t></w:r>"
    "</w:hyperlink><w:r><w:t xml:space=\"preserve\"> for the middle words, </w:t></w:r><w:commentRangeStart "
    "w:id=\"0\"/><w:r><w:t>and the end</w:t></w:r><w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference "
    "w:id=\"0\"/></w:r>";
// Rewritten runs are written as the writer writes runs, with space preserved.
inline const std::string link = "<w:hyperlink r:id=\"rId9\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>";
// Drops the final ">" of `link` to add the attribute before it. An untouched link matches `link`
// and a rewritten one matches this, so the two strings also show whether the run was written anew.
// It is built from `link` at start-up and must stay defined after it.
inline const std::string rewrittenLink = link.substr(0, link.size() - 1) + " xml:space=\"preserve\">";
// The commented run without a space attribute, so it matches only while that run is left as it
// was. "intoTheComment" changes the run and therefore looks for the two range markers separately.
inline const std::string comment = "<w:commentRangeStart w:id=\"0\"/><w:r><w:t>and the end</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>";
// Reads "See page 4 for details.", where 4 is the stored result of the field. The field is spread
// over five runs, and an edit beside it must leave them in this order.
inline const std::string pageField =
    "<w:r><w:t xml:space=\"preserve\">See page </w:t></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r>"
    "<w:instrText xml:space=\"preserve\"> PAGEREF site </w:instrText></w:r><w:r><w:fldChar "
    "w:fldCharType=\"separate\"/></w:r><w:r><w:t>4</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t "
    "xml:space=\"preserve\"> for details.</w:t></w:r>";
// Reads "Total 1 pages in all, said Bo.": the 1 comes from a short-form field and " pages in all"
// is a recorded insertion.
inline const std::string simpleFieldAndInsertion =
    "<w:r><w:t xml:space=\"preserve\">Total </w:t></w:r><w:fldSimple w:instr=\" NUMPAGES \"><w:r><w:t>1</w:t></w:r>"
    "</w:fldSimple><w:ins w:id=\"5\" w:author=\"Bo\" w:date=\"2024-01-01T00:00:00Z\"><w:r><w:t xml:space=\"preserve\">"
    " pages in all</w:t></w:r></w:ins><w:r><w:t xml:space=\"preserve\">, said Bo.</w:t></w:r>";
// The opening tag must match the one in simpleFieldAndInsertion character for character, since
// cases built on that markup look for this string in the result.
inline const std::string insertion = "<w:ins w:id=\"5\" w:author=\"Bo\" w:date=\"2024-01-01T00:00:00Z\">";

// Each case pairs an edit of the story's text with markup that must survive it. Text replaced
// across a boundary is shared out between the two sides: in "acrossTheLinkEnd" the link ends with
// "page" and " about the" follows outside it, and in "besideAFieldResult" the 4 stays in the field
// while the comma goes after its end.
inline std::vector<InlineCase> inlineCases() {
    // Three of these cases concern formatting that the edit does not state. Text added after a
    // note reference or into an empty paragraph takes Georgia from the paragraph mark in
    // inlineProperties. Filling in a placeholder drops both the showingPlcHdr flag and the
    // PlaceholderText style, while the control and its alias remain.
    return {
        {"middle", linkAndComment, [](Paragraph& p) { replaceText(p, "middle", "central"); },
         {link + "Visit the site</w:t></w:r></w:hyperlink>", comment, "central"}},
        {"insideTheLink", linkAndComment, [](Paragraph& p) { replaceText(p, "the site", "our site"); },
         {rewrittenLink + "Visit our site</w:t></w:r></w:hyperlink>", comment}},
        {"acrossTheLinkEnd", linkAndComment, [](Paragraph& p) { replaceText(p, "site for the", "page about the"); },
         {rewrittenLink + "Visit the page</w:t></w:r></w:hyperlink>", comment, " about the middle"}},
        {"intoTheComment", linkAndComment, [](Paragraph& p) { replaceText(p, "words, and the", "words and so the"); },
         {link + "Visit the site</w:t></w:r></w:hyperlink>", "<w:commentRangeStart w:id=\"0\"/>",
          "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>"}},
        {"aroundAField", pageField,
         [](Paragraph& p) {
             // One edit on either side of the field, so the field's runs have to come through
             // unchanged between two rewritten stretches.
             replaceText(p, "See", "Turn to");
             replaceText(p, "details", "the details");
         },
         {"Turn to page ", "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> "
                           "PAGEREF site </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r>"
                           "<w:t>4</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>",
          "for the details."}},
        {"aroundASimpleFieldAndAnInsertion", simpleFieldAndInsertion,
         [](Paragraph& p) {
             // The edits touch the first and last runs, leaving the field and the insertion
             // between them whole.
             replaceText(p, "Total", "In total");
             replaceText(p, "Bo.", "Ann.");
         },
         {"<w:fldSimple w:instr=\" NUMPAGES \"><w:r><w:t>1</w:t></w:r></w:fldSimple>" + insertion +
              "<w:r><w:t xml:space=\"preserve\"> pages in all</w:t></w:r></w:ins>",
          "In total", "said Ann."}},
        {"besideAFieldResult", pageField, [](Paragraph& p) { replaceText(p, "4 for", "4, for"); },
         {"<w:r><w:t>4</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t xml:space=\"preserve\">, for "
          "details.</w:t></w:r>"}},
        {"afterANoteReference",
         "<w:r><w:t>See the note</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr>"
         "<w:footnoteReference w:id=\"1\"/></w:r>",
         [](Paragraph& p) { p.runs.push_back(TextRun(" and more")); },
         {"<w:footnoteReference w:id=\"1\"/></w:r><w:r><w:rPr><w:rFonts w:ascii=\"Georgia\" w:hAnsi=\"Georgia\"/></w:rPr>"
          "<w:t xml:space=\"preserve\"> and more</w:t></w:r></w:p>"}},
        {"intoAnEmptyParagraph", "", [](Paragraph& p) { p.runs = {TextRun("Filled in")}; },
         {inlineProperties + "<w:r><w:rPr><w:rFonts w:ascii=\"Georgia\" w:hAnsi=\"Georgia\"/></w:rPr><w:t "
                             "xml:space=\"preserve\">Filled in</w:t></w:r></w:p>"}},
        {"placeholderFilledIn",
         "<w:r><w:t xml:space=\"preserve\">Name: </w:t></w:r><w:sdt><w:sdtPr><w:alias w:val=\"Name\"/><w:showingPlcHdr/>"
         "</w:sdtPr><w:sdtContent><w:r><w:rPr><w:rStyle w:val=\"PlaceholderText\"/></w:rPr><w:t>Click here to enter a "
         "name.</w:t></w:r></w:sdtContent></w:sdt>",
         [](Paragraph& p) { replaceText(p, "Click here to enter a name.", "Ada Lovelace"); },
         {"<w:sdt><w:sdtPr><w:alias w:val=\"Name\"/></w:sdtPr><w:sdtContent><w:r><w:t xml:space=\"preserve\">Ada "
          "Lovelace</w:t></w:r></w:sdtContent></w:sdt>"}},
        {"aWordAcrossAnInsertion",
         "<w:r><w:t xml:space=\"preserve\">to coordinate w</w:t></w:r>" + insertion +
             "<w:r><w:t>d</w:t></w:r></w:ins><w:r><w:t>ith the look.</w:t></w:r>",
         [](Paragraph& p) { replaceText(p, "look", "feel"); },
         {"<w:r><w:t xml:space=\"preserve\">to coordinate w</w:t></w:r>" + insertion + "<w:r><w:t>d</w:t></w:r></w:ins>",
          "ith the feel."}},
        {"boldInsideAnInsertion", simpleFieldAndInsertion,
         [](Paragraph& p) {
             // The runs are replaced outright below, so the text is checked first: if it differed,
             // the case would test a change of wording and not one of format alone.
             if (p.text() != "Total 1 pages in all, said Bo.") throw std::runtime_error("unexpected " + p.text());
             TextRun bold("pages");
             bold.bold = true;
             // The same words split into three runs, with no regard to the markup. The last run
             // crosses the end of the insertion, so its " in all" must stay inside w:ins and ",
             // said Bo." must fall outside.
             p.runs = {TextRun("Total 1 "), bold, TextRun(" in all, said Bo.")};
         },
         {"<w:fldSimple w:instr=\" NUMPAGES \"><w:r><w:t>1</w:t></w:r></w:fldSimple>" + insertion,
          "<w:b/></w:rPr><w:t xml:space=\"preserve\">pages</w:t></w:r><w:r><w:t xml:space=\"preserve\"> in "
          "all</w:t></w:r></w:ins>"}},
    };
}

// The package of one case: its paragraph and one other.
inline std::string inlineFixture(const InlineCase& c, const std::string& png) {
    // The case supplies only what goes inside its paragraph; the paragraph element and the shared
    // properties are added here. An empty sectPr closes the body.
    return zipBytes(pushMembers(png, "<w:p>" + inlineProperties + c.paragraph +
                                         "</w:p><w:p><w:r><w:t>Other</w:t></w:r></w:p><w:sectPr/>"));
}

// --- a table with row and cell properties, grown by a row and a column cell ---

inline std::string shadedTableBody() {
    // Ends inside the width attribute's value, so each use starts with the number.
    const std::string cell = "<w:tc><w:tcPr><w:tcW w:w=\"";
    // The four cells differ in fill or width and the two rows in height, so a new cell or row can
    // be traced to the one whose properties it took. "Value" starts a vertical merge that the last
    // cell continues.
    return
        "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol "
        "w:w=\"3000\"/></w:tblGrid><w:tr><w:trPr><w:tblHeader/><w:trHeight w:val=\"400\"/></w:trPr>" + cell +
        "3000\" w:type=\"dxa\"/><w:shd w:val=\"clear\" w:fill=\"D9E2F3\"/></w:tcPr><w:p><w:r><w:t>Name</w:t></w:r></w:p>"
        "</w:tc>" + cell + "3000\" w:type=\"dxa\"/><w:vMerge w:val=\"restart\"/><w:shd w:val=\"clear\" w:fill=\"FFF2CC\"/>"
        "</w:tcPr><w:p><w:r><w:t>Value</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:trPr><w:trHeight w:val=\"300\"/></w:trPr>" +
        cell + "3000\" w:type=\"dxa\"/><w:shd w:val=\"clear\" w:fill=\"E2EFDA\"/></w:tcPr><w:p><w:r><w:t>Sales</w:t></w:r>"
        "</w:p></w:tc>" + cell + "2000\" w:type=\"dxa\"/><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl><w:sectPr/>";
}

inline void growTable(Table& t) {
    // The new row gets two cells, and afterwards the first row alone gets a third. The table
    // therefore ends up with rows of unequal length, which the push has to cope with.
    t.rows.push_back({TableCell{{Paragraph("Body", "Costs")}}, TableCell{{Paragraph("Body", "7")}}});
    t.rows[0].push_back(TableCell{{Paragraph("Body", "Note")}});
}

// --- block markup around an edit: content controls, text boxes, joined paragraphs ---

// A body holding the markup under test before one plain paragraph; the edit changes the story
// placed from it, and the pushed body must still hold `kept`.
struct BlockCase {
    const char* name;
    // Comes first in the document, so edits may address its blocks by index: b[0] is its first
    // block.
    std::string body;
    std::function<void(Blocks&)> edit;
    std::vector<std::string> kept;
};

// With `inControl` the paragraph is wrapped in a content control that is still showing its
// placeholder.
inline std::string textBox(const std::string& text, bool inControl = false) {
    const std::string paragraph = "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
    const std::string content =
        "<w:txbxContent>" +
        (inControl ? "<w:sdt><w:sdtPr><w:showingPlcHdr/></w:sdtPr><w:sdtContent>" + paragraph + "</w:sdtContent></w:sdt>"
                   : paragraph) +
        "</w:txbxContent>";
    // The same content is written twice, once in the drawing and once in the VML fallback, and a
    // reader shows one of the two. An edit must reach both copies or they would disagree. The
    // sizes agree as well: 1828800 by 457200 EMU is 144 by 36 points, as the fallback's style
    // says.
    return "<w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
           "<mc:Choice Requires=\"wps\"><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" "
           "simplePos=\"0\" relativeHeight=\"1\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
           "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>0</wp:posOffset>"
           "</wp:positionH><wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
           "<wp:extent cx=\"1828800\" cy=\"457200\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapSquare "
           "wrapText=\"bothSides\"/><wp:docPr id=\"3\" name=\"Box\"/><wp:cNvGraphicFramePr/><a:graphic "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
           "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp "
           "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:cNvSpPr txBox=\"1\"/>"
           "<wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1828800\" cy=\"457200\"/></a:xfrm><a:prstGeom "
           "prst=\"rect\"><a:avLst/></a:prstGeom></wps:spPr><wps:txbx>" + content + "</wps:txbx><wps:bodyPr/>"
           "</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape "
           "xmlns:v=\"urn:schemas-microsoft-com:vml\" style=\"width:144pt;height:36pt\"><v:textbox>" + content +
           "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

// The box sits in a run between two plain runs, so the words before it, inside it and after it can
// be edited separately.
inline const std::string boxedParagraph =
    "<w:p><w:pPr><w:ind w:left=\"240\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Before the box </w:t></w:r>" +
    textBox("Boxed words") + "<w:r><w:t xml:space=\"preserve\"> after the box.</w:t></w:r></w:p>";
inline const std::string controlProperties = "<w:sdtPr><w:alias w:val=\"Clauses\"/><w:tag w:val=\"clauses\"/></w:sdtPr>";
// Kept apart because the cases expect this paragraph unchanged when its neighbour in the control
// is edited or removed.
inline const std::string clauseOne = "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:t>Clause one.</w:t></w:r></w:p>";
// One control around two paragraphs, so removing one still leaves the control with content. Like
// other constants here it is assembled at start-up and must follow the strings it uses.
inline const std::string clauses = "<w:sdt>" + controlProperties + "<w:sdtContent>" + clauseOne +
                                   "<w:p><w:pPr><w:ind w:left=\"480\"/></w:pPr><w:r><w:t>Clause two.</w:t></w:r></w:p>"
                                   "</w:sdtContent></w:sdt>";
// The first paragraph's mark is recorded as deleted, so the two paragraphs read as one, "Joined
// paragraph text.", though the markup still has two with different properties.
inline const std::string removedMark =
    "<w:p><w:pPr><w:ind w:left=\"360\"/><w:rPr><w:del w:id=\"9\" w:author=\"Ann\" w:date=\"2024-01-01T00:00:00Z\"/>"
    "</w:rPr></w:pPr><w:r><w:t xml:space=\"preserve\">Joined </w:t></w:r></w:p><w:p><w:pPr><w:jc w:val=\"right\"/>"
    "</w:pPr><w:r><w:t>paragraph text.</w:t></w:r></w:p>";

// Edits the first matching paragraph and stops. The text must lie within a single block; a match
// spread over two paragraphs is not found and throws.
inline void replaceIn(Blocks& blocks, const std::string& from, const std::string& to) {
    for (auto& b : blocks)
        if (auto* p = b.paragraph(); p && p->text().find(from) != std::string::npos) return replaceText(*p, from, to);
    throw std::runtime_error("no paragraph holds " + from);
}

// The controls must keep their properties through an edit, except that showingPlcHdr goes once a
// placeholder is filled in; in "controlInATextBox" this leaves an empty sdtPr in both copies.
// "textBoxEdited" compares only the first 200 characters of the box, which end well before its
// words, and then checks the two copies separately. "joinedParagraphsRestyled" sets one style in
// the story and expects it on both paragraphs of the markup.
inline std::vector<BlockCase> blockCases() {
    return {
        {"controlClauseEdited", clauses, [](Blocks& b) { replaceIn(b, "Clause two", "Clause 2"); },
         {"<w:sdt>" + controlProperties + "<w:sdtContent>" + clauseOne + "<w:p><w:pPr><w:ind w:left=\"480\"/></w:pPr>",
          "Clause 2.</w:t></w:r></w:p></w:sdtContent></w:sdt>"}},
        {"controlClauseRemoved", clauses, [](Blocks& b) { b.erase(b.begin() + 1); },
         {"<w:sdt>" + controlProperties + "<w:sdtContent>" + clauseOne + "</w:sdtContent></w:sdt>"}},
        {"controlKeptBesideAnEdit", clauses, [](Blocks& b) { replaceIn(b, "Plain", "Plainer"); }, {clauses}},
        {"controlPlaceholderFilledIn",
         "<w:sdt><w:sdtPr><w:showingPlcHdr/><w:tag w:val=\"summary\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:rPr>"
         "<w:rStyle w:val=\"PlaceholderText\"/></w:rPr><w:t>Enter the summary.</w:t></w:r></w:p></w:sdtContent></w:sdt>",
         [](Blocks& b) { replaceIn(b, "Enter the summary.", "Sales grew."); },
         {"<w:sdt><w:sdtPr><w:tag w:val=\"summary\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t xml:space=\"preserve\">"
          "Sales grew.</w:t></w:r></w:p></w:sdtContent></w:sdt>"}},
        {"textBoxEdited", boxedParagraph, [](Blocks& b) { replaceIn(b, "Boxed words", "Boxed text"); },
         {"<w:p><w:pPr><w:ind w:left=\"240\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Before the box </w:t></w:r>" +
              textBox("Boxed text").substr(0, 200),
          "<wps:txbx><w:txbxContent><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">"
          "Boxed text</w:t></w:r></w:p></w:txbxContent></wps:txbx>",
          "<v:textbox><w:txbxContent><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">"
          "Boxed text</w:t></w:r></w:p></w:txbxContent></v:textbox>",
          "</mc:AlternateContent></w:r><w:r><w:t xml:space=\"preserve\"> after the box.</w:t></w:r></w:p>"}},
        {"controlInATextBox", "<w:p><w:r><w:t xml:space=\"preserve\">Quote: </w:t></w:r>" + textBox("Type a quote", true) + "</w:p>",
         [](Blocks& b) { replaceIn(b, "Type a quote", "Less is more"); },
         {"<wps:txbx><w:txbxContent><w:sdt><w:sdtPr></w:sdtPr><w:sdtContent><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
          "<w:r><w:t xml:space=\"preserve\">Less is more</w:t></w:r></w:p></w:sdtContent></w:sdt></w:txbxContent>",
          "<v:textbox><w:txbxContent><w:sdt><w:sdtPr></w:sdtPr><w:sdtContent><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
          "<w:r><w:t xml:space=\"preserve\">Less is more</w:t></w:r></w:p></w:sdtContent></w:sdt></w:txbxContent>"}},
        {"besideATextBox", boxedParagraph, [](Blocks& b) { replaceIn(b, "after the box", "past the box"); },
         {"<w:p><w:pPr><w:ind w:left=\"240\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Before the box </w:t></w:r>" +
          textBox("Boxed words")}},
        {"joinedParagraphs", removedMark, [](Blocks& b) { replaceIn(b, "paragraph text", "paragraph words"); },
         {"<w:p><w:pPr><w:ind w:left=\"360\"/><w:rPr><w:del w:id=\"9\" w:author=\"Ann\" w:date=\"2024-01-01T00:00:00Z\"/>"
          "</w:rPr></w:pPr><w:r><w:t xml:space=\"preserve\">Joined </w:t></w:r></w:p><w:p><w:pPr><w:jc w:val=\"right\"/>"
          "</w:pPr>", "paragraph words."}},
        {"joinedParagraphsRestyled", removedMark, [](Blocks& b) { b[0].paragraph()->styleName = "Quote"; },
         {"<w:pPr><w:pStyle w:val=\"Quote\"/><w:ind w:left=\"360\"/><w:rPr><w:del ",
          "<w:pPr><w:pStyle w:val=\"Quote\"/><w:jc w:val=\"right\"/></w:pPr>"}},
    };
}

// GoogleTest finds these overloads by argument type, so they must stay in the namespace of the
// case types. Without them a parameter would be printed as raw bytes.
inline void PrintTo(const InlineCase& c, std::ostream* os) { *os << c.name; }
inline void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// The "Plain words" paragraph gives "controlKeptBesideAnEdit" something to change outside the
// control. It follows the case's body so that the indices used by the edits hold.
inline std::string blockFixture(const BlockCase& c, const std::string& png) {
    return zipBytes(pushMembers(png, c.body + "<w:p><w:r><w:t>Plain words</w:t></w:r></w:p><w:sectPr/>"));
}

} // namespace quillstead::testing

/*
 * Builds Word markup by plain string concatenation, zips it into a package held in memory, and
 * renders what the reader returns as one text. A body fragment goes through documentXML into
 * package; the import result goes through describe, which uses paragraphLine for paragraphs and,
 * through it, runToken for runs. Nothing is escaped on the way in, so a test can pass broken
 * markup on purpose and has to write its own entities.
 */
#pragma once
// Word test fixtures: a package from a body fragment plus optional members, and a compact text
// form of an import result (the dump's tokens) so expectations read like the document.

#include <string>

#include "import/docx_reader.h"
#include "support/zip_fixture.h"

namespace quillstead::testing {

// Starts with a space so that it can follow an element name directly, as it does in documentXML
// and notesXML.
inline const std::string wordNamespaces =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
    " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\""
    " xmlns:v=\"urn:schemas-microsoft-com:vml\"";

// The closing tags follow the body as they are, so an unclosed element in the body makes the whole
// part malformed. An empty w:sectPr comes after whatever the test passes.
inline std::string documentXML(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document" + wordNamespaces +
           "><w:body>" + body + "<w:sectPr/></w:body></w:document>";
}

// The root is given without its prefix: "footnotes" opens and closes w:footnotes.
inline std::string notesXML(const std::string& root, const std::string& notes) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:" + root + wordNamespaces + ">" + notes + "</w:" + root + ">";
}

inline std::string relsXML(const std::string& relationships) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           relationships + "</Relationships>";
}

// The target is written unchanged, so a test chooses between a relative name, an absolute one
// starting with a slash, and a URL.
inline std::string imageRel(const std::string& id, const std::string& target) {
    return "<Relationship Id=\"" + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" + target +
           "\"/>";
}

// Body pieces, their texts and properties given as XML: a paragraph, a run, a table cell.
namespace word {

inline std::string para(const std::string& inner, const std::string& props = "") {
    return "<w:p>" + (props.empty() ? "" : "<w:pPr>" + props + "</w:pPr>") + inner + "</w:p>";
}
// xml:space="preserve" marks edge spaces as content, which texts such as " world" depend on.
inline std::string run(const std::string& text, const std::string& props = "") {
    return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
}
// Adds no paragraph of its own, so cell("") is a cell without any.
inline std::string cell(const std::string& inner) { return "<w:tc><w:tcPr/>" + inner + "</w:tc>"; }

} // namespace word

// A drawing the way Word writes an inline picture, referencing `rid`.
inline std::string drawingRun(const std::string& rid) {
    return "<w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><a:graphic><a:graphicData><pic:pic>"
           "<pic:blipFill><a:blip r:embed=\"" +
           rid + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// The extra members follow the main part in the order given, and their names are not checked
// against the two already there.
inline std::string package(const std::string& body, Members extra = {}) {
    Members members = {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", documentXML(body)}};
    for (auto& m : extra) members.push_back(std::move(m));
    return zipBytes(members);
}

// The order of the marks is fixed, so equal runs give equal tokens: a bold run "see" in colour
// C00000 gives B#C00000«see», and a superscript reference to note 3 gives ^fn3«[3]».
inline std::string runToken(const TextRun& run) {
    std::string out;
    if (run.bold) out += 'B';
    if (run.italic) out += 'I';
    if (run.underline) out += 'U';
    if (run.strikethrough) out += 'S';
    if (run.smallCaps) out += 'C';
    if (run.script == ScriptPosition::superscript) out += '^';
    if (run.script == ScriptPosition::subscript) out += '_';
    if (run.colorHex) out += "#" + *run.colorHex;
    if (run.footnoteID) out += "fn" + std::to_string(*run.footnoteID);
    return out + "\u00AB" + run.text + "\u00BB";
}

// The space goes before each run, so a paragraph without runs is just "[Body]" with nothing
// trailing.
inline std::string paragraphLine(const Paragraph& p) {
    std::string out = "[" + p.styleName + "]";
    for (const auto& run : p.runs) out += " " + runToken(run);
    return out;
}

// One line per block (table rows as "| a | b |", a cell's paragraphs joined by " / "), then one
// per footnote.
inline std::string describe(const ImportResult& r) {
    // Block ids are left out, so two imports of one package compare equal. A picture shows its
    // name and byte count, not its bytes.
    std::string out;
    for (const auto& b : r.blocks) {
        if (const auto* p = b.paragraph()) {
            out += paragraphLine(*p) + "\n";
        } else if (const auto* img = b.image()) {
            out += "[Image " + img->name + ", " + std::to_string(img->data.size()) + " bytes]\n";
        } else if (const auto* t = b.table()) {
            out += "[Table]\n";
            for (const auto& row : t->rows) {
                out += "|";
                for (const auto& cell : row) {
                    std::string cellText;
                    // An empty cellText means the first paragraph, since paragraphLine returns at
                    // least the brackets.
                    for (const auto& cp : cell.paragraphs) cellText += (cellText.empty() ? "" : " / ") + paragraphLine(cp);
                    out += " " + cellText + " |";
                }
                out += "\n";
            }
        }
    }
    for (const auto& fn : r.footnotes) {
        out += "[Footnote " + std::to_string(fn.id) + "]";
        for (const auto& p : fn.paragraphs) out += " " + paragraphLine(p);
        out += "\n";
    }
    return out;
}

} // namespace quillstead::testing

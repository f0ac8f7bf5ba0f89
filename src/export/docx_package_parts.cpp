// The package's own parts: content types, relationships, styles, and the naming of pictures.

#include <cmath>

#include "export/docx_part_writers.h"
#include "model/style_sheet.h"

namespace quillstead::DocxWriter {

namespace {

constexpr std::string_view xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view relationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Relationship ids below the first picture's; pictures start at 100 so they never meet these.
constexpr int firstPictureRelationship = 100;

bool isPlainASCIIWord(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) return false;
    }
    return true;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void appendRelationship(std::string& out, std::string_view id, std::string_view type, std::string_view target) {
    out += "<Relationship Id=\"";
    appendEscaped(out, id);
    out += "\" Type=\"";
    out += relationshipType;
    out += type;
    out += "\" Target=\"";
    appendEscaped(out, target);
    out += "\"/>";
}

} // namespace

std::string pictureExtension(std::string_view storedName) {
    const auto dot = storedName.rfind('.');
    if (dot == std::string_view::npos) return "png";
    const std::string_view ext = storedName.substr(dot + 1);
    // The stored name comes from whatever file the picture was imported from. Anything but ASCII
    // letters and digits (a slash, "..", a space, a control character) could carry the member
    // name out of word/media/ or break the package, so it counts as no extension.
    if (!isPlainASCIIWord(ext)) return "png";
    // "xml" and "rels" already have their own Default content type; a second Default for the
    // same extension makes the package invalid.
    const std::string lower = asciiLower(ext);
    if (lower == "xml" || lower == "rels") return "png";
    return std::string(ext);
}

std::string_view pictureContentType(std::string_view extension) {
    const std::string ext = asciiLower(extension);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    if (ext == "bmp") return "image/bmp";
    return "image/png";
}

std::vector<ImageEntry> imageEntries(const Blocks& blocks) {
    std::vector<ImageEntry> entries;
    int n = 0;
    for (const auto& block : blocks) {
        const ImageBlock* image = block.image();
        if (!image) continue;
        ++n;
        entries.push_back({"rId" + std::to_string(n + firstPictureRelationship - 1),
                           "image" + std::to_string(n) + "." + pictureExtension(image->name), image});
    }
    return entries;
}

std::set<std::string> contentTypeExtensions(const std::vector<ImageEntry>& images) {
    // Default extensions match without regard to case, so a second spelling of one would make
    // the package invalid; the first picture's spelling stands for all.
    std::set<std::string> extensions, lowered;
    for (const auto& e : images) {
        std::string ext = e.name.substr(e.name.rfind('.') + 1);
        if (lowered.insert(asciiLower(ext)).second) extensions.insert(std::move(ext));
    }
    return extensions;
}

std::string contentTypesXML(bool hasFootnotes, const std::set<std::string>& imageExtensions) {
    std::string out;
    out.reserve(1024 + imageExtensions.size() * 64);
    out += xmlDeclaration;
    out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    // std::set orders by byte value, so upper case sorts before lower case as required.
    for (const auto& ext : imageExtensions) {
        out += "<Default Extension=\"";
        appendEscaped(out, ext);
        out += "\" ContentType=\"";
        out += pictureContentType(ext);
        out += "\"/>";
    }
    out += "<Override PartName=\"/word/document.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
           "<Override PartName=\"/word/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>";
    if (hasFootnotes)
        out += "<Override PartName=\"/word/footnotes.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml\"/>";
    out += "</Types>";
    return out;
}

std::string rootRelsXML() {
    std::string out(xmlDeclaration);
    out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    appendRelationship(out, "rId1", "officeDocument", "word/document.xml");
    out += "</Relationships>";
    return out;
}

std::string documentRelsXML(const std::vector<ImageEntry>& images, bool hasFootnotes) {
    std::string out;
    out.reserve(512 + images.size() * 160);
    out += xmlDeclaration;
    out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    appendRelationship(out, "rId1", "styles", "styles.xml");
    if (hasFootnotes) appendRelationship(out, "rId2", "footnotes", "footnotes.xml");
    for (const auto& e : images) appendRelationship(out, e.rID, "image", "media/" + e.name);
    out += "</Relationships>";
    return out;
}

std::string styleID(std::string_view styleName) {
    std::string id;
    for (char c : styleName)
        if (c != ' ') id.push_back(c);
    return id;
}

std::string styleDefinitionXML(std::string_view name) {
    std::string out = "<w:style w:type=\"paragraph\" w:styleId=\"";
    appendEscaped(out, styleID(name));
    out += "\"><w:name w:val=\"";
    appendEscaped(out, name);
    out += "\"/><w:rPr><w:sz w:val=\"";
    // Half-points, fraction dropped.
    out += std::to_string(static_cast<long long>(std::trunc(StyleSheet::fontSize(name) * 2)));
    out += "\"/>";
    if (StyleSheet::isHeading(name)) out += "<w:b/>";
    if (StyleSheet::isItalicStyle(name)) out += "<w:i/>";
    out += "</w:rPr></w:style>";
    return out;
}

std::string stylesXML() {
    std::string out(xmlDeclaration);
    out += "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    for (std::string_view name : StyleSheet::styles) out += styleDefinitionXML(name);
    out += "</w:styles>";
    return out;
}

} // namespace quillstead::DocxWriter

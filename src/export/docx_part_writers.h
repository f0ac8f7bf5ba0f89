#pragma once
// The writers of the Word package's parts, shared between the export's own files and declared
// here so that tests can look at each part on its own. Each appends to `out` (the package is
// built into a few reserved strings, never run by run) and has a convenience form that returns
// the part.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/document.h"

namespace quillstead::DocxWriter {

// One picture of the package, in block order: the n-th picture is "image<n>.<ext>", "rId<n+99>".
struct ImageEntry {
    std::string rID;
    std::string name;  // member name inside "word/media/"
    const ImageBlock* image = nullptr;
};

std::vector<ImageEntry> imageEntries(const Blocks& blocks);
// The extension a picture is stored under: the text after the stored name's last ".", or "png"
// when there is none or it is not plain ASCII letters and digits.
std::string pictureExtension(std::string_view storedName);
// Content type for a picture extension (looked up lower-cased; "image/png" when unknown).
std::string_view pictureContentType(std::string_view extension);

// The picture extensions the content types list, one per extension without regard to case.
std::set<std::string> contentTypeExtensions(const std::vector<ImageEntry>& images);
// The package's fixed and derived parts.
std::string contentTypesXML(bool hasFootnotes, const std::set<std::string>& imageExtensions);
std::string rootRelsXML();
std::string documentRelsXML(const std::vector<ImageEntry>& images, bool hasFootnotes);
std::string stylesXML();
// The styles part's definition of one built-in style (a w:style element), and the id it has.
std::string styleDefinitionXML(std::string_view styleName);
std::string styleID(std::string_view styleName);

// The body writer.
std::string documentXML(const Blocks& blocks, const std::vector<ImageEntry>& images);
std::string footnotesXML(const Footnotes& footnotes);
void appendRunXML(std::string& out, const TextRun& run);
// A run's content: text elements, with a tab element for each tab and a break for each U+2028.
void appendRunText(std::string& out, std::string_view text);
void appendParagraphXML(std::string& out, const Paragraph& paragraph);
void appendTableXML(std::string& out, const Table& table);
// The same with the cells' paragraphs written by `writeParagraph`.
using ParagraphWriter = std::function<void(std::string& out, const Paragraph& paragraph)>;
void appendTableXML(std::string& out, const Table& table, const ParagraphWriter& writeParagraph);
void appendImageXML(std::string& out, std::string_view rID, std::string_view name, const ImageBlock& image,
                    int pictureNumber);
std::string runXML(const TextRun& run);
std::string paragraphXML(const Paragraph& paragraph);
std::string tableXML(const Table& table);
std::string imageXML(std::string_view rID, std::string_view name, const ImageBlock& image, int pictureNumber);

// The story as plain text: one line per paragraph, picture and table row, joined by line feeds.
std::string plainText(const Blocks& blocks);

// The one escaping rule for story text placed in XML: & < > " become entities. Characters XML 1.0
// does not allow are dropped (see the definition).
void appendEscaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

} // namespace quillstead::DocxWriter

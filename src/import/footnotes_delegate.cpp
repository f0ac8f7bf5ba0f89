// Notes: a note element starts and ends a range of the body delegate's blocks; the paragraphs in
// that range are the note. Separator notes (the line above the notes) are skipped, and so is a
// note without a usable id. Tables and pictures inside notes are not kept.

#include "import/footnotes_delegate.h"

namespace quillstead {

FootnotesDelegate::FootnotesDelegate(std::string elementName, std::int64_t idOffset,
                                     const StyleNameMap& styleIDToName, const StyleMap& styleMap)
    : elementName_(std::move(elementName)), idOffset_(idOffset),
      paraDelegate_(styleIDToName, styleMap, [](const std::string&) { return std::optional<ImageBlock>(); }) {}

void FootnotesDelegate::forwardAbort() {
    if (paraDelegate_.aborted() && !aborted()) abort(paraDelegate_.abortReason());
}

void FootnotesDelegate::startElement(std::string_view qname, const XmlAttributes& a) {
    if (localName(qname) != elementName_) {
        paraDelegate_.startElement(qname, a);
        return forwardAbort();
    }
    paraDelegate_.endContainer();
    if (!a.raw() || !a.raw()[0]) {
        currentID_.reset();
    } else {
        if (const char* type = a.getPrefixedOrBare("w:type")) {
            const std::string_view t = type;
            if (t == "separator" || t == "continuationSeparator") {
                currentID_.reset();
                return;
            }
        }
        const char* id = a.getPrefixedOrBare("w:id");
        currentID_ = id ? DocxReader::noteID(id, idOffset_) : std::nullopt;
    }
    blockCountAtStart_ = paraDelegate_.blocks.size();
}

void FootnotesDelegate::characters(std::string_view data) { paraDelegate_.characters(data); }

void FootnotesDelegate::endElement(std::string_view qname) {
    if (localName(qname) != elementName_) {
        paraDelegate_.endElement(qname);
        return forwardAbort();
    }
    paraDelegate_.endContainer();  // a paragraph never joins across notes
    if (!currentID_) return;
    Footnote note;
    note.id = *currentID_;
    // Ranges of successive notes never overlap, so the paragraphs can be moved out.
    auto& blocks = paraDelegate_.blocks;
    for (std::size_t i = std::min(blockCountAtStart_, blocks.size()); i < blocks.size(); ++i)
        if (Paragraph* p = blocks[i].paragraph()) note.paragraphs.push_back(std::move(*p));
    footnotes.push_back(std::move(note));
    currentID_.reset();
}

namespace DocxReader {

Footnotes parseFootnotes(std::string_view notesXML, const StyleNameMap& styleIDToName, const StyleMap& styleMap,
                         const std::string& elementName, std::int64_t idOffset) {
    FootnotesDelegate d(elementName, idOffset, styleIDToName, styleMap);
    parseXml(notesXML, d);
    return std::move(d.footnotes);
}

} // namespace DocxReader

} // namespace quillstead

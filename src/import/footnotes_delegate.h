#pragma once
// The Word notes reader: word/footnotes.xml and word/endnotes.xml into the story's footnotes.
// Only the note elements are handled here; everything inside a note goes to a body delegate, so
// note paragraphs follow exactly the body's rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "import/document_xml_delegate.h"

namespace quillstead {

class FootnotesDelegate : public XmlEventHandler {
public:
    // `elementName` is "footnote" or "endnote"; `idOffset` is added to every note id.
    FootnotesDelegate(std::string elementName, std::int64_t idOffset, const StyleNameMap& styleIDToName,
                      const StyleMap& styleMap);

    void startElement(std::string_view qname, const XmlAttributes& attributes) override;
    void characters(std::string_view data) override;
    void endElement(std::string_view qname) override;

    Footnotes footnotes;  // in document order

private:
    void forwardAbort();

    std::string elementName_;
    std::int64_t idOffset_;
    DocumentXMLDelegate paraDelegate_;  // pictures in notes are not read
    std::optional<NoteID> currentID_;      // id (offset included) of the note being read
    std::size_t blockCountAtStart_ = 0;
};

namespace DocxReader {

// Never fails: a member that is not well-formed gives the notes completed before the error.
Footnotes parseFootnotes(std::string_view notesXML, const StyleNameMap& styleIDToName, const StyleMap& styleMap,
                         const std::string& elementName, std::int64_t idOffset);

} // namespace DocxReader

} // namespace quillstead

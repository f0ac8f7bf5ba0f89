#pragma once
// Shared by the push's own files: element scanning, the package facts a rewrite needs, and the
// block and note rewriters. Not part of the export interface.

#include <cstddef>
#include <optional>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/docx_push.h"
#include "export/docx_part_writers.h"
#include "export/docx_writer.h"
#include "import/document_xml_delegate.h"

namespace quillstead::DocxPush {

// One child element: its local name and its bytes [begin, end) within the parsed element.
struct XmlChild {
    std::string local;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// One element's outline: where its content lies and its direct children.
struct XmlElement {
    std::string qname;             // as written
    std::size_t contentBegin = 0;  // just after the start tag
    std::size_t contentEnd = 0;    // at the end tag; equal to contentBegin for an empty-element tag
    bool emptyTag = false;
    std::vector<XmlChild> children;
};

// The outline of the one element that `xml` holds; nothing when it is not well-formed.
std::optional<XmlElement> outline(std::string_view xml);
// The element's start tag, always in the open form ("<w:p ...>" even for "<w:p/>").
std::string openingTag(std::string_view xml, const XmlElement& e);
std::string closingTag(const XmlElement& e);
// Adds the declarations of the prefixes the writer uses that the part's root does not declare.
void declareWriterNamespaces(std::string& part);

// What rewriting needs to know of the package, and what it adds to it.
class Context {
public:
    Context(const StyleNameMap& styleNames, std::string_view stylesXML, const StyleMap& styleMap, bool endnotesPart,
            std::string_view documentXML, const std::set<std::string>& relationshipIDs,
            const std::set<std::string>& memberNames, std::string folder);

    // The style id to refer to for a built-in style; one the styles part lacks is added.
    std::string styleIDFor(const std::string& styleName);
    const std::vector<std::string>& addedStyles() const { return addedStyles_; }
    // Whether a note reference with this model id goes to word/endnotes.xml.
    bool isEndnote(NoteID footnoteID) const;

    // A new picture: its relationship id and member name are chosen here.
    struct NewImage {
        std::string rID;
        std::string member;  // "<main part's folder>media/..."
        const ImageBlock* image = nullptr;
    };
    NewImage addImage(const ImageBlock& image);
    // Finds a picture the package already holds under a relationship of the main part, which a
    // picture written afresh with the same bytes then shows instead of a copy of its own.
    void reuseImages(std::function<std::optional<NewImage>(const ImageBlock&)> find) { known_ = std::move(find); }
    const std::vector<NewImage>& newImages() const { return newImages_; }
    int nextPictureNumber() { return ++lastPictureNumber_; }
    std::string newRelationshipID();

    // One paragraph child as the reader reads it: its runs, and whether it holds pictures or
    // paragraphs of its own (a text box), which the model keeps elsewhere.
    struct ChildContent {
        std::vector<TextRun> runs;
        int pictures = 0;
        bool holdsParagraphs = false;
    };
    ChildContent readChild(std::string_view childXML) const;
    // The blocks one element of a container (a paragraph, a table, a content control) reads as;
    // pictures are empty.
    Blocks readBlocks(std::string_view elementXML) const;

private:
    const StyleNameMap& styleNames_;
    const StyleMap& styleMap_;
    bool endnotesPart_;
    std::vector<std::pair<std::string, std::string>> paragraphStyles_;  // id, name
    std::vector<std::string> addedStyles_;
    std::vector<NewImage> newImages_;
    std::function<std::optional<NewImage>(const ImageBlock&)> known_;
    std::set<std::string> usedIDs_;
    std::set<std::string> usedMembers_;
    std::string folder_;
    int lastRelationship_ = 0;
    int lastPictureNumber_ = 0;
};


// A content control's properties without the flag that its content is its placeholder, for a
// control whose content the story changed.
std::string withoutPlaceholderFlag(std::string_view sdtPr);

// --- pictures no longer shown ---

// The image relationships of `rels` (the main part's, in `folder`) whose ids `before` refers to
// and `after` no longer does: removed from `rels`, and the members they named returned.
std::vector<std::string> dropImageRelationships(std::string& rels, std::string_view before, std::string_view after,
                                                std::string_view folder);
// The image relationships of `rels` (the main part's, in `folder`) that name a member: id, member.
std::vector<std::pair<std::string, std::string>> imageRelationships(std::string_view rels, std::string_view folder);
// Whether a relationships part (that of a part in `folder`) still names `member`.
bool namesMember(std::string_view rels, std::string_view folder, std::string_view member);
// The folder of the part a relationships part belongs to ("word/" for word/_rels/x.xml.rels).
std::string ownerFolder(std::string_view relsName);
// `types` without the content-type override of `member`; false when it had none.
bool removeOverride(std::string& types, std::string_view member);

// --- writing ---

// The run properties of `original` (a w:rPr element, or empty) with the model's own properties
// replaced by those of `run`; nothing when no property is left.
void appendRunProperties(std::string& out, std::string_view original, const TextRun& run);
// One story run with the given original properties; a note reference refers to its note part.
void appendRun(std::string& out, const TextRun& run, std::string_view originalRPr, Context& ctx);
// A paragraph, table or picture as the writer writes new content.
void appendFreshParagraph(std::string& out, const Paragraph& paragraph, Context& ctx);
void appendFreshBlock(std::string& out, const Block& block, Context& ctx);

// A changed paragraph in place of its element `xml` (or of the paragraphs a removed mark joins,
// with what lies between them), which the reader read as `file`: start tags and w:pPr stay
// (w:pStyle changes with the style), so do the wrappers around runs and every run whose text and
// format the story kept; the rest is written from `story` into the runs it replaces or joins,
// with their properties. Children holding pictures stay when `keepPictures` says so for each
// picture in order. False when the element is not one the rewrite understands (nothing is
// written then).
bool rewriteParagraph(std::string& out, std::string_view xml, const Paragraph& file, const Paragraph& story,
                      const std::vector<bool>& keepPictures, Context& ctx);
// Whether a paragraph element (the last of a joined run) carries a section break (w:sectPr in its w:pPr).
bool holdsSectionBreak(std::string_view xml);
// A changed table in place of its element: table, row and cell properties stay for rows and
// cells that still exist; changed cells get their paragraphs rewritten.
void rewriteTable(std::string& out, std::string_view xml, const Table& file, const Table& story, Context& ctx);

// One body element (or a run of paragraphs joined by removed marks) in place of `xml`, for what
// the story made of the blocks it produced: story[k] continues file[k], or is null where that
// block went; exact[k] when it is unchanged. Paragraphs, text boxes in them, tables and content
// controls keep their markup around what changed. False when the element is not one the
// rewrite understands (what was written is then to be discarded). `nesting` counts the content
// controls around the element.
bool rewriteElement(std::string& out, std::string_view xml, std::span<const Block> file,
                    const std::vector<const Block*>& story, const std::vector<bool>& exact, Context& ctx,
                    int nesting = 0);

// --- notes ---

// One notes part patched: unchanged notes keep their XML, changed ones are rewritten like
// paragraphs, removed ones go, new ones are appended. Nothing when the part stays as it was.
std::optional<std::string> patchNotesPart(std::string_view part, const std::string& elementName, NoteID idOffset,
                                          const Footnotes& file, const Footnotes& story, Context& ctx);

} // namespace quillstead::DocxPush

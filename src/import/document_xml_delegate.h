#pragma once
// The Word body reader's state machine: turns the events of word/document.xml (and of the note
// content in word/footnotes.xml and word/endnotes.xml) into paragraph, table and picture blocks.
// It takes from Word only what the model holds: paragraph style, five run flags, script, colour,
// tabs, breaks, note references, tables flattened to rows of cells, embedded pictures.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "import/docx_reader.h"
#include "import/xml_event_source.h"
#include "model/document.h"

namespace quillstead {

class ZipArchive;

// Style id -> display name, from word/styles.xml.
using StyleNameMap = std::map<std::string, std::string>;
// Relationship id -> target, from word/_rels/document.xml.rels.
using RelationshipMap = std::map<std::string, std::string>;
// Relationship id -> the picture it names, or nothing.
using ImageLoader = std::function<std::optional<ImageBlock>(const std::string& relationshipID)>;

namespace DocxReader {

// Both keep whatever was collected when the parse stops, even on malformed XML.
StyleNameMap parseStyleNames(std::string_view stylesXML);
RelationshipMap parseRels(std::string_view relsXML);

// Endnote ids are shifted by this so they never collide with footnote ids.
inline constexpr std::int64_t endnoteIDOffset = 10000;

// A note id as written ("3", "+3", "-1") plus `offset`, when it is a decimal integer and the sum
// fits the model's note id; nothing otherwise.
std::optional<NoteID> noteID(std::string_view text, std::int64_t offset);

} // namespace DocxReader

// The elements the body reader acts on, by local name; looked up once per element event.
enum class WordElement : std::uint8_t {
    other,
    p, r, t, pPr, rPr, pStyle,                            // paragraphs and runs
    b, i, u, strike, smallCaps, vertAlign, color,         // run properties
    tab, br, noBreakHyphen, softHyphen,                   // run content
    tbl, tr, tc, trPr,                                    // tables
    footnoteReference, endnoteReference,                  // note references
    blip,                                                 // drawings
    alternateContent, choice, fallback,                   // markup compatibility
    body, txbxContent,                                    // containers of paragraphs
    del, moveFrom, moveFromRangeStart, moveFromRangeEnd,  // tracked removals
    propertyChange,  // w:rPrChange, w:pPrChange and the other records of earlier properties
};

WordElement wordElement(std::string_view localName);

class DocumentXMLDelegate : public XmlEventHandler {
public:
    // Tables nested deeper than this end the parse with an error. Each level of nesting moves the
    // inner table's paragraphs once more, so the bound keeps flattening linear in the input; Word
    // documents nest a handful of levels.
    static constexpr std::size_t maxTableNesting = 64;
    // Paragraphs, runs and table cells of one part, counted as they open. A few bytes of XML make
    // each of them and deflate shrinks those bytes a thousandfold, so without a bound a package of
    // a megabyte would unfold into tens of gigabytes. The bound is the plain-text line limit, and
    // a part may make as much as a text file within it does, one paragraph holding one run per
    // line: paragraphs and table cells (each holds a paragraph) count against it together, runs
    // (with the moveFrom ranges and deleted note references a tracked change keeps) on their own.
    // A long document of several runs per paragraph then stays well within it.
    static constexpr std::size_t maxPieces = 5'000'000;

    DocumentXMLDelegate(const StyleNameMap& styleIDToName, const StyleMap& styleMap, ImageLoader imageLoader);

    void startElement(std::string_view qname, const XmlAttributes& attributes) override;
    void characters(std::string_view data) override;
    void endElement(std::string_view qname) override;

    // The on/off rule of w:b, w:i, w:u, w:strike, w:smallCaps.
    static bool flag(const XmlAttributes& attributes);
    static std::vector<TextRun> mergeAdjacentRuns(std::vector<TextRun> runs);
    void appendRun(std::string text);

    // The end of a run of sibling paragraphs (a note, a cell, a text box, the body): a paragraph
    // whose mark was removed by a tracked change has nothing left to join and stands alone.
    void endContainer();

    // The blocks completed so far, in document order.
    Blocks blocks;
    // Note ids (offset included) of the references read, and of those inside tracked removals.
    std::set<NoteID> keptNoteReferences;
    std::set<NoteID> removedNoteReferences;

    // One element directly inside w:body: its bytes in the part and the blocks it produced
    // (none for bookmarks, the section properties and the like). Recorded only when asked for.
    struct BodyElement {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::size_t firstBlock = 0;
        std::size_t blockCount = 0;
        bool joinsNext = false;  // a paragraph whose mark was deleted: its text is in the next one's block
    };
    void recordBodyElements(std::vector<BodyElement>* out) { bodyElements_ = out; }

private:
    struct TableBuilder {
        std::vector<std::vector<TableCell>> rows;  // completed rows
        std::vector<TableCell> currentRow;         // completed cells of the open row
        std::vector<Paragraph> currentCellParagraphs;  // completed paragraphs of the open cell
        bool inRowProps = false;                   // inside the open row's w:trPr
        bool rowDeleted = false;                   // the open row is a tracked deletion
    };

    // Everything that belongs to one open paragraph: a paragraph that starts inside another (a
    // text box in a drawing in a run) is read as its own block, with the outer one set aside
    // and restored afterwards, so no text is lost or repeated.
    struct ParagraphState {
        bool inParagraph = false;
        bool inRun = false;
        bool inText = false;
        bool inRunProps = false;
        bool inParaProps = false;
        bool inMarkProps = false;   // inside w:pPr/w:rPr, the paragraph mark's properties
        bool markRemoved = false;   // the mark is a tracked deletion or was moved away
        std::optional<std::string> joinedStyle;  // the style of a removed-mark paragraph joined in
        std::string style = "Body";
        std::vector<TextRun> runs;
        TextRun format;             // formatting of the open run (its text unused)
        std::string text;           // characters of the open text element
        std::vector<ImageBlock> pendingImages;  // pictures met in the open paragraph
    };

    // Counts one more piece in `count`; false (and the parse aborted) past maxPieces.
    bool countPiece(std::size_t& count);
    void startParagraph();
    void startParagraphElement(WordElement element, const XmlAttributes& a);
    void startRunProperty(WordElement element, const XmlAttributes& a);
    void startTableElement(WordElement element);
    static std::optional<NoteID> noteReferenceID(WordElement element, const XmlAttributes& a);
    void startNoteReference(WordElement element, const XmlAttributes& a);
    void startDrawing(const XmlAttributes& a);
    bool startTrackedChange(WordElement element, const XmlAttributes& a);
    void skipRemoved();
    void noteSkipped(WordElement element, const XmlAttributes& a);
    void endParagraph();
    void placeParagraph(Paragraph paragraph, std::vector<ImageBlock>& images);
    void endRow();
    void endCell();
    void endTable();
    const std::string& mappedStyle(const std::string& styleID);
    // mc:AlternateContent: read the first mc:Choice whose requirements this reader understands and
    // skip the rest; read mc:Fallback only when no choice was read, so a text box is never read
    // twice and content offered only to newer readers still arrives through its fallback.
    bool startsSkippedBranch(WordElement element, const XmlAttributes& a);

    const StyleNameMap& styleIDToName_;
    const StyleMap& styleMap_;
    ImageLoader imageLoader_;

    std::vector<TableBuilder> tableStack_;     // one per open table, innermost last
    ParagraphState p_;                         // the open paragraph
    std::vector<ParagraphState> outerParagraphs_;  // paragraphs set aside by nested ones
    std::map<std::string, std::string, std::less<>> styleCache_;  // pStyle value -> built-in name
    std::vector<bool> alternateChoiceTaken_;   // one per open mc:AlternateContent
    std::size_t skipDepth_ = 0;                // >0 inside a skipped branch or tracked removal
    bool skippingRemoval_ = false;             // the skipped subtree is a tracked removal
    std::vector<std::string> moveFromRanges_;  // ids of the open w:moveFromRangeStart ranges
    // A paragraph whose mark was removed, waiting to be joined with the next one of its container.
    std::optional<ParagraphState> removedMark_;
    std::size_t paragraphPieces_ = 0;          // paragraphs and table cells opened so far
    std::size_t runPieces_ = 0;                // runs (and tracked-change records) opened so far
    void trackBodyElement(std::string_view qname, bool start);
    std::vector<BodyElement>* bodyElements_ = nullptr;
    std::size_t elementDepth_ = 0;             // open elements, counted only while recording
    bool inBody_ = false;
};

namespace DocxReader {

// Where a package keeps what the reader read: the member names of its parts, and the elements of
// the main part's body with the blocks each produced, in document order.
struct PackageLayout {
    std::string mainPart, relationships, styles, footnotes, endnotes;
    std::vector<DocumentXMLDelegate::BodyElement> body;
};

// The Word reader on an open package; with `layout`, also where it found what it read.
ImportResult readDocxPackage(const ZipArchive& archive, const StyleMap& styleMap, PackageLayout* layout = nullptr);

// How the main part is parsed. By default a large one is parsed in pieces on several threads when
// the machine has them, and parsed whole again when the pieces cannot stand for it. Tests force
// pieces of a given size on any part, or the parse of the whole, and count those second parses.
struct MainPartParsing {
    enum class Mode { automatic, whole, pieces };
    Mode mode = Mode::automatic;
    std::size_t pieceSize = 128 * 1024;
};
void setMainPartParsingForTests(MainPartParsing parsing);
std::size_t mainPartParsedAgainForTests();

} // namespace DocxReader

} // namespace quillstead

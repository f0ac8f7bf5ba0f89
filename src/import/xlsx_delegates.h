#pragma once
// The two event handlers of the spreadsheet reader and the compact forms they fill.
//
// A workbook of a few million cells must not cost a few million small heap blocks while it is
// being read: shared strings live in one arena with offsets, and worksheet cells are 8-byte
// references (into that table, into an arena of their own texts, or one of the two boolean
// texts). Only the final Table, which the model prescribes, is built cell by cell.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/xml_event_source.h"

namespace quillstead::XlsxReader {

// Excel's last column is XFD, column 16384; no office program writes a reference beyond it.
inline constexpr int maxColumns = 16384;
// Cells of the table after padding every row to the widest (an empty row counts as one cell, so
// millions of empty rows cannot slip past). Each model cell costs about 200 bytes, so this keeps
// a hostile worksheet under ~2 GB while leaving room for sheets five times our benchmark's.
inline constexpr std::uint64_t maxTableCells = 10'000'000;
// Cell text of the table, in bytes. Shared strings let a small package unfold into any amount of
// text (one long string named by every cell); the table may hold no more than one member could
// hold inline (the member size limit).
inline constexpr std::uint64_t maxTableTextBytes = 1ull << 30;

// Zero-based column of the letters of a cell reference ("A" 0, "Z" 25, "AA" 26), upper-cased
// first; no letters give 0. Nothing when the column lies beyond XFD.
std::optional<int> columnIndex(std::string_view letters);

// The leading run of letters of a cell reference ("AA" of "AA7").
std::string_view referenceLetters(std::string_view reference);

// The shared string table: strings indexed from 0 in document order.
class SharedStrings {
public:
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(arena_).substr(begin, ends_[i] - begin);
    }
    void append(std::string_view s) {
        arena_ += s;
        ends_.push_back(arena_.size());
    }

private:
    std::string arena_;
    std::vector<std::size_t> ends_;
};

// xl/sharedStrings.xml: the text of a string item is all its text elements in order (rich runs
// and phonetic runs alike).
class SharedStringsDelegate : public XmlEventHandler {
public:
    SharedStrings strings;  // output

    void startElement(std::string_view qname, const XmlAttributes& attributes) override;
    void characters(std::string_view data) override;
    void endElement(std::string_view qname) override;

private:
    std::string current_;  // text of the open string item
    bool inT_ = false;     // inside a text element
};

// The table of a shared strings member as plain strings. Kept even when the member is not
// well-formed: what was read before the error counts. (The reader itself keeps the compact form.)
std::vector<std::string> parseSharedStrings(std::string_view bytes);

// The cells of a worksheet, row by row, without one heap block per cell.
struct SheetCells {
    // A cell text: `length` bytes at `offset` of `arena`, or one of the tags below.
    struct Cell {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    static constexpr std::uint32_t sharedTag = 0xFFFFFFFF;  // offset is a valid shared string index
    static constexpr std::uint32_t trueTag = 0xFFFFFFFE;    // "TRUE"
    static constexpr std::uint32_t falseTag = 0xFFFFFFFD;   // "FALSE"

    struct Row {
        std::uint32_t begin = 0;  // first cell in `cells`
        std::uint32_t count = 0;
    };

    std::string arena;
    std::vector<Cell> cells;
    std::vector<Row> rows;
    std::uint32_t width = 0;  // cells of the widest row
};

// A worksheet member. The rules follow the format: a cell with a reference ("r") is placed at
// its column after padding the row with empty texts; a cell without one follows the previous
// cell; only cached values are read, never formulas.
class SheetDelegate : public XmlEventHandler {
public:
    // `sharedStringCount` decides which "s" cells are valid references. `memberSize` is the
    // uncompressed size the worksheet's directory entry declares (0 when unknown): it decides
    // whether the sheet's declared dimension can be taken at its word.
    explicit SheetDelegate(std::size_t sharedStringCount, std::uint64_t memberSize = 0)
        : sharedStringCount_(sharedStringCount), memberSize_(memberSize) {}

    SheetCells sheet;  // output

    void startElement(std::string_view qname, const XmlAttributes& attributes) override;
    void characters(std::string_view data) override;
    void endElement(std::string_view qname) override;

    // Why the parse was aborted, when it was.
    enum class Limit { none, columnPastXFD, tooManyCells };
    Limit limitHit() const { return limit_; }

    // For a sheet read in pieces on several threads. True right after a row's end with nothing
    // open inside a cell: rows that follow depend on nothing before them but the counts.
    bool betweenRows() const {
        return !aborted() && !inValue_ && !inInlineString_ && committedEnd_ == sheet.cells.size();
    }
    std::size_t currentColumn() const { return currentColumn_; }
    // Takes over rows read from the markup that follows by a delegate of their own (every cell
    // inside a row, none nested), leaving this one as if it had read them itself: `column` is that
    // delegate's currentColumn(). Aborts, as a cell would, when the table grows past the limit.
    void continueWith(SheetCells&& rows, std::size_t column);

private:
    std::size_t currentRowLength() const { return sheet.cells.size() - currentRowBegin_; }
    // False (and the parse aborted) when the table would grow past maxTableCells.
    bool roomFor(std::uint64_t rowLength, std::uint64_t rowsAfter);
    void padCurrentRowTo(std::size_t column);
    SheetCells::Cell cellText();
    void checkDimension(const char* reference);
    void refuseTooManyCells();

    std::size_t sharedStringCount_;
    std::uint64_t memberSize_;
    std::size_t currentRowBegin_ = 0;  // the open row is sheet.cells[currentRowBegin_ ..]
    std::size_t committedEnd_ = 0;     // end of the cells that belong to completed rows
    std::size_t currentColumn_ = 0;    // zero-based column of the open cell
    enum class CellType { other, shared, boolean } cellType_ = CellType::other;
    bool inValue_ = false;             // collecting characters into valueText_
    bool inInlineString_ = false;      // inside an inline string element
    std::string valueText_;            // characters of the open cell's value
    Limit limit_ = Limit::none;
};

} // namespace quillstead::XlsxReader

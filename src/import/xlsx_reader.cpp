// The spreadsheet reader. The package is opened once; the shared strings are read on a thread
// of their own while the worksheet is streamed from the archive straight into the parser (a
// large one cut into pieces of rows, parsed on a few threads at once), and the table is built
// only after the member's parse has finished and its buffers are gone (a large one on a few
// threads at once).

#include "import/xlsx_reader.h"

#include <algorithm>
#include <exception>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "import/package_relationships.h"
#include "import/read_ahead.h"
#include "import/sheet_pieces.h"
#include "import/xlsx_delegates.h"
#include "import/xml_event_source.h"
#include "import/zip_tool.h"
#include "model/limits.h"

namespace quillstead::XlsxReader {

namespace {

const std::string sharedStringsMember = "xl/sharedStrings.xml";
const std::string firstWorksheet = "xl/worksheets/sheet1.xml";
const std::string defaultWorkbookPart = "xl/workbook.xml";

std::string worksheetMember(int n) { return "xl/worksheets/sheet" + std::to_string(n) + ".xml"; }

// The workbook part, found like a Word package's main part.
std::string workbookPart(const ZipArchive& archive) {
    return PackageRelationships::mainPart(archive, defaultWorkbookPart).value_or(defaultWorkbookPart);
}

// The member named by the workbook's first relationship that `accepts`, or nothing: worksheets
// and shared strings under whatever member names the producer chose.
template <typename Accept>
std::optional<std::string> workbookMember(const ZipArchive& archive, const std::string& workbook, Accept accepts) {
    const auto rels = archive.read(PackageRelationships::relationshipsPartOf(workbook));
    if (!rels) return std::nullopt;
    for (const auto& r : PackageRelationships::parse(*rels))
        if (!r.external && accepts(r)) return PackageRelationships::memberOf(PackageRelationships::folderOf(workbook), r.target);
    return std::nullopt;
}

// The relationship id of the first sheet the workbook lists.
struct FirstSheetDelegate : XmlEventHandler {
    std::optional<std::string> relationshipID;
    void startElement(std::string_view qname, const XmlAttributes& a) override {
        if (relationshipID || localName(qname) != "sheet") return;
        if (const char* id = a.getPrefixedOrBare("r:id")) relationshipID = id;
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view) override {}
};

std::optional<std::string> firstListedSheet(const ZipArchive& archive) {
    const std::string workbook = workbookPart(archive);
    const auto workbookXML = archive.read(workbook);
    if (!workbookXML) return std::nullopt;
    FirstSheetDelegate listed;
    parseXml(*workbookXML, listed);
    if (!listed.relationshipID) return std::nullopt;
    return workbookMember(archive, workbook, [&](const PackageRelationship& r) { return r.id == *listed.relationshipID; });
}

// Missing shared strings are an empty table; a member that is there but cannot be extracted fails
// the import (read as empty, every text cell would turn blank at the next update). One that is
// merely not well-formed keeps its strings before the error.
SharedStrings readSharedStrings(const ZipArchive& archive) {
    SharedStringsDelegate delegate;
    auto stream = archive.openMember(sharedStringsMember);
    if (!stream) {
        const auto related = workbookMember(archive, workbookPart(archive),
                                            [](const PackageRelationship& r) { return r.isOfKind("sharedStrings"); });
        if (related) stream = archive.openMember(*related);
    }
    if (!stream) return {};
    ReadAhead inflated(*stream);
    const XmlParseResult parsed =
        parseXmlFrom([&](char* buffer, std::size_t capacity) { return inflated.read(buffer, capacity); }, delegate);
    if (!parsed.wellFormed) {
        // Damage after the parse stopped still counts.
        inflated.drain();
    }
    return std::move(delegate.strings);
}

// The shared strings, read on a thread of their own while the worksheet is parsed: the sheet
// needs them only once its cells are in. A failure to read them is what the import reports, as
// if they had been read first.
class PendingStrings {
public:
    explicit PendingStrings(const ZipArchive& archive) : archive_(archive) {
        try {
            pending_ = std::async(std::launch::async, [this] { return readSharedStrings(archive_); });
        } catch (const std::system_error&) {
            // No thread to spare: read on first use.
        }
    }
    const SharedStrings& get() {
        if (!ready_) {
            strings_ = pending_.valid() ? pending_.get() : readSharedStrings(archive_);
            ready_ = true;
        }
        return strings_;
    }

private:
    const ZipArchive& archive_;
    std::future<SharedStrings> pending_;  // its destructor waits for the thread
    SharedStrings strings_;
    bool ready_ = false;
};

// Sheets from this size are read in pieces on several threads.
constexpr std::uint64_t piecesFrom = 4u << 20;

enum class SheetOutcome { read, notWellFormed, columnPastXFD, tooManyCells };

// Streams one worksheet member through a SheetDelegate. A damaged member throws (the caller
// treats it as a member that could not be extracted). When the parse stops early the rest is
// still inflated: the whole member is extracted before it is parsed, so damage anywhere in it
// counts before a parse error.
//
// Except for a sheet refused for its size: inflating the rest of a sheet declared far past the
// cell limit takes longer than everything before it (about a second per 400 MB), and the import
// fails either way. It is refused at once when the package's headers are consistent (each
// member's local header agrees with its directory entry and its data lies inside the archive);
// a package that fails that check is read through as before, so its damage is what is reported.
// Damage that only inflating shows (a broken stream or a wrong CRC later in the sheet) then
// gives the limit's message instead of the damage's.
SheetOutcome parseWorksheet(const ZipArchive& archive, ZipMemberStream& stream, SheetDelegate& delegate) {
    ReadAhead inflated(stream);
    const XmlParseResult result =
        parseXmlFrom([&](char* buffer, std::size_t capacity) { return inflated.read(buffer, capacity); }, delegate);
    if (result.wellFormed) return SheetOutcome::read;
    if (delegate.limitHit() == SheetDelegate::Limit::tooManyCells && archive.isConsistent())
        return SheetOutcome::tooManyCells;
    inflated.drain();
    switch (delegate.limitHit()) {
    case SheetDelegate::Limit::columnPastXFD: return SheetOutcome::columnPastXFD;
    case SheetDelegate::Limit::tooManyCells: return SheetOutcome::tooManyCells;
    case SheetDelegate::Limit::none: break;
    }
    return SheetOutcome::notWellFormed;
}

TableCell cellOf(std::string_view text) {
    TableCell cell;
    cell.paragraphs.emplace_back("Body", text);
    return cell;
}

std::string_view textOf(const SheetCells& sheet, SheetCells::Cell cell, const SharedStrings& strings) {
    switch (cell.length) {
    case SheetCells::sharedTag: return strings[cell.offset];
    case SheetCells::trueTag: return "TRUE";
    case SheetCells::falseTag: return "FALSE";
    default: return std::string_view(sheet.arena).substr(cell.offset, cell.length);
    }
}

// Rows [begin, end) of `table`, each padded to the widest with empty "Body" cells.
void buildRows(Table& table, const SheetCells& sheet, const SharedStrings& strings, std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
        const SheetCells::Row& row = sheet.rows[r];
        auto& cells = table.rows[r];
        cells.reserve(sheet.width);
        for (std::uint32_t c = 0; c < row.count; ++c) cells.push_back(cellOf(textOf(sheet, sheet.cells[row.begin + c], strings)));
        while (cells.size() < sheet.width) cells.push_back(cellOf({}));
    }
}

// Every row padded to the widest with empty "Body" cells. Building the model's cells is mostly
// allocation and first touches of fresh pages, all of it after the parse and before anything can
// be shown; rows are independent, so a large sheet's rows are built in slices on a few threads.
Table buildTable(const SheetCells& sheet, const SharedStrings& strings, const std::string& name) {
    std::uint64_t textBytes = 0;
    for (const auto& cell : sheet.cells) textBytes += textOf(sheet, cell, strings).size();
    if (textBytes > maxTableTextBytes)
        throw DocxError::parseFailed(name + " has more than " + limitText(maxTableTextBytes, LimitUnit::bytes) + " of cell text");
    Table table;
    table.rows.resize(sheet.rows.size());
    const std::size_t rowCount = sheet.rows.size();
    constexpr std::uint64_t cellsPerThread = 250'000;
    const std::uint64_t cellCount = static_cast<std::uint64_t>(rowCount) * std::max<std::uint32_t>(sheet.width, 1);
    const std::size_t slices = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(cellCount / cellsPerThread, 1, std::max(1u, std::min(4u, std::thread::hardware_concurrency()))));
    if (slices == 1) {
        buildRows(table, sheet, strings, 0, rowCount);
        return table;
    }
    // Any failure (only running out of memory can fail here) is rethrown after every slice ends.
    std::vector<std::exception_ptr> errors(slices);
    std::vector<std::thread> helpers;
    helpers.reserve(slices - 1);
    auto slice = [&](std::size_t i) {
        try {
            buildRows(table, sheet, strings, rowCount * i / slices, rowCount * (i + 1) / slices);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    try {
        for (std::size_t i = 1; i < slices; ++i) helpers.emplace_back(slice, i);
    } catch (...) {
        // No thread to spare: the slices not started are built here.
        for (std::size_t i = helpers.size() + 1; i < slices; ++i) slice(i);
    }
    slice(0);
    for (auto& helper : helpers) helper.join();
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
    return table;
}

// One worksheet member as a table; nothing when the member is not there.
std::optional<Table> readWorksheet(const ZipArchive& archive, const std::string& name, PendingStrings& pending) {
    auto stream = archive.openMember(name);
    if (!stream) return std::nullopt;
    // Any index a shared string can have passes here; those past the table's end are made empty
    // once the table is known.
    const std::uint64_t size = stream->declaredSize();
    SheetDelegate delegate(std::numeric_limits<std::uint32_t>::max(), size);
    bool read = false;
    if (size >= piecesFrom && std::thread::hardware_concurrency() >= 3) {
        {
            ReadAhead inflated(*stream);
            read = parseWorksheetInPieces(inflated, delegate);
        }
        if (!read) {
            // Anything unusual is read again the plain way, which gives exactly its result.
            delegate = SheetDelegate(std::numeric_limits<std::uint32_t>::max(), size);
            stream = archive.openMember(name);
            if (!stream) return std::nullopt;
        }
    }
    if (!read) switch (parseWorksheet(archive, *stream, delegate)) {
    case SheetOutcome::read: break;
    case SheetOutcome::notWellFormed:
    case SheetOutcome::columnPastXFD: throw DocxError::parseFailed(name);
    case SheetOutcome::tooManyCells:
        throw DocxError::parseFailed(name + " has more than " + limitText(maxTableCells, LimitUnit::count) + " cells");
    }
    if (delegate.sheet.rows.empty()) throw DocxError::parseFailed("worksheet has no rows");
    const SharedStrings& strings = pending.get();
    for (auto& cell : delegate.sheet.cells)
        if (cell.length == SheetCells::sharedTag && cell.offset >= strings.size()) cell = {};
    return buildTable(delegate.sheet, strings, name);
}

Table readSheets(const ZipArchive& archive, PendingStrings& strings) {
    // The worksheet is chosen by name: sheet1, else the first of sheet2 to sheet9 that is there,
    // else the first sheet the workbook lists. One that is there but cannot be extracted fails
    // the import rather than letting another sheet stand in for it; other failures while probing
    // are reported only for sheet1, and only when no other worksheet member gives bytes.
    std::exception_ptr firstWorksheetError;
    for (int n = 1; n <= 9; ++n) {
        try {
            if (auto table = readWorksheet(archive, worksheetMember(n), strings)) return std::move(*table);
        } catch (const DocxError&) {
            // Parse failures, and a worksheet that is there but damaged: probing past it would
            // read another sheet in its place.
            throw;
        } catch (const std::exception&) {
            if (n == 1) firstWorksheetError = std::current_exception();
        }
    }
    if (firstWorksheetError) std::rethrow_exception(firstWorksheetError);
    if (const auto listed = firstListedSheet(archive))
        if (auto table = readWorksheet(archive, *listed, strings)) return std::move(*table);
    throw DocxError::missingEntry(firstWorksheet);
}

Table readArchive(const ZipArchive& archive) {
    PendingStrings strings(archive);
    try {
        return readSheets(archive, strings);
    } catch (...) {
        strings.get();  // their failure comes first
        throw;
    }
}

} // namespace

Table read(const std::filesystem::path& url) { return readArchive(ZipArchive::open(url)); }

Table readBytes(const std::string& packageBytes) { return readArchive(ZipArchive::fromBytes(packageBytes)); }

} // namespace quillstead::XlsxReader

#include "import/xlsx_delegates.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "model/limits.h"

namespace quillstead::XlsxReader {

namespace {

bool isAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Letters beyond ASCII are a curiosity in cell references, but the rule is "Unicode letters,
// upper-cased", so they go through ICU's full case mapping.
std::optional<int> columnIndexUnicode(std::string_view letters) {
    std::u16string utf16;
    const auto length = static_cast<int32_t>(std::min<std::size_t>(letters.size(), 1u << 20));
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(letters.data(), i, length, c);
        if (c < 0) c = 0xFFFD;
        if (U_IS_BMP(c)) {
            utf16 += static_cast<char16_t>(c);
        } else {
            utf16 += static_cast<char16_t>(U16_LEAD(c));
            utf16 += static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    // Full upper-casing grows a text at most threefold.
    std::u16string upper(utf16.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToUpper(reinterpret_cast<UChar*>(upper.data()), static_cast<int32_t>(upper.size()),
                                   reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                                   "", &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::int64_t value = 0;
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(upper.data(), i, n, c);
        value = value * 26 + (static_cast<std::int64_t>(c) - 64);
        if (value > maxColumns) return std::nullopt;
    }
    return static_cast<int>(std::max<std::int64_t>(value - 1, 0));
}

} // namespace

std::string_view referenceLetters(std::string_view reference) {
    // A reference is a few bytes; anything longer than this is past XFD whatever it holds.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(reference.size(), 1u << 20));
    int32_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(reference[static_cast<std::size_t>(i)]);
        if (c < 0x80) {
            if (!isAsciiLetter(c)) break;
            ++i;
            continue;
        }
        int32_t next = i;
        UChar32 cp;
        U8_NEXT(reference.data(), next, length, cp);
        if (cp < 0 || !u_isalpha(cp)) break;
        i = next;
    }
    return reference.substr(0, static_cast<std::size_t>(i));
}

std::optional<int> columnIndex(std::string_view letters) {
    std::int64_t value = 0;
    for (const char ch : letters) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) return columnIndexUnicode(letters);
        // Upper-casing an ASCII letter; anything else still counts by its code as the rule says.
        const int upper = (c >= 'a' && c <= 'z') ? c - 32 : c;
        value = value * 26 + (upper - 64);
        if (value > maxColumns) return std::nullopt;
        // Only characters below "A" (never letters) make it fall; keep it representable.
        value = std::max<std::int64_t>(value, -maxColumns);
    }
    return static_cast<int>(std::max<std::int64_t>(value - 1, 0));
}

// --- shared strings ----------------------------------------------------------------------------

void SharedStringsDelegate::startElement(std::string_view qname, const XmlAttributes&) {
    const std::string_view name = localName(qname);
    if (name == "si") current_.clear();
    else if (name == "t") inT_ = true;
}

void SharedStringsDelegate::characters(std::string_view data) {
    if (inT_) current_ += data;
}

void SharedStringsDelegate::endElement(std::string_view qname) {
    const std::string_view name = localName(qname);
    if (name == "t") inT_ = false;
    else if (name == "si") strings.append(current_);
}

std::vector<std::string> parseSharedStrings(std::string_view bytes) {
    SharedStringsDelegate delegate;
    parseXml(bytes, delegate);
    std::vector<std::string> out;
    out.reserve(delegate.strings.size());
    for (std::size_t i = 0; i < delegate.strings.size(); ++i) out.emplace_back(delegate.strings[i]);
    return out;
}

// --- worksheet ---------------------------------------------------------------------------------

bool SheetDelegate::roomFor(std::uint64_t rowLength, std::uint64_t rowsAfter) {
    const std::uint64_t width = std::max<std::uint64_t>({sheet.width, rowLength, 1});
    if (width * rowsAfter <= maxTableCells) return true;
    refuseTooManyCells();
    return false;
}

void SheetDelegate::refuseTooManyCells() {
    limit_ = Limit::tooManyCells;
    abort("more than " + limitText(maxTableCells, LimitUnit::count) + " cells");
}

namespace {

// One end of a range reference: zero-based column and one-based row ("J7" gives 9 and 7).
std::optional<std::pair<std::uint64_t, std::uint64_t>> rangeEnd(std::string_view reference) {
    const std::string_view letters = referenceLetters(reference);
    const auto column = columnIndex(letters);
    std::string_view digits = reference.substr(letters.size());
    std::uint64_t row = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
    if (!column || letters.empty() || ec != std::errc() || end != digits.data() + digits.size() || row == 0)
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(static_cast<std::uint64_t>(*column), row);
}

} // namespace

// The dimension ("A1:J200001") lets a sheet far past the cell limit be refused as soon as it
// starts instead of after every row has been parsed. Producers also write whole-sheet ranges
// (A1:XFD1048576) over a handful of rows, so the range counts only when the member is large
// enough to hold every declared cell as the smallest cell element there is ("<c/>").
void SheetDelegate::checkDimension(const char* reference) {
    const std::string_view ref(reference);
    const auto colon = ref.find(':');
    const auto first = rangeEnd(ref.substr(0, colon));
    const auto last = colon == std::string_view::npos ? first : rangeEnd(ref.substr(colon + 1));
    if (!first || !last || last->second < first->second) return;
    const std::uint64_t width = last->first + 1;  // rows are padded from column A
    const std::uint64_t height = last->second - first->second + 1;
    if (height > maxTableCells || width * height <= maxTableCells) return;
    constexpr std::uint64_t smallestCellBytes = 4;
    if (width * height <= memberSize_ / smallestCellBytes) refuseTooManyCells();
}

namespace {

// columnIndex(referenceLetters(reference)) in one pass over the usual all-ASCII reference, without
// measuring it first: this runs for every cell. Letters beyond ASCII take the general path.
std::optional<int> referenceColumn(const char* reference) {
    std::int64_t value = 0;
    const char* p = reference;
    for (; isAsciiLetter(static_cast<unsigned char>(*p)); ++p) {
        value = value * 26 + ((*p & ~0x20) - 64);
        if (value > maxColumns) return std::nullopt;
    }
    if (static_cast<unsigned char>(*p) >= 0x80) return columnIndex(referenceLetters(reference));
    return static_cast<int>(std::max<std::int64_t>(value - 1, 0));
}

} // namespace

void SheetDelegate::padCurrentRowTo(std::size_t column) {
    if (currentRowLength() < column) sheet.cells.resize(currentRowBegin_ + column);
}

void SheetDelegate::startElement(std::string_view qname, const XmlAttributes& attributes) {
    const std::string_view name = localName(qname);
    if (name == "c") {
        // c: the cell's type, and its place from the reference's column letters. One pass over
        // the attributes: this runs for every cell of the sheet.
        const char* type = nullptr;
        const char* reference = nullptr;
        if (const char** a = attributes.raw()) {
            for (; a[0]; a += 2) {
                if (a[0][0] == 't' && a[0][1] == '\0') type = a[1];
                else if (a[0][0] == 'r' && a[0][1] == '\0') reference = a[1];
            }
        }
        cellType_ = !type ? CellType::other
                    : std::strcmp(type, "s") == 0 ? CellType::shared
                    : std::strcmp(type, "b") == 0 ? CellType::boolean
                                                  : CellType::other;
        valueText_.clear();
        if (reference) {
            const auto column = referenceColumn(reference);
            if (!column) {
                limit_ = Limit::columnPastXFD;
                abort(std::string("cell reference ") + reference + " lies beyond column XFD");
                return;
            }
            const auto col = static_cast<std::size_t>(*column);
            if (!roomFor(std::max(col, currentRowLength()) + 1, sheet.rows.size() + 1)) return;
            padCurrentRowTo(col);
            currentColumn_ = col;
        }
    } else if (name == "v") {
        inValue_ = true;
    } else if (name == "row") {
        // row: a new open row; its number attribute is not read. Cells that stood outside
        // any row since the last one are dropped with the old open row.
        sheet.cells.resize(committedEnd_);
        currentRowBegin_ = committedEnd_;
        currentColumn_ = 0;
    } else if (name == "is") {
        inInlineString_ = true;
    } else if (name == "t") {
        if (inInlineString_) inValue_ = true;
    } else if (name == "dimension" && sheet.rows.empty()) {
        if (const char* reference = attributes.get("ref")) checkDimension(reference);
    }
}

void SheetDelegate::characters(std::string_view data) {
    if (inValue_) valueText_ += data;
}

SheetCells::Cell SheetDelegate::cellText() {
    switch (cellType_) {
    case CellType::shared: {
        // A decimal integer with an optional sign; anything else, or an index outside the
        // table, reads as empty.
        std::string_view digits = valueText_;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        long long index = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return {};
        if (index < 0 || static_cast<unsigned long long>(index) >= sharedStringCount_) return {};
        return {static_cast<std::uint32_t>(index), SheetCells::sharedTag};
    }
    case CellType::boolean:
        return {0, valueText_ == "1" ? SheetCells::trueTag : SheetCells::falseTag};
    case CellType::other:
        break;
    }
    // Numbers, dates, errors and strings exactly as stored.
    if (valueText_.empty()) return {};
    const auto offset = static_cast<std::uint32_t>(sheet.arena.size());
    sheet.arena += valueText_;
    return {offset, static_cast<std::uint32_t>(valueText_.size())};
}

void SheetDelegate::endElement(std::string_view qname) {
    const std::string_view name = localName(qname);
    if (name == "v" || name == "t") {
        inValue_ = false;
    } else if (name == "c") {
        if (!roomFor(std::max(currentColumn_, currentRowLength()) + 1, sheet.rows.size() + 1)) return;
        padCurrentRowTo(currentColumn_);
        sheet.cells.push_back(cellText());
    } else if (name == "row") {
        // The open row is kept open: a stray cell before the next row start still joins it.
        const std::size_t length = currentRowLength();
        if (!roomFor(length, sheet.rows.size() + 1)) return;
        sheet.rows.push_back({static_cast<std::uint32_t>(currentRowBegin_), static_cast<std::uint32_t>(length)});
        sheet.width = std::max(sheet.width, static_cast<std::uint32_t>(length));
        committedEnd_ = sheet.cells.size();
    } else if (name == "is") {
        inInlineString_ = false;
    }
}

void SheetDelegate::continueWith(SheetCells&& rows, std::size_t column) {
    if (rows.rows.empty()) return;
    const auto cellBase = static_cast<std::uint32_t>(sheet.cells.size());
    const auto textBase = static_cast<std::uint32_t>(sheet.arena.size());
    sheet.arena += rows.arena;
    for (SheetCells::Cell cell : rows.cells) {
        if (cell.length != 0 && cell.length < SheetCells::falseTag) cell.offset += textBase;
        sheet.cells.push_back(cell);
    }
    for (SheetCells::Row row : rows.rows) {
        row.begin += cellBase;
        sheet.rows.push_back(row);
    }
    sheet.width = std::max(sheet.width, rows.width);
    committedEnd_ = sheet.cells.size();
    currentRowBegin_ = sheet.rows.back().begin;
    currentColumn_ = column;
    rows = {};
    roomFor(0, sheet.rows.size());
}

} // namespace quillstead::XlsxReader

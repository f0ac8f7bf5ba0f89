// A worksheet read in pieces against the same worksheet read by one parser: whenever the pieces
// read it, the rows must be exactly those of the plain read. The first byte picks the piece size,
// so cuts land everywhere; the rest is the worksheet's markup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "import/read_ahead.h"
#include "import/sheet_pieces.h"
#include "import/xlsx_delegates.h"
#include "import/xml_event_source.h"

using namespace quillstead;
using XlsxReader::SheetCells;
using XlsxReader::SheetDelegate;

namespace {

bool sameRows(const SheetCells& a, const SheetCells& b) {
    if (a.arena != b.arena || a.width != b.width || a.rows.size() != b.rows.size()) return false;
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
        if (a.rows[r].count != b.rows[r].count) return false;
        for (std::uint32_t c = 0; c < a.rows[r].count; ++c) {
            const auto x = a.cells[a.rows[r].begin + c], y = b.cells[b.rows[r].begin + c];
            if (x.offset != y.offset || x.length != y.length) return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t pieceBytes = 8 + static_cast<std::size_t>(data[0]) * 3;
    const std::string xml(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr auto anyIndex = std::numeric_limits<std::uint32_t>::max();

    std::size_t at = 0;
    ReadAhead inflated(
        [&](char* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, xml.size() - at);
            std::memcpy(buffer, xml.data() + at, n);
            at += n;
            return n;
        },
        xml.size());
    SheetDelegate pieces(anyIndex);
    if (!XlsxReader::parseWorksheetInPieces(inflated, pieces, pieceBytes)) return 0;

    SheetDelegate whole(anyIndex);
    if (!parseXml(xml, whole).wellFormed || !sameRows(pieces.sheet, whole.sheet)) std::abort();
    return 0;
}

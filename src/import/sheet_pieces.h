#pragma once
// A large worksheet read on several threads. Expat alone takes longer than inflating the member,
// so one parser cannot keep up; the rows are cut into pieces at row ends and each piece is parsed
// by a parser of its own, while the real parser reads only what comes before the first cut and
// after the last one. The table is exactly what one parser reading the whole member gives.

#include <cstddef>

#include "import/read_ahead.h"
#include "import/xlsx_delegates.h"

namespace quillstead::XlsxReader {

// Pieces are about this many bytes of markup (the first one, read by the real parser, too).
inline constexpr std::size_t sheetPieceBytes = 1u << 20;

// Reads the inflated worksheet from `inflated` into `delegate`. True when the whole member was
// read well-formed this way. False when anything was unusual (markup a piece cannot stand for
// alone, a parse error, an abort, damage, no threads): the delegate then holds nothing useful and
// the member must be read again the plain way, which gives the exact error.
bool parseWorksheetInPieces(ReadAhead& inflated, SheetDelegate& delegate, std::size_t pieceBytes = sheetPieceBytes);

} // namespace quillstead::XlsxReader

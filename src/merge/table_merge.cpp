// Table merge: one table on each side of a chunk is merged cell by cell rather than as a whole
// block, so an external figure update and a local emphasis in another cell both survive. The
// external table's shape wins; cells changed on both sides take the external text and leave the
// local one in a note naming the cell. Local text that the external shape leaves no room for (a
// row added on both sides with different content, a row or cell added or edited locally where
// the external table has none) is noted the same way instead of vanishing without a trace.

#include <algorithm>

#include "merge/merge_engine.h"
#include "merge/merge_internal.h"
#include "model/text.h"

namespace quillstead::MergeEngine {

namespace {

const TableCell* cellAt(const Table& table, std::size_t r, std::size_t c) {
    if (r >= table.rows.size() || c >= table.rows[r].size()) return nullptr;
    return &table.rows[r][c];
}

std::size_t rowLength(const Table& table, std::size_t r) { return r < table.rows.size() ? table.rows[r].size() : 0; }

} // namespace

TableMergeResult mergeTables(const Table& base, const Table& ours, const Table& theirs, int blockIndex) {
    TableMergeResult result;
    auto note = [&](std::size_t r, std::size_t c, const std::string& localText, const std::string& externalText) {
        const std::string cell = "Cell R" + std::to_string(r + 1) + "C" + std::to_string(c + 1) + ": ";
        ConflictNote n;
        n.paragraphIndex = blockIndex;
        n.localText = cell + localText;
        n.externalText = cell + externalText;
        result.notes.push_back(std::move(n));
    };

    result.table.rows.reserve(theirs.rows.size());
    // Row-major over the external shape and, for notes, over local cells beyond it.
    const std::size_t rows = std::max(theirs.rows.size(), theirs.rows.empty() ? 0 : ours.rows.size());
    for (std::size_t r = 0; r < rows; ++r) {
        const bool externalRow = r < theirs.rows.size();
        if (externalRow) result.table.rows.emplace_back().reserve(theirs.rows[r].size());
        const std::size_t cells = std::max(rowLength(theirs, r), rowLength(ours, r));
        for (std::size_t c = 0; c < cells; ++c) {
            const TableCell* t = cellAt(theirs, r, c);
            const TableCell* b = cellAt(base, r, c);
            const TableCell* o = cellAt(ours, r, c);
            if (!t) {
                // No room in the external shape: local work there goes into a note.
                const std::string oText = o->text();
                if (!oText.empty() && (!b || !text::canonicalEqual(oText, b->text()))) note(r, c, oText, "");
                continue;
            }
            auto& row = result.table.rows.back();
            if (!b || !o) {  // added externally, or gone locally
                row.push_back(*t);
                if (!b && o) {
                    const std::string oText = o->text(), tText = t->text();
                    if (!oText.empty() && !text::canonicalEqual(oText, tText)) note(r, c, oText, tText);
                }
                continue;
            }
            const std::string bText = b->text(), tText = t->text();
            if (text::canonicalEqual(tText, bText)) {
                row.push_back(*o);  // external side left it alone
                continue;
            }
            row.push_back(styledCell(*o, *t));
            ++result.externalChanges;
            const std::string oText = o->text();
            if (!text::canonicalEqual(oText, bText) && !text::canonicalEqual(oText, tText)) note(r, c, oText, tText);
        }
    }
    return result;
}

} // namespace quillstead::MergeEngine

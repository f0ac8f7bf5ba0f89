// Table merge: one table on each side of a chunk is merged cell by cell rather than as a whole
// block, so an external figure update and a local emphasis in another cell both survive. The
// external table's shape wins; cells changed on both sides take the external text and leave the
// local one in a note naming the cell.

#include "merge/merge_engine.h"
#include "model/text.h"

namespace quillstead::MergeEngine {

namespace {

const TableCell* cellAt(const Table& table, std::size_t r, std::size_t c) {
    if (r >= table.rows.size() || c >= table.rows[r].size()) return nullptr;
    return &table.rows[r][c];
}

} // namespace

TableMergeResult mergeTables(const Table& base, const Table& ours, const Table& theirs, int blockIndex) {
    TableMergeResult result;
    result.table.rows.reserve(theirs.rows.size());
    for (std::size_t r = 0; r < theirs.rows.size(); ++r) {
        auto& row = result.table.rows.emplace_back();
        row.reserve(theirs.rows[r].size());
        for (std::size_t c = 0; c < theirs.rows[r].size(); ++c) {
            const TableCell& t = theirs.rows[r][c];
            const TableCell* b = cellAt(base, r, c);
            const TableCell* o = cellAt(ours, r, c);
            if (!b || !o) {  // added externally, or gone locally
                row.push_back(t);
                continue;
            }
            const std::string bText = b->text(), tText = t.text();
            if (text::canonicalEqual(tText, bText)) {
                row.push_back(*o);  // external side left it alone
                continue;
            }
            row.push_back(styledCell(*o, t));
            ++result.externalChanges;
            const std::string oText = o->text();
            if (!text::canonicalEqual(oText, bText) && !text::canonicalEqual(oText, tText)) {
                const std::string cell = "Cell R" + std::to_string(r + 1) + "C" + std::to_string(c + 1) + ": ";
                ConflictNote note;
                note.paragraphIndex = blockIndex;
                note.localText = cell + oText;
                note.externalText = cell + tText;
                result.notes.push_back(std::move(note));
            }
        }
    }
    return result;
}

} // namespace quillstead::MergeEngine

#pragma once
// MergeEngine: the three-way merge of a linked file's new content into a story. Base is the
// link's snapshot of the file at the last synchronisation, ours the story's current content,
// theirs the content just imported. External content wins every conflict; the losing local text
// is kept in a ConflictNote, and every decision leaves one ChangeRecord.
//
// Only merge, mergeTables and mergeFootnotes are meant for callers outside the merge; blockKey is
// also the content fingerprint of the link status check. The remaining functions are the steps of
// the merge, declared here so that tests can pin each one down.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/document.h"

namespace quillstead::MergeEngine {

struct Result {
    Blocks blocks;                     // merged story content, in document order
    std::vector<ConflictNote> notes;   // in the order the conflicts were met
    std::vector<ChangeRecord> changes; // one per unstable chunk, in document order
};

struct TableMergeResult {
    Table table;
    std::vector<ConflictNote> notes;   // one per conflicting cell, row-major
    int externalChanges = 0;           // cells whose content came from the external side
};

struct FootnoteResult {
    Footnotes footnotes;               // ascending id
    std::vector<ConflictNote> notes;   // ascending id
    std::vector<ChangeRecord> changes; // ascending id
};

// The block merge. Inputs are not modified; it cannot fail.
Result merge(const Blocks& base, const Blocks& ours, const Blocks& theirs);

// Cell-by-cell merge of three versions of one table; `blockIndex` is the index the merged table
// block will have in the merged list (it goes into the notes). The external shape wins; local
// text it leaves no room for is kept in notes like a cell conflict.
TableMergeResult mergeTables(const Table& base, const Table& ours, const Table& theirs, int blockIndex);

// Footnotes merged by number. Within each list ids must be distinct; a repeated id keeps its
// first occurrence.
FootnoteResult mergeFootnotes(const Footnotes& base, const Footnotes& ours, const Footnotes& theirs);

// Content key of a block: "P:" + paragraph text, "T:" + Table::contentKey, "I:" + SHA-256 hex of
// the image bytes. Ignores ids, styles, formatting and image names. Keys are compared by
// canonical equivalence (text::canonicalEqual), never byte for byte.
std::string blockKey(const Block& block);

// Matched index pairs (index in a, index in b), both strictly increasing: exactly the pairs of
// the walk over the longest-common-subsequence table of a and b that matches equal elements
// greedily and, on a tie, skips the element of a. Elements are compared by canonical equivalence.
using Matches = std::vector<std::pair<std::size_t, std::size_t>>;
Matches lcsMatches(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The same walk over keys already interned to integers (equal integers are equal keys).
Matches lcsMatches(const std::vector<int>& a, const std::vector<int>& b);

// --- steps of the merge ---

// Block-by-block merge of a chunk changed on both sides; nothing when some base block of the
// chunk survives unchanged on neither side (a true conflict).
std::optional<Blocks> refineChunk(std::span<const Block> base, std::span<const Block> ours,
                                  std::span<const Block> theirs);

// The external block `to` with the local paragraph style and, when the local paragraph is
// formatted uniformly, the local character formatting added. Keeps the id and texts of `to`.
Block transferFormatting(const Block* from, const Block& to);

// An external cell's content with the local cell's formatting, paragraph by paragraph.
TableCell styledCell(const TableCell& from, const TableCell& content);

// Plain-text rendering of blocks for reports and notes: one line per block.
std::string joined(std::span<const Block> blocks);

// One-line summary of a change: "Deleted: …", "Inserted: …" or "Changed: … → …", each text
// clipped to 80 user-perceived characters.
std::string changeSummary(std::span<const Block> from, std::span<const Block> to);

} // namespace quillstead::MergeEngine

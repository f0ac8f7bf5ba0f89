#pragma once
// MergeEngine: the three-way merge of a linked file's new content into a story. Base is the
// link's snapshot of the file at the last synchronisation, ours the story's current content,
// theirs the content just imported. External content wins every conflict; the losing local text
// is kept in a ConflictNote, and every decision leaves one ChangeRecord.
//
// blockKey is also the content fingerprint of the link status check, and joined the text the
// self-test reports blocks by. The steps of the merge are declared in merge_internal.h.

#include <cstddef>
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

// The merge's block matcher on two lists: index pairs (in a, in b), both strictly increasing, of
// the blocks the merge treats as the same content (their keys, aligned as the merge aligns them).
std::vector<std::pair<std::size_t, std::size_t>> matchBlocks(const Blocks& a, const Blocks& b);

// Plain-text rendering of blocks for reports and notes: one line per block.
std::string joined(std::span<const Block> blocks);

} // namespace quillstead::MergeEngine

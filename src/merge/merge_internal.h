#pragma once
// The steps of the merge, shared between the merge's own files and declared here so that tests
// can pin each one down; not part of MergeEngine's interface.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "merge/merge_engine.h"

namespace quillstead::MergeEngine {

// Matched index pairs (index in a, index in b), both strictly increasing: exactly the pairs of
// the walk over the longest-common-subsequence table of a and b that matches equal elements
// greedily and, on a tie, skips the element of a. Elements are compared by canonical equivalence.
using Matches = std::vector<std::pair<std::size_t, std::size_t>>;
Matches lcsMatches(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The same walk over keys already interned to integers (equal integers are equal keys).
Matches lcsMatches(const std::vector<int>& a, const std::vector<int>& b);

// Block-by-block merge of a chunk changed on both sides; nothing when some base block of the
// chunk survives unchanged on neither side (a true conflict).
std::optional<Blocks> refineChunk(std::span<const Block> base, std::span<const Block> ours,
                                  std::span<const Block> theirs);

// The external block `to` with the local paragraph style and, when the local paragraph is
// formatted uniformly, the local character formatting added. Keeps the id and texts of `to`.
Block transferFormatting(const Block* from, const Block& to);

// An external cell's content with the local cell's formatting, paragraph by paragraph.
TableCell styledCell(const TableCell& from, const TableCell& content);

// One-line summary of a change: "Deleted: …", "Inserted: …" or "Changed: … → …", each text
// clipped to 80 user-perceived characters.
std::string changeSummary(std::span<const Block> from, std::span<const Block> to);

// Keys interned to integers once per merge: canonically equivalent keys get the same integer
// (they are stored in NFC), so every later comparison is an integer comparison. A
// million-block story has about a million distinct keys: they are kept in one arena with an
// open-addressing table of ids, not one hash node and one string block each.
class KeyInterner {
public:
    void reserve(std::size_t keys);
    int intern(std::string_view key);
    // Interns keys[i] into ids[i], in order: the ids one intern() per key would give, with the
    // table look-ups of several keys in flight at once (a million-key table is in main memory).
    void intern(std::span<const std::string_view> keys, std::span<int> ids);
    // Whether `key` is, byte for byte, the stored (NFC) form of the key `id`: then intern(key)
    // would return `id`.
    bool holds(int id, std::string_view key) const { return keyOf(static_cast<std::uint32_t>(id)) == key; }
    std::size_t size() const { return starts_.size() - 1; }

private:
    std::string_view keyOf(std::uint32_t id) const {
        return std::string_view(arena_).substr(starts_[id], starts_[id + 1] - starts_[id]);
    }
    int internNormal(std::string_view key, std::size_t hash);
    void grow();

    std::string arena_;                       // every key, back to back
    std::vector<std::size_t> starts_{0};      // key i is arena_[starts_[i] .. starts_[i + 1])
    // id + 1 in the low half (0: an empty slot), the high half of the key's hash in the high
    // half, so that a probe passes other keys without reading them.
    std::vector<std::uint64_t> slots_;
};

// Picture digests by buffer within one merge: the story and its base snapshot share picture
// buffers, so each shared picture is hashed once.
using ImageDigests = std::map<std::pair<const void*, std::size_t>, std::string>;

// Writes the block key of `block` into `out` (replacing its content), reusing its storage.
void writeBlockKey(const Block& block, std::string& out, ImageDigests* digests = nullptr);

// How the matcher advances a row of its table: by the occurrences of the row's key, by a
// word-parallel step, or choosing by the key's frequency. All three give the same rows; tests
// force each one.
enum class RowStep { automatic, sparse, dense };

// The matcher over interned keys.
Matches matchKeys(std::span<const int> a, std::span<const int> b, RowStep step = RowStep::automatic);

// Block-by-block merge of one chunk whose keys are already interned.
std::optional<Blocks> refineChunk(std::span<const Block> base, std::span<const Block> ours,
                                  std::span<const Block> theirs, std::span<const int> baseKeys,
                                  std::span<const int> ourKeys, std::span<const int> theirKeys);

// A change record with a fresh id; absent texts stay absent.
ChangeRecord changeRecord(ChangeRecord::Kind kind, std::string summary, std::optional<std::string> localText = {},
                          std::optional<std::string> externalText = {});

// The paragraph `to` with the style and, when uniform, the character formatting of `from`.
Paragraph transferParagraphFormatting(const Paragraph& from, const Paragraph& to);

} // namespace quillstead::MergeEngine

#pragma once
// Shared between the merge's own files; not part of MergeEngine's interface.

#include <span>
#include <string>
#include <unordered_map>

#include "merge/merge_engine.h"

namespace quillstead::MergeEngine {

// Keys interned to integers once per merge: canonically equivalent keys get the same integer
// (they are stored in NFC), so every later comparison is an integer comparison.
class KeyInterner {
public:
    int intern(std::string key);

private:
    std::unordered_map<std::string, int> ids_;
};

// The matcher over interned keys.
Matches matchKeys(std::span<const int> a, std::span<const int> b);

// Block-by-block merge of one chunk whose keys are already interned.
std::optional<Blocks> refineChunk(std::span<const Block> base, std::span<const Block> ours,
                                  std::span<const Block> theirs, std::span<const int> baseKeys,
                                  std::span<const int> ourKeys, std::span<const int> theirKeys);

// The paragraph `to` with the style and, when uniform, the character formatting of `from`.
Paragraph transferParagraphFormatting(const Paragraph& from, const Paragraph& to);

} // namespace quillstead::MergeEngine

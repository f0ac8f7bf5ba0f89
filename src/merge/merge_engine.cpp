// The block merge: base snapshot, local story and external file in, one merged block list out.
//
// Why external wins: the story is linked to the file because the file is where the text is owned
// and reviewed; an update is the user asking for what the file says now. So where both sides
// changed the same content differently, the merged story shows the file's version, and the local
// version is not dropped: it goes into a ConflictNote (a story note, shown beside the story) with
// the external text it lost to, and the chunk's ChangeRecord carries both texts too. Changes made
// on one side only are simply taken, and local paragraph styles and uniform character formatting
// are carried onto external text wherever it replaces local text.
//
// The pipeline:
//   keys      every block becomes a content key (text, table fingerprint, picture digest),
//             interned to an integer once;
//   matching  base against ours and base against theirs, by the matcher of lcs_matcher.cpp;
//   anchors   base blocks matched on both sides are copied from the local side untouched;
//   chunks    what lies between anchors is decided as a whole by the first rule that applies:
//             table cell merge, external-only change, local-only change, the same change,
//             block-by-block refinement, and finally a conflict resolved for the external side.

#include "merge/merge_engine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "merge/merge_internal.h"
#include "model/digest.h"
#include "model/text.h"

namespace quillstead::MergeEngine {

namespace {

// ---- keys ----

struct KeyLists {
    std::vector<int> base, ours, theirs;
};

// Block keys interned for one merge. The local and external versions mostly follow the base in
// order, so each of their keys is first compared, byte for byte, with the base key after the
// last one recognised, and looked up only when it differs: a match is the key the look-up would
// have found (interned keys are stored in NFC, so a key equal to one is already normal). A
// look-up that finds a key the base holds once moves the cursor after it, so that comparisons
// resume after an insertion or a deletion.
class BlockKeys {
public:
    explicit BlockKeys(std::size_t expectedKeys) { interner_.reserve(expectedKeys); }

    std::vector<int> intern(const Blocks& blocks) {
        constexpr std::size_t batch = 16;
        std::array<std::string, batch> keys;
        std::array<std::string_view, batch> views;
        std::vector<int> out(blocks.size());
        for (std::size_t start = 0; start < blocks.size(); start += batch) {
            const std::size_t count = std::min(batch, blocks.size() - start);
            for (std::size_t i = 0; i < count; ++i) {
                writeBlockKey(blocks[start + i], keys[i], &digests_);
                views[i] = keys[i];
            }
            interner_.intern(std::span(views.data(), count), std::span(out.data() + start, count));
        }
        return out;
    }

    // Keys of `blocks`, read along `model` (keys interned earlier, most of them in the same order).
    std::vector<int> internAlong(const Blocks& blocks, const std::vector<int>& model) {
        if (modelPosition_.empty()) modelPosition_ = singlePositions(model);
        std::vector<int> out;
        out.reserve(blocks.size());
        std::size_t cursor = 0;
        for (const auto& b : blocks) {
            const std::string_view key = keyOf(b);
            if (cursor < model.size() && interner_.holds(model[cursor], key)) {
                out.push_back(model[cursor++]);
                continue;
            }
            const int id = interner_.intern(key);
            out.push_back(id);
            if (static_cast<std::size_t>(id) < modelPosition_.size() && modelPosition_[id] != notSingle)
                cursor = modelPosition_[id] + 1;
        }
        return out;
    }

private:
    static constexpr std::uint32_t notSingle = static_cast<std::uint32_t>(-1);

    std::string_view keyOf(const Block& b) {
        writeBlockKey(b, key_, &digests_);
        return key_;
    }

    // For each id interned so far, the model's index of it when the model holds it exactly once.
    std::vector<std::uint32_t> singlePositions(const std::vector<int>& model) const {
        std::vector<std::uint32_t> at(interner_.size(), notSingle);
        std::vector<bool> seen(interner_.size(), false);
        for (std::size_t i = 0; i < model.size(); ++i) {
            const auto id = static_cast<std::size_t>(model[i]);
            at[id] = seen[id] ? notSingle : static_cast<std::uint32_t>(i);
            seen[id] = true;
        }
        return at;
    }

    KeyInterner interner_;
    ImageDigests digests_;
    std::string key_;
    std::vector<std::uint32_t> modelPosition_;
};

KeyLists internKeys(const Blocks& base, const Blocks& ours, const Blocks& theirs) {
    BlockKeys keys(base.size() + base.size() / 8 + 16);
    KeyLists lists;
    lists.base = keys.intern(base);
    lists.ours = keys.internAlong(ours, lists.base);
    lists.theirs = keys.internAlong(theirs, lists.base);
    return lists;
}

// ---- matching ----

constexpr std::size_t unmatched = static_cast<std::size_t>(-1);

// For each index of the first list, its partner in the second list, or `unmatched`.
std::vector<std::size_t> partnerTable(std::span<const int> a, std::span<const int> b) {
    std::vector<std::size_t> partner(a.size(), unmatched);
    for (const auto& [i, j] : matchKeys(a, b)) partner[i] = j;
    return partner;
}

// ---- anchors ----

// A base block matched on both sides: copied from the local side untouched.
struct Anchor {
    std::size_t base, ours, theirs;
};

std::vector<Anchor> findAnchors(const KeyLists& keys) {
    const auto toOurs = partnerTable(keys.base, keys.ours);
    const auto toTheirs = partnerTable(keys.base, keys.theirs);
    std::vector<Anchor> anchors;
    for (std::size_t i = 0; i < keys.base.size(); ++i)
        if (toOurs[i] != unmatched && toTheirs[i] != unmatched) anchors.push_back({i, toOurs[i], toTheirs[i]});
    return anchors;
}

// ---- chunk decisions ----

struct Range {
    std::size_t begin = 0, end = 0;
    std::size_t size() const { return end - begin; }
};

std::string clip(const std::string& s) {
    constexpr std::size_t maxCharacters = 80;
    // Grapheme segmentation is costly to set up once per summary, and most texts do not need
    // it: a character takes at least one byte, and in ASCII every byte is one character except
    // in CR LF.
    if (s.size() <= maxCharacters) return s;
    const bool simple = std::all_of(s.begin(), s.end(), [](char c) { return c != '\r' && (c & 0x80) == 0; });
    std::string head = simple ? s.substr(0, maxCharacters) : text::graphemePrefix(s, maxCharacters);
    if (head.size() == s.size()) return s;
    return head + "\u2026";
}

// Builds the merged result in document order: each anchor, and before it (and after the last)
// the chunk that emitUnstable() decides.
class BlockMerge {
public:
    BlockMerge(const Blocks& base, const Blocks& ours, const Blocks& theirs, const KeyLists& keys)
        : base_(base), ours_(ours), theirs_(theirs), keys_(keys) {}

    Result run() {
        result_.blocks.reserve(std::max(ours_.size(), theirs_.size()));
        std::size_t b = 0, o = 0, t = 0;
        for (const Anchor& a : findAnchors(keys_)) {
            if (b < a.base || o < a.ours || t < a.theirs) emitUnstable({b, a.base}, {o, a.ours}, {t, a.theirs});
            result_.blocks.push_back(ours_[a.ours]);  // untouched: local id, style and formatting
            b = a.base + 1;
            o = a.ours + 1;
            t = a.theirs + 1;
        }
        if (b < base_.size() || o < ours_.size() || t < theirs_.size())
            emitUnstable({b, base_.size()}, {o, ours_.size()}, {t, theirs_.size()});
        return std::move(result_);
    }

private:
    void emitUnstable(Range baseR, Range oursR, Range theirsR) {
        const std::span<const Block> B(base_.data() + baseR.begin, baseR.size());
        const std::span<const Block> O(ours_.data() + oursR.begin, oursR.size());
        const std::span<const Block> T(theirs_.data() + theirsR.begin, theirsR.size());
        const std::span<const int> kB(keys_.base.data() + baseR.begin, baseR.size());
        const std::span<const int> kO(keys_.ours.data() + oursR.begin, oursR.size());
        const std::span<const int> kT(keys_.theirs.data() + theirsR.begin, theirsR.size());
        auto same = [](std::span<const int> x, std::span<const int> y) {
            return std::equal(x.begin(), x.end(), y.begin(), y.end());
        };
        using Kind = ChangeRecord::Kind;

        if (B.size() == 1 && O.size() == 1 && T.size() == 1 && B[0].table() && O[0].table() && T[0].table()) {
            tableChunk(B[0], O[0], T[0]);
        } else if (same(kO, kB)) {
            appendExternal(O, T);
            result_.changes.push_back(changeRecord(Kind::externalEdit, changeSummary(B, T), joined(B), joined(T)));
        } else if (same(kT, kB)) {
            result_.blocks.insert(result_.blocks.end(), O.begin(), O.end());
            result_.changes.push_back(changeRecord(Kind::localKept, changeSummary(B, O), joined(O), joined(B)));
        } else if (same(kO, kT)) {
            result_.blocks.insert(result_.blocks.end(), O.begin(), O.end());
            result_.changes.push_back(changeRecord(Kind::bothSame, changeSummary(B, O)));
        } else if (auto refined = refineChunk(B, O, T, kB, kO, kT)) {
            result_.blocks.insert(result_.blocks.end(), std::make_move_iterator(refined->begin()),
                                  std::make_move_iterator(refined->end()));
            result_.changes.push_back(changeRecord(Kind::structural,
                                             "Independent insertions/deletions merged (" +
                                                 std::to_string(O.size()) + " local, " +
                                                 std::to_string(T.size()) + " external block(s))",
                                             joined(O), joined(T)));
        } else {
            conflictChunk(O, T);
        }
    }

    // A table on each side and in the base: merged cell by cell, in the local block.
    void tableChunk(const Block& b, const Block& o, const Block& t) {
        auto merged = mergeTables(*b.table(), *o.table(), *t.table(), static_cast<int>(result_.blocks.size()));
        const std::string summary = "Table merged cell-by-cell (" + std::to_string(merged.externalChanges) +
                                    " external cell change(s), " + std::to_string(merged.notes.size()) +
                                    " conflict(s))";
        result_.blocks.emplace_back(o.id, Block::Kind(std::move(merged.table)));
        result_.notes.insert(result_.notes.end(), std::make_move_iterator(merged.notes.begin()),
                             std::make_move_iterator(merged.notes.end()));
        result_.changes.push_back(changeRecord(ChangeRecord::Kind::tableCells, summary));
    }

    // Both sides changed the chunk and refinement found a block neither kept: the external
    // version goes into the story, the local one into a note.
    void conflictChunk(std::span<const Block> O, std::span<const Block> T) {
        ConflictNote note;
        note.paragraphIndex = static_cast<int>(result_.blocks.size());
        note.localText = joined(O);
        note.externalText = joined(T);
        result_.changes.push_back(changeRecord(ChangeRecord::Kind::conflict,
                                         "Both sides edited the same content \u2014 external version kept, "
                                         "yours saved to a Story Note",
                                         note.localText, note.externalText));
        result_.notes.push_back(std::move(note));
        appendExternal(O, T);
    }

    // External blocks, each taking the formatting of the local block at the same position.
    void appendExternal(std::span<const Block> O, std::span<const Block> T) {
        for (std::size_t i = 0; i < T.size(); ++i)
            result_.blocks.push_back(transferFormatting(i < O.size() ? &O[i] : nullptr, T[i]));
    }

    const Blocks& base_;
    const Blocks& ours_;
    const Blocks& theirs_;
    const KeyLists& keys_;
    Result result_;
};

} // namespace

void writeBlockKey(const Block& block, std::string& out, ImageDigests* digests) {
    if (const auto* p = block.paragraph()) {
        out.assign("P:");
        for (const auto& r : p->runs) out += r.text;
    } else if (const auto* t = block.table()) {
        out.assign("T:");
        out += t->contentKey();
    } else {
        const Bytes& data = block.image()->data;
        out.assign("I:");
        if (!digests || data.empty()) {
            out += sha256Hex(data.view());
            return;
        }
        auto [it, added] = digests->try_emplace({data.data(), data.size()});
        if (added) it->second = sha256Hex(data.view());
        out += it->second;
    }
}

std::string blockKey(const Block& block) {
    std::string key;
    writeBlockKey(block, key);
    return key;
}

Result merge(const Blocks& base, const Blocks& ours, const Blocks& theirs) {
    const KeyLists keys = internKeys(base, ours, theirs);
    return BlockMerge(base, ours, theirs, keys).run();
}

// ---- chunk refinement ----

std::optional<Blocks> refineChunk(std::span<const Block> base, std::span<const Block> ours,
                                  std::span<const Block> theirs, std::span<const int> baseKeys,
                                  std::span<const int> ourKeys, std::span<const int> theirKeys) {
    const auto toOurs = partnerTable(baseKeys, ourKeys);
    const auto toTheirs = partnerTable(baseKeys, theirKeys);
    // A base block kept by neither side was edited on both, or edited on one and deleted on the
    // other: not a block-by-block merge.
    for (std::size_t i = 0; i < base.size(); ++i)
        if (toOurs[i] == unmatched && toTheirs[i] == unmatched) return std::nullopt;

    Blocks out;
    std::size_t o = 0, t = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const std::size_t oi = toOurs[i], ti = toTheirs[i];
        if (oi != unmatched && o < oi) {
            out.insert(out.end(), ours.begin() + static_cast<std::ptrdiff_t>(o), ours.begin() + static_cast<std::ptrdiff_t>(oi));
            o = oi;
        }
        // Local insertions before external ones at the same point.
        if (ti != unmatched && t < ti) {
            out.insert(out.end(), theirs.begin() + static_cast<std::ptrdiff_t>(t), theirs.begin() + static_cast<std::ptrdiff_t>(ti));
            t = ti;
        }
        if (oi != unmatched && ti != unmatched) {
            out.push_back(ours[oi]);
            o = oi + 1;
            t = ti + 1;
        } else if (oi != unmatched) {
            o = oi + 1;  // deleted or rewritten externally
        } else {
            t = ti + 1;  // deleted or rewritten locally
        }
    }
    out.insert(out.end(), ours.begin() + static_cast<std::ptrdiff_t>(o), ours.end());
    out.insert(out.end(), theirs.begin() + static_cast<std::ptrdiff_t>(t), theirs.end());
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> matchBlocks(const Blocks& a, const Blocks& b) {
    BlockKeys keys(a.size() + b.size() / 8 + 16);
    const auto ka = keys.intern(a);
    return matchKeys(ka, keys.internAlong(b, ka));
}

std::optional<Blocks> refineChunk(std::span<const Block> base, std::span<const Block> ours,
                                  std::span<const Block> theirs) {
    KeyInterner interner;
    auto keysOf = [&](std::span<const Block> blocks) {
        std::vector<int> keys;
        keys.reserve(blocks.size());
        std::string key;
        for (const auto& b : blocks) {
            writeBlockKey(b, key);
            keys.push_back(interner.intern(key));
        }
        return keys;
    };
    const auto kb = keysOf(base), ko = keysOf(ours), kt = keysOf(theirs);
    return refineChunk(base, ours, theirs, kb, ko, kt);
}

// ---- report texts ----

std::string joined(std::span<const Block> blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i) out += '\n';
        const Block& b = blocks[i];
        if (const auto* p = b.paragraph()) {
            out += p->text();
        } else if (const auto* t = b.table()) {
            out += "[Table " + std::to_string(t->rows.size()) + "\u00D7" + std::to_string(t->columnCount()) + "]";
        } else {
            out += "[Image " + b.image()->name + "]";
        }
    }
    return out;
}

std::string changeSummary(std::span<const Block> from, std::span<const Block> to) {
    if (!from.empty() && to.empty()) return "Deleted: " + clip(joined(from));
    if (from.empty() && !to.empty()) return "Inserted: " + clip(joined(to));
    return "Changed: " + clip(joined(from)) + " \u2192 " + clip(joined(to));
}

ChangeRecord changeRecord(ChangeRecord::Kind kind, std::string summary, std::optional<std::string> localText,
                          std::optional<std::string> externalText) {
    ChangeRecord r;
    r.kind = kind;
    r.summary = std::move(summary);
    r.localText = std::move(localText);
    r.externalText = std::move(externalText);
    return r;
}

} // namespace quillstead::MergeEngine

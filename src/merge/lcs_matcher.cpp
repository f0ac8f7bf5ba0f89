// The matcher: which elements of two key lists the merge treats as the same content.
//
// The pairs must be exactly those of one particular walk: with L[i][j] the length of a longest
// common subsequence of the suffixes a[i..] and b[j..], start at (0, 0), match when a[i] == b[j],
// otherwise skip a[i] when L[i+1][j] >= L[i][j+1] (a tie skips the element of a) and b[j] when
// not. Stories are full of repeated keys (empty paragraphs), so a different longest common
// subsequence would move text to other places; but the table itself is (n+1)×(m+1) integers,
// 1.6 GB for a story of 20,000 blocks. So the walk is reproduced without the table:
//
// 1. A common prefix is matched by the walk one pair at a time, so it is matched directly.
// 2. Rows of the table are computed as bit vectors (Allison-Dix / Hyyrö, on the reversed lists,
//    so that row k holds the suffix a[n-k..] against every suffix of b): bit y is 0 exactly where
//    the table value rises by one between the suffixes of b of length y and y+1. Going from row
//    k-1 to row k moves, in every run of ones holding an occurrence of the row's key, the lowest
//    such one to a zero and the zero that ends the run to a one. Done with occurrence lists and
//    a bitmap with per-word summaries, a row costs a few lookups per changed run instead of a
//    pass over m bits, so near-identical lists cost little more than linear time. A key with
//    many occurrences (the empty paragraph) takes the word-parallel step of the recurrence
//    instead, over only the words where one of its occurrences sits on a one (the row tracks
//    them): elsewhere the step changes nothing.
// 3. Where the walk does not match, L[i][j] is the larger of its two neighbours, so the tie rule
//    skips a[i] exactly when L[i+1][j] == L[i][j]: when no run moved in row k straddles the
//    column, which the row's list of moves (its "delta") answers by one binary search.
// 4. The walk needs the rows from the last to the first, the reverse of how they are computed.
//    The forward pass computes them in segments and keeps each segment's deltas while they fit a
//    budget proportional to n + m (near-identical lists make about one move per row, so all of
//    them fit); of the other segments it keeps a checkpoint of the bitmap, from which the walk
//    recomputes one segment at a time. Checkpoints are placed so that neither the checkpoints
//    nor one segment's deltas grow large.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <unordered_map>

#include "merge/merge_engine.h"
#include "merge/merge_internal.h"
#include "model/text.h"

namespace quillstead::MergeEngine {

namespace {

using Word = std::uint64_t;
constexpr Word allOnes = ~Word{0};

// A segment holds at least this many rows between checkpoints, more when that many checkpoints
// would together pass the budget below; a segment whose moves pass 4·m closes early, so that one
// segment's deltas stay small even where keys repeat heavily.
constexpr std::size_t minSegmentRows = 1024;
constexpr std::size_t checkpointBudgetBytes = std::size_t{16} << 20;
// Moves kept from the forward pass so that the walk need not recompute their rows, counted
// against n + m: near-identical lists make about one move per row and keep all of them (8 bytes
// a move), lists that differ throughout keep what fits and recompute the rest.
constexpr std::size_t keptMovesPerElement = 2;

std::size_t summaryWords(std::size_t words) { return (words + 63) / 64; }

// First set bit at or after `from` in a bitmap, or `limit` when there is none below it.
std::size_t nextSetBit(const std::vector<Word>& bits, std::size_t from, std::size_t limit) {
    if (from >= limit) return limit;
    std::size_t s = from >> 6;
    Word x = bits[s] & (allOnes << (from & 63));
    while (!x) {
        if (++s >= bits.size() || (s << 6) >= limit) return limit;
        x = bits[s];
    }
    return std::min(limit, (s << 6) + static_cast<std::size_t>(std::countr_zero(x)));
}

// Positions, in reversed b, of every symbol: occurrences of symbol s are
// positions[offsets[s] .. offsets[s+1]), ascending. Symbols with at least one occurrence per
// row word (at most 64 of them, typically just the empty paragraph) also keep a bit mask of
// their positions.
struct Occurrences {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> positions;
    std::vector<int> maskIndex;           // per symbol: index into masks, or -1
    std::vector<std::vector<Word>> masks;
    std::vector<std::int8_t> maskAt;      // per position: maskIndex of its symbol

    std::span<const std::uint32_t> of(int symbol) const {
        if (symbol < 0) return {};
        const auto s = static_cast<std::size_t>(symbol);
        return {positions.data() + offsets[s], positions.data() + offsets[s + 1]};
    }
};

Occurrences findOccurrences(const std::vector<int>& b, int symbolCount) {
    const std::size_t m = b.size(), words = (m + 63) / 64;
    Occurrences occ;
    occ.offsets.assign(static_cast<std::size_t>(symbolCount) + 1, 0);
    for (int s : b) ++occ.offsets[static_cast<std::size_t>(s) + 1];
    for (std::size_t s = 1; s < occ.offsets.size(); ++s) occ.offsets[s] += occ.offsets[s - 1];
    occ.positions.resize(m);
    std::vector<std::uint32_t> fill(occ.offsets.begin(), occ.offsets.end() - 1);
    for (std::size_t y = 0; y < m; ++y)
        occ.positions[fill[static_cast<std::size_t>(b[m - 1 - y])]++] = static_cast<std::uint32_t>(y);

    occ.maskIndex.assign(static_cast<std::size_t>(symbolCount), -1);
    occ.maskAt.assign(m, -1);
    for (int s = 0; s < symbolCount; ++s) {
        const auto positions = occ.of(s);
        if (positions.size() < words) continue;
        const auto index = static_cast<std::int8_t>(occ.masks.size());
        occ.maskIndex[static_cast<std::size_t>(s)] = index;
        auto& mask = occ.masks.emplace_back(words, 0);
        for (auto y : positions) {
            mask[y >> 6] |= Word{1} << (y & 63);
            occ.maskAt[y] = index;
        }
    }
    return occ;
}

// The moves of a run of rows: for row r, the pairs (p, q) with p the one turned to zero and q the
// zero turned to one (m when the run reached the end), ascending and disjoint.
struct Deltas {
    std::size_t firstRow = 0;               // row of rowStart[0]
    std::vector<std::uint32_t> rowStart{0};  // index into p/q of each row's first move
    std::vector<std::uint32_t> p, q;

    void reset(std::size_t first) {
        firstRow = first;
        rowStart.assign(1, 0);
        p.clear();
        q.clear();
    }
    void release() {
        reset(firstRow);
        rowStart.shrink_to_fit();
        p.shrink_to_fit();
        q.shrink_to_fit();
    }
    void endRow() { rowStart.push_back(static_cast<std::uint32_t>(p.size())); }
    std::size_t moveCount() const { return p.size(); }

    // True when a move of `row` straddles column l (p < l <= q): the table value at this column
    // is one higher in `row` than in the row before it.
    bool rises(std::size_t row, std::size_t l) const {
        const std::size_t r = row - firstRow;
        const auto begin = p.begin() + rowStart[r];
        const auto end = p.begin() + rowStart[r + 1];
        auto it = std::lower_bound(begin, end, static_cast<std::uint32_t>(l));  // first p >= l
        if (it == begin) return false;
        --it;
        return q[static_cast<std::size_t>(it - p.begin())] >= l;
    }
};

// One row of the table as a bit vector over the m suffixes of b, with a summary bit per word (has
// a zero, has a one) so that the next zero or the next one after a position is found without
// scanning long uniform stretches. Bits past m are ones and never reported.
//
// For each masked symbol the row also keeps which words hold one of its occurrences on a one.
// Only there, and where a carry reaches, can that symbol's word-parallel step change anything:
// in lists that differ little almost every occurrence of the empty paragraph sits on a zero, so
// the step visits a handful of words instead of every word below the last zero.
class RowBits {
public:
    RowBits(std::size_t m, const Occurrences& occ)
        : m_(m), occ_(occ), words_((m + 63) / 64, allOnes), hasZero_(summaryWords(words_.size()), 0),
          hasOne_(summaryWords(words_.size()), 0),
          active_(occ.masks.size(), std::vector<Word>(summaryWords(words_.size()), 0)) {
        rebuildSummaries();
    }

    std::size_t size() const { return m_; }
    const std::vector<Word>& words() const { return words_; }

    void restore(const std::vector<Word>& words) {
        words_ = words;
        rebuildSummaries();
    }

    bool test(std::size_t y) const { return (words_[y >> 6] >> (y & 63)) & 1; }

    void set(std::size_t y) {
        words_[y >> 6] |= Word{1} << (y & 63);
        refresh(y >> 6);
        refreshActive(y);
    }
    void clear(std::size_t y) {
        words_[y >> 6] &= ~(Word{1} << (y & 63));
        refresh(y >> 6);
        refreshActive(y);
    }

    // One word-parallel step of the recurrence with the occurrence mask of a frequent symbol:
    // V = (V + (V & mask)) | (V & ~mask). `tracked` is the symbol's mask index when the row
    // tracks its active words, else -1 and every word below the last zero is visited. In the
    // run of ones above the last zero the step clears at most the lowest occurrence, which `occ`
    // finds directly.
    void stepDense(const Word* mask, int tracked, std::span<const std::uint32_t> occ, Deltas& deltas) {
        const std::size_t lastZero = lastZeroWord();  // words_.size() when there is no zero
        const std::size_t topRun = lastZero == words_.size() ? 0 : lastZero + 1;
        auto nextWord = [&](std::size_t w) {
            return tracked < 0 ? w : nextSetBit(active_[static_cast<std::size_t>(tracked)], w, topRun);
        };
        Word carry = 0;
        bool open = false;  // a move whose zero-turned-one is still to come
        for (std::size_t w = nextWord(0); w < topRun; w = carry ? w + 1 : nextWord(w + 1))
            stepWord(w, mask[w], carry, open, deltas);
        if (!carry) {
            // A carry out of the last word with a zero already cleared the top run's lowest
            // occurrence; otherwise it lies wholly above that word.
            const auto it = std::lower_bound(occ.begin(), occ.end(), static_cast<std::uint32_t>(topRun << 6));
            if (it != occ.end()) {
                deltas.p.push_back(*it);
                clear(*it);
                open = true;
            }
        }
        if (open) deltas.q.push_back(static_cast<std::uint32_t>(m_));
    }

    // First position >= y whose bit is 0, or m.
    std::size_t nextZero(std::size_t y) const { return next(y, hasZero_, true); }
    // First position >= y whose bit is 1, or m.
    std::size_t nextOne(std::size_t y) const { return next(y, hasOne_, false); }

private:
    // The step on word w, taking the carry from the word below and leaving its own. The changed
    // bits come ascending as one turned to zero, zero turned to one, and so on.
    void stepWord(std::size_t w, Word maskWord, Word& carry, bool& open, Deltas& deltas) {
        const Word old = words_[w], u = old & maskWord;
        if (!u && !carry) return;
        const Word partial = old + u;
        const Word sum = partial + carry;
        carry = (partial < old) | (sum < partial);
        const Word now = sum | (old - u);
        if (now == old) return;
        words_[w] = now;
        refresh(w);
        for (Word diff = old ^ now; diff; diff &= diff - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(diff));
            const auto pos = static_cast<std::uint32_t>((w << 6) + bit);
            if ((old >> bit) & 1) {
                deltas.p.push_back(pos);
                open = true;
            } else {
                deltas.q.push_back(pos);
                open = false;
            }
            refreshActive(pos);
        }
    }

    // Index of the highest word holding a zero, or the word count when there is none.
    std::size_t lastZeroWord() const {
        for (std::size_t s = hasZero_.size(); s-- > 0;)
            if (hasZero_[s]) return (s << 6) + 63 - static_cast<std::size_t>(std::countl_zero(hasZero_[s]));
        return words_.size();
    }

    std::size_t next(std::size_t y, const std::vector<Word>& summary, bool zeros) const {
        if (y >= m_) return m_;
        std::size_t w = y >> 6;
        Word x = (zeros ? ~words_[w] : words_[w]) & (allOnes << (y & 63));
        if (!x) {
            w = nextSetBit(summary, w + 1, words_.size());
            if (w >= words_.size()) return m_;
            x = zeros ? ~words_[w] : words_[w];
        }
        return std::min(m_, (w << 6) + static_cast<std::size_t>(std::countr_zero(x)));
    }

    void refresh(std::size_t w) {
        const Word bit = Word{1} << (w & 63);
        Word ones = words_[w];
        if (w + 1 == words_.size() && (m_ & 63)) ones &= (Word{1} << (m_ & 63)) - 1;  // padding
        if (words_[w] != allOnes) hasZero_[w >> 6] |= bit; else hasZero_[w >> 6] &= ~bit;
        if (ones != 0) hasOne_[w >> 6] |= bit; else hasOne_[w >> 6] &= ~bit;
    }

    // After position y changed: whether its word still holds an occurrence of y's symbol on a one.
    void refreshActive(std::size_t y) {
        const int mi = occ_.maskAt[y];
        if (mi < 0) return;
        const std::size_t w = y >> 6;
        const Word bit = Word{1} << (w & 63);
        Word& summary = active_[static_cast<std::size_t>(mi)][w >> 6];
        if (words_[w] & occ_.masks[static_cast<std::size_t>(mi)][w]) summary |= bit; else summary &= ~bit;
    }

    void rebuildSummaries() {
        std::fill(hasZero_.begin(), hasZero_.end(), 0);
        std::fill(hasOne_.begin(), hasOne_.end(), 0);
        for (std::size_t w = 0; w < words_.size(); ++w) refresh(w);
        for (std::size_t mi = 0; mi < active_.size(); ++mi) {
            std::fill(active_[mi].begin(), active_[mi].end(), 0);
            for (std::size_t w = 0; w < words_.size(); ++w)
                if (words_[w] & occ_.masks[mi][w]) active_[mi][w >> 6] |= Word{1} << (w & 63);
        }
    }

    std::size_t m_;
    const Occurrences& occ_;
    std::vector<Word> words_;
    std::vector<Word> hasZero_;               // bit w: word w holds a zero
    std::vector<Word> hasOne_;                // bit w: word w holds a one below m
    std::vector<std::vector<Word>> active_;   // per mask, bit w: word w holds an occurrence on a one
};

// A row advanced by the occurrences of its symbol, one run of ones at a time: a few lookups per
// run that holds an occurrence.
void stepByOccurrences(RowBits& row, std::span<const std::uint32_t> occ, Deltas& deltas) {
    const std::size_t m = row.size();
    auto it = occ.begin();
    while (it != occ.end()) {
        const std::size_t y = *it;
        std::size_t from;
        if (row.test(y)) {
            const std::size_t q = row.nextZero(y + 1);
            deltas.p.push_back(static_cast<std::uint32_t>(y));
            deltas.q.push_back(static_cast<std::uint32_t>(q));
            row.clear(y);
            if (q >= m) break;
            row.set(q);
            from = q + 1;
        } else {
            // Occurrences on zeros change nothing; go on from the next run of ones.
            from = row.nextOne(y + 1);
            if (from >= m) break;
        }
        it = std::lower_bound(it + 1, occ.end(), static_cast<std::uint32_t>(from));
    }
}

// Advances `row` by one element of a, appending its moves to `deltas` as one row. A symbol with
// few occurrences walks them; a masked one (empty paragraphs) takes the word-parallel step over
// its active words. An unmasked symbol forced or chosen to step word-parallel builds its mask in
// `scratch` for the step.
void advanceRow(RowBits& row, const Occurrences& occurrences, int symbol, RowStep step, std::vector<Word>& scratch,
                Deltas& deltas) {
    const std::span<const std::uint32_t> occ = occurrences.of(symbol);
    // Walking occurrences costs a few lookups per occurrence, the word step about one operation
    // per word: past one occurrence in 16 words the word step is cheaper.
    const bool dense =
        step == RowStep::dense || (step == RowStep::automatic && occ.size() * 16 >= row.words().size());
    if (!dense || occ.empty()) {
        stepByOccurrences(row, occ, deltas);
    } else if (const int mi = occurrences.maskIndex[static_cast<std::size_t>(symbol)]; mi >= 0) {
        row.stepDense(occurrences.masks[static_cast<std::size_t>(mi)].data(), mi, occ, deltas);
    } else {
        for (auto y : occ) scratch[y >> 6] |= Word{1} << (y & 63);
        row.stepDense(scratch.data(), -1, occ, deltas);
        for (auto y : occ) scratch[y >> 6] = 0;
    }
    deltas.endRow();
}

// The rows of the table as the walk needs them, from the last to the first. The forward pass
// computes them in segments; a segment's moves are kept while they fit the budget, and otherwise
// only a checkpoint of the bitmap at the segment's start, from which the walk recomputes it.
class TableRows {
public:
    TableRows(const std::vector<int>& a, const Occurrences& occ, std::size_t m, RowStep step)
        : a_(a), occ_(occ), step_(step), row_(m, occ), scratch_((m + 63) / 64, 0) {
        forwardPass(m);
    }

    // Whether the table value at column l rises from row k-1 to row k. Rows are asked for in
    // descending order.
    bool rises(std::size_t k, std::size_t l) {
        while (k <= segments_[current_].startRow) --current_;
        Segment& s = segments_[current_];
        if (s.kept) return s.deltas.rises(k, l);
        if (loaded_ != current_) recompute(s, current_ + 1 < segments_.size() ? segments_[current_ + 1].startRow : n());
        return work_.rises(k, l);
    }

private:
    struct Segment {
        std::size_t startRow;
        std::vector<Word> start;  // the bitmap of row startRow, while its moves are not kept
        Deltas deltas;            // rows startRow+1 .., when kept
        bool kept = false;
    };

    std::size_t n() const { return a_.size(); }
    void advance(std::size_t k, Deltas& deltas) { advanceRow(row_, occ_, a_[n() - k], step_, scratch_, deltas); }

    void forwardPass(std::size_t m) {
        const std::size_t checkpointBytes = ((m + 63) / 64) * sizeof(Word);
        const std::size_t segmentRows = std::max(minSegmentRows, n() * checkpointBytes / checkpointBudgetBytes + 1);
        const std::size_t maxSegmentMoves = std::max<std::size_t>(4 * m, 1 << 16);
        const std::size_t movesBudget = keptMovesPerElement * (n() + m);
        std::size_t keptMoves = 0;
        segments_.push_back({0, row_.words(), {}, false});
        segments_.back().deltas.reset(1);
        for (std::size_t k = 1; k <= n(); ++k) {
            Segment& s = segments_.back();
            advance(k, s.deltas);
            const bool last = k == n();
            if (!last && k - s.startRow < segmentRows && s.deltas.moveCount() < maxSegmentMoves) continue;
            // The last segment is the first the walk needs, so it is kept whatever its size.
            if (last || keptMoves + s.deltas.moveCount() <= movesBudget) {
                keptMoves += s.deltas.moveCount();
                s.kept = true;
                s.start = {};
            } else {
                s.deltas.release();
            }
            if (!last) {
                segments_.push_back({k, row_.words(), {}, false});
                segments_.back().deltas.reset(k + 1);
            }
        }
        current_ = segments_.size() - 1;
    }

    void recompute(const Segment& s, std::size_t lastRow) {
        row_.restore(s.start);
        work_.reset(s.startRow + 1);
        for (std::size_t k = s.startRow + 1; k <= lastRow; ++k) advance(k, work_);
        loaded_ = current_;
    }

    const std::vector<int>& a_;
    const Occurrences& occ_;
    RowStep step_;
    RowBits row_;
    std::vector<Word> scratch_;
    std::vector<Segment> segments_;
    std::size_t current_ = 0;                         // segment of the row last asked for
    std::size_t loaded_ = static_cast<std::size_t>(-1);  // segment whose moves `work_` holds
    Deltas work_;
};

// Matching of two dense symbol lists without a common first element. a's symbols that do not
// occur in b are -1; b's symbols are 0..symbolCount-1.
void matchCore(const std::vector<int>& a, const std::vector<int>& b, int symbolCount, std::size_t offset,
               RowStep step, Matches& out) {
    const std::size_t n = a.size(), m = b.size();
    const Occurrences occ = findOccurrences(b, symbolCount);
    TableRows rows(a, occ, m, step);
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            out.emplace_back(offset + i, offset + j);
            ++i;
            ++j;
        } else if (rows.rises(n - i, m - j)) {
            ++j;  // L[i+1][j] < L[i][j] == L[i][j+1]
        } else {
            ++i;  // L[i+1][j] == L[i][j]: ties skip the element of a
        }
    }
}

// Symbols renumbered densely over b's elements, in order of first appearance; a's symbols absent
// from b never match and become -1. Returns the number of symbols. Keys from an interner are
// small non-negative integers, looked up in a plain table; anything else goes through a map.
int renumber(std::span<const int> a, std::span<const int> b, std::vector<int>& ra, std::vector<int>& rb) {
    ra.reserve(a.size());
    rb.reserve(b.size());
    const auto [low, high] = std::minmax_element(b.begin(), b.end());
    const std::size_t range = b.empty() ? 0 : static_cast<std::size_t>(static_cast<long long>(*high) - *low) + 1;
    int count = 0;
    if (!b.empty() && range <= 4 * (a.size() + b.size())) {
        std::vector<int> dense(range, -1);
        for (const int key : b) {
            int& d = dense[static_cast<std::size_t>(key - *low)];
            if (d < 0) d = count++;
            rb.push_back(d);
        }
        for (const int key : a)
            ra.push_back(key < *low || key > *high ? -1 : dense[static_cast<std::size_t>(key - *low)]);
        return count;
    }
    std::unordered_map<int, int> dense;
    dense.reserve(b.size());
    for (const int key : b) rb.push_back(dense.try_emplace(key, static_cast<int>(dense.size())).first->second);
    for (const int key : a) {
        const auto it = dense.find(key);
        ra.push_back(it == dense.end() ? -1 : it->second);
    }
    return static_cast<int>(dense.size());
}

} // namespace

Matches matchKeys(std::span<const int> a, std::span<const int> b, RowStep step) {
    Matches out;
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        out.emplace_back(prefix, prefix);
        ++prefix;
    }
    if (prefix == a.size() || prefix == b.size()) return out;

    std::vector<int> ra, rb;
    const int symbols = renumber(a.subspan(prefix), b.subspan(prefix), ra, rb);
    matchCore(ra, rb, symbols, prefix, step, out);
    return out;
}

Matches lcsMatches(const std::vector<int>& a, const std::vector<int>& b) { return matchKeys(a, b); }

Matches lcsMatches(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    KeyInterner interner;
    std::vector<int> ia, ib;
    ia.reserve(a.size());
    ib.reserve(b.size());
    for (const auto& s : a) ia.push_back(interner.intern(s));
    for (const auto& s : b) ib.push_back(interner.intern(s));
    return matchKeys(ia, ib);
}

namespace {

std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

constexpr std::uint64_t lowHalf = 0xFFFF'FFFFu;

std::string_view normalised(std::string_view key, std::string& buffer) {
    if (text::isNFC(key)) return key;
    buffer = text::nfc(key);
    return buffer;
}

} // namespace

void KeyInterner::reserve(std::size_t keys) {
    starts_.reserve(keys + 1);
    std::size_t capacity = 16;
    while (capacity < keys * 2) capacity *= 2;
    if (capacity <= slots_.size()) return;
    slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::uint32_t id = 0; id < size(); ++id) {
        const std::size_t hash = hashOf(keyOf(id));
        std::size_t s = hash & mask;
        while (slots_[s]) s = (s + 1) & mask;
        slots_[s] = (hash & ~lowHalf) | (id + 1);
    }
}

void KeyInterner::grow() { reserve(std::max<std::size_t>(size() * 2, 8)); }

int KeyInterner::intern(std::string_view key) {
    std::string buffer;
    key = normalised(key, buffer);
    return internNormal(key, hashOf(key));
}

void KeyInterner::intern(std::span<const std::string_view> keys, std::span<int> ids) {
    constexpr std::size_t inFlight = 16;
    std::array<std::string, inFlight> buffers;
    std::array<std::string_view, inFlight> normal;
    std::array<std::size_t, inFlight> hashes;
    for (std::size_t start = 0; start < keys.size(); start += inFlight) {
        const std::size_t count = std::min(inFlight, keys.size() - start);
        // Room for the whole batch first, so that the slots do not move under the prefetches.
        if ((size() + count) * 2 > slots_.size()) reserve(std::max(size() * 2, size() + count));
        for (std::size_t i = 0; i < count; ++i) {
            normal[i] = normalised(keys[start + i], buffers[i]);
            hashes[i] = hashOf(normal[i]);
            __builtin_prefetch(&slots_[hashes[i] & (slots_.size() - 1)]);
        }
        for (std::size_t i = 0; i < count; ++i) ids[start + i] = internNormal(normal[i], hashes[i]);
    }
}

int KeyInterner::internNormal(std::string_view key, std::size_t hash) {
    if ((size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = hash & ~lowHalf;
    std::size_t s = hash & mask;
    for (; slots_[s]; s = (s + 1) & mask) {
        const std::uint64_t slot = slots_[s];
        const auto id = static_cast<std::uint32_t>((slot & lowHalf) - 1);
        if ((slot & ~lowHalf) == tag && keyOf(id) == key) return static_cast<int>(id);
    }
    const auto id = static_cast<std::uint32_t>(size());
    arena_ += key;
    starts_.push_back(arena_.size());
    slots_[s] = tag | (id + 1);
    return static_cast<int>(id);
}

} // namespace quillstead::MergeEngine

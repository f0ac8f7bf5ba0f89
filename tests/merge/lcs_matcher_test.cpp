// The matcher against the plain table walk it must reproduce pair for pair.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "merge/merge_engine.h"
#include "merge/merge_internal.h"
#include "model/text.h"
#include "support/blocks.h"

namespace quillstead {
namespace {

using MergeEngine::Matches;

// The reference: the full (n+1)×(m+1) table and the walk over it, written as plainly as possible.
Matches referenceWalk(const std::vector<int>& a, const std::vector<int>& b) {
    const std::size_t n = a.size(), m = b.size();
    Matches out;
    if (n == 0 || m == 0) return out;
    std::vector<std::vector<int>> L(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            out.emplace_back(i, j);
            ++i;
            ++j;
        } else if (L[i + 1][j] >= L[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

// The same walk with the table kept as bit rows, n·m bits instead of n·m integers, for lists too
// long for the integer table: row k (suffix a[n-k..]) has bit y clear where its value rises
// between the suffixes of b of lengths y and y+1, so L[i][j] counts the clear bits below m-j in
// row n-i. Each row is the plain word-parallel recurrence over every word.
Matches referenceWalkBitRows(const std::vector<int>& a, const std::vector<int>& b) {
    const std::size_t n = a.size(), m = b.size(), words = (m + 63) / 64;
    std::map<int, std::vector<std::uint64_t>> masks;
    for (std::size_t y = 0; y < m; ++y) {
        auto& mask = masks[b[m - 1 - y]];
        if (mask.empty()) mask.assign(words, 0);
        mask[y / 64] |= std::uint64_t{1} << (y % 64);
    }
    const std::vector<std::uint64_t> none(words, 0);
    std::vector<std::uint64_t> rows((n + 1) * words, ~std::uint64_t{0});
    for (std::size_t k = 1; k <= n; ++k) {
        const std::uint64_t* v = &rows[(k - 1) * words];
        std::uint64_t* next = &rows[k * words];
        const auto it = masks.find(a[n - k]);
        const std::vector<std::uint64_t>& mask = it == masks.end() ? none : it->second;
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t u = v[w] & mask[w];
            const std::uint64_t partial = v[w] + u;
            const std::uint64_t sum = partial + carry;
            carry = (partial < v[w]) | (sum < partial);
            next[w] = sum | (v[w] - u);
        }
    }
    auto L = [&](std::size_t i, std::size_t j) {
        const std::uint64_t* row = &rows[(n - i) * words];
        const std::size_t l = m - j;
        std::size_t zeros = 0;
        for (std::size_t w = 0; w < l / 64; ++w) zeros += static_cast<std::size_t>(std::popcount(~row[w]));
        if (l % 64) zeros += static_cast<std::size_t>(std::popcount(~row[l / 64] & ((std::uint64_t{1} << (l % 64)) - 1)));
        return zeros;
    };
    Matches out;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) out.emplace_back(i++, j++);
        else if (L(i + 1, j) >= L(i, j + 1)) ++i;
        else ++j;
    }
    return out;
}

// Every way the matcher can advance its rows must give the walk's pairs.
void expectWalk(const std::vector<int>& a, const std::vector<int>& b, const std::string& what,
                Matches (*reference)(const std::vector<int>&, const std::vector<int>&) = referenceWalk) {
    using MergeEngine::RowStep;
    const Matches expected = reference(a, b);
    ASSERT_EQ(MergeEngine::lcsMatches(a, b), expected) << what;
    ASSERT_EQ(MergeEngine::matchKeys(a, b, RowStep::sparse), expected) << what << " (sparse rows)";
    ASSERT_EQ(MergeEngine::matchKeys(a, b, RowStep::dense), expected) << what << " (dense rows)";
}

std::vector<int> randomList(std::mt19937& rng, std::size_t length, int alphabet) {
    std::uniform_int_distribution<int> symbol(0, alphabet - 1);
    std::vector<int> out(length);
    for (auto& s : out) s = symbol(rng);
    return out;
}

// b derived from a by scattered edits, so the two share long stretches (the usual merge input).
std::vector<int> edited(std::mt19937& rng, const std::vector<int>& a, int alphabet, double rate) {
    std::uniform_real_distribution<double> coin(0, 1);
    std::uniform_int_distribution<int> symbol(0, alphabet - 1);
    std::vector<int> out;
    for (int s : a) {
        const double c = coin(rng);
        if (c < rate / 3) continue;                              // delete
        if (c < 2 * rate / 3) out.push_back(symbol(rng));        // insert before
        out.push_back(c < rate ? symbol(rng) : s);               // replace or keep
    }
    return out;
}

TEST(LcsMatcher, EqualsTheTableWalkOnRandomListsOverSmallAlphabets) {
    std::mt19937 rng(20261218);
    std::uniform_int_distribution<int> alphabetSize(1, 6);
    std::uniform_int_distribution<int> shortLength(0, 12);
    std::uniform_int_distribution<int> longLength(0, 300);
    for (int round = 0; round < 20000; ++round) {
        const int alphabet = alphabetSize(rng);
        const bool longer = round % 10 == 0;
        const auto n = static_cast<std::size_t>(longer ? longLength(rng) : shortLength(rng));
        const auto m = static_cast<std::size_t>(longer ? longLength(rng) : shortLength(rng));
        const auto a = randomList(rng, n, alphabet);
        const auto b = round % 3 == 0 ? edited(rng, a, alphabet, 0.2) : randomList(rng, m, alphabet);
        expectWalk(a, b, "round " + std::to_string(round));
    }
}

// Lists longer than one segment of rows make the walk recompute rows from checkpoints; a
// two-letter alphabet makes segments close early on their number of moves.
TEST(LcsMatcher, EqualsTheTableWalkAcrossRowSegments) {
    std::mt19937 rng(7);
    struct Shape {
        std::size_t n;
        int alphabet;
        double editRate;  // 0: independent random lists
    };
    const Shape shapes[] = {{2500, 2, 0}, {3000, 3, 0}, {2600, 40, 0.05}, {4000, 1000, 0.02}, {2100, 4, 0.3}};
    for (const auto& s : shapes) {
        const auto a = randomList(rng, s.n, s.alphabet);
        const auto b = s.editRate > 0 ? edited(rng, a, s.alphabet, s.editRate)
                                      : randomList(rng, s.n + s.n / 7, s.alphabet);
        const std::string what = "n " + std::to_string(s.n) + " alphabet " + std::to_string(s.alphabet);
        expectWalk(a, b, what);
        expectWalk(b, a, what + " swapped");
    }
}

// Stories: mostly distinct paragraphs, about one in twelve empty (one frequent key), and each
// side edits, inserts and deletes a few percent.
TEST(LcsMatcher, EqualsTheTableWalkOnStoryLikeLists) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> coin(0, 1);
    int fresh = 1;
    auto story = [&](std::size_t n) {
        std::vector<int> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(coin(rng) < 0.08 ? 0 : fresh++);
        return out;
    };
    auto edit = [&](const std::vector<int>& a, double rate) {
        std::vector<int> out;
        for (int s : a) {
            const double c = coin(rng);
            if (c < rate) continue;
            if (c < 2 * rate) out.push_back(coin(rng) < 0.3 ? 0 : fresh++);
            out.push_back(c < 3 * rate ? fresh++ : s);
        }
        return out;
    };
    for (std::size_t n : {300u, 1500u, 3000u}) {
        for (double rate : {0.01, 0.05}) {
            const auto base = story(n);
            const auto ours = edit(base, rate), theirs = edit(base, rate);
            const std::string what = "story of " + std::to_string(n) + " at " + std::to_string(rate);
            expectWalk(base, ours, what);
            expectWalk(base, theirs, what);
            expectWalk(ours, theirs, what + ", sides");
        }
    }
}

// Longer stories, where the empty paragraph's word-parallel step visits only the words in which
// one of its occurrences sits on a one: many summary words, empty paragraphs inserted and deleted
// in clusters (runs of ones holding several occurrences), and whole stretches rewritten.
TEST(LcsMatcher, EqualsTheTableWalkOnLongStories) {
    std::mt19937 rng(2027);
    std::uniform_real_distribution<double> coin(0, 1);
    int fresh = 1;
    auto story = [&](std::size_t n, double empty) {
        std::vector<int> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(coin(rng) < empty ? 0 : fresh++);
        return out;
    };
    auto edit = [&](const std::vector<int>& a, double rate, double rewrite) {
        std::vector<int> out;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double c = coin(rng);
            if (c < rewrite) {  // a stretch replaced by new text and empty paragraphs
                for (std::size_t k = 0; k < 40 && i < a.size(); ++k, ++i) out.push_back(coin(rng) < 0.3 ? 0 : fresh++);
                continue;
            }
            if (c < rate) continue;
            if (c < 2 * rate)
                for (int k = static_cast<int>(coin(rng) * 4); k >= 0; --k) out.push_back(coin(rng) < 0.5 ? 0 : fresh++);
            out.push_back(c < 3 * rate ? fresh++ : a[i]);
        }
        return out;
    };
    struct Shape {
        std::size_t n;
        double empty, rate, rewrite;
    };
    const Shape shapes[] = {{9000, 0.08, 0.01, 0}, {12000, 0.08, 0.02, 0.001}, {7000, 0.3, 0.05, 0.002}};
    for (const auto& s : shapes) {
        const auto base = story(s.n, s.empty);
        const auto ours = edit(base, s.rate, s.rewrite), theirs = edit(base, s.rate, s.rewrite);
        const std::string what = "story of " + std::to_string(s.n) + " at " + std::to_string(s.rate);
        expectWalk(base, ours, what, referenceWalkBitRows);
        expectWalk(theirs, base, what + ", swapped", referenceWalkBitRows);
    }
}

TEST(LcsMatcher, TieSkipsTheElementOfTheFirstList) {
    // Both "x then y" and "y then x" are longest; a tie at (0,0) skips a[0].
    const std::vector<std::string> a = {"x", "y"}, b = {"y", "x"};
    EXPECT_EQ(MergeEngine::lcsMatches(a, b), (Matches{{1, 0}}));
    EXPECT_EQ(MergeEngine::lcsMatches(b, a), (Matches{{1, 0}}));
    // Repeated empty keys: the walk decides which one pairs with which.
    const std::vector<std::string> e = {"P:", "P:a", "P:"}, f = {"P:", "P:"};
    EXPECT_EQ(MergeEngine::lcsMatches(e, f), (Matches{{0, 0}, {2, 1}}));
}

TEST(LcsMatcher, ComparesKeysByCanonicalEquivalence) {
    const std::vector<std::string> a = {"P:caf\u00E9", "P:x"}, b = {"P:cafe\u0301", "P:X"};
    EXPECT_EQ(MergeEngine::lcsMatches(a, b), (Matches{{0, 0}}));  // composed == decomposed, case counts
    EXPECT_TRUE(MergeEngine::lcsMatches(std::vector<std::string>{}, b).empty());
    EXPECT_TRUE(MergeEngine::lcsMatches(a, std::vector<std::string>{}).empty());
}

// The block matcher reads the second list's keys along the first's, comparing bytes before it
// looks a key up; it must pair blocks exactly as the matcher over plainly interned keys does,
// whatever the insertions, deletions, repeated keys and differently normalised texts.
TEST(LcsMatcher, BlockMatchingEqualsTheMatcherOverBlockKeys) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> coin(0, 1);
    // Texts in pairs of composed and decomposed forms, an empty text, and distinct fillers.
    const std::vector<std::string> shared = {"", "caf\u00E9", "cafe\u0301", "\u00C5ngstr\u00F6m", "A\u030Angstro\u0308m"};
    int fresh = 0;
    auto text = [&] {
        return coin(rng) < 0.4 ? shared[static_cast<std::size_t>(coin(rng) * shared.size())] : "t" + std::to_string(fresh++);
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> a, b;
        const auto n = static_cast<std::size_t>(coin(rng) * 200);
        for (std::size_t i = 0; i < n; ++i) a.push_back(text());
        for (const auto& t : a) {
            const double c = coin(rng);
            if (c < 0.1) continue;
            if (c < 0.2) b.push_back(text());
            b.push_back(c < 0.3 ? text() : t);
        }
        const Blocks ba = testing::bodies(a), bb = testing::bodies(b);
        std::vector<std::string> ka, kb;
        for (const auto& x : ba) ka.push_back(MergeEngine::blockKey(x));
        for (const auto& x : bb) kb.push_back(MergeEngine::blockKey(x));
        ASSERT_EQ(MergeEngine::matchBlocks(ba, bb), MergeEngine::lcsMatches(ka, kb)) << "round " << round;
    }
}

// Interning in batches (look-ups in flight together, the table growing in the middle of a batch,
// a key repeated within one) gives the ids of one look-up per key: equal exactly for canonically
// equivalent keys, numbered by first appearance.
TEST(KeyInterner, BatchesGiveTheIdsOfOneLookUpPerKey) {
    std::mt19937 rng(11);
    const std::vector<std::string> forms = {"P:caf\u00E9", "P:cafe\u0301", "P:", "T:a|b", "P:x"};
    std::uniform_int_distribution<int> pick(0, 9), batchSize(1, 40);
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; ++i) {
        const int p = pick(rng);
        keys.push_back(p < static_cast<int>(forms.size()) ? forms[static_cast<std::size_t>(p)]
                                                          : "P:" + std::to_string(rng() % 1000));
    }
    MergeEngine::KeyInterner one, batched;
    std::vector<int> expected;
    std::map<std::string, int> byNormalForm;
    for (const auto& k : keys) {
        expected.push_back(one.intern(k));
        const auto [it, added] = byNormalForm.try_emplace(text::nfc(k), static_cast<int>(byNormalForm.size()));
        ASSERT_EQ(expected.back(), it->second) << k;
    }
    std::vector<std::string_view> views(keys.begin(), keys.end());
    std::vector<int> ids(keys.size(), -1);
    for (std::size_t start = 0; start < keys.size();) {
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(batchSize(rng)), keys.size() - start);
        batched.intern(std::span(views).subspan(start, count), std::span(ids).subspan(start, count));
        start += count;
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(batched.size(), byNormalForm.size());
}

} // namespace
} // namespace quillstead

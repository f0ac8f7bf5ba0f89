// Re-deflating a part of which one stretch changed: whatever is reused, the stream must inflate
// to exactly the new bytes with the CRC given, and the unchanged ends must really be reused.

#include "export/deflate_splice.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

namespace quillstead {
namespace {

// Paragraph-like text of pseudo-random words: compresses into many deflate blocks.
std::string sampleText(std::size_t size, unsigned seed) {
    static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                                  "india", "juliett", "kilo", "lima", "mike", "november", "oscar", "papa"};
    std::mt19937 rng(seed);
    std::string out = "<w:body>";
    while (out.size() < size) {
        out += "<w:p><w:r><w:t>";
        for (int w = 0, n = 3 + static_cast<int>(rng() % 9); w < n; ++w) {
            out += words[rng() % 16];
            out += std::to_string(rng() % 1000);
            out += ' ';
        }
        out += "</w:t></w:r></w:p>";
    }
    return out + "</w:body>";
}

// A raw deflate stream as zlib writes it, or (`flushEvery`) as other producers do: flushed to a
// byte boundary now and then, which leaves empty stored blocks, and closed by an empty final block.
std::string rawDeflate(const std::string& in, int level, std::size_t flushEvery = 0) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, in.size()) + in.size() / 1000 + 64, '\0');
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const std::size_t piece = flushEvery ? flushEvery : in.size();
    for (std::size_t at = 0; at < in.size(); at += piece) {
        const std::size_t n = std::min(piece, in.size() - at);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
        s.avail_in = static_cast<uInt>(n);
        const bool last = at + n == in.size();
        EXPECT_EQ(deflate(&s, flushEvery ? Z_SYNC_FLUSH : last ? Z_FINISH : Z_NO_FLUSH), last && !flushEvery ? Z_STREAM_END : Z_OK);
    }
    if (flushEvery) {
        EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    }
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string rawInflate(const std::string& in, std::size_t size) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
    std::string out(size + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

std::uint32_t crcOf(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::size_t sharedPrefix(const std::string& a, const std::string& b) {
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    return k;
}

std::size_t sharedSuffix(const std::string& a, const std::string& b) {
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
    return k;
}

// The reused back starts within a byte of the original and on a byte boundary of the new
// stream: it is the original's tail shifted by up to seven bits.
std::size_t sharedShiftedSuffix(const std::string& out, const std::string& compressed) {
    std::size_t best = 0;
    for (int shift = 0; shift < 8; ++shift) {
        std::string shifted(compressed.size(), '\0');
        for (std::size_t k = 0; k < compressed.size(); ++k) {
            const unsigned next = k + 1 < compressed.size() ? static_cast<unsigned char>(compressed[k + 1]) : 0;
            shifted[k] = static_cast<char>((static_cast<unsigned char>(compressed[k]) >> shift) | (next << (8 - shift)));
        }
        best = std::max(best, sharedSuffix(out, shifted));
    }
    return best;
}

struct Edit {
    const char* what;
    double at;           // where, as a fraction of the text
    std::size_t remove;  // bytes taken out there
    std::string insert;  // and put in
    bool reusesFront;    // compressed bytes of the original's front must be kept
    bool reusesBack;     // and of its back (shifted by a few bits at most)
};

class DeflateSpliceOf : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DeflateSpliceOf, EditedStretchInflatesToTheNewBytesAndReusesTheRest) {
    const std::string before = sampleText(3 << 20, 7);
    const std::string compressed = rawDeflate(before, 3, GetParam());
    const auto inflated = DeflateSplice::inflate(compressed, before.size());
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->data, before);
    EXPECT_EQ(inflated->crc, crcOf(before));
    ASSERT_GT(inflated->boundaries.size(), 4u);

    const std::vector<Edit> edits = {
        {"a word changed in the middle", 0.5, 5, "ZULU!", true, true},
        {"a paragraph inserted in the middle", 0.5, 0, "<w:p><w:r><w:t>new text</w:t></w:r></w:p>", true, true},
        {"a long stretch removed", 0.3, 200000, "", true, true},
        {"the very first byte", 0.0, 1, "[", false, true},
        {"near the end", 0.9999, 3, "xyz", true, false},
        {"a byte appended", 1.0, 0, "!", true, false},
        {"everything replaced", 0.0, before.size(), "<w:body/>", false, false},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        const std::size_t at = static_cast<std::size_t>(e.at * static_cast<double>(before.size()));
        std::string now = before;
        now.replace(std::min(at, now.size()), e.remove, e.insert);
        const auto out = DeflateSplice::deflate(compressed, *inflated, now, 3);
        EXPECT_EQ(rawInflate(out.data, now.size()), now);
        EXPECT_EQ(out.crc, crcOf(now));
        // Reuse shows as compressed bytes shared with the original at either end.
        const std::size_t front = sharedPrefix(out.data, compressed);
        if (e.reusesFront) {
            EXPECT_GT(front, compressed.size() / 10);
        }
        if (e.reusesBack) {
            EXPECT_GT(sharedShiftedSuffix(out.data, compressed), compressed.size() / 10);
        }
    }
}

// Streams as zlib closes them, and flushed now and then with an empty final block.
INSTANTIATE_TEST_SUITE_P(Producers, DeflateSpliceOf, ::testing::Values(0, 100000, 1 << 20));

TEST(DeflateSplice, DamagedOrMisdeclaredStreamsAreRefused) {
    const std::string text = sampleText(1 << 20, 3);
    const std::string compressed = rawDeflate(text, 3);
    EXPECT_FALSE(DeflateSplice::inflate(compressed, text.size() - 1));
    EXPECT_FALSE(DeflateSplice::inflate(compressed, text.size() + 1));
    EXPECT_FALSE(DeflateSplice::inflate(compressed.substr(0, compressed.size() / 2), text.size()));
    std::string damaged = compressed;
    for (std::size_t k = damaged.size() / 3; k < damaged.size() / 3 + 64; ++k) damaged[k] = static_cast<char>(0xff);
    const auto r = DeflateSplice::inflate(damaged, text.size());
    EXPECT_TRUE(!r || r->data != text);
}

// The check a spliced stream passes before it is written: a sound stream of exactly the bytes
// and CRC, and nothing else.
TEST(DeflateSplice, InflatesToAcceptsOnlyTheExactStream) {
    const std::string text = sampleText(200'000, 5);
    const std::string good = rawDeflate(text, 6);
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                      static_cast<uInt>(text.size())));
    EXPECT_TRUE(DeflateSplice::inflatesTo(good, text, crc));
    std::string flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
    std::string otherText = text;
    otherText[150'000] = otherText[150'000] == 'a' ? 'b' : 'a';
    const std::vector<std::pair<const char*, bool>> refused = {
        {"a flipped bit", DeflateSplice::inflatesTo(flipped, text, crc)},
        {"cut short", DeflateSplice::inflatesTo(good.substr(0, good.size() - 10), text, crc)},
        {"bytes after the end", DeflateSplice::inflatesTo(good + "xyz", text, crc)},
        {"other bytes", DeflateSplice::inflatesTo(good, otherText, crc)},
        {"more bytes expected", DeflateSplice::inflatesTo(good, text + "more", crc)},
        {"fewer bytes expected", DeflateSplice::inflatesTo(good, text.substr(0, text.size() - 1), crc)},
        {"another CRC", DeflateSplice::inflatesTo(good, text, crc ^ 1u)},
        {"empty", DeflateSplice::inflatesTo("", text, crc)},
    };
    for (const auto& [name, accepted] : refused) EXPECT_FALSE(accepted) << name;
}

} // namespace
} // namespace quillstead

// The text helpers: canonical equivalence, full lower-casing, UTF-8 validation, grapheme clipping.

#include <gtest/gtest.h>

#include "model/text.h"

using namespace quillstead;

// Two strings are equal here when they are the same text in Unicode's canonical sense, even if
// their bytes differ.
TEST(Text, CanonicalEqual) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Compatibility forms stay distinct: the fi ligature only looks like "fi" and must not match
    // it.
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"A", "a", false},                                   // case-sensitive
        {"\u00E9", "e\u0301", true},                          // é precomposed and decomposed
        {"caf\u00E9 au lait", "cafe\u0301 au lait", true},
        {"\u00E9", "e", false},
        {"\u00E9", "\u00C9", false},
        {"\u212B", "\u00C5", true},                           // ANGSTROM SIGN and Å
        {"a\u0323\u0307", "a\u0307\u0323", true},             // combining marks reorder canonically
        {"\u1E0B\u0323", "\u1E0D\u0307", true},               // ḍ̇ both ways
        {"\uD55C", "\u1112\u1161\u11AB", true},                // Hangul syllable and its jamo
        {"\uFB01", "fi", false},                              // compatibility, not canonical
        {"x\u00E9", "x\u00E9\u0301", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::canonicalEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Equality must not depend on argument order, so each pair is tried both ways round.
        EXPECT_EQ(text::canonicalEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    // The composed form is the normal one: e plus a combining accent becomes the single é, and
    // only that result passes isNFC.
    EXPECT_EQ(text::nfc("e\u0301"), "\u00E9");
    EXPECT_TRUE(text::isNFC("\u00E9"));
    EXPECT_FALSE(text::isNFC("e\u0301"));
}

TEST(Text, FullLowerCasing) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Results can differ in length from the input: İ takes two bytes, its lower-case form three.
    // They can also depend on position: of the two capital sigmas in one word, the first becomes σ
    // and the last ς. Code that maps character by character in place would get both wrong.
    const Case cases[] = {
        {"HEADING 1", "heading 1"},
        {" H1 ", " h1 "},                       // no trimming
        {"\u0130", "i\u0307"},                   // İ becomes i + combining dot (full mapping)
        {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // final sigma
        {"\u00C9TIQUETTE", "\u00E9tiquette"},
        {"Stra\u00DFe", "stra\u00DFe"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::lowercased(c.in), c.out) << c.in;
}

TEST(Text, StrictUTF8) {
    // The literal is split before "bom" because b is a hex digit and would otherwise be read as
    // part of the \xBF escape.
    for (const char* ok : {"", "plain", "\u20AC", "\U0010FFFF", "\xEF\xBB\xBF" "bom"}) EXPECT_TRUE(text::isValidUTF8(ok)) << ok;
    // Among the rejected: an overlong form of NUL (C0 80), sequences cut short (C3, E2 82), a
    // surrogate (ED A0 80), a value just above U+10FFFF (F4 90 80 80), a lone continuation byte
    // (80) and a five-byte form.
    for (const char* bad : {"\xFF", "\xC0\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",
                            "a\xC3(", "\xF8\x88\x80\x80\x80"})
        EXPECT_FALSE(text::isValidUTF8(bad)) << bad;
}

// Counts what a reader sees as one character, however many code points it takes.
TEST(Text, GraphemeClusters) {
    struct Case {
        const char* text;
        std::size_t count;
    };
    // The family is five code points, three people and two joiners, yet counts as one. In the last
    // row the ready-made syllable and the three jamo after it make one cluster each, hence 2.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},
        {"\r\n", 1},
        {"\U0001F1EB\U0001F1F7", 1},                            // a flag: two regional indicators
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},       // a family joined by ZWJ
        {"\uD55C\u1112\u1161\u11AB", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(text::graphemeCount(c.text), c.count) << c.text;
    // The limit counts clusters, so the accent stays with its b and the cut falls before c.
    EXPECT_EQ(text::graphemePrefix("ab\u0301c", 2), "ab\u0301");
    // The flag is two code points of four bytes each; a limit of 1 keeps all eight bytes rather
    // than half a flag.
    EXPECT_EQ(text::graphemePrefix("\U0001F1EB\U0001F1F7x", 1), "\U0001F1EB\U0001F1F7");
    EXPECT_EQ(text::graphemePrefix("abc", 0), "");
    // A limit beyond the end returns the entire text.
    EXPECT_EQ(text::graphemePrefix("abc", 10), "abc");
}

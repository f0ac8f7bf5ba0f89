// The five built-in styles and the Word style name rules.

#include <gtest/gtest.h>

#include "model/style_sheet.h"

using namespace quillstead;

TEST(StyleSheet, StylesAndSizes) {
    // Vectors compare element by element, so the order of the styles is checked along with their
    // names.
    const std::vector<std::string_view> expected = {"Title", "Heading 1", "Heading 2", "Body", "Quote"};
    EXPECT_EQ(std::vector<std::string_view>(StyleSheet::styles.begin(), StyleSheet::styles.end()), expected);
    struct Case {
        const char* name;
        double size;
        bool heading;
        bool italic;
    };
    // The last three rows are not built-in names. Lookup is exact, so "heading 1" in lower case
    // counts as unknown too, and unknown names get the plain values of Body: size 13, no heading,
    // no italics.
    const Case cases[] = {
        {"Title", 28, true, false},  {"Heading 1", 22, true, false}, {"Heading 2", 17, true, false},
        {"Body", 13, false, false},  {"Quote", 13, false, true},     {"heading 1", 13, false, false},
        {"Caption", 13, false, false}, {"", 13, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StyleSheet::fontSize(c.name), c.size) << c.name;
        EXPECT_EQ(StyleSheet::isHeading(c.name), c.heading) << c.name;
        EXPECT_EQ(StyleSheet::isItalicStyle(c.name), c.italic) << c.name;
    }
}

// Covers the rules that apply without a user mapping; each name must end up as one of the five
// built-in styles.
TEST(StyleSheet, MapWordStyleByFixedRules) {
    struct Case {
        const char* word;
        const char* mapped;
    };
    // Case is ignored and part of a name can be enough: "Subtitle" goes to Title and "Intense
    // Emphasis" to Quote. A heading with a 1 becomes Heading 1, even "Heading 10", while 3, 9 or
    // no number gives Heading 2. The short forms H1 and h2 must be the entire name, so " H1" with
    // its leading space falls to Body.
    const Case cases[] = {
        {"Heading 1", "Heading 1"}, {"HEADING 1", "Heading 1"}, {"Heading1", "Heading 1"}, {"H1", "Heading 1"},
        {" H1", "Body"},            {"Heading 10", "Heading 1"}, {"Heading 2", "Heading 2"}, {"heading2", "Heading 2"},
        {"h2", "Heading 2"},        {"Heading 3", "Heading 2"}, {"Heading 9", "Heading 2"}, {"heading3", "Heading 2"},
        {"Title", "Title"},         {"Subtitle", "Title"},      {"Book Title", "Title"},    {"Intense Quote", "Quote"},
        {"Quote", "Quote"},         {"Intense Emphasis", "Quote"}, {"Normal", "Body"},      {"List Paragraph", "Body"},
        {"", "Body"},               {"\u0130ntense", "Body"},   // İ lower-cases to i + dot, so no "intense"
        {"\u00DCBERSCHRIFT HEADING", "Heading 2"},
    };
    // The empty map leaves just the fixed rules in play.
    for (const auto& c : cases) EXPECT_EQ(StyleSheet::mapWordStyle(c.word, {}), c.mapped) << c.word;
}

TEST(StyleSheet, UserMappingComesFirst) {
    struct Case {
        std::map<std::string, std::string> map;
        const char* word;
        const char* mapped;
    };
    // An entry counts only if its key matches the Word name and its value is exactly a built-in
    // style; otherwise the fixed rules decide. Keys match up to canonical equivalence, so a
    // precomposed é finds e plus accent, but case and spaces still matter.
    const Case cases[] = {
        {{{"Normal", "Quote"}}, "Normal", "Quote"},
        {{{"Normal", "Caption"}}, "Normal", "Body"},       // not a built-in name: fixed rules apply
        {{{"normal", "Quote"}}, "Normal", "Body"},          // keys are case-sensitive
        {{{"Heading 1", "Body"}}, "Heading 1", "Body"},     // wins over every fixed rule
        {{{"Heading 1", "body"}}, "Heading 1", "Heading 1"}, // values compared exactly
        {{{" Normal", "Quote"}}, "Normal", "Body"},         // no trimming
        {{{"Caf\u00E9", "Title"}}, "Cafe\u0301", "Title"},  // the same name in another normal form
    };
    for (const auto& c : cases) EXPECT_EQ(StyleSheet::mapWordStyle(c.word, c.map), c.mapped) << c.word;
}

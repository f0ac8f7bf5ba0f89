// The model's computed members, equality (texts by canonical equivalence) and enumeration texts.

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_set>

#include "model/document.h"
#include "support/blocks.h"

using namespace quillstead;
using namespace quillstead::testing;

namespace {

// In UTF-8, é as one code point takes two bytes and e plus U+0301 takes three, so the two strings
// are 5 and 6 bytes long. A byte comparison tells them apart, while canonical equivalence treats
// them as the same text.
const std::string kPrecomposed = "caf\u00E9";   // é as one code point
const std::string kDecomposed = "cafe\u0301";   // e + combining acute

} // namespace

// An empty text gives a paragraph with no runs, not one empty run; the cell tests below rely on
// this difference. text() joins the runs with nothing between them.
TEST(Paragraph, ConstructorAndText) {
    const Paragraph empty("Body", "");
    EXPECT_TRUE(empty.runs.empty());
    EXPECT_EQ(empty.text(), "");
    const Paragraph one("Quote", "Hello");
    ASSERT_EQ(one.runs.size(), 1u);
    EXPECT_EQ(one.runs[0], TextRun("Hello"));
    EXPECT_FALSE(one.runs[0].colorHex || one.runs[0].footnoteID);
    Paragraph many;
    many.runs = {TextRun("a"), TextRun(""), TextRun("b c")};
    EXPECT_EQ(many.text(), "ab c");
}

// The line feed goes between paragraphs, so two empty paragraphs read as a single "\n". A cell
// with no paragraph and a cell with one empty paragraph both read as "", so text() cannot tell
// them apart.
TEST(TableCell, TextJoinsParagraphsWithLineFeeds) {
    EXPECT_EQ(TableCell{}.text(), "");
    EXPECT_EQ(cell({""}).text(), "");
    EXPECT_EQ(cell({"a", "b"}).text(), "a\nb");
    EXPECT_EQ(cell({"", ""}).text(), "\n");
    const Footnote fn{1, {Paragraph("Body", "x"), Paragraph("Body", "y")}};
    EXPECT_EQ(fn.text(), "x\ny");
}

TEST(TableCell, CompactAndVectorFormsBehaveAlike) {
    // One plain paragraph in a built-in style is kept compactly; the same content built as a
    // vector, with a long text, or changed through a non-const cell must read and compare the same.
    const std::string longText(100, 'x');
    for (const std::string& text : {std::string(), std::string("North"), std::string(32, 'y'), longText}) {
        // This cell is const, so every read of it below is const access and leaves its form alone.
        // The conversion is made on the copy named expanded instead.
        const TableCell compact = cell({text.c_str()});
        TableCell asVector;
        asVector.paragraphs = std::vector<Paragraph>{Paragraph("Body", text)};
        TableCell expanded = compact;
        EXPECT_EQ(expanded.paragraphs[0].styleName, "Body");  // non-const access: the vector form
        // Pointers to const make the loop read all three cells through const access, so the checks
        // themselves do not convert a cell.
        for (const TableCell* c : std::initializer_list<const TableCell*>{&compact, &asVector, &expanded}) {
            EXPECT_EQ(*c, compact) << text;
            EXPECT_EQ(c->text(), text);
            ASSERT_EQ(c->paragraphs.size(), 1u);
            EXPECT_EQ(c->paragraphs[0], Paragraph("Body", text));
            EXPECT_EQ(c->paragraphs.toVector(), std::vector<Paragraph>{Paragraph("Body", text)});
        }
        // The moved-from cell is not read before line feeds of new content reach it: the next
        // assignment gives it a fresh value, which also checks that it can be reused.
        TableCell moved = std::move(expanded);
        EXPECT_EQ(moved, compact);
        expanded = moved;
        EXPECT_EQ(expanded, compact);
    }
    // A cell with no paragraph is not a cell with one empty paragraph; other styles, formatted
    // runs and a single empty run are kept exactly.
    EXPECT_TRUE(TableCell{}.paragraphs.empty());
    // Both cells have the text "", so only equality and the paragraph count separate them.
    EXPECT_NE(TableCell{}, cell({""}));
    EXPECT_EQ(cell({"a"}).paragraphs.size(), 1u);
    Paragraph custom("Caption", "a"), bold("Body", "a"), emptyRun("Body", "");
    bold.runs[0].bold = true;
    // The constructor made no run for "", so this leaves exactly one empty run. The text is the
    // same as that of cell({""}), but the run count is 1 instead of 0, and equality has to notice.
    emptyRun.runs.emplace_back("");
    for (const Paragraph& p : {custom, bold, emptyRun}) {
        TableCell c;
        c.paragraphs.push_back(p);
        EXPECT_EQ(c.paragraphs[0], p);
        EXPECT_NE(c, cell({"a"}));
        EXPECT_NE(c, cell({""}));
    }
    // Canonically equivalent texts are equal in either form.
    EXPECT_EQ(cell({kPrecomposed.c_str()}), cell({kDecomposed.c_str()}));
    TableCell decomposedVector;
    decomposedVector.paragraphs = {Paragraph("Body", kDecomposed), Paragraph("Quote", "b")};
    // Writing the style it already has changes no content, but it goes through non-const front()
    // and must leave the cell equal.
    decomposedVector.paragraphs.front().styleName = "Body";
    TableCell precomposed = cell({kPrecomposed.c_str()});
    precomposed.paragraphs.emplace_back("Quote", "b");
    EXPECT_EQ(precomposed, decomposedVector);
    // These are plain strings compared byte by byte, so text() must return the spelling that was
    // stored, not a normalized one.
    EXPECT_EQ(precomposed.text(), kPrecomposed + "\nb");
    // Changing a paragraph through a non-const cell changes the cell.
    TableCell edited = cell({"a"});
    edited.paragraphs[0].runs[0].text = "b";
    EXPECT_EQ(edited, cell({"b"}));
    for (auto& p : edited.paragraphs) p.styleName = "Quote";
    EXPECT_EQ(edited.paragraphs[0], Paragraph("Quote", "b"));
}

// The column count is that of the widest row, wherever it stands: rows of 3, 1 and 2 cells give 3,
// and rows of 1 and 2 give 2. A row without cells counts as 0.
TEST(Table, ColumnCount) {
    EXPECT_EQ(Table{}.columnCount(), 0);
    EXPECT_EQ(tableOf({{}}).columnCount(), 0);
    EXPECT_EQ(tableOf({{"a", "b", "c"}, {"d"}, {"e", "f"}}).columnCount(), 3);
    EXPECT_EQ(tableOf({{"d"}, {"e", "f"}}).columnCount(), 2);
}

TEST(Table, ContentKey) {
    EXPECT_EQ(Table{}.contentKey(), "");
    // 0x1F separates cells and 0x1E separates rows. The literal is split because a hex escape
    // takes in every hex digit that follows, so "\x1Fb" would be read as one escape, \x1FB.
    EXPECT_EQ(tableOf({{"a", "b"}, {"c"}}).contentKey(), "a\x1F" "b\x1E" "c");
    // The same two texts as one row or as two rows must give different keys, which the two
    // separators ensure.
    EXPECT_NE(tableOf({{"a", "b"}}).contentKey(), tableOf({{"a"}, {"b"}}).contentKey());
    Table t;
    t.rows = {{cell({"a", "b"})}};
    EXPECT_EQ(t.contentKey(), "a\nb");
    // Formatting and block ids do not count.
    Table bold = tableOf({{"x", "y"}});
    bold.rows[0][0].paragraphs[0].runs[0].bold = true;
    bold.rows[0][1].paragraphs[0].runs[0].italic = true;
    EXPECT_EQ(bold.contentKey(), tableOf({{"x", "y"}}).contentKey());
    // Equal keys therefore do not mean equal tables: the key ignores the bold and italic that
    // equality counts.
    EXPECT_NE(bold, tableOf({{"x", "y"}}));
    EXPECT_EQ(Block(bold).table()->contentKey(), Block(tableOf({{"x", "y"}})).table()->contentKey());
}

TEST(TextRun, SameFormat) {
    TextRun a("one"), b("two");
    b.footnoteID = 4;
    EXPECT_TRUE(a.sameFormat(b));  // text and footnote reference do not count
    struct Case {
        void (*change)(TextRun&);
        const char* what;
    };
    // Each entry changes one attribute of a fresh run, so a failure names the attribute that was
    // ignored. Lambdas without captures convert to the plain function pointer.
    const Case cases[] = {
        {[](TextRun& r) { r.bold = true; }, "bold"},
        {[](TextRun& r) { r.italic = true; }, "italic"},
        {[](TextRun& r) { r.underline = true; }, "underline"},
        {[](TextRun& r) { r.strikethrough = true; }, "strikethrough"},
        {[](TextRun& r) { r.smallCaps = true; }, "smallCaps"},
        {[](TextRun& r) { r.script = ScriptPosition::subscript; }, "script"},
        {[](TextRun& r) { r.colorHex = "FF0000"; }, "colour present"},
    };
    for (const auto& c : cases) {
        TextRun changed("one");
        c.change(changed);
        EXPECT_FALSE(changed.sameFormat(a)) << c.what;
        EXPECT_FALSE(a.sameFormat(changed)) << c.what;
    }
    TextRun upper("x"), lower("y");
    upper.colorHex = "FF0000";
    lower.colorHex = "ff0000";
    // Colours are compared as exact strings, so the same colour in another letter case is a
    // different format.
    EXPECT_FALSE(upper.sameFormat(lower));
    lower.colorHex = "FF0000";
    EXPECT_TRUE(upper.sameFormat(lower));
}

TEST(Equality, RunsCompareEveryField) {
    TextRun a("t");
    TextRun b = a;
    EXPECT_EQ(a, b);
    b.footnoteID = 1;
    EXPECT_NE(a, b);  // absent differs from any present id
    // Resetting b from a before each change keeps the difference to a single field.
    b = a;
    b.colorHex = "000000";
    EXPECT_NE(a, b);
    b = a;
    b.text = "T";
    EXPECT_NE(a, b);  // case-sensitive
}

TEST(Equality, CanonicalEquivalenceOfTexts) {
    EXPECT_NE(kPrecomposed, kDecomposed);  // different bytes...
    EXPECT_EQ(TextRun(kPrecomposed), TextRun(kDecomposed));  // ...same text
    EXPECT_EQ(Paragraph("Body", kPrecomposed), Paragraph("Body", kDecomposed));
    EXPECT_EQ(cell({kPrecomposed.c_str()}), cell({kDecomposed.c_str()}));
    // Equivalence does not strip accents: a plain e is still different from é.
    EXPECT_NE(TextRun("cafe"), TextRun(kPrecomposed));

    ConflictNote n1{Uuid::random(), 0, kPrecomposed, "x", Date{1}};
    // Copying keeps the random id and the date equal, so the spelling of localText is the only
    // difference.
    ConflictNote n2 = n1;
    n2.localText = kDecomposed;
    EXPECT_EQ(n1, n2);
    ChangeRecord r1;
    r1.localText = kPrecomposed;
    ChangeRecord r2 = r1;
    r2.localText = kDecomposed;
    EXPECT_EQ(r1, r2);
    // An absent text differs from a present one.
    r2.localText.reset();
    EXPECT_NE(r1, r2);

    Story s1;
    s1.name = kPrecomposed;
    Story s2 = s1;
    s2.name = kDecomposed;
    EXPECT_EQ(s1, s2);
    TarnDocument d1, d2;
    // Keys of the style map also match by canonical equivalence, yet their values still count, as
    // the change to "Body" shows.
    d1.styleMap[kPrecomposed] = "Quote";
    d2.styleMap[kDecomposed] = "Quote";
    EXPECT_EQ(d1, d2);
    d2.styleMap[kDecomposed] = "Body";
    EXPECT_NE(d1, d2);
}

TEST(Equality, BlocksAndStories) {
    const Paragraph p("Body", "same");
    const Block a(p), b(p);
    // A block built from content alone gets its own id, and the id is part of equality. Passing
    // a.id explicitly is what makes two blocks equal.
    EXPECT_NE(a, b);  // different ids
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(Block(a.id, p), a);
    EXPECT_NE(Block(a.id, Block::Kind(tableOf({{"same"}}))), a);  // other alternative

    const Bytes png(std::string("\x89PNG", 4));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((ImageBlock{png, "a.png"}), (ImageBlock{Bytes(std::string("\x89PNG", 4)), "a.png"}));
    EXPECT_NE((ImageBlock{png, "a.png"}), (ImageBlock{Bytes(std::string("\x89PNH", 4)), "a.png"}));
    EXPECT_NE((ImageBlock{png, "a.png"}), (ImageBlock{png, "b.png"}));

    Story s;
    s.name = "s";
    Story linked = s;
    linked.link = StoryLink{"/a", LinkKind::word, {}, {}, Date{0}};
    EXPECT_NE(s, linked);
    Story later = linked;
    // One millisecond in lastSync is enough to make two stories unequal.
    later.link->lastSync = Date{0.001};
    EXPECT_NE(linked, later);

    TarnDocument d1, d2;
    d1.styleMap = {{"a", "Body"}, {"b", "Quote"}};
    d2.styleMap = {{"b", "Quote"}, {"a", "Body"}};
    EXPECT_EQ(d1, d2);
    d2.stories.push_back(s);
    EXPECT_NE(d1, d2);
}

TEST(Bytes, SharedAndComparedByContent) {
    const Bytes empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty, Bytes(std::string()));
    const Bytes a(std::string(3 << 20, 'x'));  // large enough for the huge-page allocation
    const Bytes copy = a;
    // This compares addresses, not contents. Building from a pointer and a size, as below, makes a
    // separate buffer.
    EXPECT_EQ(copy.data(), a.data());  // a copy shares the buffer
    const Bytes same(a.data(), a.size());
    EXPECT_NE(same.data(), a.data());
    EXPECT_EQ(same, a);
    // The callback receives a buffer of the requested size and has to write all 5 bytes itself.
    const Bytes filled = Bytes::filled(5, [](char* out) { std::memcpy(out, "hello", 5); });
    EXPECT_EQ(filled.view(), "hello");
    EXPECT_NE(filled, Bytes(std::string("hellO")));
}

TEST(Enumerations, TextFormsRoundTripAndNeverDefault) {
    for (auto v : {ScriptPosition::normal, ScriptPosition::superscript, ScriptPosition::subscript})
        EXPECT_EQ(fromString<ScriptPosition>(toString(v)), v);
    for (auto v : {LinkKind::word, LinkKind::text, LinkKind::excel}) EXPECT_EQ(fromString<LinkKind>(toString(v)), v);
    for (auto v : {LinkStatus::upToDate, LinkStatus::modified, LinkStatus::missing})
        EXPECT_EQ(fromString<LinkStatus>(toString(v)), v);
    using K = ChangeRecord::Kind;
    for (auto v : {K::externalEdit, K::localKept, K::bothSame, K::structural, K::conflict, K::tableCells})
        EXPECT_EQ(fromString<K>(toString(v)), v);
    EXPECT_EQ(toString(LinkStatus::upToDate), "upToDate");
    EXPECT_EQ(toString(K::tableCells), "tableCells");
    EXPECT_EQ(toString(ScriptPosition::superscript), "superscript");
    // Near misses must give no value: "uptodate" differs from "upToDate" only in case, and
    // "superscript " only by a trailing space.
    for (const char* bad : {"", "Normal", "super", "superscript ", "WORD", "uptodate", "conflicts"}) {
        EXPECT_FALSE(fromString<ScriptPosition>(bad)) << bad;
        EXPECT_FALSE(fromString<LinkKind>(bad)) << bad;
        EXPECT_FALSE(fromString<LinkStatus>(bad)) << bad;
        EXPECT_FALSE(fromString<K>(bad)) << bad;
    }
    std::unordered_set<LinkStatus> statuses{LinkStatus::missing, LinkStatus::missing};  // hashable
    EXPECT_EQ(statuses.size(), 1u);
}

TEST(Uuid, FormsAndRandomness) {
    const auto u = Uuid::parse("6f1c2e8a-4b3d-4e5f-9a7b-1c2d3e4f5a6b");
    ASSERT_TRUE(u);
    // Parsing accepts lower case, while output is upper case.
    EXPECT_EQ(u->toString(), "6F1C2E8A-4B3D-4E5F-9A7B-1C2D3E4F5A6B");
    EXPECT_EQ(Uuid::parse(u->toString()), u);
    // The last four strings have the correct 36 characters, so a length check is not enough: a
    // hyphen is shifted, G is not a hex digit, and a space or braces replace digits.
    for (const char* bad : {"", "6F1C2E8A4B3D4E5F9A7B1C2D3E4F5A6B", "6F1C2E8A-4B3D-4E5F-9A7B-1C2D3E4F5A6", "6F1C2E8A-4B3D-4E5F-9A7B-1C2D3E4F5A6BB",
                            "6F1C2E8A-4B3D4-E5F-9A7B-1C2D3E4F5A6B", "6F1C2E8G-4B3D-4E5F-9A7B-1C2D3E4F5A6B", " 6F1C2E8A-4B3D-4E5F-9A7B-1C2D3E4F5A6",
                            "{6F1C2E8A-4B3D-4E5F-9A7B-1C2D3E4F5A}"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid r = Uuid::random();
        // Random ids carry version 4 in the high half of byte 6 and the bits 10 at the top of byte
        // 8, so byte 8 lies between 0x80 and 0xBF.
        EXPECT_EQ(r.bytes[6] >> 4, 4);
        EXPECT_EQ(r.bytes[8] >> 6, 2);
        seen.insert(r);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Date, ReferenceDateAndNow) {
    // The reference date is 2001-01-01 00:00 UTC, which is 978307200 in Unix time. The half second
    // below is exact in a double, so exact comparison works.
    EXPECT_EQ(Date{0}.unixSeconds(), 978307200.0);
    EXPECT_EQ(Date::fromUnixSeconds(978307200.5), Date{0.5});
    const Date now = Date::now();
    EXPECT_GT(now.secondsSinceReferenceDate, 7e8);  // after 2023
    EXPECT_LT(Date{1}, Date{1.5});
    const ConflictNote note;
    // The comparison allows equality because both clock readings may fall on the same tick. It
    // relies on now being taken before the note is made.
    EXPECT_GE(note.date, now);  // a note made without a date gets the current time
}

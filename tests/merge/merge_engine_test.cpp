// The block merge, chunk refinement, formatting transfer and report texts, as tables of cases.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merge/merge_engine.h"
#include "merge/merge_internal.h"
#include "support/blocks.h"

namespace quillstead {
namespace {

using namespace testing;
using Kind = ChangeRecord::Kind;
using Texts = std::vector<std::string>;

// The expected form of one change record, compared by position with the merge result. The optional
// texts keep two outcomes apart: std::nullopt means the record carries no text for that side,
// while "" means that side's content is empty. An external deletion therefore expects "" as
// externalText, and an identical change on both sides expects std::nullopt twice.
struct ExpectedRecord {
    Kind kind;
    std::string summary;
    std::optional<std::string> localText;
    std::optional<std::string> externalText;
};

struct ExpectedNote {
    // Counts blocks in the merged result, not in the base. When the external side deleted the
    // content, the index is the place where it would have stood.
    int paragraphIndex;
    std::string localText;
    std::string externalText;
};

// One row of the block merge table. The rows are filled by position, so inserting or reordering a
// field here silently shifts the values of the cases below; a new field belongs at the end with a
// default, like the last one.
struct MergeCase {
    std::string name;
    Blocks base, ours, theirs;
    Texts merged;
    std::vector<ExpectedNote> notes;
    std::vector<ExpectedRecord> records;
    // Extra checks for what texts can't show, such as ids, styles and runs. The case comes in as a
    // parameter because it is moved into the vector after the lambda is set, so a captured
    // reference to the local variable would dangle.
    std::function<void(const MergeCase&, const MergeEngine::Result&)> more = {};
};

std::vector<MergeCase> mergeCases() {
    std::vector<MergeCase> cases;
    {
        const Blocks base = {body("Hello world"), body("Second para")};
        // The local side changes only the style of the first block. Style is not part of the block
        // key, so this produces no record; the one record comes from the second block, which
        // changed externally.
        MergeCase c{"external edit, local style kept", base,
                    {paragraph("Heading 1", "Hello world"), base[1]},
                    {base[0], body("Second paragraph, revised")},
                    {"Hello world", "Second paragraph, revised"},
                    {},
                    {{Kind::externalEdit, "Changed: Second para \u2192 Second paragraph, revised", "Second para",
                      "Second paragraph, revised"}}};
        c.more = [](const MergeCase& k, const MergeEngine::Result& r) {
            EXPECT_EQ(r.blocks[0], k.ours[0]);  // the local block itself
            EXPECT_EQ(r.blocks[1].paragraph()->styleName, "Body");
            // The replaced block takes the external id along with the external text.
            EXPECT_EQ(r.blocks[1].id, k.theirs[1].id);
        };
        cases.push_back(std::move(c));
    }
    {
        // The external text replaces "Alpha", but the local style and the formatting shared by the
        // local runs are carried over to it, so the record speaks of text alone.
        MergeCase c{"local rich formatting survives an external rewrite",
                    {body("Alpha")},
                    {paragraph("Title", {run("Alpha", [](TextRun& r) { r.bold = r.underline = true; })})},
                    {body("Alpha revised")},
                    {"Alpha revised"},
                    {},
                    {{Kind::externalEdit, "Changed: Alpha \u2192 Alpha revised", "Alpha", "Alpha revised"}}};
        c.more = [](const MergeCase&, const MergeEngine::Result& r) {
            const Paragraph& p = *r.blocks[0].paragraph();
            EXPECT_EQ(p.styleName, "Title");
            // Without this the loop below would pass on a paragraph that has no runs.
            ASSERT_FALSE(p.runs.empty());
            for (const auto& run : p.runs) EXPECT_TRUE(run.bold && run.underline);
        };
        cases.push_back(std::move(c));
    }
    {
        const Blocks base = bodies({"One", "Two", "Three"});
        // A three-way clash at index 1: the external text goes into the result, and the local text
        // lives on in the note and in the record.
        cases.push_back({"both sides edit the same paragraph", base,
                         {base[0], body("Two (edited locally)"), base[2]},
                         {base[0], body("Two (edited externally)"), base[2]},
                         {"One", "Two (edited externally)", "Three"},
                         {{1, "Two (edited locally)", "Two (edited externally)"}},
                         {{Kind::conflict,
                           "Both sides edited the same content \u2014 external version kept, yours saved to a Story Note",
                           "Two (edited locally)", "Two (edited externally)"}}});
    }
    {
        const Blocks base = bodies({"A", "B", "C"});
        // Two separate chunks, split by the unchanged C. In the first, base {B} meets local {Local
        // insert, B} and external {}, which refines to {Local insert}. Its summary counts the
        // blocks each side has in the chunk, not the edits, hence 2 local and 0 external, and the
        // local text lists B as well. The tail after C is a plain external insertion.
        cases.push_back({"insertions and deletions on both sides", base,
                         {base[0], body("Local insert"), base[1], base[2]},
                         bodies({"A", "C", "External tail"}),
                         {"A", "Local insert", "C", "External tail"},
                         {},
                         {{Kind::structural, "Independent insertions/deletions merged (2 local, 0 external block(s))",
                           "Local insert\nB", ""},
                          {Kind::externalEdit, "Inserted: External tail", "", "External tail"}}});
    }
    {
        // Both sides reach the same text in separately built blocks. The local block stays, which
        // the id check shows, and the record has no texts because neither side lost anything.
        MergeCase c{"identical change on both sides", {body("X")}, {body("Y")}, {body("Y")}, {"Y"}, {},
                    {{Kind::bothSame, "Changed: X \u2192 Y", std::nullopt, std::nullopt}}};
        c.more = [](const MergeCase& k, const MergeEngine::Result& r) { EXPECT_EQ(r.blocks[0].id, k.ours[0].id); };
        cases.push_back(std::move(c));
    }
    {
        const Blocks base = bodies({"A", "B"});
        // The external list is built anew instead of copied from the base, so the match has to
        // come from content.
        MergeCase c{"three equal lists", base, base, bodies({"A", "B"}), {"A", "B"}, {}, {}};
        c.more = [](const MergeCase& k, const MergeEngine::Result& r) { EXPECT_EQ(r.blocks, k.ours); };
        cases.push_back(std::move(c));
    }
    {
        const Blocks base = bodies({"A", "B"});
        // Neither the local style on A nor the external italic on B changes a key. The lists count
        // as equal, so the external italic is not taken over and no record reports it.
        MergeCase c{"formatting-only changes on both sides leave the local block", base,
                    {paragraph("Quote", "A"), base[1]},
                    {base[0], paragraph("Body", {run("B", [](TextRun& r) { r.italic = true; })})},
                    {"A", "B"}, {}, {}};
        c.more = [](const MergeCase& k, const MergeEngine::Result& r) { EXPECT_EQ(r.blocks, k.ours); };
        cases.push_back(std::move(c));
    }
    {
        const Blocks base = bodies({"A", "B", "C"});
        // An edit against a deletion is a conflict too. The external deletion wins, so B2 is
        // missing from the merged texts and survives in the note. Index 1 is where C now stands.
        cases.push_back({"edited locally, deleted externally", base,
                         {base[0], body("B2"), base[2]},
                         {base[0], base[2]},
                         {"A", "C"},
                         {{1, "B2", ""}},
                         {{Kind::conflict,
                           "Both sides edited the same content \u2014 external version kept, yours saved to a Story Note",
                           "B2", ""}}});
    }
    {
        const Blocks base = bodies({"A", "B", "C"});
        // The mirror case: the external edit brings back a paragraph that was deleted locally. The
        // note is still made, with "" as its local text.
        cases.push_back({"deleted locally, edited externally", base,
                         {base[0], base[2]},
                         {base[0], body("B2"), base[2]},
                         {"A", "B2", "C"},
                         {{1, "", "B2"}},
                         {{Kind::conflict,
                           "Both sides edited the same content \u2014 external version kept, yours saved to a Story Note",
                           "", "B2"}}});
    }
    {
        // With no base there is nothing both sides could have changed, so both insertions are
        // kept, local blocks first.
        cases.push_back({"empty base, different insertions", {}, bodies({"L1", "L2"}), bodies({"E1"}),
                         {"L1", "L2", "E1"}, {},
                         {{Kind::structural, "Independent insertions/deletions merged (2 local, 1 external block(s))",
                           "L1\nL2", "E1"}}});
    }
    {
        const Blocks base = bodies({"A", "B"});
        // The record's externalText is what the external document still holds, here the unchanged
        // "B", so the report can show both versions.
        cases.push_back({"local-only change", base, {base[0], body("B local")}, bodies({"A", "B"}),
                         {"A", "B local"}, {},
                         {{Kind::localKept, "Changed: B \u2192 B local", "B local", "B"}}});
    }
    {
        const Blocks base = bodies({"A", "B"});
        // Only the external side changed, so the deletion is applied without a note. The record
        // keeps the removed text as localText.
        cases.push_back({"external deletion", base, base, bodies({"A"}), {"A"}, {},
                         {{Kind::externalEdit, "Deleted: B", "B", ""}}});
    }
    {
        // No block is equal in all three lists, so everything falls into one chunk. Block by block
        // the edits don't overlap: X replaces A and B2 replaces B. That makes it a structural
        // merge instead of a conflict, and the counts again cover the whole chunk, 2 and 2.
        cases.push_back({"a local rewrite next to an external rewrite of another block", bodies({"A", "B"}),
                         bodies({"X", "B"}), bodies({"A", "B2"}), {"X", "B2"}, {},
                         {{Kind::structural, "Independent insertions/deletions merged (2 local, 2 external block(s))",
                           "X\nB", "A\nB2"}}});
    }
    {
        // Composed "é" in base and external, decomposed locally with a new style: same content.
        const Blocks base = {body("caf\u00E9")};
        // U+00E9 and "e" followed by U+0301 are different bytes but canonically equal, so no
        // change is found. The expected text is the decomposed local spelling, which proves the
        // local block was kept.
        MergeCase c{"canonically equal keys are the same content", base, {paragraph("Quote", "cafe\u0301")},
                    {body("caf\u00E9")}, {"cafe\u0301"}, {}, {}};
        c.more = [](const MergeCase& k, const MergeEngine::Result& r) { EXPECT_EQ(r.blocks, k.ours); };
        cases.push_back(std::move(c));
    }
    {
        const Table t = tableOf({{"Region", "Sales"}, {"North", "100"}});
        Table local = t;
        // The copies are made before this line, so a single cell is what tells the local table
        // from the other two.
        local.rows[1][0] = cell("South");
        const Blocks base = {Block(Block::Kind(t))}, ours = {Block(Block::Kind(local))},
                     theirs = {Block(Block::Kind(t))};
        // A changed table goes to the cell merge even when only the local side touched it. The
        // record is therefore a tableCells one with 0 external changes, not a localKept one. The
        // expected text is the "T:" prefix followed by the content key of the local table.
        MergeCase c{"table changed locally only", base, ours, theirs, {"T:" + local.contentKey()}, {},
                    {{Kind::tableCells, "Table merged cell-by-cell (0 external cell change(s), 0 conflict(s))",
                      std::nullopt, std::nullopt}}};
        c.more = [](const MergeCase& k, const MergeEngine::Result& r) { EXPECT_EQ(r.blocks[0].id, k.ours[0].id); };
        cases.push_back(std::move(c));
    }
    {
        // The table rule comes before "same change on both sides".
        const Table t = tableOf({{"a"}});
        const Table changedTable = tableOf({{"b"}});
        // Both sides turn "a" into "b". The cell still counts as one external change because it
        // differs from the base, but it is no conflict because the sides agree.
        cases.push_back({"same table change on both sides is a cell merge", {Block(Block::Kind(t))},
                         {Block(Block::Kind(changedTable))}, {Block(Block::Kind(changedTable))},
                         {"T:b"}, {},
                         {{Kind::tableCells, "Table merged cell-by-cell (1 external cell change(s), 0 conflict(s))",
                           std::nullopt, std::nullopt}}});
    }
    {
        const Table t = tableOf({{"1", "2"}, {"3", "4"}});
        Table local = t, external = t;
        local.rows[0][1] = cell("local");
        external.rows[0][1] = cell("external");
        const Blocks base = {body("Intro"), Block(Block::Kind(t))};
        // The note's index is the position of the table among the blocks, 1 after "Intro"; the
        // cell itself is named in the text. R1C2 is one-based and stands for rows[0][1]. The
        // clashing cell counts both as an external change and as a conflict.
        cases.push_back({"cell conflict note points at the table block", base,
                         {base[0], Block(Block::Kind(local))},
                         {base[0], Block(Block::Kind(external))},
                         {"Intro", "T:" + external.contentKey()},
                         {{1, "Cell R1C2: local", "Cell R1C2: external"}},
                         {{Kind::tableCells, "Table merged cell-by-cell (1 external cell change(s), 1 conflict(s))",
                           std::nullopt, std::nullopt}}});
    }
    {
        const Blocks base = bodies({"A", "B"});
        // One record covers the whole chunk, with the two deleted texts joined by a newline in its
        // summary.
        cases.push_back({"everything deleted on both sides", base, {}, {}, {}, {},
                         {{Kind::bothSame, "Deleted: A\nB", std::nullopt, std::nullopt}}});
    }
    {
        const Blocks base = {body("Intro"), image("png-1", "a.png")};
        // The key of a picture comes from its bytes and not from its name, so the external rename
        // goes unnoticed and the local name "a.png" stays in the result.
        MergeCase same{"a picture with the same bytes under another name is unchanged", base, base,
                       {body("Intro"), image("png-1", "renamed.png")}, {"Intro", "[Image a.png]"}, {}, {}};
        same.more = [](const MergeCase& k, const MergeEngine::Result& r) { EXPECT_EQ(r.blocks, k.ours); };
        cases.push_back(std::move(same));
        // Here the bytes differ, so the external picture replaces the local one whole, name
        // included.
        MergeCase changed{"a picture replaced externally", base, base, {body("Intro"), image("png-2", "b.png")},
                          {"Intro", "[Image b.png]"}, {},
                          {{Kind::externalEdit, "Changed: [Image a.png] \u2192 [Image b.png]", "[Image a.png]",
                            "[Image b.png]"}}};
        changed.more = [](const MergeCase& k, const MergeEngine::Result& r) { EXPECT_EQ(r.blocks[1], k.theirs[1]); };
        cases.push_back(std::move(changed));
    }
    {
        // Conflict at the end with an empty external chunk: the note points past the last block.
        const Blocks base = bodies({"A", "B"});
        // Base {B} meets local {B2, B3} and external {}. The two local blocks become one note,
        // joined by a newline. The merged list has one block, so index 1 equals its size; code
        // that follows a note's index has to allow for that.
        cases.push_back({"conflict with nothing external", base, {base[0], body("B2"), body("B3")}, {base[0]},
                         {"A"}, {{1, "B2\nB3", ""}},
                         {{Kind::conflict,
                           "Both sides edited the same content \u2014 external version kept, yours saved to a Story Note",
                           "B2\nB3", ""}}});
    }
    return cases;
}

TEST(BlockMerge, Cases) {
    for (const auto& c : mergeCases()) {
        SCOPED_TRACE(c.name);
        // Copies taken before the call, so that the comparisons after it would reveal a merge that
        // changed its inputs.
        const Blocks base = c.base, ours = c.ours, theirs = c.theirs;
        const auto r = MergeEngine::merge(c.base, c.ours, c.theirs);
        EXPECT_EQ(c.base, base);  // inputs untouched
        EXPECT_EQ(c.ours, ours);
        EXPECT_EQ(c.theirs, theirs);
        // This assertion is fatal because the extra checks further down index into r.blocks and
        // rely on the expected number of blocks.
        ASSERT_EQ(blockTexts(r.blocks), c.merged);
        ASSERT_EQ(r.notes.size(), c.notes.size());
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            EXPECT_EQ(r.notes[i].paragraphIndex, c.notes[i].paragraphIndex);
            EXPECT_EQ(r.notes[i].localText, c.notes[i].localText);
            EXPECT_EQ(r.notes[i].externalText, c.notes[i].externalText);
        }
        // Fatal as well: the loop below indexes r.changes by the position of the expected record.
        ASSERT_EQ(r.changes.size(), c.records.size());
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(r.changes[i].kind, c.records[i].kind) << i;
            EXPECT_EQ(r.changes[i].summary, c.records[i].summary) << i;
            EXPECT_EQ(r.changes[i].localText, c.records[i].localText) << i;
            EXPECT_EQ(r.changes[i].externalText, c.records[i].externalText) << i;
        }
        // Runs last, once the number of blocks is known to match. Cases without extra checks leave
        // the function empty, and calling an empty std::function would throw.
        if (c.more) c.more(c, r);
    }
}

// Two conflicts split by the unchanged B give two records and two notes, whose ids must differ
// within one result.
TEST(BlockMerge, RecordsAndNotesGetFreshIds) {
    const Blocks base = bodies({"A", "B", "C"});
    const auto r = MergeEngine::merge(base, {body("A1"), base[1], body("C1")}, {body("A2"), base[1], body("C2")});
    ASSERT_EQ(r.changes.size(), 2u);
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_NE(r.changes[0].id, r.changes[1].id);
    EXPECT_NE(r.notes[0].id, r.notes[1].id);
    // The merged list is A2, B, C2, so the second conflict sits at index 2.
    EXPECT_EQ(r.notes[1].paragraphIndex, 2);
}

// ---- chunk refinement ----

TEST(RefineChunk, Cases) {
    struct Case {
        std::string name;
        Texts base, ours, theirs;
        // std::nullopt means the chunk can't be refined because both sides touched the same block.
        // An empty list is a successful refinement that leaves no blocks, as when each side
        // deletes a different one of two blocks.
        std::optional<Texts> result;
    };
    // Refinement succeeds as long as no base block is changed by both sides. With base {A}, local
    // {A, L} and external {A2}, the external side rewrites A and the local side only adds L, so
    // both survive, with L ahead of A2. With base {A, B}, local {A, B1} and external {A}, both
    // sides touched B, so there is no result.
    const Case cases[] = {
        {"local insertion, external deletion", {"B"}, {"Local insert", "B"}, {}, Texts{"Local insert"}},
        {"both delete different blocks", {"A", "B"}, {"B"}, {"A"}, Texts{}},
        {"local insertion next to an external rewrite", {"A"}, {"A", "L"}, {"A2"}, Texts{"L", "A2"}},
        {"rewrites of different blocks", {"A", "B"}, {"X", "B"}, {"A", "B2"}, Texts{"X", "B2"}},
        {"empty base", {}, {"L1", "L2"}, {"E1"}, Texts{"L1", "L2", "E1"}},
        {"insertions at the same point: local first", {"A"}, {"L", "A"}, {"E", "A"}, Texts{"L", "E", "A"}},
        {"changed on both sides", {"A"}, {"A1"}, {"A2"}, std::nullopt},
        {"changed on one side, deleted on the other", {"A", "B"}, {"A", "B1"}, {"A"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = MergeEngine::refineChunk(bodies(c.base), bodies(c.ours), bodies(c.theirs));
        // Fatal, since the comparison below dereferences the expected list whenever the call
        // returned one.
        ASSERT_EQ(r.has_value(), c.result.has_value());
        if (r) {
            EXPECT_EQ(blockTexts(*r), *c.result);
        }
    }
}

// Compares whole blocks where the table above compares texts. A has the same key on both sides but
// another style locally, so the first check shows which copy was taken.
TEST(RefineChunk, TakesBlocksWholeFromOneSide) {
    const Blocks base = {body("A")};
    const Blocks ours = {paragraph("Quote", "A"), body("L")};
    const Blocks theirs = {body("A"), body("E")};
    const auto r = MergeEngine::refineChunk(base, ours, theirs);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0], ours[0]);  // matched on both sides: the local copy
    EXPECT_EQ((*r)[1], ours[1]);
    EXPECT_EQ((*r)[2], theirs[1]);
}

// ---- formatting transfer ----

TEST(TransferFormatting, Cases) {
    // Each helper edits a fresh run in place; the second leaves it with default formatting.
    auto bold = [](TextRun& r) { r.bold = true; };
    auto plain = [](TextRun&) {};
    // The local block supplies style and formatting, the external one supplies text and id; the
    // last two fields describe the block that comes out.
    struct Case {
        std::string name;
        Block local;
        Block external;
        std::string style;
        std::vector<TextRun> runs;
    };
    // The style is taken from the local paragraph in each of these cases. Character formatting is
    // carried over only when the local runs agree, script position included. It is added and never
    // removed: a plain local run leaves an external bold run bold. A template colour FF0000 fills
    // the run without a colour and leaves 00FF00 alone. A footnote reference is skipped, so "x"
    // becomes bold while "[1]" stays as it was.
    const Case cases[] = {
        {"uniform bold+underline template",
         paragraph("Title", {run("Alpha", [](TextRun& r) { r.bold = r.underline = true; })}),
         body("Alpha revised"), "Title",
         {run("Alpha revised", [](TextRun& r) { r.bold = r.underline = true; })}},
        {"mixed local formatting keeps the external runs",
         paragraph("Quote", {run("a", bold), run("b", plain)}),
         paragraph("Body", {run("x", [](TextRun& r) { r.italic = true; })}), "Quote",
         {run("x", [](TextRun& r) { r.italic = true; })}},
        {"plain local runs change nothing but the style", paragraph("Heading 2", {run("a", plain)}),
         paragraph("Body", {run("x", bold)}), "Heading 2", {run("x", bold)}},
        {"template colour fills a missing colour only",
         paragraph("Body", {run("a", [](TextRun& r) { r.colorHex = "FF0000"; })}),
         paragraph("Body", {run("x", plain), run("y", [](TextRun& r) { r.colorHex = "00FF00"; })}),
         "Body",
         {run("x", [](TextRun& r) { r.colorHex = "FF0000"; }),
          run("y", [](TextRun& r) { r.colorHex = "00FF00"; })}},
        {"script position is never transferred",
         paragraph("Body", {run("a", [](TextRun& r) { r.script = ScriptPosition::superscript; r.italic = true; })}),
         body("x"), "Body", {run("x", [](TextRun& r) { r.italic = true; })}},
        {"a superscript run makes local formatting mixed",
         paragraph("Body", {run("a", bold), run("2", [](TextRun& r) { r.bold = true; r.script = ScriptPosition::superscript; })}),
         body("x"), "Body", {run("x", plain)}},
        {"footnote reference keeps its own formatting",
         paragraph("Body", {run("a", bold)}),
         paragraph("Body", {run("x", plain),
                              run("[1]", [](TextRun& r) { r.footnoteID = 1; r.script = ScriptPosition::superscript; })}),
         "Body",
         {run("x", bold), run("[1]", [](TextRun& r) { r.footnoteID = 1; r.script = ScriptPosition::superscript; })}},
        {"external without runs takes the style only", paragraph("Quote", {run("a", bold)}),
         paragraph("Body", {}), "Quote", {}},
        {"local without runs keeps external runs", paragraph("Title", {}),
         paragraph("Body", {run("x", plain)}), "Title", {run("x", plain)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The local block is passed by pointer because it may be missing, as the next test shows.
        const Block r = MergeEngine::transferFormatting(&c.local, c.external);
        EXPECT_EQ(r.id, c.external.id);
        // Fatal because the lines below dereference the paragraph.
        ASSERT_TRUE(r.paragraph());
        EXPECT_EQ(r.paragraph()->styleName, c.style);
        EXPECT_EQ(r.paragraph()->runs, c.runs);
    }
}

// Formatting moves only from paragraph to paragraph. With any other pairing the external block
// comes back unchanged: the title's style must not reach the table or the picture.
TEST(TransferFormatting, TablesImagesAndNoLocalBlockPassThrough) {
    const Block external = paragraph("Body", "x");
    const Block title = paragraph("Title", "a");
    const Block tableBlock(Block::Kind(tableOf({{"a"}})));
    const Block image(Block::Kind(ImageBlock{Bytes(std::string("png")), "a.png"}));
    EXPECT_EQ(MergeEngine::transferFormatting(nullptr, external), external);
    EXPECT_EQ(MergeEngine::transferFormatting(&tableBlock, external), external);
    EXPECT_EQ(MergeEngine::transferFormatting(&title, tableBlock), tableBlock);
    EXPECT_EQ(MergeEngine::transferFormatting(&title, image), image);
}

// ---- keys and report texts ----

TEST(BlockKey, KindsAndWhatTheyIgnore) {
    const Block p = paragraph("Title", "Hello");
    // The paragraph has the style "Title", yet the key holds nothing but the prefix and the text.
    EXPECT_EQ(MergeEngine::blockKey(p), "P:Hello");
    // Cells are separated by \x1F and rows by \x1E, so rows of unequal length stay distinct. The
    // literal is split on purpose: b and c are hex digits, and "\x1Fb" would be read as one longer
    // escape.
    EXPECT_EQ(MergeEngine::blockKey(Block(Block::Kind(tableOf({{"a", "b"}, {"c"}})))), "T:a\x1F" "b\x1E" "c");
    const Block logo(Block::Kind(ImageBlock{Bytes(std::string("abc")), "logo.png"}));
    const Block other(Block::Kind(ImageBlock{Bytes(std::string("abc")), "other.png"}));
    EXPECT_EQ(MergeEngine::blockKey(logo), "I:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Same bytes under two file names, and so one key.
    EXPECT_EQ(MergeEngine::blockKey(logo), MergeEngine::blockKey(other));
}

TEST(Joined, RendersEachKindOnItsOwnLine) {
    // Rows of 4, 1 and 2 cells: the size shown is the number of rows by the widest row, 3 by 4.
    Table t = tableOf({{"a", "b", "c", "d"}, {"e"}, {"f", "g"}});
    const Blocks blocks = {body("First"), Block(Block::Kind(t)),
                           Block(Block::Kind(ImageBlock{Bytes(std::string("x")), "logo.png"})), body("")};
    // The newline goes between blocks, not after them. The one at the end is there because the
    // last paragraph is empty.
    EXPECT_EQ(MergeEngine::joined(blocks), "First\n[Table 3\u00D74]\n[Image logo.png]\n");
    EXPECT_EQ(MergeEngine::joined(Blocks{}), "");
}

TEST(ChangeSummary, ClipsAt80UserPerceivedCharacters) {
    // One string lies exactly at the limit, the other leaves room for a single character, so
    // whatever is appended decides whether the text gets cut.
    const std::string a79(79, 'a'), a80(80, 'a');
    const std::string flag = "\U0001F1E9\U0001F1EA";  // one character, two code points
    const std::string eAcute = "e\u0301";             // one character, two code points
    struct Case {
        std::string text;
        std::string clipped;
    };
    // A text of 80 characters stays whole. A longer one keeps its first 80 and gets an ellipsis on
    // top, so the clipped form is one character longer than the limit. For 80 letters plus a
    // decomposed accent, both code points of character 81 go; counting code points would leave a
    // bare "e" behind.
    const Case cases[] = {
        {a80, a80},
        {a80 + "b", a80 + "\u2026"},
        {a79 + flag, a79 + flag},                     // 80 characters, 85 bytes
        {a79 + flag + "b", a79 + flag + "\u2026"},     // the flag is kept whole
        {a80 + eAcute, a80 + "\u2026"},                // never cut inside a character
        {a79 + eAcute, a79 + eAcute},
        {a79 + "\r\n", a79 + "\r\n"},                 // CR LF is one character
        {a80 + "\r\n", a80 + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The wording depends on which side is empty: nothing before gives "Inserted", nothing
        // after gives "Deleted", and otherwise it is "Changed" with the two texts clipped
        // separately. The texts aren't compared, so two equal ones still read as changed.
        EXPECT_EQ(MergeEngine::changeSummary({}, Blocks{body(c.text)}), "Inserted: " + c.clipped);
        EXPECT_EQ(MergeEngine::changeSummary(Blocks{body(c.text)}, {}), "Deleted: " + c.clipped);
        EXPECT_EQ(MergeEngine::changeSummary(Blocks{body(c.text)}, Blocks{body(c.text)}),
                  "Changed: " + c.clipped + " \u2192 " + c.clipped);
    }
    // Two empty sides fall through to "Changed". The two spaces in a row are the one after the
    // colon and the one before the arrow, with an empty text between them.
    EXPECT_EQ(MergeEngine::changeSummary({}, {}), "Changed:  \u2192 ");
}

} // namespace
} // namespace quillstead

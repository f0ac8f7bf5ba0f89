// Cell-by-cell table merge and footnote merge by number, as tables of cases.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merge/merge_engine.h"
#include "support/blocks.h"

namespace quillstead {
namespace {

using namespace testing;
using Grid = std::vector<std::vector<std::string>>;
using Kind = ChangeRecord::Kind;

// Gives a cell the same text as cell() but other formatting, so a test can tell which copy of a
// cell was taken. It relies on cell() making at least one paragraph with one run.
TableCell boldCell(std::string_view text) {
    TableCell c = cell(text);
    c.paragraphs[0].runs[0].bold = true;
    return c;
}

// One row of the table merge cases, filled by position, so new fields belong at the end with a
// default. The grid holds plain texts; formatting is checked by the function in the last field.
struct TableCase {
    std::string name;
    Table base, ours, theirs;
    Grid merged;
    // Counts cells that exist in all three tables and whose external text differs from the base.
    // Rows or cells that are missing on one side don't count, even when they change the result.
    int externalChanges;
    std::vector<std::pair<std::string, std::string>> notes;  // local, external
    std::function<void(const MergeEngine::TableMergeResult&)> more = {};
};

std::vector<TableCase> tableCases() {
    // The shared starting point. Cases copy it and change single cells, so anything not mentioned
    // in a case is equal on all sides.
    const Table base = tableOf({{"Region", "Sales"}, {"North", "100"}});
    std::vector<TableCase> cases;
    {
        Table ours = base, theirs = base;
        ours.rows[1][0] = boldCell("North");
        theirs.rows[1][1] = cell("150");
        // The sides touch different cells. "North" differs locally in formatting alone and is
        // untouched externally, so the local cell stays; "150" is the one external change.
        cases.push_back({"no conflict", base, ours, theirs, {{"Region", "Sales"}, {"North", "150"}}, 1, {},
                         [](const MergeEngine::TableMergeResult& r) {
                             EXPECT_TRUE(r.table.rows[1][0].paragraphs[0].runs[0].bold);  // local cell kept
                         }});
    }
    {
        Table ours = base, theirs = base;
        ours.rows[1][1] = cell("111");
        theirs.rows[1][1] = cell("222");
        // Both sides changed rows[1][1], which the note calls R2C2 because its numbers start at
        // one. The external text wins, and the cell still counts as an external change.
        cases.push_back({"cell conflict", base, ours, theirs, {{"Region", "Sales"}, {"North", "222"}}, 1,
                         {{"Cell R2C2: 111", "Cell R2C2: 222"}}});
    }
    {
        Table ours = base, theirs = base;
        ours.rows[1][1] = boldCell("200");
        theirs.rows[1][1] = cell("200");
        // The texts agree, so there is nothing to note, but the cell differs from the base
        // externally and is counted. The bold of the local cell is carried over to the external
        // text.
        cases.push_back({"same change on both sides: external text, local formatting, no note", base, ours, theirs,
                         {{"Region", "Sales"}, {"North", "200"}}, 1, {},
                         [](const MergeEngine::TableMergeResult& r) {
                             EXPECT_TRUE(r.table.rows[1][1].paragraphs[0].runs[0].bold);
                         }});
    }
    {
        Table theirs = base;
        theirs.rows.push_back({cell("South"), cell("90")});
        // The new row has no base cells to compare with, which is why the count stays 0.
        cases.push_back({"row appended externally is taken and not counted", base, base, theirs,
                         {{"Region", "Sales"}, {"North", "100"}, {"South", "90"}}, 0, {}});
    }
    {
        Table ours = base;
        ours.rows.push_back({cell("South"), cell("90")});
        // Lengthens the first row alone, so the local table differs from the external one in width
        // as well as in height.
        ours.rows[0].push_back(cell("Extra"));
        // The external shape wins, but the local text is kept in notes, row-major.
        cases.push_back({"rows and cells added locally are dropped, their text noted", base, ours, base,
                         {{"Region", "Sales"}, {"North", "100"}}, 0,
                         {{"Cell R1C3: Extra", "Cell R1C3: "}, {"Cell R3C1: South", "Cell R3C1: "},
                          {"Cell R3C2: 90", "Cell R3C2: "}}});
    }
    {
        Table ours = base, theirs = base;
        ours.rows.push_back({cell("South"), cell("90")});
        theirs.rows.push_back({cell("East"), cell("90")});
        // At R3C1 "South" loses against "East" and is noted. At R3C2 both sides say "90", so no
        // note is needed. The base has no third row, so neither cell counts as an external change.
        cases.push_back({"a row added on both sides: external cells, differing local text noted", base, ours, theirs,
                         {{"Region", "Sales"}, {"North", "100"}, {"East", "90"}}, 0,
                         {{"Cell R3C1: South", "Cell R3C1: East"}}});
    }
    {
        Table ours = base;
        ours.rows[1][1] = cell("120");
        const Table theirs = tableOf({{"Region", "Sales"}});
        // Only text that would be lost gets a note: "120" differs from the base, while "North" in
        // the same deleted row does not and goes without one.
        cases.push_back({"a row edited locally and deleted externally", base, ours, theirs, {{"Region", "Sales"}}, 0,
                         {{"Cell R2C2: 120", "Cell R2C2: "}}});
        // The same external deletion, but the local row equals the base, so dropping it loses
        // nothing.
        cases.push_back({"a row deleted externally and untouched locally", base, base, theirs, {{"Region", "Sales"}}, 0,
                         {}});
    }
    {
        Table ours = base;
        ours.rows[0][0] = cell("Area");
        cases.push_back({"empty external table", base, ours, Table{}, {}, 0, {}});
    }
    {
        Table ours = base;
        ours.rows[0][1] = cell("Revenue");
        // The external cell equals the base, so the local text stays. The count is about external
        // changes and remains 0.
        cases.push_back({"local-only cell change is kept and not counted", base, ours, base,
                         {{"Region", "Revenue"}, {"North", "100"}}, 0, {}});
    }
    {
        // Local has one row only: the external change in row 2 has no local counterpart.
        Table ours = tableOf({{"Region", "Sales"}});
        Table theirs = base;
        theirs.rows[1][1] = cell("150");
        // Row 2 comes back whole from the external table. Its "150" differs from the base, yet it
        // isn't counted because there is no local cell to compare it with.
        cases.push_back({"cell missing locally is taken as it is", base, ours, theirs,
                         {{"Region", "Sales"}, {"North", "150"}}, 0, {}});
    }
    {
        Table ours = base, theirs = base;
        ours.rows[0][0] = boldCell("Region");
        TableCell two = cell("Area");
        // A second paragraph that has no partner in the local cell, which has just one.
        two.paragraphs.emplace_back("Body", "second line");
        theirs.rows[0][0] = two;
        // Formatting is carried over paragraph by paragraph. The first external paragraph takes
        // the bold of the local one, and the second stays plain. In the expected grid the two
        // paragraphs of the cell are joined by a newline.
        cases.push_back({"extra external paragraphs come through unchanged", base, ours, theirs,
                         {{"Area\nsecond line", "Sales"}, {"North", "100"}}, 1, {},
                         [](const MergeEngine::TableMergeResult& r) {
                             const auto& ps = r.table.rows[0][0].paragraphs;
                             ASSERT_EQ(ps.size(), 2u);
                             EXPECT_TRUE(ps[0].runs[0].bold);
                             EXPECT_FALSE(ps[1].runs[0].bold);
                         }});
    }
    {
        Table theirs = base;
        theirs.rows[0][0] = cell("Re\u0301gion");
        Table b2 = base;
        b2.rows[0][0] = cell("R\u00E9gion");
        Table ours = b2;
        ours.rows[0][0] = boldCell("R\u00E9gion");
        // Base and local use the composed letter, the external table the decomposed one. They
        // count as equal, so nothing is reported and the grid expects the composed spelling, that
        // of the local cell.
        cases.push_back({"canonically equal cell text is unchanged", b2, ours, theirs,
                         {{"R\u00E9gion", "Sales"}, {"North", "100"}}, 0, {}});
    }
    return cases;
}

TEST(TableMerge, Cases) {
    for (const auto& c : tableCases()) {
        SCOPED_TRACE(c.name);
        // The last argument is the block position of the table. The merge copies it into the
        // notes, so any recognisable number will do here.
        const auto r = MergeEngine::mergeTables(c.base, c.ours, c.theirs, 7);
        EXPECT_EQ(cellTexts(r.table), c.merged);
        EXPECT_EQ(r.externalChanges, c.externalChanges);
        // Fatal, since the loop below indexes the notes by the position of the expected ones.
        ASSERT_EQ(r.notes.size(), c.notes.size());
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            EXPECT_EQ(r.notes[i].localText, c.notes[i].first);
            EXPECT_EQ(r.notes[i].externalText, c.notes[i].second);
            EXPECT_EQ(r.notes[i].paragraphIndex, 7);
        }
        if (c.more) c.more(r);
    }
}

// Two conflicts placed so that the order shows: row by row R1C2 comes before R2C1, while column by
// column it would be the other way round.
TEST(TableMerge, ConflictNotesAreRowMajor) {
    const Table base = tableOf({{"a", "b"}, {"c", "d"}});
    const Table ours = tableOf({{"a", "B1"}, {"C1", "d"}});
    const Table theirs = tableOf({{"a", "B2"}, {"C2", "d"}});
    const auto r = MergeEngine::mergeTables(base, ours, theirs, 0);
    ASSERT_EQ(r.notes.size(), 2u);
    EXPECT_EQ(r.notes[0].localText, "Cell R1C2: B1");
    EXPECT_EQ(r.notes[1].externalText, "Cell R2C1: C2");
    // Cells in conflict are counted as external changes too.
    EXPECT_EQ(r.externalChanges, 2);
}

// ---- footnotes ----

// One footnote id, row by row through the decision table.
TEST(FootnoteMerge, DecisionTable) {
    using Text = std::optional<std::string>;
    // Base, local and external text of the one footnote; an empty optional means that side doesn't
    // have it.
    struct Row {
        Text b, o, t;
        Text kept;               // text of the footnote in the result, if any
        std::optional<Kind> kind;
        std::string summary;
        Text localText, externalText;
        // Set for a single row, the one where all three texts exist and differ from each other.
        // The other conflicts put the losing text, if there is one, in the record alone.
        bool makesNote;
    };
    const std::string N = "Footnote 4";
    // The rows go through absent, equal and different texts. When two texts clash, the external
    // one is kept, but an edit beats a deletion whichever side made it: with base B, local O and
    // no external footnote, O stays. A footnote added by one side, or the same result on both
    // sides, gives no record.
    const Row rows[] = {
        {{}, {}, "T", "T", {}, "", {}, {}, false},
        {{}, "O", {}, "O", {}, "", {}, {}, false},
        {{}, "X", "X", "X", {}, "", {}, {}, false},
        {{}, "O", "T", "T", Kind::conflict, N + " added on both sides \u2014 external kept", "O", "T", false},
        {"B", {}, {}, {}, {}, "", {}, {}, false},
        {"B", {}, "T", "T", Kind::conflict, N + " deleted locally but edited externally \u2014 external kept", {}, "T", false},
        {"B", {}, "B", {}, Kind::localKept, N + ": local deletion kept", {}, {}, false},
        {"B", "O", {}, "O", Kind::conflict, N + " deleted externally but edited locally \u2014 kept yours", "O", {}, false},
        {"B", "B", {}, {}, Kind::externalEdit, N + " deleted externally", {}, {}, false},
        {"B", "B", "B", "B", {}, "", {}, {}, false},
        {"B", "B", "T", "T", Kind::externalEdit, N + " updated from the external document", {}, {}, false},
        {"B", "O", "B", "O", Kind::localKept, N + ": local edit kept", {}, {}, false},
        {"B", "X", "X", "X", {}, "", {}, {}, false},
        {"B", "O", "T", "T", Kind::conflict, N + " edited on both sides \u2014 external kept, yours in a Story Note", "O", "T", true},
    };
    // Numbers the rows from one in failure messages, as they have no names.
    int line = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE("row " + std::to_string(++line));
        // Turns a text into a list of one footnote, or into an empty list when the text is absent.
        // The id 4 has to match the number in the expected summaries.
        auto list = [](const Text& t) { return t ? Footnotes{footnote(4, *t)} : Footnotes{}; };
        const auto r = MergeEngine::mergeFootnotes(list(row.b), list(row.o), list(row.t));
        ASSERT_EQ(r.footnotes.size(), row.kept ? 1u : 0u);
        if (row.kept) {
            EXPECT_EQ(r.footnotes[0].id, 4);
            EXPECT_EQ(r.footnotes[0].text(), *row.kept);
        }
        ASSERT_EQ(r.changes.size(), row.kind ? 1u : 0u);
        if (row.kind) {
            EXPECT_EQ(r.changes[0].kind, *row.kind);
            EXPECT_EQ(r.changes[0].summary, row.summary);
            EXPECT_EQ(r.changes[0].localText, row.localText);
            EXPECT_EQ(r.changes[0].externalText, row.externalText);
        }
        ASSERT_EQ(r.notes.size(), row.makesNote ? 1u : 0u);
        if (row.makesNote) {
            // Footnote notes carry -1 in place of a block index.
            EXPECT_EQ(r.notes[0].paragraphIndex, -1);
            // The note labels its texts with the footnote number, while the record above holds
            // them bare.
            EXPECT_EQ(r.notes[0].localText, "Footnote 4: O");
            EXPECT_EQ(r.notes[0].externalText, "Footnote 4: T");
        }
    }
}

TEST(FootnoteMerge, WholeListsInIdOrder) {
    const Footnotes base = {footnote(1, "Original note."), footnote(2, "Stable note.")};
    const Footnotes ours = {footnote(1, "Locally edited note."), footnote(2, "Stable note.")};
    {
        // Three footnotes come out but only two records: 1 was edited locally, 2 externally, and 3
        // is a new external footnote, which is taken without a record.
        const auto r = MergeEngine::mergeFootnotes(
            base, ours, {footnote(1, "Original note."), footnote(2, "Externally edited note."), footnote(3, "New external note.")});
        ASSERT_EQ(r.footnotes.size(), 3u);
        EXPECT_EQ(r.footnotes[0].text(), "Locally edited note.");
        EXPECT_EQ(r.footnotes[1].text(), "Externally edited note.");
        EXPECT_EQ(r.footnotes[2].text(), "New external note.");
        EXPECT_TRUE(r.notes.empty());
        ASSERT_EQ(r.changes.size(), 2u);
        EXPECT_EQ(r.changes[0].summary, "Footnote 1: local edit kept");
        EXPECT_EQ(r.changes[1].summary, "Footnote 2 updated from the external document");
    }
    {
        // Now footnote 1 differs on both sides, so the external text wins and the local one goes
        // into a note. Footnote 2 is equal everywhere and leaves no trace in the report.
        const auto r = MergeEngine::mergeFootnotes(base, ours, {footnote(1, "External clash."), footnote(2, "Stable note.")});
        ASSERT_EQ(r.footnotes.size(), 2u);
        EXPECT_EQ(r.footnotes[0].text(), "External clash.");
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.notes[0].localText, "Footnote 1: Locally edited note.");
        EXPECT_EQ(r.notes[0].externalText, "Footnote 1: External clash.");
        ASSERT_EQ(r.changes.size(), 1u);
        EXPECT_EQ(r.changes[0].summary, "Footnote 1 edited on both sides \u2014 external kept, yours in a Story Note");
    }
    {
        // Unsorted inputs, deletion on both sides, and a footnote untouched except for local formatting.
        Footnote styled = footnote(5, "Same.");
        styled.paragraphs[0].runs[0].bold = true;
        // Ids 3 and 1 come from the local list, 2 from the external one and 5 from both, and the
        // result is sorted whatever the input order. Footnote 9 is missing on both sides, so it
        // goes without a record.
        const auto r = MergeEngine::mergeFootnotes({footnote(9, "gone"), footnote(5, "Same.")}, {footnote(3, "c"), styled, footnote(1, "a")},
                                                   {footnote(2, "b"), footnote(5, "Same.")});
        std::vector<int> ids;
        for (const auto& f : r.footnotes) ids.push_back(f.id);
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 5}));
        // Index 3 is footnote 5. Its text is the same everywhere, so the local bold counts as no
        // change and doesn't survive; table cells behave differently and keep the local copy.
        EXPECT_FALSE(r.footnotes[3].paragraphs[0].runs[0].bold);  // the external copy is kept
        EXPECT_TRUE(r.changes.empty());
    }
    EXPECT_TRUE(MergeEngine::mergeFootnotes({}, {}, {}).footnotes.empty());
}

// Ids that agree in their low 32 bits are different notes.
TEST(FootnoteMerge, IdsBeyond32BitsStayApart) {
    // This is 4294967297, whose low 32 bits equal 1, the id of the other footnote. Had the ids
    // been narrowed to 32 bits on the way, the two would fall together. The shift starts from a
    // NoteID because shifting a 32-bit int by 32 is undefined.
    const NoteID high = (NoteID{1} << 32) + 1;
    // The external list has the two in reverse order, so matching by position would fail here as
    // well.
    const auto r = MergeEngine::mergeFootnotes({footnote(1, "one"), footnote(high, "high")}, {footnote(1, "one"), footnote(high, "high")},
                                               {footnote(high, "high edited"), footnote(1, "one")});
    ASSERT_EQ(r.footnotes.size(), 2u);
    EXPECT_EQ(r.footnotes[0].id, 1);
    EXPECT_EQ(r.footnotes[0].text(), "one");
    EXPECT_EQ(r.footnotes[1].id, high);
    EXPECT_EQ(r.footnotes[1].text(), "high edited");
    ASSERT_EQ(r.changes.size(), 1u);
    // The summary must print the id at full width too.
    EXPECT_EQ(r.changes[0].summary, "Footnote 4294967297 updated from the external document");
}

TEST(FootnoteMerge, RepeatedIdKeepsTheFirst) {
    // The id repeats within one list. The first entry wins, and the second is dropped instead of
    // being added as another footnote.
    const auto r = MergeEngine::mergeFootnotes({}, {}, {footnote(1, "first"), footnote(1, "second")});
    ASSERT_EQ(r.footnotes.size(), 1u);
    EXPECT_EQ(r.footnotes[0].text(), "first");
}

} // namespace
} // namespace quillstead

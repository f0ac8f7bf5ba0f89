// The merge on the content of real Word documents and Excel workbooks (the corpus, when present):
// one-sided and identical changes must come through exactly, and tables edited in different cells
// on the two sides must merge cell by cell without conflicts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "import/docx_reader.h"
#include "merge/merge_engine.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

// Lists are compared by block key, so two of them count as equal even if ids or paragraph styles
// differ.
std::vector<std::string> keys(const Blocks& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(MergeEngine::blockKey(b));
    return out;
}

// The same content with new ids, as a fresh import gives.
Blocks reimported(const Blocks& blocks) {
    Blocks out;
    for (const auto& b : blocks) out.emplace_back(b.kind);
    return out;
}

// The block must hold a paragraph, since the pointer is dereferenced unchecked. The block is
// rebuilt from its content, so an edited block gets a new id even when the caller kept the base
// ids.
void appendText(Block& b, const std::string& text) {
    Paragraph p = *b.paragraph();
    p.runs.emplace_back(text);
    b = Block(Block::Kind(std::move(p)));
}

// Edits every `editEvery`-th paragraph, deletes every `deleteEvery`-th block and inserts a
// paragraph after every `insertEvery`-th.
Blocks edited(const Blocks& base, const std::string& mark, std::size_t editEvery, std::size_t deleteEvery,
              std::size_t insertEvery, bool freshIds) {
    Blocks out;
    for (std::size_t i = 0; i < base.size(); ++i) {
        // With deleteEvery 13 this drops blocks 12, 25, 38 and so on. The jump also skips the edit
        // and the insertion due at that index, and a shorter list loses nothing.
        if (i % deleteEvery == deleteEvery - 1) continue;
        Block b = freshIds ? Block(base[i].kind) : base[i];
        // Positions count all blocks, not just paragraphs: with editEvery 5 the candidates are 4,
        // 9, 14, and a table or picture there is left alone. The mark and base index keep the two
        // sides' texts different.
        if (b.paragraph() && i % editEvery == editEvery - 1) appendText(b, " [" + mark + " " + std::to_string(i) + "]");
        out.push_back(std::move(b));
        if (i % insertEvery == insertEvery - 1)
            out.emplace_back(Block::Kind(Paragraph("Body", mark + " insert " + std::to_string(i))));
    }
    return out;
}

// A missing directory gives an empty list, which the tests turn into a skip.
std::vector<fs::path> corpusFiles() {
    const fs::path corpus = QS_CORPUS_DIR;
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(corpus, ec)) return files;
    // The error_code overloads end the walk at the first directory error instead of throwing;
    // files found before it are kept.
    for (fs::recursive_directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec)) {
        const auto ext = DocxReader::lowercasedExtension(it->path());
        if (it->is_regular_file() && (ext == "docx" || ext == "xlsx")) files.push_back(it->path());
    }
    // Directory iteration has no fixed order, so sorting keeps runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// Rows may differ in length, so cells are summed row by row. A table with a single cell would get
// both edits in that cell, which is a conflict and not what the table test checks.
bool cellCountAtLeastTwo(const Table& t) {
    std::size_t cells = 0;
    for (const auto& row : t.rows) cells += row.size();
    return cells >= 2;
}

TEST(CorpusMerge, OneSidedAndIdenticalChangesComeThroughExactly) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not present at " << QS_CORPUS_DIR;
    int merged = 0;
    for (const auto& file : files) {
        ImportResult imported;
        try {
            imported = DocxReader::read(file, {});
        } catch (const std::exception&) {
            continue;  // import failures are the import tests' concern
        }
        SCOPED_TRACE(file.filename().string());
        const Blocks& base = imported.blocks;
        // The two sides use different periods, so most changes fall on different blocks, but some
        // meet: block 34 is due for an edit on both (34 % 5 = 4, 34 % 7 = 6). Only the external
        // side gets fresh ids throughout, like a reimport.
        const Blocks local = edited(base, "local", 5, 13, 9, false);
        const Blocks external = edited(base, "external", 7, 17, 11, true);

        // New ids alone are no change: the merge must return the local blocks and report nothing.
        const auto same = MergeEngine::merge(base, base, reimported(base));
        EXPECT_EQ(same.blocks, base);
        EXPECT_TRUE(same.notes.empty());
        EXPECT_TRUE(same.changes.empty());

        // `theirs` is a value because reimported() returns a new list; the references point to
        // lists that live for the whole loop pass.
        struct Case {
            const char* what;
            const Blocks& ours;
            Blocks theirs;
            const Blocks& expected;
        };
        const Case cases[] = {
            {"local changes only", local, reimported(base), local},
            {"external changes only", base, external, external},
            {"the same changes on both sides", local, reimported(local), local},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const auto r = MergeEngine::merge(base, c.ours, c.theirs);
            // Keys are enough here, so the check does not depend on which side's copy of an equal
            // block was kept.
            EXPECT_EQ(keys(r.blocks), keys(c.expected));
            EXPECT_TRUE(r.notes.empty());
        }

        // Both sides at once: every result block is taken from one side, and notes point into it.
        const auto both = MergeEngine::merge(base, local, external);
        // A base block that was deleted locally has its id in neither set, because the external
        // copies carry new ids. If the merge brought the base copy back, the lookup would fail.
        std::set<Uuid> ids;
        for (const auto& b : local) ids.insert(b.id);
        for (const auto& b : external) ids.insert(b.id);
        for (const auto& b : both.blocks) EXPECT_TRUE(ids.count(b.id));
        for (const auto& n : both.notes) {
            EXPECT_GE(n.paragraphIndex, 0);
            // The index may equal the block count: a note can stand after the last block.
            EXPECT_LE(n.paragraphIndex, static_cast<int>(both.blocks.size()));
        }

        // Footnotes: a local edit of every other one survives an unchanged external side.
        Footnotes localNotes = imported.footnotes;
        for (std::size_t i = 0; i < localNotes.size(); i += 2) localNotes[i].paragraphs.emplace_back("Body", "[local]");
        const auto fr = MergeEngine::mergeFootnotes(imported.footnotes, localNotes, imported.footnotes);
        // A fatal check, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(fr.footnotes.size(), localNotes.size());
        std::vector<Footnote> sorted = localNotes;
        // The merged footnotes are expected in id order, so the local list is sorted before
        // comparing; the stable sort keeps notes with equal ids in their given order.
        std::stable_sort(sorted.begin(), sorted.end(), [](const Footnote& a, const Footnote& b) { return a.id < b.id; });
        for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(fr.footnotes[i].text(), sorted[i].text());
        EXPECT_TRUE(fr.notes.empty());
        ++merged;
    }
    RecordProperty("documents", merged);
    // If every document failed to import, the loop would have checked nothing, so that counts as a
    // failure.
    EXPECT_GT(merged, 0);
}

TEST(CorpusMerge, TablesEditedInDifferentCellsMergeWithoutConflict) {
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "corpus not present at " << QS_CORPUS_DIR;
    int tablesMerged = 0;
    for (const auto& file : files) {
        ImportResult imported;
        try {
            imported = DocxReader::read(file, {});
        } catch (const std::exception&) {
            continue;
        }
        SCOPED_TRACE(file.filename().string());
        const Blocks& base = imported.blocks;
        Blocks local = base, external = reimported(base);
        std::size_t edits = 0;
        for (std::size_t i = 0; i < base.size(); ++i) {
            const Table* t = base[i].table();
            // A chunk is merged cell by cell when it is one table on each side, so the table's
            // neighbours must stay anchors.
            const bool isolated = (i == 0 || !base[i - 1].table()) && (i + 1 == base.size() || !base[i + 1].table());
            // The null test comes first because the later conditions dereference the table. Empty
            // first or last rows are excluded since the edits below take the first cell of one and
            // the last cell of the other.
            if (!t || !isolated || !cellCountAtLeastTwo(*t) || t->rows.front().empty() || t->rows.back().empty()) continue;
            Table lt = *t, et = *t;
            lt.rows.front().front().paragraphs.emplace_back("Body", "local cell edit");
            et.rows.back().back().paragraphs.emplace_back("Body", "external cell edit");
            // The local copy keeps its id and the external one gets a new id, so the id check
            // below can tell which side's block survived.
            local[i] = Block(local[i].id, Block::Kind(std::move(lt)));
            external[i] = Block(Block::Kind(std::move(et)));
            ++edits;
        }
        if (edits == 0) continue;
        const auto r = MergeEngine::merge(base, local, external);
        EXPECT_TRUE(r.notes.empty());
        // No block was added or removed, so result and base line up by index; the loop below
        // relies on that.
        ASSERT_EQ(r.blocks.size(), base.size());
        std::size_t tableRecords = 0;
        for (const auto& c : r.changes) tableRecords += c.kind == ChangeRecord::Kind::tableCells;
        // Each edited table must give exactly one cell merge record, which shows that none was
        // replaced as a whole block.
        EXPECT_EQ(tableRecords, edits);
        for (std::size_t i = 0; i < base.size(); ++i) {
            // A table that differs from base locally is one that was edited above; tables left out
            // there are skipped.
            if (base[i].table() && local[i].table() && !(local[i] == base[i])) {
                const Table* t = r.blocks[i].table();
                ASSERT_TRUE(t);
                EXPECT_NE(t->rows.front().front().text().find("local cell edit"), std::string::npos);
                EXPECT_NE(t->rows.back().back().text().find("external cell edit"), std::string::npos);
                EXPECT_EQ(r.blocks[i].id, local[i].id);
                ++tablesMerged;
            }
        }
    }
    RecordProperty("tables", tablesMerged);
    if (tablesMerged == 0) GTEST_SKIP() << "no document in the corpus has a table";
}

} // namespace
} // namespace quillstead

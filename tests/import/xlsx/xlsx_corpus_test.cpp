// Every workbook of the real-file corpus imports or fails with a DocxError, never anything else.
// Skipped when the corpus is absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include "import/docx_reader.h"
#include "import/xlsx_delegates.h"
#include "import/zip_tool.h"
#include "xlsx_fixtures.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

// Every .xlsx file under the corpus, sorted; empty when there is none.
std::vector<fs::path> corpusWorkbooks() {
    const fs::path corpus = QS_CORPUS_DIR;
    std::error_code ec;
    std::vector<fs::path> files;
    // The error_code overload turns a missing folder into a plain false instead of an exception,
    // so both tests below get an empty list and skip themselves.
    if (!fs::is_directory(corpus, ec)) return files;
    // Construction and increment both report through ec. A folder that cannot be read ends the
    // walk, and the files found up to then are still returned.
    for (fs::recursive_directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which a plain char may hold for bytes above 127.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".xlsx" && it->is_regular_file()) files.push_back(it->path());
    }
    // Directory order is unspecified. Sorting keeps the traces and the printed report in the same
    // order from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Each file is read through the front end and ends as a count in imported, as an entry under its
// DocxError text, or as a test failure. The ASSERT macros return from the whole test, so a badly
// shaped table also stops the remaining files and the printed summary.
TEST(XlsxCorpus, EveryWorkbookImportsOrFailsWithADocxError) {
    const std::vector<fs::path> files = corpusWorkbooks();
    if (files.empty()) GTEST_SKIP() << "no .xlsx files under " << QS_CORPUS_DIR;

    int imported = 0;
    std::map<std::string, std::vector<std::string>> failures;  // description -> files
    std::pair<double, std::string> slowest{0.0, ""};
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto start = std::chrono::steady_clock::now();
        try {
            const ImportResult r = DocxReader::read(file, {});
            ASSERT_EQ(r.blocks.size(), 1u);
            const Table* table = r.blocks[0].table();
            ASSERT_NE(table, nullptr);
            EXPECT_TRUE(r.footnotes.empty());
            ASSERT_FALSE(table->rows.empty());
            // Every row is padded to the same width.
            const auto width = static_cast<std::size_t>(table->columnCount());
            for (const auto& row : table->rows) ASSERT_EQ(row.size(), width);
            ++imported;
        } catch (const DocxError& e) {
            // Keyed by the description, so files that fail for the same reason are printed
            // together under one line.
            failures[e.what()].push_back(file.filename().string());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a DocxError: " << e.what();
        }
        // Measured after the handlers, so an import that fails slowly can be the slowest one too.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > slowest.first) slowest = {seconds, file.filename().string()};
    }
    int failed = 0;
    for (const auto& [_, names] : failures) failed += static_cast<int>(names.size());
    std::cout << files.size() << " workbooks: " << imported << " imported, " << failed << " failed\n";
    for (const auto& [why, names] : failures) {
        std::cout << "  " << names.size() << " × " << why << "\n";
        for (const auto& n : names) std::cout << "      " << n << "\n";
    }
    std::cout << "slowest: " << slowest.second << " (" << slowest.first << " s)\n";
}

// Real producers' worksheets read in pieces (small ones, so that every sheet is cut many times)
// give exactly the rows one parser reads.
TEST(XlsxCorpus, EveryWorksheetReadInPiecesIsTheWholeRead) {
    const std::vector<fs::path> files = corpusWorkbooks();
    if (files.empty()) GTEST_SKIP() << "no .xlsx files under " << QS_CORPUS_DIR;
    constexpr auto anyIndex = std::numeric_limits<std::uint32_t>::max();
    int sheets = 0, inPieces = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // Held in an optional because opening must happen inside the try, while the archive is
        // used after it.
        std::optional<ZipArchive> archive;
        try {
            archive.emplace(ZipArchive::open(file));
        } catch (const std::exception&) {
            continue;  // damaged packages are the other test's
        }
        for (const auto& name : archive->memberNames()) {
            // The suffix check keeps out relationship parts in the same folder, such as
            // xl/worksheets/_rels/sheet1.xml.rels.
            if (!name.starts_with("xl/worksheets/") || !name.ends_with(".xml")) continue;
            std::optional<std::string> xml;
            try {
                xml = archive->read(name);
            } catch (const std::exception&) {
            }
            if (!xml) continue;
            SCOPED_TRACE(name);
            ++sheets;
            XlsxReader::SheetDelegate whole(anyIndex);
            // Kept rather than asserted: a malformed sheet is acceptable here as long as the piece
            // reader does not accept it either.
            const bool wellFormed = parseXml(*xml, whole).wellFormed;
            for (const std::size_t pieceBytes : {97, 1024, 16384}) {
                // Each piece size gets a fresh delegate, since the delegate collects the sheet as
                // it is read.
                XlsxReader::SheetDelegate pieces(anyIndex);
                // A false result means there is no complete read to compare, so the size is
                // skipped without a failure. The final check on inPieces keeps these skips from
                // emptying the test.
                if (!xlsxfix::readInPieces(*xml, pieceBytes, pieces)) continue;
                ++inPieces;
                ASSERT_TRUE(wellFormed) << "read in pieces of " << pieceBytes << " but not as a whole";
                ASSERT_EQ(pieces.sheet.arena, whole.sheet.arena) << pieceBytes;
                ASSERT_EQ(pieces.sheet.width, whole.sheet.width) << pieceBytes;
                // Row counts must match before the loop, which indexes the rows of both sheets by
                // the size of one.
                ASSERT_EQ(pieces.sheet.rows.size(), whole.sheet.rows.size()) << pieceBytes;
                for (std::size_t r = 0; r < whole.sheet.rows.size(); ++r) {
                    const auto& a = pieces.sheet.rows[r];
                    const auto& b = whole.sheet.rows[r];
                    ASSERT_EQ(a.count, b.count) << pieceBytes << " row " << r;
                    for (std::uint32_t c = 0; c < a.count; ++c) {
                        // Cells are addressed from each row's own begin, so the two reads may
                        // place a row differently in the cell list. As the arenas are already
                        // known to be equal, equal offsets and lengths stand for equal text.
                        ASSERT_EQ(pieces.sheet.cells[a.begin + c].offset, whole.sheet.cells[b.begin + c].offset);
                        ASSERT_EQ(pieces.sheet.cells[a.begin + c].length, whole.sheet.cells[b.begin + c].length);
                    }
                }
            }
        }
    }
    std::cout << sheets << " worksheets, " << inPieces << " reads through the piece reader\n";
    // Without this the test would pass even if the piece reader had turned down each sheet and
    // nothing had been compared.
    EXPECT_GT(inPieces, 0);
}

} // namespace
} // namespace quillstead

// Every workbook of the real-file corpus imports or fails with a DocxError, never anything else.
// Skipped when the corpus is absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

#include "import/docx_reader.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

// Gathers the workbooks, reads each one through the general front end and checks the shape of what
// comes back. A DocxError is an accepted outcome that is only counted for the printed report; any
// other standard exception fails the test.
TEST(XlsxCorpus, EveryWorkbookImportsOrFailsWithADocxError) {
    const fs::path corpus = QS_CORPUS_DIR;
    // With an error code the filesystem calls report a missing or unreadable directory here
    // instead of throwing, so an absent corpus leads to a skip.
    std::error_code ec;
    if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus at " << corpus;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // The cast to unsigned char matters because std::tolower is undefined for negative values,
        // which plain char can hold for bytes outside ASCII.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".xlsx" && it->is_regular_file()) files.push_back(it->path());
    }
    // Directory order is unspecified; sorting keeps the report the same from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty()) GTEST_SKIP() << "no .xlsx files under " << corpus;

    int imported = 0;
    std::map<std::string, std::vector<std::string>> failures;  // description -> files
    std::pair<double, std::string> slowest{0.0, ""};
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto start = std::chrono::steady_clock::now();
        try {
            const ImportResult r = DocxReader::read(file, {});
            // A failed ASSERT leaves the whole test, so the remaining files are not read and no
            // summary is printed.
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
            // Grouping by the exact message shows which causes are common across the corpus.
            failures[e.what()].push_back(file.filename().string());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a DocxError: " << e.what();
        }
        // Measured after the try block, so failed imports count towards the slowest file too.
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

} // namespace
} // namespace quillstead

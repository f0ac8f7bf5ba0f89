// Every .docx of the real-file corpus imports or fails with a DocxError (never crashes or
// hangs), and what it imports agrees with the corpus inventory: the number of real notes, and a
// table block wherever the main part has tables. Skipped when the corpus is absent.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "import/docx_reader.h"
#include "model/text.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

struct Inventory {
    std::optional<int> notes;  // real footnotes + endnotes, when the inventory knows both
    bool hasTables = false;
    bool mainElsewhere = false;  // the main part is not word/document.xml
};

// The inventory does not count continuationNotice notes as real; the reader keeps them like
// ordinary notes, so a notes member may give one more note than the inventory says.
constexpr int continuationNoticesPerMember = 1;

// The docx table of INDEX.md: | file | bytes | zip | producer | footnotes | endnotes | media | w:tbl | ...
std::map<std::string, Inventory> readInventory(const fs::path& index) {
    std::map<std::string, Inventory> out;
    std::ifstream in(index);
    const std::regex count(R"(Y\((\d+)\))");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| ", 0) != 0 || line.find(".docx |") == std::string::npos) continue;
        std::vector<std::string> cols;
        std::stringstream ss(line.substr(1));
        for (std::string col; std::getline(ss, col, '|');) {
            const auto b = col.find_first_not_of(' '), e = col.find_last_not_of(' ');
            cols.push_back(b == std::string::npos ? "" : col.substr(b, e - b + 1));
        }
        if (cols.size() < 8) continue;
        Inventory inv;
        auto notes = [&](const std::string& col) -> std::optional<int> {
            if (col == "-") return 0;
            std::smatch m;
            if (std::regex_match(col, m, count)) return std::stoi(m[1]);
            return std::nullopt;  // "Y*": notes under another name
        };
        const auto f = notes(cols[4]), e = notes(cols[5]);
        if (f && e) inv.notes = *f + *e;
        inv.hasTables = cols[7] != "-";
        inv.mainElsewhere = cols.size() > 10 && cols[10].find("main=") != std::string::npos &&
                            cols[10].find("main=word/document.xml") == std::string::npos;
        out[cols[0]] = inv;
    }
    return out;
}

bool allTextValid(const ImportResult& r) {
    auto paragraphOK = [](const Paragraph& p) {
        for (const auto& run : p.runs)
            if (!text::isValidUTF8(run.text)) return false;
        return text::isValidUTF8(p.styleName);
    };
    for (const auto& b : r.blocks) {
        if (const auto* p = b.paragraph(); p && !paragraphOK(*p)) return false;
        if (const auto* t = b.table())
            for (const auto& row : t->rows)
                for (const auto& cell : row)
                    for (const auto& p : cell.paragraphs)
                        if (!paragraphOK(p)) return false;
    }
    for (const auto& fn : r.footnotes)
        for (const auto& p : fn.paragraphs)
            if (!paragraphOK(p)) return false;
    return true;
}

TEST(WordCorpus, EveryDocumentImportsOrFailsCleanly) {
    const fs::path corpus = QS_CORPUS_DIR;
    std::error_code ec;
    if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "corpus not present at " << corpus;
    const auto inventory = readInventory(corpus / "INDEX.md");

    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && DocxReader::lowercasedExtension(it->path()) == "docx") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    if (files.empty()) GTEST_SKIP() << "no .docx files in " << corpus;

    int imported = 0;
    std::map<std::string, std::vector<std::string>> failures;  // message -> files
    double slowest = 0;
    std::string slowestName;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        const auto start = std::chrono::steady_clock::now();
        const auto inv = inventory.find(name);
        try {
            const ImportResult r = DocxReader::read(file, {});
            ++imported;
            EXPECT_TRUE(allTextValid(r)) << name;
            if (inv != inventory.end()) {
                // A main part elsewhere is found through the package relationships.
                if (inv->second.mainElsewhere) {
                    EXPECT_FALSE(r.blocks.empty()) << name;
                }
                if (inv->second.notes) {
                    EXPECT_GE(static_cast<int>(r.footnotes.size()), *inv->second.notes) << name;
                    EXPECT_LE(static_cast<int>(r.footnotes.size()), *inv->second.notes + 2 * continuationNoticesPerMember) << name;
                }
                if (inv->second.hasTables) {
                    EXPECT_TRUE(std::any_of(r.blocks.begin(), r.blocks.end(), [](const Block& b) { return b.table(); })) << name;
                }
            }
        } catch (const DocxError& e) {
            failures[e.what()].push_back(name);
            ADD_FAILURE() << name << " failed: " << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": not a DocxError: " << e.what();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds > slowest) {
            slowest = seconds;
            slowestName = name;
        }
    }

    int failed = 0;
    for (const auto& [message, names] : failures) failed += static_cast<int>(names.size());
    std::cout << files.size() << " Word documents: " << imported << " imported, " << failed << " failed with a DocxError\n";
    for (const auto& [message, names] : failures) {
        std::cout << "  " << names.size() << " x " << message << "\n";
        for (const auto& n : names) std::cout << "      " << n << "\n";
    }
    std::cout << "slowest: " << slowestName << " (" << slowest << " s)\n";
}

} // namespace
} // namespace quillstead

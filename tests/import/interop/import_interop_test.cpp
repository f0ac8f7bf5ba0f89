// What Quillstead imports from files LibreOffice wrote: a flat ODF text with a title, a heading,
// formatted runs, a table, a footnote and a picture, saved as .docx; a flat ODF spreadsheet and a
// CSV file saved as .xlsx.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "import/docx_reader.h"
#include "model/digest.h"
#include "model/uuid.h"
#include "support/child_process.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

const fs::path dataDir = fs::path(QS_TEST_DATA_DIR) / "interop";

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::optional<fs::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs a program with an argument list (no shell); its output is added to `log`. Gives the exit
// status, or nothing when it could not start, did not exit normally or had to be killed after `limit`.
std::optional<int> runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& log,
                              std::chrono::seconds limit) {
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = testing::runChild(all, {.timeout = limit});
    std::ofstream(log, std::ios::binary | std::ios::app) << r.out << r.err;
    if (r.status < 0) return std::nullopt;
    return r.status;
}

// One LibreOffice session for the whole suite, with a private profile so parallel runs never
// share one. The conversions are made once; each test reads its converted file.
class LibreOfficeInterop : public ::testing::Test {
protected:
    static inline fs::path work;
    static inline std::string unavailable;  // why the tests skip, when they do

    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("qs-interop-" + Uuid::random().toString());
        fs::create_directories(work / "out");
        const fs::path log = work / "log.txt";

        auto soffice = findProgram("soffice");
        if (!soffice) {
            runProgram(fs::path(QS_SOURCE_DIR) / "scripts" / "install-deps", {"interop"}, log, std::chrono::seconds(1200));
            soffice = findProgram("soffice");
        }
        if (!soffice) {
            unavailable = "LibreOffice (soffice) is not installed and could not be installed: " + slurp(log);
            return;
        }

        const std::string picture = slurp(dataDir / "picture.png");
        std::string document = slurp(dataDir / "document.fodt");
        const auto at = document.find("@PICTURE@");
        if (picture.empty() || at == std::string::npos) {
            unavailable = "interop fixtures missing in " + dataDir.string();
            return;
        }
        document.replace(at, 9, base64Encode(picture));
        spit(work / "document.fodt", document);
        fs::copy_file(dataDir / "workbook.fods", work / "workbook.fods");
        fs::copy_file(dataDir / "table.csv", work / "table.csv");

        const std::string profile = "-env:UserInstallation=file://" + (work / "profile").string();
        const std::vector<std::vector<std::string>> conversions = {
            {"--convert-to", "docx:MS Word 2007 XML", (work / "document.fodt").string()},
            {"--convert-to", "xlsx:Calc MS Excel 2007 XML", (work / "workbook.fods").string()},
            // Comma-separated, double quotes, UTF-8 (76), starting at line 1.
            {"--infilter=CSV:44,34,76,1", "--convert-to", "xlsx:Calc MS Excel 2007 XML", (work / "table.csv").string()},
        };
        for (const auto& c : conversions) {
            std::vector<std::string> args = {profile, "--headless", "--norestore", "--nolockcheck"};
            args.insert(args.end(), c.begin(), c.end());
            args.push_back("--outdir");
            args.push_back((work / "out").string());
            const auto status = runProgram(*soffice, args, log, std::chrono::seconds(180));
            if (status != 0) {
                unavailable = "LibreOffice could not run the conversion: " + slurp(log);
                return;
            }
        }
    }

    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    void SetUp() override {
        if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    }

    static fs::path converted(const std::string& name) {
        const fs::path p = work / "out" / name;
        if (!fs::exists(p)) ADD_FAILURE() << "LibreOffice wrote no " << name;
        return p;
    }
};

const TextRun* runWithText(const Paragraph& p, const std::string& text) {
    for (const auto& r : p.runs)
        if (r.text == text) return &r;
    return nullptr;
}

std::string flags(const TextRun& r) {
    std::string f;
    if (r.bold) f += 'B';
    if (r.italic) f += 'I';
    if (r.underline) f += 'U';
    if (r.strikethrough) f += 'S';
    if (r.smallCaps) f += 'C';
    if (r.script == ScriptPosition::superscript) f += '^';
    if (r.script == ScriptPosition::subscript) f += '_';
    if (r.colorHex) f += "#" + *r.colorHex;
    return f;
}

// One line per block, for failure messages.
std::string summary(const Blocks& blocks) {
    std::string out;
    for (const auto& b : blocks) {
        if (const auto* p = b.paragraph()) out += "[" + p->styleName + "] " + p->text() + "\n";
        else if (const auto* t = b.table()) out += "[Table " + std::to_string(t->rows.size()) + " rows]\n";
        else if (const auto* i = b.image()) out += "[Image " + i->name + ", " + std::to_string(i->data.size()) + " bytes]\n";
    }
    return out;
}

Rows texts(const Table& table) {
    Rows out;
    for (const auto& row : table.rows) {
        auto& r = out.emplace_back();
        for (const auto& cell : row) r.push_back(cell.text());
    }
    return out;
}

TEST_F(LibreOfficeInterop, WordDocument) {
    const ImportResult r = DocxReader::read(converted("document.docx"), {});
    const auto& b = r.blocks;
    ASSERT_EQ(b.size(), 7u) << summary(b);

    ASSERT_TRUE(b[0].paragraph());
    EXPECT_EQ(b[0].paragraph()->styleName, "Title");
    EXPECT_EQ(b[0].paragraph()->text(), "Interop Title");
    ASSERT_TRUE(b[1].paragraph());
    EXPECT_EQ(b[1].paragraph()->styleName, "Heading 1");
    EXPECT_EQ(b[1].paragraph()->text(), "First Heading");

    // One run per formatted word, each with exactly its own format; the spaces between are plain.
    ASSERT_TRUE(b[2].paragraph());
    const Paragraph& formatted = *b[2].paragraph();
    EXPECT_EQ(formatted.styleName, "Body");
    EXPECT_EQ(formatted.text(), "plain bold italic under struck xsup red end");
    const std::pair<const char*, const char*> expected[] = {
        {"bold", "B"}, {"italic", "I"}, {"under", "U"}, {"struck", "S"}, {"sup", "^"}, {"red", "#FF0000"}};
    for (const auto& [text, flagText] : expected) {
        const TextRun* run = runWithText(formatted, text);
        ASSERT_NE(run, nullptr) << text;
        EXPECT_EQ(flags(*run), flagText) << text;
    }
    for (const auto& run : formatted.runs) {
        const bool formattedWord = std::any_of(std::begin(expected), std::end(expected),
                                               [&](const auto& e) { return run.text == e.first; });
        if (!formattedWord) {
            EXPECT_EQ(flags(run), "") << "«" << run.text << "»";
        }
    }

    ASSERT_TRUE(b[3].table());
    EXPECT_EQ(texts(*b[3].table()), (Rows{{"Region", "Sales"}, {"North", "100"}}));

    // The reference run and the note carry the same id, whatever number LibreOffice gives it.
    ASSERT_TRUE(b[4].paragraph());
    EXPECT_EQ(b[4].paragraph()->text().rfind("Noted[", 0), 0u) << b[4].paragraph()->text();
    ASSERT_EQ(r.footnotes.size(), 1u);
    const int noteID = r.footnotes[0].id;
    const TextRun* reference = runWithText(*b[4].paragraph(), "[" + std::to_string(noteID) + "]");
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->footnoteID, noteID);
    EXPECT_EQ(reference->script, ScriptPosition::superscript);
    EXPECT_NE(r.footnotes[0].text().find("The footnote text."), std::string::npos) << r.footnotes[0].text();
    ASSERT_NE(runWithText(*b[4].paragraph(), " here."), nullptr);

    // The picture's own paragraph becomes the picture alone, with its bytes unchanged.
    ASSERT_TRUE(b[5].image()) << summary(b);
    EXPECT_EQ(b[5].image()->data.view(), slurp(dataDir / "picture.png"));
    EXPECT_EQ(fs::path(b[5].image()->name).extension(), ".png");

    ASSERT_TRUE(b[6].paragraph());
    EXPECT_EQ(b[6].paragraph()->text(), "After the picture.");
}

TEST_F(LibreOfficeInterop, WorkbookFromFlatSpreadsheet) {
    const ImportResult r = DocxReader::read(converted("workbook.xlsx"), {});
    ASSERT_EQ(r.blocks.size(), 1u);
    ASSERT_TRUE(r.blocks[0].table());
    EXPECT_TRUE(r.footnotes.empty());
    // LibreOffice stores booleans as the numbers 1 and 0 (type "n"), and a formula with its cached
    // value; the rich "Hel" + bold "lo" is one shared string of two runs. Only the first sheet.
    EXPECT_EQ(texts(*r.blocks[0].table()), (Rows{{"Region", "Sales", "Active", "Note"},
                                                  {"North", "1234.5", "1", "Hello"},
                                                  {"South & East", "", "0", "2469"},
                                                  {"North", "", "", ""}}));
}

TEST_F(LibreOfficeInterop, WorkbookFromCsv) {
    const ImportResult r = DocxReader::read(converted("table.xlsx"), {});
    ASSERT_EQ(r.blocks.size(), 1u);
    ASSERT_TRUE(r.blocks[0].table());
    EXPECT_EQ(texts(*r.blocks[0].table()),
              (Rows{{"name", "amount", "comment"}, {"Smith, J.", "42", "said \"hi\""}, {"Zoë", "-0.5", ""}}));
}

} // namespace
} // namespace quillstead

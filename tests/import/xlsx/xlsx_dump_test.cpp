// `quillstead --dump` on workbooks: the exact lines of a table, and the error path.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/zip_fixture.h"
#include "xlsx_fixtures.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quillstead {
namespace {

namespace fs = std::filesystem;

using quillstead::testing::TempDir;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct ProcessRun {
    int status = -1;
    std::string out, err;
};

// Runs the executable with an argument list (no shell), standard output and error into files.
ProcessRun runQuillstead(const std::vector<std::string>& args, const fs::path& scratch) {
    const std::string exe = QS_BINARY_DIR "/src/app/quillstead";
    std::vector<char*> argv;
    std::string argv0 = exe;
    argv.push_back(argv0.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path outPath = scratch / "stdout", errPath = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ProcessRun run;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return run;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    return run;
}

TEST(XlsxDump, PrintsTheTableHeadAndOneLinePerRow) {
    TempDir dir;
    const fs::path book = dir.path / "book.xlsx";
    testing::writeZip(book, xlsxfix::selfTestWorkbook());
    const ProcessRun run = runQuillstead({"--dump", book.string()}, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "[Table 2\u00D73]\n"
              "  | Region | Sales |  |\n"
              "  | North |  | 1234.5 |\n");
}

TEST(XlsxDump, CellTextsArePrintedRaw) {
    TempDir dir;
    const fs::path book = dir.path / "raw.xlsx";
    testing::writeZip(book, xlsxfix::workbook(R"(<row><c t="inlineStr"><is><t>a|b&#10;c</t></is></c><c t="b"><v>1</v></c></row>)"
                                              R"(<row/>)",
                                              {}));
    const ProcessRun run = runQuillstead({"--dump", book.string()}, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[Table 2\u00D72]\n  | a|b\nc | TRUE |\n  |  |  |\n");
}

TEST(XlsxDump, FailureGoesToStandardErrorWithStatusOne) {
    TempDir dir;
    const fs::path book = dir.path / "norows.xlsx";
    testing::writeZip(book, xlsxfix::workbook("", {}));
    ProcessRun run = runQuillstead({"--dump", book.string()}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Could not parse the document (worksheet has no rows).\n");

    run = runQuillstead({"--dump", (dir.path / "missing.xlsx").string()}, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Archive is missing xl/worksheets/sheet1.xml \u2014 not a valid file.\n");
}

} // namespace
} // namespace quillstead

// `quillstead --dump` on workbooks: the exact lines of a table, and the error path.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/zip_fixture.h"
#include "xlsx_fixtures.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

using quillstead::testing::TempDir;

using ProcessRun = testing::ChildOutcome;

// Runs the executable with an argument list (no shell), collecting standard output and error.
ProcessRun runQuillstead(std::vector<std::string> args) {
    // The executable becomes the first argument, so callers pass only the options and the file.
    args.insert(args.begin(), QS_BINARY_DIR "/src/app/quillstead");
    ProcessRun run = testing::runChild(args);
    // This does not end the test; the caller's checks on status and output still run on the
    // returned result.
    if (!run.started) ADD_FAILURE() << "cannot start " << args[0];
    return run;
}

TEST(XlsxDump, PrintsTheTableHeadAndOneLinePerRow) {
    TempDir dir;
    const fs::path book = dir.path / "book.xlsx";
    testing::writeZip(book, xlsxfix::selfTestWorkbook());
    const ProcessRun run = runQuillstead({"--dump", book.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The skipped B2 and the padded C1 both print as blanks between bars, so every row line shows
    // all three columns.
    EXPECT_EQ(run.out,
              "[Table 2\u00D73]\n"
              "  | Region | Sales |  |\n"
              "  | North |  | 1234.5 |\n");
}

TEST(XlsxDump, CellTextsArePrintedRaw) {
    TempDir dir;
    const fs::path book = dir.path / "raw.xlsx";
    // The character reference &#10; decodes to a real line break, so the first row spans two
    // output lines, and the bar inside a|b is not escaped. The empty second row is padded to two
    // blank cells.
    testing::writeZip(book, xlsxfix::workbook(R"(<row><c t="inlineStr"><is><t>a|b&#10;c</t></is></c><c t="b"><v>1</v></c></row>)"
                                              R"(<row/>)",
                                              {}));
    const ProcessRun run = runQuillstead({"--dump", book.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[Table 2\u00D72]\n  | a|b\nc | TRUE |\n  |  |  |\n");
}

TEST(XlsxDump, FailureGoesToStandardErrorWithStatusOne) {
    TempDir dir;
    const fs::path book = dir.path / "norows.xlsx";
    // The package is sound but its sheetData is empty, which is an error rather than an empty
    // table.
    testing::writeZip(book, xlsxfix::workbook("", {}));
    ProcessRun run = runQuillstead({"--dump", book.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Could not parse the document (worksheet has no rows).\n");

    // A file that does not exist gives the same message as an archive without a worksheet: it
    // names the expected member, not the path.
    run = runQuillstead({"--dump", (dir.path / "missing.xlsx").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Archive is missing xl/worksheets/sheet1.xml \u2014 not a valid file.\n");
}

} // namespace
} // namespace quillstead

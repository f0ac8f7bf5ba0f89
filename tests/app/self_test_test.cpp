// The self-test suite: its check-and-summary unit, its whole output, and its behaviour when the
// working folder cannot be written.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/self_test_report.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct ProcessRun {
    std::string out;
    int status = -1;
};

// Runs the real executable with `tmpdir` as its temporary folder, capturing standard output.
ProcessRun runSelfTest(const fs::path& tmpdir) {
    const auto child = quillstead::testing::runChild(
        {QS_BINARY_DIR "/src/app/quillstead", "--selftest"},
        {.env = {"TMPDIR=" + tmpdir.string(), "QT_QPA_PLATFORM=offscreen"}});
    return {child.out, child.status};
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool hasSelfTestFolder(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("quillstead-selftest-", 0) == 0) return true;
    return false;
}

using quillstead::testing::TempDir;

} // namespace

TEST(SelfTestReport, FailingChecksAndSummary) {
    std::ostringstream out;
    quillstead::SelfTestReport report(out);
    report.heading("— Section —");
    report.check("passes", true, "unused detail");
    report.check("first", false, "got 3");
    report.check("second", false, "");
    EXPECT_EQ(report.failures(), 2);
    EXPECT_FALSE(report.finish());
    EXPECT_EQ(out.str(),
              "— Section —\n"
              "  \u2713 passes\n"
              "  \u2717 first got 3\n"
              "  \u2717 second \n"  // an empty detail leaves the trailing space
              "\n"
              "2 self-test(s) FAILED.\n");
}

TEST(SelfTestReport, AllPassedSummary) {
    std::ostringstream out;
    quillstead::SelfTestReport report(out);
    report.check("only", true);
    EXPECT_TRUE(report.finish());
    EXPECT_EQ(out.str(), "  \u2713 only\n\nAll self-tests passed.\n");
}

TEST(SelfTestSuite, WholeOutputMatchesExpected) {
    TempDir tmp;
    const ProcessRun r = runSelfTest(tmp.path);
    const auto got = lines(r.out);
    const auto want = lines(readFile(QS_TEST_DATA_DIR "/selftest/expected_output.txt"));
    ASSERT_FALSE(want.empty());
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "<missing>", i < want.size() ? want[i] : "<extra>") << "line " << i + 1;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(hasSelfTestFolder(tmp.path)) << "the working folder was left behind";
}

// The comparison above must be able to fail: a changed expected text is caught.
TEST(SelfTestSuite, ComparisonNoticesDifference) {
    const auto want = lines(readFile(QS_TEST_DATA_DIR "/selftest/expected_output.txt"));
    auto altered = want;
    ASSERT_GT(altered.size(), 3u);
    altered[2] = "  \u2717 title style ";
    EXPECT_NE(altered, want);
}

TEST(SelfTestSuite, UnwritableWorkingFolderFailsOnlyFileSections) {
    TempDir tmp;
    // A regular file as the temporary folder: nothing can be created below it, even as root.
    const fs::path blocker = tmp.path / "not-a-folder";
    std::ofstream(blocker) << "x";
    const ProcessRun r = runSelfTest(blocker);
    EXPECT_EQ(r.status, 1);
    const auto got = lines(r.out);
    std::vector<std::string> failing;
    for (const auto& l : got)
        if (l.rfind("  \u2717 ", 0) == 0) failing.push_back(l);
    ASSERT_EQ(failing.size(), 2u) << r.out;
    EXPECT_EQ(failing[0].rfind("  \u2717 docx round-trip ", 0), 0u) << failing[0];
    EXPECT_EQ(failing[1].rfind("  \u2717 xlsx import ", 0), 0u) << failing[1];
    // The error's description names the file that could not be written.
    EXPECT_NE(failing[0].find("not-a-folder"), std::string::npos) << failing[0];
    EXPECT_NE(failing[1].find("not-a-folder"), std::string::npos) << failing[1];
    std::size_t passing = 0;
    for (const auto& l : got)
        if (l.rfind("  \u2713 ", 0) == 0) ++passing;
    EXPECT_EQ(passing, 58u - 13u - 7u);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "2 self-test(s) FAILED.");

    if (::geteuid() != 0) {
        // Without root, a read-only folder blocks writing just the same.
        const fs::path ro = tmp.path / "read-only";
        fs::create_directories(ro);
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        const ProcessRun r2 = runSelfTest(ro);
        fs::permissions(ro, fs::perms::owner_all);
        EXPECT_EQ(r2.status, 1);
        EXPECT_NE(r2.out.find("  \u2717 docx round-trip "), std::string::npos);
        EXPECT_NE(r2.out.find("  \u2717 xlsx import "), std::string::npos);
    }
}

// The executable's command line, run as a child process: mode choice, the dump's exact output
// on standard output, and one-line errors on standard error with exit status 1.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "support/child_process.h"
#include "support/temp_dir.h"

using namespace quillstead;
namespace fs = std::filesystem;

namespace {

const std::string kBinary = QS_BINARY_DIR "/src/app/quillstead";

using Outcome = quillstead::testing::ChildOutcome;

// Runs the program with an argument list (no shell), in `cwd` when given, with standard output
// going to `stdoutFile` instead of being collected when that is given.
Outcome run(const std::vector<std::string>& args, const fs::path& cwd = {}, const char* stdoutFile = nullptr) {
    Outcome o = quillstead::testing::runChild(args, {.cwd = cwd, .stdoutFile = stdoutFile ? stdoutFile : ""});
    if (!o.started) ADD_FAILURE() << "could not start " << args[0];
    return o;
}

using quillstead::testing::TempDir;

// The error line for a file: names the file (as an absolute path) and the reason.
void expectOneLineError(const Outcome& o, const fs::path& file, const std::string& reason) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Could not read \u201C" + file.string() + "\u201D: " + reason + "\n");
}

} // namespace

TEST(CommandLine, DumpOfTheFourLineExample) {
    TempDir dir;
    const Outcome o = run({kBinary, "--dump", dir.file("sample.txt", "a\n\nb\n").string()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[Body] \u00ABa\u00BB\n[Body] \n[Body] \u00ABb\u00BB\n[Body] \n");
    EXPECT_EQ(o.err, "");
}

TEST(CommandLine, DumpTextFiles) {
    TempDir dir;
    struct Case {
        std::string bytes;
        std::string out;
    };
    const Case cases[] = {
        {"", "[Body] \n"},
        {"a\r\nb", "[Body] \u00ABa\r\u00BB\n[Body] \u00ABb\u00BB\n"},
        {"tab\tin", "[Body] \u00ABtab\tin\u00BB\n"},
        {"\u00C9t\u00E9", "[Body] \u00AB\u00C9t\u00E9\u00BB\n"},
    };
    for (const auto& c : cases) {
        const Outcome o = run({kBinary, "--dump", dir.file("t.txt", c.bytes).string()});
        EXPECT_EQ(o.status, 0) << c.bytes;
        EXPECT_EQ(o.out, c.out) << c.bytes;
        EXPECT_EQ(o.err, "") << c.bytes;
    }
}

TEST(CommandLine, ArgumentsAroundTheDump) {
    TempDir dir;
    dir.file("notes.txt", "x");
    // A relative path is taken against the working folder; anything else around is ignored.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kBinary, "--dump", "notes.txt"}, {kBinary, "--verbose", "--dump", "notes.txt", "--dump", "other"},
          {kBinary, "--dump", "notes.txt", "--dump=x", "-h"}}) {
        const Outcome o = run(args, dir.path);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "[Body] \u00ABx\u00BB\n");
        EXPECT_EQ(o.err, "");
    }
}

TEST(CommandLine, BadFilesGiveOneLineOnStandardError) {
    TempDir dir;
    expectOneLineError(run({kBinary, "--dump", (dir.path / "missing.txt").string()}), dir.path / "missing.txt",
                       "No such file or directory");
    fs::create_directory(dir.path / "folder");
    expectOneLineError(run({kBinary, "--dump", (dir.path / "folder").string()}), dir.path / "folder",
                       "it is a folder, not a file");
    const fs::path latin1 = dir.file("latin1.txt", "caf\xE9\n");
    expectOneLineError(run({kBinary, "--dump", latin1.string()}), latin1, "the file is not valid UTF-8 text");
    const Outcome relative = run({kBinary, "--dump", "missing.txt"}, dir.path);
    expectOneLineError(relative, dir.path / "missing.txt", "No such file or directory");
    // Control characters in the path are shown escaped, so the error stays one line.
    const Outcome broken = run({kBinary, "--dump", (dir.path / "two\nlines\tand\x01.txt").string()});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "Could not read \u201C" + (dir.path / "two\\nlines\\tand\\u0001.txt").string() +
                              "\u201D: No such file or directory\n");
}

TEST(CommandLine, UnreadableFile) {
    TempDir dir;
    fs::permissions(dir.path, fs::perms::all);  // reachable for the unprivileged run below
    const fs::path locked = dir.file("locked.txt", "secret");
    fs::permissions(locked, fs::perms::none);
    std::vector<std::string> args = {kBinary, "--dump", locked.string()};
    if (geteuid() == 0) {
        // Root reads every file: run the dump as an unprivileged user instead.
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        if (run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kBinary, "--dump",
                 dir.file("open.txt", "x").string()})
                .status != 0)
            GTEST_SKIP() << "the build folder is not reachable for an unprivileged user";
    }
    expectOneLineError(run(args), locked, "Permission denied");
}

TEST(CommandLine, FailedOutputIsNotSuccess) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const Outcome o = run({kBinary, "--dump", dir.file("t.txt", "x").string()}, {}, "/dev/full");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Could not write to standard output: No space left on device\n");
}

TEST(CommandLine, ImportErrorsOfOtherReaders) {
    TempDir dir;
    // Text under a Word name fails in the Word reader: its description, nothing on stdout.
    const Outcome o = run({kBinary, "--dump", dir.file("report.docx", "not a package").string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
}

TEST(CommandLine, SelfTestWinsOverDump) {
    TempDir dir;
    const fs::path missing = dir.path / "never-read.txt";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{kBinary, "--selftest", "--dump", missing.string()}, {kBinary, "--dump", missing.string(), "--selftest"}}) {
        const Outcome o = run(args);
        EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status;
        EXPECT_EQ(o.err.find("never-read.txt"), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("never-read.txt"), std::string::npos) << o.out;
    }
}

// The packages the writer makes, opened by real readers: LibreOffice (conversion to text and to
// OpenDocument) and pandoc (its document tree as JSON). The peers are installed by the set-up;
// when that is impossible the tests are skipped with the reason, never passed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "export/docx_writer.h"
#include "export/package_reader.h"
#include "export/story_fixture.h"
#include "model/file_io.h"
#include "model/uuid.h"

extern char** environ;

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

// Runs a program with an argument list (no shell), standard output into `out`, standard error
// into `err`. Returns the exit status, or -1 when it could not be started.
int runTool(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= p.size();) {
        const auto colon = p.find(':', start);
        const std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

class DocxInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (onPath("pandoc") && onPath("soffice")) return;
        const fs::path log = fs::temp_directory_path() / ("qs-export-install-" + Uuid::random().toString() + ".log");
        const int rc = runTool({std::string(QS_SOURCE_DIR) + "/scripts/install-deps", "interop"}, log, log);
        if (rc != 0) {
            std::error_code ec;
            installMessage() = "install-deps interop failed (status " + std::to_string(rc) + ")";
            if (fs::exists(log, ec)) installMessage() += ": " + readWholeFile(log);
        }
        std::error_code ec;
        fs::remove(log, ec);
    }
    static std::string& installMessage() {
        static std::string message;
        return message;
    }

    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qs-export-interop-" + Uuid::random().toString());
        fs::create_directories(dir_);
        docx_ = dir_ / "story.docx";
        DocxWriter::write(storyBlocks(), {footnote(1, "Footnoteword here.")}, docx_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void requireTool(const std::string& tool) {
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed and could not be installed: " << installMessage();
    }

    static Blocks storyBlocks() {
        TextRun italic("italicword");
        italic.italic = true;
        TextRun struck("struckword");
        struck.strikethrough = true;
        TextRun sup("supword");
        sup.script = ScriptPosition::superscript;
        return {
            paragraph("Title", {run("My Book")}),
            paragraph("Heading 1", {run("Chapter")}),
            paragraph("Body", {run("plain "), bold("boldword"), run(" "), italic, run(" "), struck, run(" "), sup,
                               footnoteMark(1), run("\tafter & <tab>")}),
            paragraph("Heading 2", {run("Section")}),
            table({{"Product", "Price"}, {"Book", "24.99"}}),
            image(readWholeFile(fs::path(QS_TEST_DATA_DIR) / "export" / "red-8x8.png"), "logo.png"),
            paragraph("Quote", {run("Closing words")}),
        };
    }

    // LibreOffice with a profile of its own, so parallel runs do not share (and lock) one.
    int soffice(const std::string& target, const fs::path& outDir) {
        return runTool({"soffice", "-env:UserInstallation=file://" + (dir_ / "profile").string(), "--headless",
                        "--norestore", "--nologo", "--convert-to", target, "--outdir", outDir.string(),
                        docx_.string()},
                       dir_ / "soffice.out", dir_ / "soffice.err");
    }
    std::string log(const char* name) {
        std::error_code ec;
        return fs::exists(dir_ / name, ec) ? readWholeFile(dir_ / name) : std::string();
    }

    fs::path dir_;
    fs::path docx_;
};

TEST_F(DocxInterop, LibreOfficeConvertsToText) {
    requireTool("soffice");
    ASSERT_EQ(soffice("txt:Text (encoded):UTF8", dir_ / "txt"), 0) << log("soffice.err");
    const fs::path txt = dir_ / "txt" / "story.txt";
    ASSERT_TRUE(fs::exists(txt)) << log("soffice.out") << log("soffice.err");
    const std::string text = readWholeFile(txt);
    for (const char* expected : {"My Book", "Chapter", "plain boldword italicword struckword supword", "after & <tab>",
                                 "Section", "Product\nPrice\nBook\n24.99", "Closing words"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from:\n" << text;
}

TEST_F(DocxInterop, LibreOfficeConvertsToOpenDocument) {
    requireTool("soffice");
    ASSERT_EQ(soffice("odt", dir_ / "odt"), 0) << log("soffice.err");
    const fs::path odt = dir_ / "odt" / "story.odt";
    ASSERT_TRUE(fs::exists(odt)) << log("soffice.out") << log("soffice.err");
    const Package p = readPackage(odt);
    ASSERT_TRUE(p.has("content.xml"));
    const std::string& content = p.text("content.xml");
    for (const char* expected : {"Chapter", "boldword", "table:table", "text:note", "Footnoteword", "draw:image"})
        EXPECT_NE(content.find(expected), std::string::npos) << expected;
}

TEST_F(DocxInterop, PandocReadsStylesRunsTableAndNote) {
    requireTool("pandoc");
    ASSERT_EQ(runTool({"pandoc", "-f", "docx", "-t", "json", docx_.string()}, dir_ / "ast.json", dir_ / "pandoc.err"), 0)
        << log("pandoc.err");
    const std::string ast = readWholeFile(dir_ / "ast.json");
    const char* expected[] = {
        R"("title":{"t":"MetaInlines","c":[{"t":"Str","c":"My"},{"t":"Space"},{"t":"Str","c":"Book"}]})",
        R"({"t":"Header","c":[1,["chapter",[],[]],[{"t":"Str","c":"Chapter"}]]})",
        R"({"t":"Header","c":[2,["section",[],[]],[{"t":"Str","c":"Section"}]]})",
        R"({"t":"Strong","c":[{"t":"Str","c":"boldword"}]})",
        R"({"t":"Emph","c":[{"t":"Str","c":"italicword"}]})",
        R"({"t":"Strikeout","c":[{"t":"Str","c":"struckword"}]})",
        R"({"t":"Superscript","c":[{"t":"Str","c":"supword"}]})",
        R"({"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"Footnoteword"})",
        R"({"t":"Table")",
        R"([{"t":"Plain","c":[{"t":"Str","c":"Product"}]}]],[["",[],[]],{"t":"AlignDefault"},1,1,)"
        R"([{"t":"Plain","c":[{"t":"Str","c":"Price"}]}]]]])",
        R"([{"t":"Plain","c":[{"t":"Str","c":"24.99"}]}])",
        R"({"t":"BlockQuote","c":[{"t":"Para","c":[{"t":"Str","c":"Closing"})",
        R"({"t":"Image")",
    };
    for (const char* e : expected) EXPECT_NE(ast.find(e), std::string::npos) << e << "\nin: " << ast;
}

} // namespace
} // namespace quillstead

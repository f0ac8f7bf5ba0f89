// Every write that replaces a user's file (document save, push to a linked Word or text file,
// export, zip packing) under failure: a read-only folder, a full disk, a write that fails after
// N bytes, the process killed in the middle. After each the previous file must be byte-identical,
// no temporary file may be left in the folder, and the error must name the file and the reason.
//
// Read-only and full file systems are small tmpfs mounts in a private mount namespace (made
// before any thread starts, so a crashed run leaves no mount behind); without the right to
// mount those cases are skipped. The write seam and the kill work anywhere.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "export/docx_writer.h"
#include "import/zip_tool.h"
#include "model/document_file.h"
#include "model/file_io.h"
#include "state/app_state.h"
#include "support/qt_environment.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

using namespace quillstead;
namespace fs = std::filesystem;

namespace {

const bool privateMounts = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

[[maybe_unused]] auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new quillstead::testing::QtEnvironment);

// A tmpfs of `bytes` mounted on a fresh folder, unmounted and removed at the end.
class Tmpfs {
public:
    explicit Tmpfs(std::size_t bytes) {
        mountPoint_ = dir_.path / "mnt";
        fs::create_directory(mountPoint_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = privateMounts &&
                   ::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const fs::path& path() const { return mountPoint_; }
    bool makeReadOnly() {
        return ::mount(nullptr, mountPoint_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                       nullptr) == 0;
    }

private:
    quillstead::testing::TempDir dir_;
    fs::path mountPoint_;
    bool mounted_ = false;
};

// Letters and spaces drawn at random: text that neither zip nor anything else shrinks much, so
// a few hundred kilobytes of it overflow the small tmpfs whatever the format.
const std::string& incompressibleText() {
    static const std::string text = [] {
        std::mt19937 random(20261218);
        std::uniform_int_distribution<int> pick(0, 52);
        std::string s(3u << 20, ' ');
        for (char& c : s) {
            const int k = pick(random);
            c = k == 52 ? ' ' : static_cast<char>(k < 26 ? 'a' + k : 'A' + k - 26);
        }
        return s;
    }();
    return text;
}

// Version 0 is the user's previous file, small; version 1 the replacement, a few megabytes.
Blocks storyVersion(int version) {
    Blocks blocks;
    if (version == 0) {
        blocks.emplace_back(Paragraph("Body", "The previous text, which must survive."));
        return blocks;
    }
    const std::string& text = incompressibleText();
    for (std::size_t at = 0; at < text.size(); at += 1000)
        blocks.emplace_back(Paragraph(at == 0 ? "Heading 1" : "Body", text.substr(at, 1000)));
    return blocks;
}

class OneAnswerPanels : public FilePanels {
public:
    std::optional<fs::path> answer;
    std::optional<fs::path> open(const std::string&, const std::vector<std::string>&) override { return answer; }
    std::optional<fs::path> save(const std::string&, const std::vector<std::string>&, const std::string&) override {
        return answer;
    }
};

// What the writes need: the state with its panels, and a folder outside the destination's for
// the files a write reads from.
struct Context {
    Context() : state(std::make_unique<AppState>()) {
        auto p = std::make_unique<OneAnswerPanels>();
        panels = p.get();
        state->setFilePanels(std::move(p));
    }
    fs::path scratch() const { return scratchDir.path; }

    // The story the write works on: the first one, with `version`'s blocks.
    void setStory(int version) {
        TarnDocument doc = state->document();
        if (doc.stories.empty()) doc.stories.emplace_back();
        doc.stories[0].name = "Story";
        doc.stories[0].blocks = storyVersion(version);
        state->setDocument(std::move(doc));
    }
    // The error the last operation left, or "" when it succeeded.
    std::string takeError() {
        std::string e = state->lastError().value_or("");
        state->clearLastError();
        return e;
    }

    quillstead::testing::TempDir scratchDir;
    std::unique_ptr<AppState> state;
    OneAnswerPanels* panels = nullptr;
};

// One kind of write that replaces a user's file.
struct Target {
    std::string name;
    std::string fileName;
    // Makes what the write needs for a destination at `to` (a linked story, a folder to pack).
    std::function<void(Context&, const fs::path& to)> setUp;
    // Writes `version` to `to` the way the user does; the error reported, "" on success.
    std::function<std::string(Context&, const fs::path& to, int version)> write;
};

void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

std::string pushTo(Context& c, int version) {
    c.setStory(version);
    c.state->updateLinkedDocument(c.state->document().stories.at(0).id);
    return c.takeError();
}

void placeLinked(Context& c, const fs::path& to) {
    DocxWriter::write(storyVersion(0), {}, to);
    c.state->place(to);
    ASSERT_EQ(c.takeError(), "");
    ASSERT_EQ(c.state->document().stories.size(), 1u);
}

void fillFolder(const fs::path& folder, int version) {
    fs::remove_all(folder);
    fs::create_directories(folder / "word");
    quillstead::testing::writeFile(folder / "word" / "document.xml", "<w:document/>");
    if (version == 1) quillstead::testing::writeFile(folder / "word" / "media.bin", incompressibleText());
}

const std::vector<Target>& targets() {
    static const std::vector<Target> all = {
        {"DocumentSave", "document.quillstead", [](Context&, const fs::path&) {},
         [](Context& c, const fs::path& to, int version) {
             c.setStory(version);
             c.panels->answer = to;
             c.state->saveDocument();
             return c.takeError();
         }},
        {"PushToWord", "linked.docx", placeLinked, [](Context& c, const fs::path&, int v) { return pushTo(c, v); }},
        {"PushToText", "linked.txt", placeLinked, [](Context& c, const fs::path&, int v) { return pushTo(c, v); }},
        {"Export", "exported.docx", [](Context&, const fs::path&) {},
         [](Context& c, const fs::path& to, int version) {
             c.setStory(version);
             c.panels->answer = to;
             c.state->exportWithQuillstead(c.state->document().stories.at(0).id);
             return c.takeError();
         }},
        {"Packing", "packed.docx", [](Context&, const fs::path&) {},
         [](Context& c, const fs::path& to, int version) -> std::string {
             fillFolder(c.scratch() / "package", version);
             try {
                 ZipTool::zipDirectory(c.scratch() / "package", to);
             } catch (const std::exception& e) {
                 return e.what();
             }
             return "";
         }},
    };
    return all;
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Restores the seams whatever a test does.
struct SeamGuard {
    ~SeamGuard() {
        setAtomicWriteLimitForTesting(std::nullopt);
        setAtomicNamedTemporaryForTesting(false);
        setAtomicWriteObserverForTesting(nullptr);
    }
};

// Both ways AtomicFile makes its temporary file: unnamed, and named where the file system
// cannot make unnamed files.
constexpr bool temporaryKinds[] = {false, true};
const char* kindName(bool named) { return named ? "named temporary file" : "unnamed temporary file"; }

class FaultInjection : public ::testing::TestWithParam<Target> {
protected:
    // The previous file at `to`, written by the operation itself; its bytes.
    std::string prepare(const fs::path& to) {
        const Target& t = GetParam();
        t.setUp(context_, to);
        if (::testing::Test::HasFatalFailure()) return {};
        EXPECT_EQ(t.write(context_, to, 0), "");
        return readWholeFile(to);
    }

    // The failed write left `to` as it was and nothing else in its folder, and said why.
    void expectUntouched(const fs::path& to, const std::string& previous, const std::string& error,
                         const std::string& reason) {
        EXPECT_NE(error.find(to.string()), std::string::npos) << "the error does not name the file: " << error;
        EXPECT_NE(error.find(reason), std::string::npos) << "the error does not say \"" << reason << "\": " << error;
        const std::string now = readWholeFile(to);
        EXPECT_EQ(now.size(), previous.size());
        EXPECT_TRUE(now == previous) << "the previous file changed";
        EXPECT_EQ(namesIn(to.parent_path()), std::vector<std::string>{to.filename().string()});
    }

    Context context_;
    SeamGuard seams_;
};

TEST_P(FaultInjection, ReadOnlyFolder) {
    Tmpfs disk(16u << 20);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const fs::path to = disk.path() / GetParam().fileName;
    const std::string previous = prepare(to);
    ASSERT_FALSE(previous.empty());
    ASSERT_TRUE(disk.makeReadOnly());
    for (bool named : temporaryKinds) {
        SCOPED_TRACE(kindName(named));
        setAtomicNamedTemporaryForTesting(named);
        expectUntouched(to, previous, GetParam().write(context_, to, 1), "Read-only file system");
    }
}

TEST_P(FaultInjection, FullDisk) {
    Tmpfs disk(64u << 10);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const fs::path to = disk.path() / GetParam().fileName;
    const std::string previous = prepare(to);
    ASSERT_FALSE(previous.empty());
    for (bool named : temporaryKinds) {
        SCOPED_TRACE(kindName(named));
        setAtomicNamedTemporaryForTesting(named);
        expectUntouched(to, previous, GetParam().write(context_, to, 1), "No space left on device");
    }
}

// The seam runs out after N bytes, from the very first to the very last byte of the file.
TEST_P(FaultInjection, WriteFailsAfterNBytes) {
    const quillstead::testing::TempDir folder;
    const fs::path to = folder.path / GetParam().fileName;
    prepare(to);
    ASSERT_EQ(GetParam().write(context_, to, 1), "");
    const std::size_t size = fs::file_size(to);
    ASSERT_GT(size, std::size_t{1} << 20);
    ASSERT_EQ(GetParam().write(context_, to, 0), "");
    const std::string previous = readWholeFile(to);

    for (bool named : temporaryKinds) {
        setAtomicNamedTemporaryForTesting(named);
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, size / 2, size - 1}) {
            SCOPED_TRACE(std::string(kindName(named)) + ", failing after " + std::to_string(n) + " bytes");
            setAtomicWriteLimitForTesting(n);
            const std::string error = GetParam().write(context_, to, 1);
            setAtomicWriteLimitForTesting(std::nullopt);
            expectUntouched(to, previous, error, "No space left on device");
        }
    }
    // With room again the same write goes through.
    EXPECT_EQ(GetParam().write(context_, to, 1), "");
    EXPECT_EQ(fs::file_size(to), size);
}

int g_progressPipe = -1;

// In the child: once part of the file is on its way, tell the parent and wait to be killed.
void blockMidway(const fs::path&, std::size_t written) {
    if (written == 0) return;
    const char c = 'w';
    if (::write(g_progressPipe, &c, 1) != 1) ::_exit(4);
    for (;;) ::pause();
}

TEST_P(FaultInjection, KilledMidWrite) {
    const quillstead::testing::TempDir folder;
    const fs::path to = folder.path / GetParam().fileName;
    const std::string previous = prepare(to);
    ASSERT_FALSE(previous.empty());

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        g_progressPipe = fds[1];
        setAtomicWriteObserverForTesting(blockMidway);
        GetParam().write(context_, to, 1);
        ::_exit(3);  // the write finished without pausing: the test cannot interrupt it
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 120000);
    char c = 0;
    const bool midway = ready == 1 && ::read(fds[0], &c, 1) == 1;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(midway) << "the child never got into the write (status " << status << ")";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_TRUE(readWholeFile(to) == previous) << "the previous file changed";
    EXPECT_EQ(namesIn(to.parent_path()), std::vector<std::string>{to.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(EveryReplacingWrite, FaultInjection, ::testing::ValuesIn(targets()),
                         [](const ::testing::TestParamInfo<Target>& param) { return param.param.name; });

// The unnamed temporary file only gets a name at commit: while the write is under way the folder
// shows nothing new, and a write abandoned by its owner leaves nothing either.
TEST(AtomicFileNaming, NoNameUntilCommit) {
    SeamGuard seams;
    const quillstead::testing::TempDir folder;
    const fs::path to = folder.path / "doc.txt";
    for (bool named : temporaryKinds) {
        SCOPED_TRACE(kindName(named));
        writeFileAtomically(to, "old");
        setAtomicNamedTemporaryForTesting(named);
        {
            AtomicFile f(to);
            f.write("half");
            EXPECT_EQ(f.temporaryPath().empty(), !named);
            EXPECT_EQ(namesIn(to.parent_path()).size(), named ? 2u : 1u);
        }
        EXPECT_EQ(readWholeFile(to), "old");
        EXPECT_EQ(namesIn(to.parent_path()), std::vector<std::string>{"doc.txt"});
        AtomicFile f(to);
        f.write(named ? "named" : "unnamed");
        f.commit();
        EXPECT_EQ(readWholeFile(to), named ? "named" : "unnamed");
        EXPECT_EQ(namesIn(to.parent_path()), std::vector<std::string>{"doc.txt"});
    }
}

} // namespace

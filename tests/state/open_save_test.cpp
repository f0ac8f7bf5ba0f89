// Document open and save through the panels.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "model/document_file.h"
#include "model/file_io.h"
#include "state_fixture.h"

namespace quillstead::testing {
namespace {

using OpenSave = StateTest;
namespace fs = std::filesystem;

// What reading the file as a document gives, as the user would see it.
std::string openError(const fs::path& file) {
    // The document that was read is dropped, because only the exception's message matters here.
    // OpenFailuresKeepEverything compares this text with lastError().
    try {
        DocumentFile::readFile(file);
    } catch (const std::exception& e) {
        return e.what();
    }
    // An empty result means that the file was read without an exception. The failure test asserts
    // a non-empty one, so a case that stops failing is noticed.
    return {};
}

// Returns bare names, hidden files included, so a leftover temporary file shows up whatever it is
// called. The order of a directory iterator is unspecified; the callers expect a single name, so
// they need no sorting.
std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

TEST_F(OpenSave, SavingANewStateWritesTheEmptyDocument) {
    const auto to = path("empty.quillstead");
    // One answer per save: the first call gets a path, the second an explicit cancel, which
    // saveDocument must report as false without setting an error.
    panels_->answers = {to, std::nullopt};
    EXPECT_TRUE(state_->saveDocument());
    EXPECT_FALSE(state_->saveDocument());  // asks again, proposing the file just written; cancelled
    ASSERT_EQ(panels_->calls.size(), 2u);
    for (const auto& call : panels_->calls) {
        EXPECT_EQ(call.kind, "save");
        EXPECT_EQ(call.title, "Save Quillstead Document");
        EXPECT_EQ(call.extensions, std::vector<std::string>{"quillstead"});
    }
    // Before the first save there is no file to propose, so the fallback name appears; afterwards
    // the full path of the saved file does.
    EXPECT_EQ(panels_->calls[0].proposedName, "Untitled.quillstead");
    EXPECT_EQ(panels_->calls[1].proposedName, to.string());
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    const std::string bytes = readWholeFile(to);
    EXPECT_EQ(bytes, DocumentFile::encode(TarnDocument{}));
    // The keys are searched with their quotes, and comparing the two offsets pins the order in
    // which they are written.
    const auto stories = bytes.find("\"stories\""), styleMap = bytes.find("\"styleMap\"");
    ASSERT_NE(stories, std::string::npos);
    ASSERT_NE(styleMap, std::string::npos);
    EXPECT_LT(stories, styleMap);
    EXPECT_NE(bytes.find('\n'), std::string::npos);  // pretty-printed
}

TEST_F(OpenSave, SaveThenOpenGivesTheSameDocument) {
    // Two linked stories, an unlinked one and a style map, so that the round trip covers links, a
    // footnote and the mapping together.
    const Uuid word = placed(writeWord("w.docx", wordText({"Hello"}, {wordFootnote(1, "note")})));
    placed(writeText("t.txt", "text"));
    state_->newStory();
    state_->setStyleMap({{"Normal", "Body"}});
    // A copy, so that it still holds the old value if saving were to alter the state's document.
    const TarnDocument saved = state_->document();

    const auto to = path("doc.quillstead");
    panels_->answers = {to};
    state_->saveDocument();
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    // Read after the save and compared at the end: opening the file in another state must not
    // touch this one.
    const auto token = state_->editorReloadToken();
    EXPECT_EQ(state_->document(), saved);  // saving changes nothing

    AppState other;
    auto panels = std::make_unique<ScriptedPanels>();
    // Taken before the move, since setFilePanels receives the ownership and leaves `panels` null.
    ScriptedPanels* script = panels.get();
    other.setFilePanels(std::move(panels));
    script->answers = {to};
    other.openDocument();
    ASSERT_FALSE(other.lastError()) << *other.lastError();
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].title, "Open Quillstead Document");
    EXPECT_EQ(script->calls[0].extensions, (std::vector<std::string>{"quillstead", "ferncastle", "tarnclone"}));
    EXPECT_EQ(other.document(), saved);
    EXPECT_EQ(other.selectedStoryID(), saved.stories[0].id);
    EXPECT_EQ(other.editorReloadToken(), 1);
    ASSERT_EQ(other.linkStatuses().size(), 2u);  // the two linked stories, checked at once
    // The lookup uses the id from the first state, so it also proves that story ids survive the
    // file; at() would throw otherwise.
    EXPECT_EQ(other.linkStatuses().at(word), LinkStatus::upToDate);
    EXPECT_EQ(state_->editorReloadToken(), token);
}

TEST_F(OpenSave, OpenLegacyLayoutWithMissingLinks) {
    // Gives the state a modified link first, so that the checks below can tell whether opening
    // discards the old statuses and the old count.
    placed(writeText("before.txt", "x"));
    writeText("before.txt", "y");
    state_->refreshAllLinkStatuses();
    ASSERT_EQ(state_->modifiedLinkCount(), 1);

    // The older layout has "paragraphs" and "baseSnapshot" and gives the link no "kind"; the test
    // expects word for this .docx path. The path is spliced into the JSON unescaped, so it must
    // hold no quotes or backslashes. Nothing creates gone.docx, hence the missing status.
    const std::string legacy = R"({"stories":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"Old Story",
      "paragraphs":[{"styleName":"Body","runs":[{"text":"legacy text","bold":false,"italic":true}]}],
      "notes":[],
      "link":{"path":")" + path("gone.docx").string() + R"(","baseSnapshot":[{"styleName":"Body",
        "runs":[{"text":"legacy text"}]}],"lastSync":0}}]})";
    const auto file = writeText("old.ferncastle", legacy);
    panels_->answers = {file};
    const auto token = state_->editorReloadToken();
    state_->openDocument();
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    ASSERT_EQ(state_->document().stories.size(), 1u);
    const Story& s = story();
    EXPECT_EQ(s.name, "Old Story");
    EXPECT_EQ(texts(s.blocks), std::vector<std::string>{"legacy text"});
    ASSERT_TRUE(s.link);
    EXPECT_EQ(s.link->kind, LinkKind::word);
    EXPECT_EQ(state_->selectedStoryID(), s.id);
    ASSERT_EQ(state_->linkStatuses().size(), 1u);  // the previous document's statuses are gone
    EXPECT_EQ(state_->linkStatuses().at(s.id), LinkStatus::missing);
    // A missing link does not count as a modified one.
    EXPECT_EQ(state_->modifiedLinkCount(), 0);
    EXPECT_EQ(state_->editorReloadToken(), token + 1);
}

TEST_F(OpenSave, OpenFailuresKeepEverything) {
    const Uuid id = placed(writeText("keep.txt", "k"));
    const TarnDocument before = state_->document();
    // `auto` makes a copy here, not a reference, so the comparison in the loop is with the
    // statuses from before the failures.
    const auto statuses = state_->linkStatuses();
    const auto token = state_->editorReloadToken();

    struct Case {
        const char* what;
        std::string content;  // empty: the file does not exist
    };
    const std::vector<Case> cases = {
        {"not JSON", "this is not JSON"},
        {"story without a name", R"({"stories":[{"blocks":[]}]})"},
        {"unknown enumeration text", R"({"stories":[{"name":"x","link":{"path":"/p","kind":"pdf","lastSync":0}}]})"},
        {"no such file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = path("bad.quillstead");
        // Clears the file of the previous case; without this the "no such file" case would find
        // the enumeration case's content.
        fs::remove(file);
        if (!c.content.empty()) writeText("bad.quillstead", c.content);
        // Taken from the reader itself, so the test demands the same message in the state without
        // fixing its wording.
        const std::string expected = openError(file);
        ASSERT_FALSE(expected.empty());
        panels_->answers = {file};
        state_->openDocument();
        EXPECT_EQ(state_->lastError(), expected);
        EXPECT_EQ(state_->document(), before);
        EXPECT_EQ(state_->selectedStoryID(), id);
        EXPECT_EQ(state_->linkStatuses(), statuses);
        EXPECT_EQ(state_->editorReloadToken(), token);
    }

    // The last case left its message behind, and its answer has been used up. With the script
    // empty, the next open is a cancel.
    state_->clearLastError();
    state_->openDocument();  // cancelled: silent
    EXPECT_FALSE(state_->lastError());
    EXPECT_EQ(state_->document(), before);
}

// Documents whose model would take many times their size (10 million empty stories, packed
// or spaced out) are refused by the reader's limits while the process runs under a memory cap
// far below what building them would take; the open document stays as it was.
TEST_F(OpenSave, OversizedDocumentsUnderAMemoryCapKeepTheOpenOne) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer reserves more address space than a cap allows";
#else
    const Uuid id = placed(writeText("keep.txt", "k"));
    const TarnDocument before = state_->document();
    // Writes `count` stories with an empty name, `spacing` after each and a comma before all but
    // the first. A story takes 12 bytes with its comma, so 10 million packed ones make about 120
    // MB; with 32 spaces each, a million make about 44 MB.
    const auto stories = [&](const char* name, int count, const std::string& spacing) {
        std::string json = "{\"stories\":[";
        for (int i = 0; i < count; ++i) (json += i ? ",{\"name\":\"\"}" : "{\"name\":\"\"}") += spacing;
        writeFileAtomically(path(name), json + "]}");
        return path(name);
    };
    // Each file must meet a different limit, which the expected part of the message tells apart.
    // Both are written before the fork, so building them is not subject to the cap.
    const std::pair<fs::path, std::string> cases[] = {
        {stories("packed.quillstead", 10'000'000, ""), "too many JSON tokens"},
        {stories("spaced.quillstead", 1'000'000, std::string(32, ' ')), "would need too much memory"},
    };
    // The cap is set in a child because it holds for a whole process and a lowered hard limit
    // cannot be raised again without privilege.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // What the process maps now plus 1 GiB; the packed stories alone would need over 4 GiB.
        std::ifstream status("/proc/self/status");
        long long kib = 0;
        // Skips the 7 characters of "VmSize:"; stoll then passes over the blanks and stops before
        // the unit.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) kib = std::stoll(line.substr(7));
        // From KiB to bytes, plus 2^30. A process mapping 200000 KiB gets 204800000 + 1073741824 =
        // 1278541824 bytes.
        const rlim_t cap = static_cast<rlim_t>(kib) * 1024 + (rlim_t{1} << 30);
        const rlimit limit{cap, cap};
        // Cannot be mistaken for a count of faults, which is at most 4: two cases with two checks
        // each.
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
        int faults = 0;
        for (const auto& [file, reason] : cases) {
            panels_->answers = {file};
            state_->openDocument();
            // A message left over from the first case does not satisfy the second, as the two
            // reasons differ.
            faults += !state_->lastError() || state_->lastError()->find(reason) == std::string::npos;
            faults += !(state_->document() == before) || state_->selectedStoryID() != id;
        }
        // Assertions made in the child would not reach the parent's results, so the count travels
        // as the exit status. _exit also skips destructors, which keeps the child from removing
        // the temporary folder the parent still uses.
        _exit(faults);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False when a signal ended the child, for instance an abort after an uncaught bad_alloc. The
    // exit status has a meaning only when this holds.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died under the memory cap";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "faults in the child (100: no cap)";
#endif
}

TEST_F(OpenSave, OpenADocumentWithoutStories) {
    // Gives the state a story, a selection and a status, so that the empty results below show they
    // were cleared.
    placed(writeText("a.txt", "a"));
    const auto file = writeText("empty.quillstead", "{}");
    panels_->answers = {file};
    state_->openDocument();
    EXPECT_TRUE(state_->document().stories.empty());
    EXPECT_FALSE(state_->selectedStoryID());
    EXPECT_TRUE(state_->linkStatuses().empty());
}

// A failed save leaves the previous file as it was, and no temporary file beside it.
TEST_F(OpenSave, FailedSaveKeepsTheOldFile) {
    // A folder of its own, so that filesIn sees nothing but what saving leaves there.
    const auto dir = path("docs");
    fs::create_directory(dir);
    const auto to = dir / "doc.quillstead";
    panels_->answers = {to};
    state_->saveDocument();
    ASSERT_FALSE(state_->lastError());
    const std::string old = readWholeFile(to);

    // Makes the document differ from the saved one; otherwise a save that did overwrite the file
    // could go unnoticed.
    placed(writeText("more.txt", std::string(100000, 'x')));
    setAtomicWriteLimitForTesting(0);  // the disk is full
    panels_->answers = {to};
    state_->saveDocument();
    // Lifted before any assertion, so that a failing one cannot leave the limit in place for later
    // tests.
    setAtomicWriteLimitForTesting(std::nullopt);
    EXPECT_TRUE(state_->lastError());
    EXPECT_EQ(readWholeFile(to), old);
    EXPECT_EQ(filesIn(dir), std::vector<fs::path>{"doc.quillstead"});
}

TEST_F(OpenSave, SaveIntoAReadOnlyFolderKeepsTheOldFile) {
    const auto dir = path("locked");
    fs::create_directory(dir);
    const auto to = dir / "doc.quillstead";
    panels_->answers = {to};
    state_->saveDocument();
    ASSERT_FALSE(state_->lastError());
    const std::string old = readWholeFile(to);
    // Without write permission no entry can be created or renamed in the folder, while listing it
    // and reading the old file still work.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser, for one, is not bound by the permission bits, and the save would then
    // succeed.
    if (::access(dir.c_str(), W_OK) == 0) {
        // Restored before the skip, which returns from the test at once.
        fs::permissions(dir, fs::perms::owner_all);
        GTEST_SKIP() << "this user can write into read-only folders";
    }
    placed(writeText("more.txt", "more"));
    panels_->answers = {to};
    state_->saveDocument();
    // Restored before the assertions for the same reason: the temporary folder can be emptied only
    // if this one is writable.
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_TRUE(state_->lastError());
    EXPECT_NE(state_->lastError()->find(dir.string()), std::string::npos);  // names the place
    EXPECT_EQ(readWholeFile(to), old);
    EXPECT_EQ(filesIn(dir), std::vector<fs::path>{"doc.quillstead"});
}

} // namespace
} // namespace quillstead::testing

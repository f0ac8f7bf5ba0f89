// Place, link, update, export, push, open and save in the background: the same results and
// messages as the direct forms, applied in one step while the event loop turns; one operation at
// a time; stories and documents changed meanwhile are respected.

#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/document_file.h"
#include "model/file_io.h"
#include "state_fixture.h"
#include "support/blocks.h"

namespace quillstead::testing {
namespace {

namespace fs = std::filesystem;

// Holds a background write until the interface thread's event loop has turned a few times (or ten
// seconds passed), so a test sees the loop turn, and acts, while the write is in progress.
std::atomic<int> g_turns{0};
void waitForTurns(const fs::path&, std::size_t) {
    for (int i = 0; i < 10000 && g_turns < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
struct HeldWrites {
    HeldWrites() {
        g_turns = 0;
        QObject::connect(&timer, &QTimer::timeout, [] { ++g_turns; });
        timer.start(0);
        setAtomicWriteObserverForTesting(&waitForTurns);
    }
    ~HeldWrites() { setAtomicWriteObserverForTesting(nullptr); }
    QTimer timer;
};

class Background : public StateTest {
protected:
    // Waits until the running operation's result is applied; counts the event loop's turns meanwhile.
    int waitUntilIdle() {
        int turns = 0;
        QTimer spin;
        spin.setInterval(0);
        QObject::connect(&spin, &QTimer::timeout, [&] { ++turns; });
        spin.start();
        QSignalSpy idle(state_.get(), &AppState::busyOperationChanged);
        while (state_->busyOperation()) EXPECT_TRUE(idle.wait(30000));
        return turns;
    }
    static std::vector<std::string> noteTexts(const Story& s) {
        std::vector<std::string> out;
        for (const auto& n : s.notes) out.push_back(n.localText + "|" + n.externalText);
        return out;
    }
};

TEST_F(Background, PlaceGivesWhatTheDirectFormGives) {
    const auto file = writeWord("Chapter 3.docx", wordText({"One", "Two"}, {wordFootnote(1, "Note")}));
    AppState direct;
    direct.place(file);

    ASSERT_TRUE(state_->placeInBackground(file));
    EXPECT_EQ(state_->busyOperation(), "Placing \u201C" "Chapter 3.docx" "\u201D");
    EXPECT_FALSE(state_->placeInBackground(file));  // one at a time
    EXPECT_TRUE(state_->document().stories.empty());  // nothing is applied before it is done
    waitUntilIdle();

    ASSERT_EQ(state_->document().stories.size(), 1u);
    const Story& placed = story();
    const Story& expected = direct.document().stories.front();
    EXPECT_EQ(placed.name, expected.name);
    EXPECT_EQ(kinds(placed.blocks), kinds(expected.blocks));
    EXPECT_EQ(placed.footnotes, expected.footnotes);
    EXPECT_EQ(placed.blocks, placed.link->baseBlocks);  // same ids, as the direct form
    EXPECT_EQ(placed.link->path, expected.link->path);
    EXPECT_EQ(state_->selectedStoryID(), placed.id);
    EXPECT_EQ(status(placed.id), LinkStatus::upToDate);
    EXPECT_EQ(state_->editorReloadToken(), 1);
    state_->refreshLinkStatus(placed.id);  // the remembered base fingerprint is the file's
    EXPECT_EQ(status(placed.id), LinkStatus::upToDate);
}

TEST_F(Background, FailuresAreTheDirectFormsMessages) {
    const auto pipe = path("pipe.docx");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto fake = writeText("fake.docx", "not a package");
    for (const auto& file : {pipe, fake}) {
        SCOPED_TRACE(file.string());
        AppState direct;
        direct.place(file);
        ASSERT_TRUE(direct.lastError());
        ASSERT_TRUE(state_->placeInBackground(file));
        waitUntilIdle();
        EXPECT_EQ(state_->lastError(), direct.lastError());
        EXPECT_TRUE(state_->document().stories.empty());
        EXPECT_EQ(state_->editorReloadToken(), 0);
    }
}

// A conflicting update merged in the background: the story, its notes, report, base and status
// are what the direct update gives; the event loop turned while it ran.
TEST_F(Background, UpdateGivesWhatTheDirectFormGives) {
    std::vector<std::string> lines(3000, "Unchanged paragraph");
    lines[0] = "Base";
    const auto file = writeWord("u.docx", wordText(lines));
    const Uuid id = placed(file);
    TarnDocument doc = state_->document();
    doc.stories[0].blocks[0] = Block(Paragraph("Body", "Local"));
    state_->setDocument(doc);
    lines[0] = "External";
    writeWord("u.docx", wordText(lines));

    AppState direct;
    direct.setDocument(doc);
    direct.updateFromLinked(id);

    const qint64 token = state_->editorReloadToken();
    ASSERT_TRUE(state_->updateFromLinkedInBackground(id));
    EXPECT_EQ(state_->busyOperation(), "Merging \u201Cu\u201D");
    EXPECT_GT(waitUntilIdle(), 0);
    const Story& updated = story();
    const Story& expected = direct.document().stories.front();
    EXPECT_EQ(texts(updated.blocks), texts(expected.blocks));
    EXPECT_EQ(noteTexts(updated), noteTexts(expected));
    EXPECT_EQ(updated.lastMergeReport.size(), expected.lastMergeReport.size());
    EXPECT_EQ(kinds(updated.link->baseBlocks), kinds(expected.link->baseBlocks));
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    EXPECT_EQ(state_->editorReloadToken(), token + 1);
    EXPECT_FALSE(state_->lastError());
}

// Deleted or unlinked while merging: nothing is applied. Edited meanwhile: the edit is merged in.
TEST_F(Background, StoriesChangedDuringAnUpdate) {
    const auto file = writeWord("c.docx", wordText({"first", "second"}));
    for (const char* change : {"delete", "unlink", "edit"}) {
        SCOPED_TRACE(change);
        state_->setDocument({});
        const Uuid id = placed(file);
        writeWord("c.docx", wordText({"first", "second", "third"}));
        ASSERT_TRUE(state_->updateFromLinkedInBackground(id));
        const qint64 token = state_->editorReloadToken();
        if (std::string(change) == "delete") state_->deleteStory(id);
        if (std::string(change) == "unlink") state_->unlink(id);
        if (std::string(change) == "edit") state_->setSelectedStoryBlocks({Block(Paragraph("Body", "mine")), story().blocks[1]});
        const qint64 after = state_->editorReloadToken();
        waitUntilIdle();
        EXPECT_FALSE(state_->lastError());
        if (std::string(change) == "edit") {
            EXPECT_EQ(texts(story().blocks), (std::vector<std::string>{"mine", "second", "third"}));
            EXPECT_EQ(state_->editorReloadToken(), token + 1);
        } else {
            EXPECT_EQ(state_->editorReloadToken(), after);  // nothing applied
            EXPECT_FALSE(status(id));
        }
        writeWord("c.docx", wordText({"first", "second"}));
    }
}

TEST_F(Background, UpdateAllTakesTheModifiedOnesInTurn) {
    const Uuid a = placed(writeText("a.txt", "a"));
    const Uuid b = placed(writeText("b.txt", "b"));
    const Uuid c = placed(writeText("c.txt", "c"));
    writeText("a.txt", "a changed");
    writeText("c.txt", "c changed");
    state_->refreshAllLinkStatuses();
    ASSERT_EQ(state_->modifiedLinkCount(), 2);
    QSignalSpy busy(state_.get(), &AppState::busyOperationChanged);
    ASSERT_TRUE(state_->updateAllLinksInBackground());
    waitUntilIdle();
    EXPECT_EQ(busy.count(), 4);  // two operations, each started and ended
    EXPECT_EQ(texts(story(0).blocks), std::vector<std::string>{"a changed"});
    EXPECT_EQ(texts(story(1).blocks), std::vector<std::string>{"b"});
    EXPECT_EQ(texts(story(2).blocks), std::vector<std::string>{"c changed"});
    for (const Uuid& id : {a, b, c}) EXPECT_EQ(status(id), LinkStatus::upToDate);
}

// Dropped files are placed in order, the large ones in the background, past a failure.
TEST_F(Background, FilesArePlacedInTurnPastFailures) {
    std::string big;
    while (big.size() <= AppState::backgroundFileBytes) big += "A line of a long story.\n";
    const auto first = writeText("first.txt", big);
    const auto broken = writeText("broken.docx", "not a package");
    const auto small = writeText("small.txt", "small");
    const auto last = writeText("last.txt", big);
    state_->placeFilesAsNeeded({first, broken, small, last});
    EXPECT_EQ(state_->busyOperation(), "Placing \u201C" "first.txt" "\u201D");
    waitUntilIdle();
    ASSERT_EQ(state_->document().stories.size(), 3u);
    EXPECT_EQ(story(0).name, "first");
    EXPECT_EQ(story(1).name, "small");
    EXPECT_EQ(story(2).name, "last");
    EXPECT_TRUE(state_->lastError());  // the broken package's message
    EXPECT_EQ(state_->selectedStoryID(), story(2).id);
}

// A document with linked stories in every status, opened both ways: the same document,
// selection, statuses, reload counter, file and modified flag; and the same failures.
TEST_F(Background, OpenGivesWhatTheDirectFormGives) {
    const Uuid kept = placed(writeText("kept.txt", "kept"));
    const Uuid changed = placed(writeText("changed.txt", "before"));
    const Uuid gone = placed(writeText("gone.txt", "gone"));
    state_->newStory();
    const auto file = path("doc.quillstead");
    DocumentFile::writeFile(state_->document(), file);
    writeText("changed.txt", "after");
    fs::remove(path("gone.txt"));

    AppState direct;
    direct.openDocumentFile(file);
    state_->setDocument({});
    const qint64 token = state_->editorReloadToken();
    ASSERT_TRUE(state_->openInBackground(file));
    EXPECT_EQ(state_->busyOperation(), "Opening \u201C" "doc.quillstead" "\u201D");
    EXPECT_TRUE(state_->document().stories.empty());
    EXPECT_GT(waitUntilIdle(), 0);
    EXPECT_FALSE(state_->lastError());
    EXPECT_EQ(state_->document(), direct.document());
    EXPECT_EQ(state_->selectedStoryID(), direct.selectedStoryID());
    EXPECT_EQ(state_->linkStatuses(), direct.linkStatuses());
    EXPECT_EQ(status(kept), LinkStatus::upToDate);
    EXPECT_EQ(status(changed), LinkStatus::modified);
    EXPECT_EQ(status(gone), LinkStatus::missing);
    EXPECT_EQ(state_->editorReloadToken(), token + 1);
    EXPECT_FALSE(state_->isDocumentModified());
    EXPECT_EQ(state_->documentFile(), fs::absolute(file));
    state_->refreshAllLinkStatuses();  // the remembered bases are the document's
    EXPECT_EQ(state_->linkStatuses(), direct.linkStatuses());

    const auto notJson = writeText("bad.quillstead", "not json");
    const auto pipe = path("pipe.quillstead");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& bad : {notJson, path("absent.quillstead"), pipe}) {
        SCOPED_TRACE(bad.string());
        AppState refused;
        refused.openDocumentFile(bad);
        ASSERT_TRUE(refused.lastError());
        const TarnDocument before = state_->document();
        ASSERT_TRUE(state_->openInBackground(bad));
        waitUntilIdle();
        EXPECT_EQ(state_->lastError(), refused.lastError());
        EXPECT_EQ(state_->document(), before);
        EXPECT_EQ(state_->editorReloadToken(), token + 1);
    }
}

// The file holds the document as it was when the save started; an edit made while it runs keeps
// the document modified, no edit clears the flag; a failure is the direct form's message.
TEST_F(Background, SaveWritesTheSnapshotAndKeepsLaterEditsUnsaved) {
    placed(writeText("a.txt", "one\ntwo"));
    const TarnDocument atStart = state_->document();
    const auto file = path("doc.quillstead");
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edited meanwhile" : "left alone");
        HeldWrites held;
        state_->setSelectedStoryBlocks(atStart.stories[0].blocks);
        ASSERT_TRUE(state_->isDocumentModified());
        const qint64 token = state_->editorReloadToken();
        ASSERT_TRUE(state_->saveInBackground(file));
        EXPECT_TRUE(state_->busyAllowsEditing());
        EXPECT_FALSE(state_->placeInBackground(path("a.txt")));  // one at a time
        if (edit) state_->setSelectedStoryBlocks({Block(Paragraph("Body", "typed meanwhile"))});
        waitUntilIdle();
        EXPECT_GE(g_turns, 3);  // the loop turned while the file was being written
        EXPECT_FALSE(state_->lastError());
        EXPECT_EQ(state_->isDocumentModified(), edit);
        EXPECT_EQ(state_->documentFile(), fs::absolute(file));
        EXPECT_EQ(DocumentFile::readFile(file), atStart);
        EXPECT_EQ(state_->editorReloadToken(), token);
    }
    const auto nowhere = path("missing-folder/doc.quillstead");
    AppState direct;
    direct.setDocument(atStart);
    auto panels = std::make_unique<ScriptedPanels>();
    panels->answers = {nowhere};
    direct.setFilePanels(std::move(panels));
    EXPECT_FALSE(direct.saveDocument());
    ASSERT_TRUE(direct.lastError());
    ASSERT_TRUE(state_->saveInBackground(nowhere));
    waitUntilIdle();
    EXPECT_EQ(state_->lastError(), direct.lastError());
    EXPECT_TRUE(state_->isDocumentModified());
    EXPECT_EQ(state_->documentFile(), fs::absolute(file));
    EXPECT_EQ(DocumentFile::readFile(file), atStart);  // the old file is untouched
}

// Quitting waits for the running save: once finished, its result is applied at once.
TEST_F(Background, FinishingWaitsForTheSaveAndAppliesIt) {
    placed(writeText("a.txt", "one"));
    const auto file = path("doc.quillstead");
    ASSERT_TRUE(state_->saveInBackground(file));
    state_->finishBackgroundWork();
    EXPECT_FALSE(state_->busyOperation());
    EXPECT_FALSE(state_->isDocumentModified());
    EXPECT_EQ(DocumentFile::readFile(file), state_->document());
}

TEST_F(Background, LinkGivesWhatTheDirectFormGivesAndItsMessages) {
    const auto file = writeWord("orig.docx", wordText({"File text"}, {wordFootnote(1, "n")}));
    state_->newStory();
    const Uuid id = story().id;
    const Blocks ownBlocks = story().blocks;
    const qint64 token = state_->editorReloadToken();
    ASSERT_TRUE(state_->linkInBackground(id, file));
    EXPECT_EQ(state_->busyOperation(), "Linking \u201C" "orig.docx" "\u201D");
    waitUntilIdle();
    EXPECT_FALSE(state_->lastError());
    ASSERT_TRUE(story().link);
    EXPECT_EQ(story().link->path, fs::absolute(file).string());
    EXPECT_EQ(story().link->kind, LinkKind::word);
    EXPECT_EQ(texts(story().link->baseBlocks), std::vector<std::string>{"File text"});
    EXPECT_EQ(story().blocks, ownBlocks);  // the story's own text stays
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    EXPECT_EQ(state_->editorReloadToken(), token);
    EXPECT_TRUE(state_->isDocumentModified());

    const auto pipe = path("pipe.txt");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const StoryLink before = *story().link;
    for (const auto& bad : {pipe, writeText("fake.docx", "not a package")}) {
        SCOPED_TRACE(bad.string());
        AppState direct;
        auto panels = std::make_unique<ScriptedPanels>();
        panels->answers = {bad};
        direct.setFilePanels(std::move(panels));
        direct.newStory();
        direct.linkToOriginal(direct.document().stories[0].id);
        ASSERT_TRUE(direct.lastError());
        ASSERT_TRUE(state_->linkInBackground(id, bad));
        waitUntilIdle();
        EXPECT_EQ(state_->lastError(), direct.lastError());
        EXPECT_EQ(*story().link, before);
        EXPECT_EQ(status(id), LinkStatus::upToDate);
    }
}

TEST_F(Background, ExportGivesWhatTheDirectFormGives) {
    const Uuid id = placed(writeText("notes.xlsx.txt", "one\ntwo"));
    const Blocks blocks = story().blocks;
    HeldWrites held;
    ASSERT_TRUE(state_->exportInBackground(id, path("Chapter")));
    EXPECT_EQ(state_->busyOperation(), "Exporting \u201C" "notes.xlsx" "\u201D");
    waitUntilIdle();
    EXPECT_GE(g_turns, 3);
    EXPECT_FALSE(state_->lastError());
    ASSERT_TRUE(story().link);
    EXPECT_EQ(story().link->path, fs::absolute(path("Chapter.docx")).string());
    EXPECT_EQ(story().link->kind, LinkKind::word);
    EXPECT_EQ(story().link->baseBlocks, blocks);  // read back equal: the story's own blocks
    EXPECT_EQ(story().blocks, blocks);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);

    const StoryLink before = *story().link;
    ASSERT_TRUE(state_->exportInBackground(id, path("missing-folder/x.docx")));
    waitUntilIdle();
    EXPECT_TRUE(state_->lastError());
    EXPECT_EQ(*story().link, before);
}

// The push guard refuses a file changed outside (with the message, or with the question in
// askFirst mode) and writes nothing; a clean push writes and re-bases as the direct one does.
TEST_F(Background, PushKeepsTheGuardAndRebases) {
    const auto file = writeText("t.txt", "one\ntwo");
    const Uuid id = placed(file);
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "mine"))});
    writeText("t.txt", "theirs");
    std::vector<Uuid> asked;
    QObject::connect(state_.get(), &AppState::pushNeedsAnswer, [&](const Uuid& story) { asked.push_back(story); });
    for (const auto mode : {AppState::PushMode::refuseExternalChanges, AppState::PushMode::askFirst}) {
        state_->clearLastError();
        ASSERT_TRUE(state_->pushInBackground(id, mode));
        EXPECT_EQ(state_->busyOperation(), "Pushing \u201C" "t" "\u201D");
        waitUntilIdle();
        EXPECT_EQ(readWholeFile(file), "theirs");
        EXPECT_EQ(status(id), LinkStatus::modified);
    }
    EXPECT_EQ(asked, std::vector<Uuid>{id});
    EXPECT_FALSE(state_->lastError());  // asked, not refused
    state_->pushInBackground(id, AppState::PushMode::refuseExternalChanges);
    waitUntilIdle();
    EXPECT_EQ(state_->lastError(),
              "The linked file changed since the last sync. Update the link first to merge those changes, then push.");

    state_->clearLastError();
    HeldWrites held;
    ASSERT_TRUE(state_->pushInBackground(id, AppState::PushMode::overwriteExternalChanges));
    waitUntilIdle();
    EXPECT_GE(g_turns, 3);
    EXPECT_FALSE(state_->lastError());
    EXPECT_EQ(readWholeFile(file), "mine");
    EXPECT_EQ(story().link->baseBlocks, story().blocks);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    ASSERT_TRUE(state_->pushInBackground(id));  // unchanged since: the guard lets it through
    waitUntilIdle();
    EXPECT_FALSE(state_->lastError());
    EXPECT_EQ(asked.size(), 1u);
}

// Merge First in the background: a clean merge is pushed; one that leaves a conflict note is not.
TEST_F(Background, MergeThenPushPushesOnlyACleanMerge) {
    std::vector<std::string> lines(AppState::backgroundBlockCount, "Unchanged");
    lines[0] = "Base";
    const auto file = writeWord("m.docx", wordText(lines));
    const Uuid id = placed(file);
    lines.back() = "External";
    writeWord("m.docx", wordText(lines));
    state_->mergeThenPushAsNeeded(id);
    EXPECT_EQ(state_->busyOperation(), "Merging \u201Cm\u201D");
    waitUntilIdle();
    EXPECT_FALSE(state_->lastError());
    EXPECT_EQ(texts(story().blocks).back(), "External");
    EXPECT_EQ(status(id), LinkStatus::upToDate);

    TarnDocument doc = state_->document();
    doc.stories[0].blocks[0] = Block(Paragraph("Body", "Local"));
    state_->setDocument(doc);
    lines[0] = "Theirs";
    writeWord("m.docx", wordText(lines));
    const auto bytes = readWholeFile(file);
    state_->mergeThenPushAsNeeded(id);
    waitUntilIdle();
    EXPECT_EQ(story().notes.size(), 1u);
    EXPECT_EQ(readWholeFile(file), bytes);  // a conflict note: nothing pushed

    state_->dismissNote(id, story().notes[0].id);
    state_->setSelectedStoryID(id);
    state_->setSelectedStoryBlocks(Blocks(story().blocks.begin(), story().blocks.end() - 1));
    state_->refreshLinkStatus(id);
    ASSERT_EQ(status(id), LinkStatus::upToDate);
    state_->mergeThenPushAsNeeded(id);  // nothing changed outside: merged cleanly, then pushed
    waitUntilIdle();
    EXPECT_FALSE(state_->lastError());
    EXPECT_NE(readWholeFile(file), bytes);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

// A status check that read the file before an update or push was applied says nothing about the
// link after it: whichever order the two results arrive in, the link is up to date at the end,
// and the next check agrees.
TEST_F(Background, AStatusCheckOlderThanAnOperationLeavesItsResult) {
    for (const char* operation : {"push", "push in the background", "update in the background", "update all"}) {
        SCOPED_TRACE(operation);
        const std::string op = operation;
        state_->setDocument({});
        const auto file = writeText("s.txt", "one");
        const Uuid id = placed(file);
        state_->setSelectedStoryID(id);
        state_->setSelectedStoryBlocks({Block(Paragraph("Body", "mine"))});
        writeText("s.txt", "theirs");
        state_->refreshLinkStatus(id);
        ASSERT_EQ(status(id), LinkStatus::modified);
        QSignalSpy finished(state_.get(), &AppState::statusCheckFinished);
        ASSERT_TRUE(state_->startStatusCheck());  // reads "theirs": modified against the old base
        if (op == "push") state_->updateLinkedDocument(id, AppState::PushMode::overwriteExternalChanges);
        if (op == "push in the background") {
            ASSERT_TRUE(state_->pushInBackground(id, AppState::PushMode::overwriteExternalChanges));
        }
        if (op == "update in the background") {
            ASSERT_TRUE(state_->updateFromLinkedInBackground(id));
        }
        if (op == "update all") {
            ASSERT_TRUE(state_->updateAllLinksInBackground());
        }
        state_->finishBackgroundWork();
        EXPECT_EQ(status(id), LinkStatus::upToDate);
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(10000));
        }
        EXPECT_EQ(status(id), LinkStatus::upToDate);
        ASSERT_TRUE(state_->startStatusCheck());
        ASSERT_TRUE(finished.wait(10000));
        EXPECT_EQ(status(id), LinkStatus::upToDate);
        EXPECT_FALSE(state_->lastError());
    }
}

// Another document put in place while an operation runs gets nothing of its result: no placed
// story, no link, no re-base, no merge; and update all or a list of places stops there.
TEST_F(Background, AResultNeverLandsInADocumentOpenedMeanwhile) {
    for (const char* operation : {"place", "link", "export", "push", "update", "update all", "place files"}) {
        SCOPED_TRACE(operation);
        const std::string op = operation;
        state_->setDocument({});
        const auto file = writeText("o.txt", "one");
        const Uuid id = placed(file);
        placed(writeText("p.txt", "two"));
        writeText("o.txt", "one\ntwo");
        writeText("p.txt", "two\nthree");
        state_->refreshAllLinkStatuses();
        const TarnDocument document = state_->document();
        bool started = false;
        if (op == "place") started = state_->placeInBackground(writeText("n.txt", "new"));
        if (op == "link") started = state_->linkInBackground(id, writeText("n.txt", "new"));
        if (op == "export") started = state_->exportInBackground(id, path("e.docx"));
        if (op == "push") started = state_->pushInBackground(id, AppState::PushMode::overwriteExternalChanges);
        if (op == "update") started = state_->updateFromLinkedInBackground(id);
        if (op == "update all") started = state_->updateAllLinksInBackground();
        if (op == "place files") {
            state_->placeFilesAsNeeded({writeText("big.txt", std::string(AppState::backgroundFileBytes, 'x')),
                                        writeText("n.txt", "new")});
            started = state_->busyOperation().has_value();
        }
        ASSERT_TRUE(started);
        state_->setDocument(document);  // the same stories, as when the same file is opened again
        const TarnDocument reopened = state_->document();
        state_->finishBackgroundWork();
        EXPECT_EQ(state_->document(), reopened);
        EXPECT_FALSE(state_->busyOperation());
    }
}

// A story deleted, unlinked or linked elsewhere while its push or export runs keeps what was done
// to it meanwhile: the result re-bases nothing and links nothing.
TEST_F(Background, StoriesChangedDuringAPushOrExport) {
    for (const char* operation : {"push", "export"}) {
        for (const char* change : {"delete", "unlink", "relink"}) {
            SCOPED_TRACE(std::string(operation) + ", " + change);
            state_->setDocument({});
            const Uuid id = placed(writeText("q.txt", "one"));
            state_->setSelectedStoryID(id);
            state_->setSelectedStoryBlocks({Block(Paragraph("Body", "mine"))});
            if (std::string(operation) == "push") ASSERT_TRUE(state_->pushInBackground(id));
            else ASSERT_TRUE(state_->exportInBackground(id, path("q-export.docx")));
            const std::string c = change;
            if (c == "delete") state_->deleteStory(id);
            if (c == "unlink") state_->unlink(id);
            if (c == "relink") {
                panels_->answers.push_back(writeText("elsewhere.txt", "elsewhere"));
                state_->linkToOriginal(id);  // the direct form: the panel's file is small
            }
            const TarnDocument meanwhile = state_->document();
            state_->finishBackgroundWork();
            EXPECT_EQ(state_->document(), meanwhile);
            EXPECT_FALSE(state_->lastError());
        }
    }
}

} // namespace
} // namespace quillstead::testing

// Place and update in the background: the same results as the direct forms, applied in one step
// while the event loop turns; one operation at a time; stories changed meanwhile are respected.

#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

#include "state_fixture.h"
#include "support/blocks.h"

namespace quillstead::testing {
namespace {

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

} // namespace
} // namespace quillstead::testing

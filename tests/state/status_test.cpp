// Link status monitoring: what a check sees and ignores, its caches, and the timer that drives it.

#include <QPointer>
#include <QSignalSpy>

#include <sys/stat.h>

#include "state_fixture.h"

namespace quillstead::testing {
namespace {

using Status = StateTest;
namespace fs = std::filesystem;

// Each case: the linked Word file's content at placing, then what it is rewritten to, and the
// status the next check must give.
TEST_F(Status, WordChangesSeenAndIgnored) {
    const Members original = wordPackage({wordParagraph(wordRun("Hello world")), wordParagraph(wordRun("Second"))},
                                         {wordFootnote(1, "A note")});
    struct Case {
        const char* what;
        Members rewritten;
        LinkStatus expected;
    };
    const std::vector<Case> cases = {
        {"same content, new package", original, LinkStatus::upToDate},
        {"one word changed",
         wordPackage({wordParagraph(wordRun("Hello there")), wordParagraph(wordRun("Second"))},
                     {wordFootnote(1, "A note")}),
         LinkStatus::modified},
        {"bold, restyled and split into runs",
         wordPackage({wordParagraph(wordRun("Hello ", true) + wordRun("world"), "Heading1"),
                      wordParagraph(wordRun("Second", true))},
                     {wordFootnote(1, "A note")}),
         LinkStatus::upToDate},
        {"empty paragraph added",
         wordPackage({wordParagraph(wordRun("Hello world")), wordParagraph(wordRun("Second")), wordParagraph("")},
                     {wordFootnote(1, "A note")}),
         LinkStatus::modified},
        {"footnote text changed",
         wordPackage({wordParagraph(wordRun("Hello world")), wordParagraph(wordRun("Second"))},
                     {wordFootnote(1, "A changed note")}),
         LinkStatus::modified},
        {"footnote renumbered",
         wordPackage({wordParagraph(wordRun("Hello world")), wordParagraph(wordRun("Second"))},
                     {wordFootnote(2, "A note")}),
         LinkStatus::modified},
        {"garbage under the same name", {{"not", "a word package"}}, LinkStatus::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = writeWord("doc.docx", original);
        const Uuid id = placed(file);
        writeZip(file, c.rewritten);
        state_->refreshLinkStatus(id);
        EXPECT_EQ(status(id), c.expected);
        writeZip(file, original);  // reverted: up to date again
        state_->refreshLinkStatus(id);
        EXPECT_EQ(status(id), LinkStatus::upToDate);
        state_->deleteStory(id);
    }
    EXPECT_FALSE(state_->lastError());  // a failing check never shows a message
}

TEST_F(Status, PictureBytesCountNamesDoNot) {
    const std::string png = "\x89PNG\r\n\x1a\n first picture";
    const auto package = [&](const std::string& target, const std::string& bytes) {
        return wordPackage({wordParagraph(wordRun("Caption")), wordPicture(0)}, {}, {{target, bytes}});
    };
    const auto file = writeWord("pic.docx", package("media/image1.png", png));
    const Uuid id = placed(file);
    ASSERT_EQ(story().blocks.size(), 2u);
    ASSERT_TRUE(story().blocks[1].image());

    writeZip(file, package("media/renamed.png", png));
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);

    writeZip(file, package("media/image1.png", png + " retouched"));
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::modified);
}

TEST_F(Status, WorkbookCellChangeIsModified) {
    const auto file = writeWord("t.xlsx", workbook({{"a", "b"}, {"c", "d"}}));
    const Uuid id = placed(file);
    writeZip(file, workbook({{"a", "b"}, {"c", "D"}}));
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::modified);
}

TEST_F(Status, DeletedGarbageAndRestoredFile) {
    const auto file = writeText("t.txt", "keep");
    const Uuid id = placed(file);

    fs::remove(file);
    state_->refreshAllLinkStatuses();
    EXPECT_EQ(status(id), LinkStatus::missing);

    writeText("t.txt", "\xc3\x28 not UTF-8");
    state_->refreshAllLinkStatuses();
    EXPECT_EQ(status(id), LinkStatus::missing);

    fs::remove(file);
    fs::create_directory(file);  // something exists there, but it cannot be read
    state_->refreshAllLinkStatuses();
    EXPECT_EQ(status(id), LinkStatus::missing);
    fs::remove(file);

    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // no writer: opening it would block
    state_->refreshAllLinkStatuses();
    EXPECT_EQ(status(id), LinkStatus::missing);
    fs::remove(file);

    writeText("t.txt", "keep");
    state_->refreshAllLinkStatuses();
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    EXPECT_FALSE(state_->lastError());
}

// The digest decides, never size or time: same length, same modification time, other bytes.
TEST_F(Status, SameSizeAndTimeButOtherBytesIsModified) {
    const auto file = writeText("s.txt", "abc");
    const Uuid id = placed(file);
    state_->refreshLinkStatus(id);
    const auto stamp = fs::last_write_time(file);
    writeText("s.txt", "abd");
    fs::last_write_time(file, stamp);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::modified);
}

// The check compares with the base snapshot, also after the base changes under an unchanged file.
TEST_F(Status, BaseChangesAreSeenWithAnUnchangedFile) {
    const auto file = writeText("b.txt", "caf\xc3\xa9");  // precomposed é
    const Uuid id = placed(file);
    state_->refreshLinkStatus(id);
    ASSERT_EQ(status(id), LinkStatus::upToDate);

    TarnDocument doc = state_->document();
    doc.stories[0].link->baseBlocks = {Block(Paragraph("Body", "cafe\xcc\x81"))};  // e + combining acute
    state_->setDocument(doc);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);  // canonical equivalence

    doc.stories[0].link->baseBlocks = {Block(Paragraph("Body", "Caf\xc3\xa9"))};
    state_->setDocument(doc);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::modified);  // case-sensitive
}

TEST_F(Status, RefreshAllDropsEntriesOfUnlinkedStoriesOnly) {
    const Uuid linked = placed(writeText("l.txt", "l"));
    state_->newStory();
    const Uuid plain = story(1).id;
    state_->refreshAllLinkStatuses();
    EXPECT_EQ(status(linked), LinkStatus::upToDate);
    EXPECT_FALSE(status(plain));
    state_->refreshLinkStatus(Uuid::random());  // no story: no entry
    EXPECT_EQ(state_->linkStatuses().size(), 1u);

    // An entry whose story is gone from the list is left alone, and still counts.
    writeText("l.txt", "changed");
    state_->refreshAllLinkStatuses();
    ASSERT_EQ(status(linked), LinkStatus::modified);
    state_->setDocument(TarnDocument{});
    state_->refreshAllLinkStatuses();
    EXPECT_EQ(status(linked), LinkStatus::modified);
    EXPECT_EQ(state_->modifiedLinkCount(), 1);
}

TEST_F(Status, TimerDrivesAStatusChangeWithinOneInterval) {
    const auto file = writeText("timer.txt", "before");
    const Uuid id = placed(file);
    QSignalSpy spy(state_.get(), &AppState::linkStatusesChanged);
    writeText("timer.txt", "after");
    EXPECT_EQ(status(id), LinkStatus::upToDate);  // nothing happens outside the event loop

    // One interval plus room for a loaded machine; the first tick comes one interval after construction.
    ASSERT_TRUE(spy.wait(AppState::pollIntervalMs + 1500));
    EXPECT_EQ(status(id), LinkStatus::modified);
}

// A tick queues the refresh; when the state is gone before it runs, nothing runs.
TEST_F(Status, TickAfterTheStateIsGoneDoesNothing) {
    auto* doomed = new AppState;
    QPointer<AppState> watch(doomed);
    doomed->place(writeText("d.txt", "d"));
    int refreshesSeen = 0;
    QObject::connect(doomed, &AppState::changed, [&] { ++refreshesSeen; });
    writeText("d.txt", "changed, so a refresh that ran would notify");
    QSignalSpy tick(doomed->pollTimer(), &QTimer::timeout);
    ASSERT_TRUE(tick.wait(AppState::pollIntervalMs + 1500));  // the refresh is now queued, not run
    EXPECT_EQ(refreshesSeen, 0);
    delete doomed;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(refreshesSeen, 0);  // (a use after free here is caught by the sanitizer build)
}

} // namespace
} // namespace quillstead::testing

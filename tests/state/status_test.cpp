// Link status monitoring: what a check sees and ignores, its caches, and the timer that drives it.

#include <QPointer>
#include <QSignalSpy>

#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A file of `bytes` zero bytes that takes no disk space.
void makeSparse(const fs::path& file, std::uint64_t bytes) {
    fs::remove_all(file);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
}

// Runs one background check to its end while a zero-interval timer counts the turns of the event
// loop made while the check was running.
int turnsDuringCheck(AppState& state) {
    int turns = 0;
    QTimer spin;
    spin.setInterval(0);
    QObject::connect(&spin, &QTimer::timeout, [&] { turns += state.statusCheckRunning() ? 1 : 0; });
    spin.start();
    QSignalSpy finished(&state, &AppState::statusCheckFinished);
    EXPECT_TRUE(state.startStatusCheck());
    EXPECT_FALSE(state.startStatusCheck());  // a tick while a check runs is skipped
    EXPECT_TRUE(finished.wait(30000));
    EXPECT_FALSE(state.statusCheckRunning());
    return turns;
}

// Paths that cannot be read, or must not be: each is missing, nothing is opened that would block,
// nothing over the import limit is read, and the window's event loop turns meanwhile.
TEST_F(Status, BackgroundCheckOfPathsThatCannotBeRead) {
    const Uuid fifo = placed(writeText("fifo.txt", "x"));
    const Uuid folder = placed(writeWord("folder.docx", wordText({"x"})));
    const Uuid huge = placed(writeText("huge.txt", "x"));
    const Uuid damaged = placed(writeWord("zeros.docx", wordText({"x"})));
    const Uuid changed = placed(writeText("changed.txt", "before"));
    fs::remove(path("fifo.txt"));
    ASSERT_EQ(::mkfifo(path("fifo.txt").c_str(), 0600), 0);  // no writer: opening it would block
    fs::remove(path("folder.docx"));
    fs::create_directory(path("folder.docx"));
    makeSparse(path("huge.txt"), 300ull << 20);  // above the 256 MiB text limit
    makeSparse(path("zeros.docx"), 256ull << 20);  // read in full: keeps the check busy for a while
    writeText("changed.txt", "after");

    EXPECT_GT(turnsDuringCheck(*state_), 0);
    EXPECT_EQ(status(fifo), LinkStatus::missing);
    EXPECT_EQ(status(folder), LinkStatus::missing);
    EXPECT_EQ(status(huge), LinkStatus::missing);
    EXPECT_EQ(status(damaged), LinkStatus::missing);
    EXPECT_EQ(status(changed), LinkStatus::modified);
    EXPECT_FALSE(state_->lastError());
}

// What happens to a story while its check runs decides: a deleted or unlinked story gets no
// entry back, an updated one keeps the status of its update; the others get the check's.
TEST_F(Status, StoriesChangedDuringACheckKeepTheirOwnStatus) {
    const Uuid deleted = placed(writeText("a.txt", "a"));
    const Uuid unlinked = placed(writeText("b.txt", "b"));
    const Uuid updated = placed(writeText("c.txt", "c"));
    const Uuid untouched = placed(writeText("d.txt", "d"));
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) writeText(name, "changed");

    QSignalSpy finished(state_.get(), &AppState::statusCheckFinished);
    ASSERT_TRUE(state_->startStatusCheck());
    // The outcomes are applied on this thread, so everything done here happens during the check.
    state_->deleteStory(deleted);
    state_->unlink(unlinked);
    state_->updateFromLinked(updated);
    ASSERT_EQ(status(updated), LinkStatus::upToDate);
    ASSERT_TRUE(finished.wait(30000));

    EXPECT_FALSE(status(deleted));
    EXPECT_FALSE(status(unlinked));
    EXPECT_EQ(status(updated), LinkStatus::upToDate);
    EXPECT_EQ(status(untouched), LinkStatus::modified);
}

// A check started before a direct one (link, open) is overtaken by it and applies nothing.
TEST_F(Status, DirectCheckOvertakesARunningOne) {
    const Uuid id = placed(writeText("o.txt", "o"));
    QSignalSpy finished(state_.get(), &AppState::statusCheckFinished);
    ASSERT_TRUE(state_->startStatusCheck());
    writeText("o.txt", "changed");
    state_->refreshAllLinkStatuses();
    ASSERT_EQ(status(id), LinkStatus::modified);
    writeText("o.txt", "o");  // the worker may have seen either version; it must not be applied
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(status(id), LinkStatus::modified);
}

// A linked package rewritten in place while it is checked: whatever that check saw, what it
// remembers describes the bytes it imported, so every check after it is right.
TEST_F(Status, FileRewrittenDuringACheck) {
    std::vector<std::string> many(20000, "A paragraph long enough to make the package take a moment to import.");
    const Members before = wordText(many);
    many[0] = "Changed";
    const Members after = wordText(many);
    const auto file = writeWord("r.docx", before);
    const Uuid id = placed(file);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QSignalSpy finished(state_.get(), &AppState::statusCheckFinished);
        ASSERT_TRUE(state_->startStatusCheck());
        writeZip(file, after);  // while the worker reads it
        ASSERT_TRUE(finished.wait(30000));
        turnsDuringCheck(*state_);
        EXPECT_EQ(status(id), LinkStatus::modified);
        writeZip(file, before);
        turnsDuringCheck(*state_);
        EXPECT_EQ(status(id), LinkStatus::upToDate);
    }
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

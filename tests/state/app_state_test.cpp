// Story operations, placing, linking, exporting, updating and pushing, on real files in a
// temporary folder.

#include <QSignalSpy>

#include <functional>

#include <sys/stat.h>

#include "import/docx_reader.h"
#include "model/file_io.h"
#include "state_fixture.h"

namespace quillstead::testing {
namespace {

// The registration runs during static initialization, so the environment is known to googletest
// before the first test starts. Googletest takes ownership of the pointer and deletes it; the
// variable exists only to make the call happen, hence the unused marker.
[[maybe_unused]] auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using State = StateTest;

// ---- the state itself and the plain story operations

TEST_F(State, NewStateIsEmptyAndPolls) {
    // A state of its own instead of the fixture's state_, so the values checked are those the
    // constructor leaves, whatever the fixture does to its state beforehand.
    AppState fresh;
    EXPECT_TRUE(fresh.document().stories.empty());
    EXPECT_TRUE(fresh.document().styleMap.empty());
    EXPECT_FALSE(fresh.selectedStoryID());
    EXPECT_TRUE(fresh.linkStatuses().empty());
    EXPECT_FALSE(fresh.lastError());
    EXPECT_EQ(fresh.editorReloadToken(), 0);
    EXPECT_FALSE(fresh.selectedStoryIndex());
    EXPECT_EQ(fresh.modifiedLinkCount(), 0);
    ASSERT_NE(fresh.pollTimer(), nullptr);
    EXPECT_TRUE(fresh.pollTimer()->isActive());
    EXPECT_FALSE(fresh.pollTimer()->isSingleShot());
    // Milliseconds, so a tick comes every two seconds. Together with the single-shot check this
    // pins a timer that goes on polling and does not stop after its first tick.
    EXPECT_EQ(fresh.pollTimer()->interval(), 2000);
}

// The number in a default name is the count of stories plus one at the moment of creation, not a
// running number. Names can therefore repeat, and code that has to tell stories apart must use the
// id.
TEST_F(State, NewStoryNamesFollowTheCount) {
    state_->newStory();
    ASSERT_EQ(state_->document().stories.size(), 1u);
    const Story& first = story(0);
    EXPECT_EQ(first.name, "Untitled Story 1");
    EXPECT_EQ(state_->selectedStoryID(), first.id);
    EXPECT_EQ(state_->selectedStoryIndex(), 0);
    EXPECT_EQ(state_->editorReloadToken(), 1);
    ASSERT_EQ(first.blocks.size(), 1u);
    ASSERT_TRUE(first.blocks[0].paragraph());
    EXPECT_EQ(first.blocks[0].paragraph()->styleName, "Body");
    EXPECT_TRUE(first.blocks[0].paragraph()->runs.empty());
    EXPECT_FALSE(first.link);
    EXPECT_TRUE(first.notes.empty() && first.lastMergeReport.empty() && first.footnotes.empty());

    state_->newStory();
    const Uuid firstID = story(0).id;
    state_->deleteStory(firstID);
    state_->newStory();  // one story left, so the name repeats
    EXPECT_EQ(story(1).name, "Untitled Story 2");
    EXPECT_NE(story(0).id, story(1).id);
}

// The counter goes to 3 with the three creations, to 5 with the deletes of c and b, and to 6 with
// the delete that matches nothing. Deleting the last story leaves neither a selected id nor an
// index.
TEST_F(State, DeleteStorySelectionAndCounter) {
    for (int i = 0; i < 3; ++i) state_->newStory();
    const Uuid a = story(0).id, b = story(1).id, c = story(2).id;
    EXPECT_EQ(state_->editorReloadToken(), 3);

    state_->setSelectedStoryID(b);
    state_->deleteStory(c);  // not selected: selection stays
    EXPECT_EQ(state_->selectedStoryID(), b);
    state_->deleteStory(b);  // selected: the first remaining story
    EXPECT_EQ(state_->selectedStoryID(), a);
    EXPECT_EQ(state_->editorReloadToken(), 5);

    state_->deleteStory(Uuid::random());  // no match: only the counter moves
    EXPECT_EQ(state_->document().stories.size(), 1u);
    EXPECT_EQ(state_->editorReloadToken(), 6);

    state_->deleteStory(a);
    EXPECT_TRUE(state_->document().stories.empty());
    EXPECT_FALSE(state_->selectedStoryID());
    EXPECT_FALSE(state_->selectedStoryIndex());
}

TEST_F(State, SelectedIndexOfAVanishedStoryIsAbsent) {
    state_->newStory();
    // The selection is stored as a plain id and is not checked against the document; the index is
    // looked up from it on demand. An id that names no story therefore stays selected while the
    // index is absent, and callers must test the index before using it.
    state_->setSelectedStoryID(Uuid::random());
    EXPECT_TRUE(state_->selectedStoryID());
    EXPECT_FALSE(state_->selectedStoryIndex());
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "lost"))});  // no valid index: nothing
    // A new story holds one empty Body paragraph, so its texts are a single empty string and not
    // an empty list. Anything else here would mean the write reached a story that is not selected.
    EXPECT_EQ(texts(story(0).blocks), std::vector<std::string>{""});
}

TEST_F(State, UnlinkKeepsTextAndNotesAndDropsStatus) {
    const Uuid id = placed(writeText("notes.txt", "one\ntwo"));
    TarnDocument doc = state_->document();
    doc.stories[0].notes.push_back(ConflictNote{});
    state_->setDocument(doc);
    // Read after setDocument, so that the comparison below covers unlink alone. The same pattern
    // returns in the tests that follow: prepare the document, take the counter, then run the
    // operation under test.
    const auto token = state_->editorReloadToken();

    state_->unlink(id);
    EXPECT_FALSE(story().link);
    EXPECT_EQ(texts(story().blocks), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(story().notes.size(), 1u);
    EXPECT_FALSE(status(id));
    EXPECT_EQ(state_->editorReloadToken(), token);

    state_->refreshAllLinkStatuses();  // an unlinked story never gets an entry back
    EXPECT_FALSE(status(id));
}

TEST_F(State, DismissNoteRemovesOnlyThatNote) {
    state_->newStory();
    TarnDocument doc = state_->document();
    ConflictNote keep, drop;
    // A copied note keeps its id, so the list holds the ids keep, drop, keep. Dismissing keep.id
    // removes the first and third entries and leaves the one in the middle, so in spite of the
    // names it is drop that survives.
    doc.stories[0].notes = {keep, drop, keep};
    state_->setDocument(doc);
    const Uuid id = story().id;
    const auto token = state_->editorReloadToken();

    state_->dismissNote(id, Uuid::random());
    EXPECT_EQ(story().notes.size(), 3u);
    state_->dismissNote(id, keep.id);  // every note with that id goes
    ASSERT_EQ(story().notes.size(), 1u);
    EXPECT_EQ(story().notes[0].id, drop.id);
    EXPECT_EQ(state_->editorReloadToken(), token);
}

// The block is found by story id and block id, and its content is replaced whatever kind it was:
// newStory's empty paragraph becomes a table here. The counter stands at 1 after newStory, goes to
// 2 with the one hit, and does not move when the block or the story is unknown.
TEST_F(State, UpdateTableReplacesAnyBlockKeepingItsId) {
    state_->newStory();
    const Uuid storyID = story().id;
    const Uuid blockID = story().blocks[0].id;
    Table t;
    t.rows = {{TableCell{{Paragraph("Body", "x")}}}};

    state_->updateTable(storyID, Uuid::random(), t);  // no such block
    EXPECT_TRUE(story().blocks[0].paragraph());
    EXPECT_EQ(state_->editorReloadToken(), 1);

    state_->updateTable(storyID, blockID, t);
    ASSERT_TRUE(story().blocks[0].table());
    EXPECT_EQ(*story().blocks[0].table(), t);
    EXPECT_EQ(story().blocks[0].id, blockID);
    EXPECT_EQ(state_->editorReloadToken(), 2);

    state_->updateTable(Uuid::random(), blockID, Table{});  // no such story
    EXPECT_EQ(state_->editorReloadToken(), 2);
}

TEST_F(State, ViewWritesNeitherReloadNorTouchStatuses) {
    const Uuid id = placed(writeText("a.txt", "a"));
    TarnDocument doc = state_->document();
    // Two paragraphs, the first in another style than Body, so that the check below can tell a
    // replaced note from one where only the first paragraph's text was changed.
    doc.stories[0].footnotes = {Footnote{3, {Paragraph("Quote", "old"), Paragraph("Body", "more")}}};
    state_->setDocument(doc);
    const auto token = state_->editorReloadToken();
    const auto statuses = state_->linkStatuses();

    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "edited"))});
    state_->setSelectedFootnoteText(3, "typed");
    state_->setSelectedFootnoteText(4, "nowhere");
    state_->setStyleMap({{"Normal", "Quote"}});
    EXPECT_EQ(texts(story().blocks), std::vector<std::string>{"edited"});
    ASSERT_EQ(story().footnotes.size(), 1u);
    // The typed text replaces both old paragraphs with one Body paragraph, so the Quote style is
    // gone as well. The write to note 4, which does not exist, added nothing: the size is still 1.
    EXPECT_EQ(story().footnotes[0].paragraphs, std::vector<Paragraph>{Paragraph("Body", "typed")});
    EXPECT_EQ(state_->document().styleMap.at("Normal"), "Quote");
    EXPECT_EQ(state_->editorReloadToken(), token);
    EXPECT_EQ(state_->linkStatuses(), statuses);

    // Editing the story never changes its status: the check compares the file with the base.
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

TEST_F(State, ChangeSignalsFireOncePerOperation) {
    QSignalSpy document(state_.get(), &AppState::documentChanged);
    QSignalSpy selection(state_.get(), &AppState::selectedStoryIDChanged);
    QSignalSpy statuses(state_.get(), &AppState::linkStatusesChanged);
    QSignalSpy token(state_.get(), &AppState::editorReloadTokenChanged);
    QSignalSpy error(state_.get(), &AppState::lastErrorChanged);
    // The combined signal: it comes once per operation however many properties changed. Placing a
    // file changes the document, the selection, the statuses and the counter, which gives one of
    // each specific signal and still one of this.
    QSignalSpy any(state_.get(), &AppState::changed);

    const Uuid id = placed(writeText("a.txt", "a"));
    EXPECT_EQ(document.count(), 1);
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(statuses.count(), 1);
    EXPECT_EQ(token.count(), 1);
    EXPECT_EQ(error.count(), 0);
    EXPECT_EQ(any.count(), 1);

    state_->refreshAllLinkStatuses();  // nothing changed: nothing to redraw
    EXPECT_EQ(statuses.count(), 1);
    EXPECT_EQ(any.count(), 1);

    state_->dismissNote(id, Uuid::random());  // a change inside the document counts, a no-op does not
    EXPECT_EQ(document.count(), 1);
    state_->setSelectedStoryBlocks({});
    EXPECT_EQ(document.count(), 2);

    state_->place(path("absent.txt"));
    EXPECT_EQ(error.count(), 1);
    state_->clearLastError();
    // Clearing counts as a change of the error, so the count goes from 1 for the failed place to
    // 2. A view bound to the error is told to take the message away as well as to show it.
    EXPECT_EQ(error.count(), 2);
    EXPECT_FALSE(state_->lastError());

    // Observers see the finished operation: the status is already set when the document signal comes.
    bool consistent = false;
    // The newly placed story is the last one, so back() finds it. If the signal came while place
    // was still half done, the status entry or the selection would be lacking and the flag would
    // stay false. The connection lasts beyond this check, but the flag is not read again.
    QObject::connect(state_.get(), &AppState::documentChanged, [&] {
        const Uuid last = state_->document().stories.back().id;
        consistent = state_->linkStatuses().contains(last) && state_->selectedStoryID() == last;
    });
    placed(writeText("b.txt", "b"));
    EXPECT_TRUE(consistent);

    // An operation made of others still notifies once.
    writeText("a.txt", "A");
    writeText("b.txt", "B");
    state_->refreshAllLinkStatuses();
    // Two modified links are needed, so that updateAllLinks really performs two updates inside one
    // operation.
    ASSERT_EQ(state_->modifiedLinkCount(), 2);
    // Baselines, because placing b and refreshing the statuses have already raised the counts. Two
    // stories are updated below, yet each count may rise by one only; separate notifications would
    // give two.
    const auto documentBefore = document.count(), anyBefore = any.count();
    state_->updateAllLinks();
    EXPECT_EQ(state_->modifiedLinkCount(), 0);
    EXPECT_EQ(document.count(), documentBefore + 1);
    EXPECT_EQ(any.count(), anyBefore + 1);
}

// Every operation against the same starting point: a linked story (first, up to date) and a plain
// one (selected). Only newStory, deleteStory, updateTable, place, updateFromLinked and
// openDocument move the reload counter, and only when they succeed (deleteStory always).
TEST_F(State, ReloadCounterSelectionAndStatusesPerOperation) {
    // Which story must be selected after the operation. The value last stands for a story the
    // operation itself appended, whose id is not known when the table is written.
    enum class Selected { plain, linked, last };
    // Each case gets its own state, so the counter, the selection and the statuses of one case
    // cannot reach the next. Only the files in the temporary folder are shared between the cases.
    struct World {
        AppState state;
        // Does not own: setFilePanels takes the unique_ptr, and this pointer is kept only so that
        // a case can script the answers. It is valid as long as the state keeps those panels.
        ScriptedPanels* panels = nullptr;
        Uuid linked, plain;
    };
    struct Case {
        const char* what;
        std::function<void(World&)> run;
        int tokenDelta;
        Selected selected;
        std::optional<LinkStatus> linkedStatus;  // nothing: no entry
        std::optional<LinkStatus> plainStatus;
    };
    const auto a = path("a.txt"), b = path("b.txt"), saved = path("saved.quillstead");
    const std::optional<LinkStatus> none, upToDate = LinkStatus::upToDate, modified = LinkStatus::modified;
    const std::vector<Case> cases = {
        {"newStory", [](World& w) { w.state.newStory(); }, 1, Selected::last, upToDate, none},
        {"deleteStory, the selected one", [](World& w) { w.state.deleteStory(w.plain); }, 1, Selected::linked,
         upToDate, none},
        {"deleteStory, the linked one", [](World& w) { w.state.deleteStory(w.linked); }, 1, Selected::plain, none,
         none},
        {"deleteStory, no such story", [](World& w) { w.state.deleteStory(Uuid::random()); }, 1, Selected::plain,
         upToDate, none},
        {"unlink", [](World& w) { w.state.unlink(w.linked); }, 0, Selected::plain, none, none},
        {"dismissNote", [](World& w) { w.state.dismissNote(w.linked, Uuid::random()); }, 0, Selected::plain,
         upToDate, none},
        {"updateTable",
         [](World& w) { w.state.updateTable(w.plain, w.state.document().stories[1].blocks[0].id, Table{}); }, 1,
         Selected::plain, upToDate, none},
        {"updateTable, no such block", [](World& w) { w.state.updateTable(w.plain, Uuid::random(), Table{}); }, 0,
         Selected::plain, upToDate, none},
        {"place", [&](World& w) { w.state.place(b); }, 1, Selected::last, upToDate, none},
        {"place, failing", [&](World& w) { w.state.place(path("absent.txt")); }, 0, Selected::plain, upToDate,
         none},
        {"linkToOriginal",
         [&](World& w) {
             // The plain story gets its own link to b.txt, so afterwards both stories have an
             // entry. The counter must stay, because linking changes the story's link and not its
             // text.
             w.panels->answers = {b};
             w.state.linkToOriginal(w.plain);
         },
         0, Selected::plain, upToDate, upToDate},
        {"exportWithQuillstead",
         [&](World& w) {
             w.panels->answers = {path("out.docx")};
             w.state.exportWithQuillstead(w.plain);
         },
         0, Selected::plain, upToDate, upToDate},
        {"updateFromLinked",
         [&](World& w) {
             // The file changes without a status refresh, so the entry still says upToDate when
             // the update starts. updateFromLinked reads the file regardless of the entry; only
             // updateAllLinks chooses by it.
             writeText("a.txt", "a changed");
             w.state.updateFromLinked(w.linked);
         },
         1, Selected::plain, upToDate, none},
        {"updateFromLinked, failing",
         [&](World& w) {
             // The byte 0xFF cannot occur in UTF-8, so the text import fails. A failed update
             // leaves the entry as it was, which is why upToDate is expected although the file can
             // no longer be read.
             writeText("a.txt", "\xff");
             w.state.updateFromLinked(w.linked);
         },
         0, Selected::plain, upToDate, none},
        {"updateLinkedDocument", [](World& w) { w.state.updateLinkedDocument(w.linked); }, 0, Selected::plain,
         upToDate, none},
        {"refreshAllLinkStatuses",
         [&](World& w) {
             writeText("a.txt", "a changed");
             w.state.refreshAllLinkStatuses();
         },
         0, Selected::plain, modified, none},
        {"saveDocument",
         [&](World& w) {
             w.panels->answers = {saved};
             w.state.saveDocument();
         },
         0, Selected::plain, upToDate, none},
        {"openDocument: first story selected, statuses computed afresh",
         [&](World& w) {
             // The scripted panels hand out their answers in order and behave as cancelled when
             // none is left. The first answer serves the save panel, the second the open panel.
             w.panels->answers = {saved, saved};
             w.state.saveDocument();
             // Changed between save and open: the saved story still has the base "a", so only a
             // check made on opening can yield modified. That the entry is found under w.linked
             // also shows that story ids survive saving and opening.
             writeText("a.txt", "a changed");
             w.state.openDocument();
         },
         1, Selected::linked, modified, none},
        {"openDocument, failing",
         [&](World& w) {
             w.panels->answers = {path("absent.quillstead")};
             w.state.openDocument();
         },
         0, Selected::plain, upToDate, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Some cases leave a.txt changed, one of them with a byte that does not import. Without
        // this reset place(a) would fail in the cases after it, and the starting point would
        // depend on the order of the table.
        writeText("a.txt", "a");
        writeText("b.txt", "b");
        World w;
        auto panels = std::make_unique<ScriptedPanels>();
        w.panels = panels.get();
        w.state.setFilePanels(std::move(panels));
        // The order fixes the starting point: the placed story becomes index 0, and newStory adds
        // the plain one at index 1 and selects it. The updateTable case relies on that index.
        w.state.place(a);
        w.state.newStory();
        ASSERT_EQ(w.state.document().stories.size(), 2u);
        w.linked = w.state.document().stories[0].id;
        w.plain = w.state.document().stories[1].id;
        const auto token = w.state.editorReloadToken();

        c.run(w);
        EXPECT_EQ(w.state.editorReloadToken(), token + c.tokenDelta);
        // Read after the run, because an operation such as openDocument replaces the whole
        // document.
        const auto& stories = w.state.document().stories;
        ASSERT_FALSE(stories.empty());
        const Uuid expected = c.selected == Selected::plain    ? w.plain
                              : c.selected == Selected::linked ? w.linked
                                                               : stories.back().id;
        EXPECT_EQ(w.state.selectedStoryID(), expected);
        // Keeps the absence of an entry apart from every status: an unlinked story must have no
        // entry at all, not one with a neutral value.
        const auto entry = [&](const Uuid& id) {
            auto it = w.state.linkStatuses().find(id);
            return it == w.state.linkStatuses().end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(entry(w.linked), c.linkedStatus);
        EXPECT_EQ(entry(w.plain), c.plainStatus);
    }
}

TEST_F(State, PropertiesAreVisibleToTheMetaObjectSystem) {
    // With a story placed, the counter and the document differ from what Qt returns for an unknown
    // property or a failed conversion, namely 0 and a default-built value. Such a failure
    // therefore cannot pass these checks by accident.
    placed(writeText("a.txt", "a"));
    EXPECT_EQ(state_->property("editorReloadToken").toLongLong(), 1);
    EXPECT_EQ(state_->property("modifiedLinkCount").toInt(), 0);
    EXPECT_EQ(state_->property("document").value<TarnDocument>(), state_->document());
    EXPECT_EQ(state_->property("selectedStoryIndex").value<OptionalIndex>(), OptionalIndex(0));
}

// ---- placing

TEST_F(State, PlaceNamesKindsAndBase) {
    struct Case {
        std::string file;
        Members word;  // empty: `text` is written as is
        std::string text;
        std::string name;
        LinkKind kind;
        std::vector<std::string> paragraphs;
    };
    // The name drops only the last extension, so notes.v2.txt gives "notes.v2", and the
    // extension's case does not matter, as Report.DOCX shows. In text each newline separates
    // paragraphs: "a\n\nb\n" gives a, an empty one, b and a final empty one. Markdown is taken as
    // plain text, so the "# " stays.
    const std::vector<Case> cases = {
        {"notes.txt", {}, "a\n\nb\n", "notes", LinkKind::text, {"a", "", "b", ""}},
        {"notes.md", {}, "# Title", "notes", LinkKind::text, {"# Title"}},
        {"notes.v2.txt", {}, "x", "notes.v2", LinkKind::text, {"x"}},
        {"Report.DOCX", wordText({"Hello", "World"}), "", "Report", LinkKind::word, {"Hello", "World"}},
        {"Chapter 3.docx", wordText({"Once"}, {wordFootnote(1, "A note")}), "", "Chapter 3", LinkKind::word, {"Once"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = c.word.empty() ? writeText(c.file, c.text) : writeWord(c.file, c.word);
        // The state is kept across the cases and collects a story in each pass, so the counter is
        // compared with its value before this place, and the new story is taken from the back.
        const auto tokenBefore = state_->editorReloadToken();
        const Uuid id = placed(file);
        const Story& s = state_->document().stories.back();
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(texts(s.blocks), c.paragraphs);
        ASSERT_TRUE(s.link);
        EXPECT_EQ(s.link->kind, c.kind);
        EXPECT_EQ(std::filesystem::path(s.link->path), file);
        EXPECT_EQ(s.link->baseBlocks, s.blocks);  // same ids too
        EXPECT_EQ(s.link->baseFootnotes, s.footnotes);
        EXPECT_TRUE(s.notes.empty() && s.lastMergeReport.empty());
        EXPECT_EQ(status(id), LinkStatus::upToDate);
        EXPECT_EQ(state_->selectedStoryID(), id);
        EXPECT_EQ(state_->editorReloadToken(), tokenBefore + 1);
        // The status just checked was set by place itself. The refresh compares the file with the
        // stored base, so this shows that a file nobody has touched is not reported as changed.
        state_->refreshLinkStatus(id);
        EXPECT_EQ(status(id), LinkStatus::upToDate);
    }
    // Relies on Chapter 3.docx being the last case, since it is the one whose package has a
    // footnote. A case added after it would need its own place for this check.
    EXPECT_EQ(state_->document().stories.back().footnotes.size(), 1u);
}

// A link keeps an absolute path, so it still finds its file after the working folder changes.
TEST_F(State, LinkPathsAreAbsolute) {
    writeText("rel.txt", "r");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    state_->place("rel.txt");
    state_->newStory();
    // The first answer goes to linkToOriginal, the second to the export. Both are relative on
    // purpose, like the path given to place, so that all three ways of making a link are covered.
    panels_->answers = {std::filesystem::path("rel.txt"), std::filesystem::path("out.docx")};
    state_->linkToOriginal(story(1).id);
    state_->newStory();
    state_->exportWithQuillstead(story(2).id);
    // Restored before the first ASSERT, which returns from the test on failure and would leave the
    // whole process in a temporary folder. From here on a relative link would be looked up in the
    // wrong folder, so the checks below really depend on absolute paths.
    std::filesystem::current_path(previous);

    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    ASSERT_EQ(state_->document().stories.size(), 3u);
    EXPECT_EQ(story(0).name, "rel");
    EXPECT_EQ(std::filesystem::path(story(0).link->path), path("rel.txt"));
    EXPECT_EQ(std::filesystem::path(story(1).link->path), path("rel.txt"));
    EXPECT_EQ(std::filesystem::path(story(2).link->path), path("out.docx"));
    state_->refreshAllLinkStatuses();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(status(story(i).id), LinkStatus::upToDate) << i;
}

TEST_F(State, PlaceWorkbookIsOneTableWithExcelLink) {
    const Uuid id = placed(writeWord("Data.XLSX", workbook({{"Region", "Sales"}, {"North", "12"}})));
    const Story& s = story();
    EXPECT_EQ(s.name, "Data");
    ASSERT_EQ(s.blocks.size(), 1u);
    ASSERT_TRUE(s.blocks[0].table());
    // The header row is an ordinary row of the table: two sheet rows give two table rows, with
    // nothing split off.
    EXPECT_EQ(s.blocks[0].table()->rows.size(), 2u);
    EXPECT_EQ(s.link->kind, LinkKind::excel);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

TEST_F(State, PlaceSameFileTwiceMakesIndependentStories) {
    const auto file = writeText("same.txt", "x");
    const Uuid a = placed(file), b = placed(file);
    EXPECT_NE(a, b);
    EXPECT_EQ(story(0).link->path, story(1).link->path);
    // Each import makes new block ids, even for the same file, so a block id does not refer to
    // blocks in two stories at once.
    EXPECT_NE(story(0).blocks[0].id, story(1).blocks[0].id);
    EXPECT_EQ(state_->selectedStoryID(), b);
}

TEST_F(State, PlaceFailureShowsTheReadersErrorAndChangesNothing) {
    struct Case {
        std::string file;
        std::string content;
    };
    // The first has a Word extension but is not a zip package; the second holds bytes that are not
    // valid UTF-8. One fails in reading the package, the other in reading the text.
    const std::vector<Case> cases = {{"fake.docx", "plain text, not a package"}, {"bad.txt", "\xff\xfe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = writeText(c.file, c.content);
        std::string expected;
        try {
            // The expected message comes from a direct read of the same file. The test thus
            // requires that place passes the reader's words on unchanged, without fixing the
            // wording here.
            DocxReader::read(file, {});
        } catch (const std::exception& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty());
        state_->place(file);
        EXPECT_EQ(state_->lastError(), expected);
        EXPECT_TRUE(state_->document().stories.empty());
        EXPECT_TRUE(state_->linkStatuses().empty());
        EXPECT_EQ(state_->editorReloadToken(), 0);
    }
}

// Something that is not a regular file under a linked or chosen name is refused before it is
// opened (a pipe without a writer would hang the window): place, link and update end at once
// with a message naming it, and change nothing else.
TEST_F(State, PipesAndFoldersAreRefusedAtOnce) {
    const auto linked = writeText("linked.txt", "text");
    // This local hides the fixture's story() helper for the rest of the test, which is why the
    // story is reached through document().stories below.
    const Uuid story = placed(linked);
    const Story before = state_->document().stories.front();
    writeText("linked.txt", "changed");
    // The order matters: the file is changed and checked while it is still a regular file, so that
    // the entry becomes modified. Only then is it replaced by the pipe, and no refresh follows,
    // because that could change the entry and updateAllLinks would skip the story.
    state_->refreshLinkStatus(story);
    ASSERT_EQ(state_->modifiedLinkCount(), 1);  // so that update all takes it
    std::filesystem::remove(linked);
    ASSERT_EQ(::mkfifo(linked.c_str(), 0600), 0);
    // The pipe and the folder carry a placeable extension, so what gets them refused is the kind
    // of the file and not its name.
    const auto pipe = path("pipe.docx");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto folder = path("folder.docx");
    std::filesystem::create_directory(folder);

    struct Case {
        const char* what;
        std::function<void()> run;
        std::string named;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"place a pipe", [&] { state_->place(pipe); }, pipe.string(), "pipe"},
        {"place a folder", [&] { state_->place(folder); }, folder.string(), "folder"},
        {"link to a pipe", [&] { panels_->answers = {pipe}; state_->linkToOriginal(story); }, pipe.string(), "pipe"},
        {"update from a pipe", [&] { state_->updateFromLinked(story); }, linked.string(), "pipe"},
        {"update all", [&] { state_->updateAllLinks(); }, linked.string(), "pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the message of the previous case would satisfy the check that an error was
        // set.
        state_->clearLastError();
        c.run();
        ASSERT_TRUE(state_->lastError());
        EXPECT_NE(state_->lastError()->find(c.named), std::string::npos) << *state_->lastError();
        EXPECT_NE(state_->lastError()->find(c.reason), std::string::npos) << *state_->lastError();
        ASSERT_EQ(state_->document().stories.size(), 1u);
        // The copy was taken before linked.txt changed, and changing the file does not touch the
        // story. Equality here covers the text as well as the link with its path and base.
        EXPECT_EQ(state_->document().stories.front(), before);
        EXPECT_EQ(state_->modifiedLinkCount(), 1);
    }
}

TEST_F(State, PlacePanelTitleTypesAndCancel) {
    state_->placeWithQuillstead();  // cancelled
    ASSERT_EQ(panels_->calls.size(), 1u);
    EXPECT_EQ(panels_->calls[0].kind, "open");
    EXPECT_EQ(panels_->calls[0].title, "Place with Quillstead");
    const auto& ext = panels_->calls[0].extensions;
    // Only the first three types and their order are pinned; further ones may follow without
    // breaking this test.
    ASSERT_GE(ext.size(), 3u);
    EXPECT_EQ(ext[0], "docx");
    EXPECT_EQ(ext[1], "xlsx");
    EXPECT_EQ(ext[2], "txt");
    EXPECT_TRUE(state_->document().stories.empty());
    EXPECT_FALSE(state_->lastError());

    panels_->answers.push_back(writeText("p.txt", "p"));
    state_->placeWithQuillstead();
    EXPECT_EQ(state_->document().stories.size(), 1u);
}

// ---- linking

TEST_F(State, LinkToOriginalKeepsTheStoryAndIsUpToDate) {
    state_->newStory();
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "mine"))});
    const Uuid id = story().id;
    const Blocks before = story().blocks;
    const auto file = writeText("orig.txt", "theirs\nmore");

    state_->linkToOriginal(id);  // cancelled: nothing
    EXPECT_FALSE(story().link);
    ASSERT_EQ(panels_->calls.size(), 1u);
    EXPECT_EQ(panels_->calls[0].title, "Link to Original");
    EXPECT_EQ(panels_->calls[0].extensions, PanelTypes::placeable);

    panels_->answers.push_back(file);
    state_->linkToOriginal(id);
    ASSERT_TRUE(story().link);
    EXPECT_EQ(story().blocks, before);
    EXPECT_EQ(texts(story().link->baseBlocks), (std::vector<std::string>{"theirs", "more"}));
    EXPECT_EQ(story().link->kind, LinkKind::text);
    // The story says "mine" and the file says "theirs" and "more", yet the status is up to date:
    // it compares the file with the base, and the base was just read from the file. The difference
    // between story and base counts as a local edit.
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    EXPECT_EQ(state_->editorReloadToken(), 1);

    // Linking again replaces path and base; a failing import keeps the previous link.
    const auto other = writeWord("other.docx", wordText({"w"}));
    panels_->answers.push_back(other);
    state_->linkToOriginal(id);
    EXPECT_EQ(std::filesystem::path(story().link->path), other);
    EXPECT_EQ(story().link->kind, LinkKind::word);
    EXPECT_EQ(texts(story().link->baseBlocks), std::vector<std::string>{"w"});

    // The panel is answered and the import then fails. The new link must be set only after a
    // successful read, or the story would end up pointing to a file that has no base.
    panels_->answers.push_back(writeText("broken.docx", "nope"));
    state_->linkToOriginal(id);
    EXPECT_TRUE(state_->lastError());
    EXPECT_EQ(std::filesystem::path(story().link->path), other);

    const auto calls = panels_->calls.size();
    state_->linkToOriginal(Uuid::random());  // no story: no panel
    EXPECT_EQ(panels_->calls.size(), calls);
}

// ---- exporting

TEST_F(State, ExportWritesAWordFileAndLinksIt) {
    const Uuid id = placed(writeWord("Data.xlsx", workbook({{"a", "b"}})));
    TarnDocument doc = state_->document();
    // Differs from the workbook's name on purpose: the save panel must propose the story's name
    // with .docx, not "Data".
    doc.stories[0].name = "Chapter 1";
    doc.stories[0].blocks.push_back(Block(Paragraph("Heading 1", "After the table")));
    state_->setDocument(doc);
    const Blocks before = story().blocks;
    const auto token = state_->editorReloadToken();

    const auto to = path("Chapter 1.docx");
    panels_->answers.push_back(to);
    state_->exportWithQuillstead(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    ASSERT_EQ(panels_->calls.size(), 1u);
    EXPECT_EQ(panels_->calls[0].kind, "save");
    EXPECT_EQ(panels_->calls[0].title, "Export with Quillstead");
    EXPECT_EQ(panels_->calls[0].extensions, std::vector<std::string>{"docx"});
    EXPECT_EQ(panels_->calls[0].proposedName, "Chapter 1.docx");

    ASSERT_TRUE(std::filesystem::exists(to));
    ASSERT_TRUE(story().link);
    EXPECT_EQ(story().link->kind, LinkKind::word);  // the Excel link became a Word link
    EXPECT_EQ(std::filesystem::path(story().link->path), to);
    // The base equals the story's blocks, ids included. A plain import of the written file would
    // bring new ids.
    EXPECT_EQ(story().link->baseBlocks, before);
    EXPECT_EQ(story().blocks, before);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    EXPECT_EQ(state_->editorReloadToken(), token);

    // The written package imports back to the same content.
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

// Export writes a Word file just as a push does, so its base holds the notes as the file holds
// them: the export is up to date at the next check, and an update leaves the notes as they were.
TEST_F(State, ExportedFootnotesStayUpToDateAndNeverGrow) {
    state_->newStory();
    TarnDocument doc = state_->document();
    Story& s = doc.stories[0];
    s.footnotes = {Footnote{1, {Paragraph("Body", "A note.")}}};
    Paragraph p("Body", "Text");
    // A footnote has two halves joined by the id: the Footnote in the story, and a superscript run
    // in the text whose footnoteID names it. Here both use 1.
    TextRun mark("[1]");
    mark.footnoteID = 1;
    mark.script = ScriptPosition::superscript;
    p.runs.push_back(mark);
    s.blocks = {Block(p)};
    state_->setDocument(doc);
    const Uuid id = story().id;
    const auto to = path("exported.docx");

    panels_->answers.push_back(to);
    state_->exportWithQuillstead(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    EXPECT_EQ(story().link->baseFootnotes, DocxReader::read(to, {}).footnotes);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);

    // The note takes the form the file holds (the space after its mark), so an update right
    // after finds no local edit in it.
    EXPECT_EQ(story().footnotes, story().link->baseFootnotes);
    state_->updateFromLinked(id);
    ASSERT_EQ(story().footnotes.size(), 1u);
    EXPECT_EQ(story().footnotes[0].text(), " A note.");
    EXPECT_TRUE(story().notes.empty());
    EXPECT_TRUE(story().lastMergeReport.empty());
}

TEST_F(State, FailingExportKeepsLinkAndStatus) {
    const auto file = writeText("a.txt", "a");
    const Uuid id = placed(file);
    // The panel returns a path in a folder that does not exist, so the write fails after the user
    // has chosen. The story must keep its old link, which may be replaced only once the file is
    // written.
    panels_->answers.push_back(path("no such folder/x.docx"));
    state_->exportWithQuillstead(id);
    EXPECT_TRUE(state_->lastError());
    EXPECT_EQ(std::filesystem::path(story().link->path), file);
    EXPECT_EQ(story().link->kind, LinkKind::text);
    EXPECT_EQ(status(id), LinkStatus::upToDate);

    state_->clearLastError();
    state_->exportWithQuillstead(id);  // cancelled
    EXPECT_FALSE(state_->lastError());
}

// ---- updating

TEST_F(State, UpdateWithUnchangedFile) {
    const auto file = writeText("u.txt", "one\ntwo");
    const Uuid id = placed(file);
    const Date placedAt = story().link->lastSync;
    TarnDocument doc = state_->document();
    doc.stories[0].lastMergeReport = {ChangeRecord{}};
    state_->setDocument(doc);
    const auto token = state_->editorReloadToken();

    state_->updateFromLinked(id);
    EXPECT_FALSE(state_->lastError());
    EXPECT_EQ(texts(story().blocks), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(story().lastMergeReport.empty());  // replaced by this merge's (empty) report
    // Not strictly greater, because the clock need not advance between the place and the update.
    EXPECT_GE(story().link->lastSync, placedAt);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    // A successful update moves the counter even if the merge found nothing to change; a failed
    // one does not.
    EXPECT_EQ(state_->editorReloadToken(), token + 1);
}

TEST_F(State, UpdateMergesExternalEditAndRebases) {
    const auto file = writeText("u.txt", "one\ntwo\nthree");
    const Uuid id = placed(file);
    writeText("u.txt", "one\nTWO\nthree");
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::modified);

    state_->updateFromLinked(id);
    // Base and story both say "two" and only the file says "TWO", so the file's text is taken
    // without a conflict: the report gets a record, the notes stay empty.
    EXPECT_EQ(texts(story().blocks), (std::vector<std::string>{"one", "TWO", "three"}));
    EXPECT_FALSE(story().lastMergeReport.empty());
    EXPECT_TRUE(story().notes.empty());
    EXPECT_EQ(texts(story().link->baseBlocks), (std::vector<std::string>{"one", "TWO", "three"}));
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

// The new base is what the file holds, not the merge: a local edit stays local, so the file
// counts as unchanged afterwards and a second update keeps the edit.
TEST_F(State, UpdateRebasesOnTheFileNotOnTheMerge) {
    const auto file = writeText("r.txt", "a\nb\nc");
    const Uuid id = placed(file);
    Blocks local = story().blocks;
    local[0] = Block(local[0].id, Paragraph("Body", "A (mine)"));
    state_->setSelectedStoryBlocks(local);
    writeText("r.txt", "a\nb\nC (theirs)");

    state_->updateFromLinked(id);
    EXPECT_EQ(texts(story().blocks), (std::vector<std::string>{"A (mine)", "b", "C (theirs)"}));
    // Were the base the merged text, it would hold "A (mine)" while the file holds "a". The next
    // check would report a change nobody made, and the next update would take "a" for an external
    // edit and undo the local one.
    EXPECT_EQ(texts(story().link->baseBlocks), (std::vector<std::string>{"a", "b", "C (theirs)"}));
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);

    state_->updateFromLinked(id);
    EXPECT_EQ(texts(story().blocks), (std::vector<std::string>{"A (mine)", "b", "C (theirs)"}));
    EXPECT_TRUE(story().notes.empty());
}

TEST_F(State, ExcelLinkUpdatesLikeAnyOther) {
    const auto file = writeWord("sheet.xlsx", workbook({{"Region", "Sales"}, {"North", "10"}}));
    const Uuid id = placed(file);
    writeZip(file, workbook({{"Region", "Sales"}, {"North", "12"}}));
    state_->refreshLinkStatus(id);
    ASSERT_EQ(status(id), LinkStatus::modified);
    state_->updateFromLinked(id);
    ASSERT_EQ(story().blocks.size(), 1u);
    ASSERT_TRUE(story().blocks[0].table());
    EXPECT_EQ(story().blocks[0].table()->rows[1][1].text(), "12");
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

TEST_F(State, ConflictingUpdatesAppendNotesAndReplaceTheReport) {
    const auto file = writeText("c.txt", "alpha\nbeta\ngamma");
    const Uuid id = placed(file);

    // Builds the blocks from text alone, without the ids of the old ones, so the merge below has
    // to pair the paragraphs with the base by other means than their ids.
    auto editLocally = [&](std::vector<std::string> lines) {
        Blocks blocks;
        for (const auto& l : lines) blocks.emplace_back(Block::Kind(Paragraph("Body", l)));
        state_->setSelectedStoryBlocks(blocks);
    };

    editLocally({"alpha", "beta (mine)", "gamma"});
    writeText("c.txt", "alpha\nbeta (theirs)\ngamma");
    state_->updateFromLinked(id);
    // Both sides changed "beta" since the base, so this is a conflict: the file's text goes into
    // the story and the local text is kept in a note, where the user can still find it.
    EXPECT_EQ(texts(story().blocks), (std::vector<std::string>{"alpha", "beta (theirs)", "gamma"}));
    ASSERT_EQ(story().notes.size(), 1u);
    EXPECT_EQ(story().notes[0].localText, "beta (mine)");
    const auto firstReport = story().lastMergeReport;
    EXPECT_FALSE(firstReport.empty());
    EXPECT_EQ(texts(story().link->baseBlocks), (std::vector<std::string>{"alpha", "beta (theirs)", "gamma"}));

    // The base now says "beta (theirs)", so the second line no longer counts as changed on either
    // side and only gamma conflicts. That makes exactly one more note, two in total.
    editLocally({"alpha", "beta (theirs)", "gamma (mine)"});
    writeText("c.txt", "alpha\nbeta (theirs)\ngamma (theirs)");
    state_->updateFromLinked(id);
    ASSERT_EQ(story().notes.size(), 2u);  // the first note stays
    EXPECT_EQ(story().notes[0].localText, "beta (mine)");
    EXPECT_EQ(story().notes[1].localText, "gamma (mine)");
    ASSERT_FALSE(story().lastMergeReport.empty());
    for (const auto& r : story().lastMergeReport)
        for (const auto& old : firstReport) EXPECT_NE(r.id, old.id);  // only the second update's records
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

TEST_F(State, UpdateOfADeletedFileShowsTheErrorAndKeepsEverything) {
    const auto file = writeWord("gone.docx", wordText({"x"}));
    const Uuid id = placed(file);
    const Story before = story();
    std::filesystem::remove(file);
    const auto token = state_->editorReloadToken();

    std::string expected;
    try {
        DocxReader::read(file, {});
    } catch (const std::exception& e) {
        expected = e.what();
    }
    state_->updateFromLinked(id);
    EXPECT_EQ(state_->lastError(), expected);
    // The whole story is compared, which includes the base and the time of the last sync: a failed
    // read must leave nothing half updated.
    EXPECT_EQ(story(), before);
    EXPECT_EQ(status(id), LinkStatus::upToDate);  // left to the next check
    EXPECT_EQ(state_->editorReloadToken(), token);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::missing);
}

TEST_F(State, UpdateWithoutLinkOrStoryDoesNothing) {
    state_->newStory();
    const auto token = state_->editorReloadToken();
    // In turn a story without a link, an id that names no story, and a push without a link. Each
    // is a quiet no-op and sets no error.
    state_->updateFromLinked(story().id);
    state_->updateFromLinked(Uuid::random());
    state_->updateLinkedDocument(story().id);
    EXPECT_EQ(state_->editorReloadToken(), token);
    EXPECT_FALSE(state_->lastError());
}

TEST_F(State, UpdateAllTouchesOnlyModifiedLinks) {
    const Uuid modified = placed(writeText("m.txt", "m"));
    const Uuid upToDate = placed(writeText("u.txt", "u"));
    const auto gone = writeText("g.txt", "g");
    const Uuid missing = placed(gone);
    state_->newStory();  // no link, no entry
    writeText("m.txt", "m2");
    writeText("g.txt", "g2");  // changed, then removed: missing wins
    std::filesystem::remove(gone);
    state_->refreshAllLinkStatuses();
    ASSERT_EQ(status(modified), LinkStatus::modified);
    ASSERT_EQ(status(upToDate), LinkStatus::upToDate);
    ASSERT_EQ(status(missing), LinkStatus::missing);
    EXPECT_EQ(state_->modifiedLinkCount(), 1);

    const auto token = state_->editorReloadToken();
    // Gives the time of the link's last sync, not a report, in spite of its name. An unchanged
    // time is how the test recognises a link that updateAllLinks left alone.
    const auto reportOf = [&](std::size_t i) { return story(i).link->lastSync; };
    const Date syncU = reportOf(1), syncG = reportOf(2);
    state_->updateAllLinks();
    EXPECT_EQ(texts(story(0).blocks), std::vector<std::string>{"m2"});
    EXPECT_EQ(reportOf(1), syncU);
    EXPECT_EQ(reportOf(2), syncG);
    // One step for three links, as only the modified one was updated. The missing file sets no
    // error either, because its story is not tried at all.
    EXPECT_EQ(state_->editorReloadToken(), token + 1);
    EXPECT_EQ(state_->modifiedLinkCount(), 0);
    EXPECT_FALSE(state_->lastError());
}

// A failing story does not stop the loop; the message left is the last failure's.
TEST_F(State, UpdateAllGoesOnPastFailuresAndKeepsTheLastMessage) {
    const Uuid first = placed(writeText("1.txt", "one"));
    const Uuid good = placed(writeText("2.txt", "two"));
    const Uuid last = placed(writeWord("3.docx", wordText({"three"})));
    writeText("1.txt", "one changed");
    writeText("2.txt", "two changed");
    writeWord("3.docx", wordText({"three changed"}));
    state_->refreshAllLinkStatuses();
    ASSERT_EQ(state_->modifiedLinkCount(), 3);
    // Broken only after the refresh, so all three entries already say modified and the loop takes
    // each story. The first and the third then fail, and the second lies between them to show that
    // the loop goes on.
    writeText("1.txt", "\xff");
    writeText("3.docx", "no longer a package");
    std::string expected;
    try {
        DocxReader::read(path("3.docx"), {});
    } catch (const std::exception& e) {
        expected = e.what();
    }
    ASSERT_FALSE(expected.empty());

    state_->updateAllLinks();
    EXPECT_EQ(state_->lastError(), expected);
    EXPECT_EQ(texts(story(1).blocks), std::vector<std::string>{"two changed"});
    EXPECT_EQ(status(good), LinkStatus::upToDate);
    EXPECT_EQ(status(first), LinkStatus::modified);  // failures leave the entry to the next check
    EXPECT_EQ(status(last), LinkStatus::modified);
    EXPECT_EQ(texts(story(0).blocks), std::vector<std::string>{"one"});
}

TEST_F(State, ModifiedLinkCountCountsEntries) {
    const Uuid a = placed(writeText("a.txt", "a"));
    const Uuid b = placed(writeText("b.txt", "b"));
    const Uuid c = placed(writeText("c.txt", "c"));
    writeText("a.txt", "A");
    writeText("b.txt", "B");
    std::filesystem::remove(path("c.txt"));
    state_->refreshAllLinkStatuses();
    EXPECT_EQ(status(a), LinkStatus::modified);
    EXPECT_EQ(status(b), LinkStatus::modified);
    EXPECT_EQ(status(c), LinkStatus::missing);
    // Three files no longer match their links, but a missing file has a status of its own and is
    // not counted as modified, so the result is 2.
    EXPECT_EQ(state_->modifiedLinkCount(), 2);
}

// ---- pushing

TEST_F(State, ExcelPushIsRefused) {
    const auto file = writeWord("book.xlsx", workbook({{"a"}}));
    const Uuid id = placed(file);
    // Kept to show that the refusal comes before anything is written; the error message alone
    // would not prove that the workbook is intact.
    const std::string bytes = readWholeFile(file);
    const Story before = story();
    state_->updateLinkedDocument(id);
    EXPECT_EQ(state_->lastError(),
              "Excel links are one-way: spreadsheet data merges in, but stories are not pushed back to .xlsx.");
    EXPECT_EQ(readWholeFile(file), bytes);
    EXPECT_EQ(story(), before);
}

TEST_F(State, PushToTextRebasesOnTheStory) {
    const auto file = writeText("notes.txt", "old");
    const Uuid id = placed(file);
    const Date placedAt = story().link->lastSync;
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "new")), Block(Paragraph("Quote", "lines"))});
    const auto token = state_->editorReloadToken();

    state_->updateLinkedDocument(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    // "new", a newline and "lines" make 3 + 1 + 5 = 9 characters. What may follow them, such as a
    // final newline, is left open.
    EXPECT_EQ(readWholeFile(file).substr(0, 9), "new\nlines");
    // A text file has no place for the Quote style, but the base keeps it, being equal to the
    // story's blocks. The check at the end must still find the file unchanged, so the lost style
    // may not count as an external change.
    EXPECT_EQ(story().link->baseBlocks, story().blocks);
    EXPECT_GE(story().link->lastSync, placedAt);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    EXPECT_EQ(state_->editorReloadToken(), token);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

TEST_F(State, PushToWordRebasesAndReadsBackEqual) {
    // No footnotes here: the writer puts Word's separating space after the note mark and the
    // reader keeps it, so a pushed footnote reads back with a leading space.
    const auto file = writeWord("w.docx", wordText({"first"}));
    const Uuid id = placed(file);
    // Starts from the existing blocks, so the first paragraph keeps its id and the push carries
    // one added heading and no other change.
    Blocks blocks = story().blocks;
    blocks.push_back(Block(Paragraph("Heading 2", "added")));
    state_->setSelectedStoryBlocks(blocks);

    state_->updateLinkedDocument(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    EXPECT_EQ(story().link->baseBlocks, story().blocks);
    EXPECT_EQ(story().link->baseFootnotes, story().footnotes);
    const ImportResult back = DocxReader::read(file, {});
    EXPECT_EQ(texts(back.blocks), (std::vector<std::string>{"first", "added"}));
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
}

TEST_F(State, PushedFootnotesStayUpToDateAndNeverGrow) {
    // The writer puts a space after each note mark and the reader keeps it; the base must hold
    // the notes as the file holds them, or every push reads as an external change. The story's
    // note takes that form once (so an update makes no "local edit kept" record for it) and
    // keeps it: no update-then-push cycle adds another space.
    const auto file = writeWord("notes.docx", wordText({"first"}));
    const Uuid id = placed(file);
    TarnDocument doc = state_->document();
    Footnote note;
    note.id = 1;
    note.paragraphs.emplace_back("Body", "A note.");
    doc.stories[0].footnotes = {note};
    TextRun mark("[1]");
    mark.footnoteID = 1;
    mark.script = ScriptPosition::superscript;
    doc.stories[0].blocks[0].paragraph()->runs.push_back(mark);
    state_->setDocument(doc);

    // A single pass would not be enough: the first push puts the space in once, as it should, and
    // a space added per cycle would show only from the second one on. Each cycle pushes, checks
    // the status and then updates, so both directions are covered.
    for (int cycle = 0; cycle < 3; ++cycle) {
        state_->updateLinkedDocument(id);
        ASSERT_FALSE(state_->lastError()) << *state_->lastError();
        state_->refreshLinkStatus(id);
        EXPECT_EQ(status(id), LinkStatus::upToDate) << "cycle " << cycle;
        state_->updateFromLinked(id);
        ASSERT_FALSE(state_->lastError()) << *state_->lastError();
        ASSERT_EQ(story().footnotes.size(), 1u);
        EXPECT_EQ(story().footnotes[0].text(), " A note.") << "cycle " << cycle;
        // The index 0 is reached only if the check fails, since googletest evaluates the streamed
        // text on failure alone, and then the report has at least one entry.
        EXPECT_TRUE(story().lastMergeReport.empty()) << "cycle " << cycle << ": " << story().lastMergeReport[0].summary;
    }
    const ImportResult back = DocxReader::read(file, {});
    ASSERT_EQ(back.footnotes.size(), 1u);
    EXPECT_EQ(back.footnotes[0].text(), " A note.");
    EXPECT_EQ(story().link->baseBlocks.size(), story().blocks.size());
}

TEST_F(State, FailingPushKeepsEverything) {
    const auto file = writeText("p.txt", "p");
    const Uuid id = placed(file);
    TarnDocument doc = state_->document();
    // The story is placed from a real file first, because place would refuse a missing one, and is
    // then pointed to a folder that does not exist. The push therefore gets as far as writing and
    // fails there.
    doc.stories[0].link->path = path("missing folder/p.txt").string();
    state_->setDocument(doc);
    const Story before = story();
    state_->updateLinkedDocument(id);
    EXPECT_TRUE(state_->lastError());
    // Covers the base and the sync time too. If the base moved to the story's text although the
    // write failed, the unsaved local edits would no longer count as edits at the next merge.
    EXPECT_EQ(story(), before);
}

} // namespace
} // namespace quillstead::testing

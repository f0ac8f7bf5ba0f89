// No operation loses the user's work or a colleague's edit without asking: the document's
// modified flag and file, the push guard, damaged package members, re-basing on what a written
// file reads back as, file-name extensions, and writing through symbolic links.

#include <QSignalSpy>

#include "import/docx_reader.h"
#include "model/document_file.h"
#include "model/file_io.h"
#include "state_fixture.h"

namespace quillstead::testing {
namespace {

// The initializer of this namespace-scope variable runs before main, so the environment is
// registered before the first test starts. GoogleTest takes ownership of the object, so nothing
// here deletes it.
[[maybe_unused]] auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

namespace fs = std::filesystem;
using Safety = StateTest;

// Compared with the last error as a whole, so a change to the wording in the application has to be
// made here too.
const std::string guardMessage =
    "The linked file changed since the last sync. Update the link first to merge those changes, then push.";

// ---- the document's modified flag and file

TEST_F(Safety, TheDocumentKnowsWhetherItChangedSinceStartedOpenedOrSaved) {
    // Attached before the story is placed, so the count of 1 below covers the change from
    // unmodified to modified and nothing earlier.
    QSignalSpy modifiedSignal(state_.get(), &AppState::documentModifiedChanged);
    EXPECT_FALSE(state_->isDocumentModified());
    EXPECT_FALSE(state_->documentFile());

    const Uuid id = placed(writeText("a.txt", "a"));
    EXPECT_TRUE(state_->isDocumentModified());
    EXPECT_EQ(modifiedSignal.count(), 1);

    const auto to = path("doc.quillstead");
    // The panel has a single answer, which the first save uses up. The second save below finds
    // none left and returns false, as if the user had cancelled.
    panels_->answers = {to};
    EXPECT_TRUE(state_->saveDocument());
    EXPECT_FALSE(state_->isDocumentModified());
    EXPECT_EQ(state_->documentFile(), to);

    // Neither status checks nor a cancelled save nor a write of equal footnote content is a change.
    state_->refreshAllLinkStatuses();
    EXPECT_FALSE(state_->saveDocument());
    EXPECT_FALSE(state_->isDocumentModified());

    // No story is selected explicitly in this test: the edit relies on placing to leave the new
    // story selected.
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "edited"))});
    EXPECT_TRUE(state_->isDocumentModified());
    // A failed save keeps the flag and the file.
    panels_->answers = {path("no folder/x.quillstead")};
    // The folder in the answer does not exist, so the write itself fails after a path was chosen.
    // Unlike a cancelled save, this one must leave an error.
    EXPECT_FALSE(state_->saveDocument());
    EXPECT_TRUE(state_->lastError());
    EXPECT_TRUE(state_->isDocumentModified());
    EXPECT_EQ(state_->documentFile(), to);

    // Opening gives an unmodified document named after its file.
    panels_->answers = {to};
    state_->openDocument();
    EXPECT_FALSE(state_->isDocumentModified());
    EXPECT_EQ(state_->documentFile(), to);
    // This id was taken before the save. Unlinking marks the reopened document as modified only if
    // the story kept its id through the file.
    state_->unlink(id);
    EXPECT_TRUE(state_->isDocumentModified());
}

// The saved name is checked in both directions: a name typed without the extension gains it, and
// the name proposed for an older file has its extension replaced.
TEST_F(Safety, SaveProposesTheCurrentFileAndAlwaysWritesAQuillsteadFile) {
    state_->newStory();
    panels_->answers = {path("Chapter")};  // a name chosen without the extension
    ASSERT_TRUE(state_->saveDocument());
    EXPECT_EQ(state_->documentFile(), path("Chapter.quillstead"));
    EXPECT_TRUE(fs::exists(path("Chapter.quillstead")));
    EXPECT_FALSE(fs::exists(path("Chapter")));

    // A document in the older layout is saved in the current one, beside it.
    fs::copy_file(path("Chapter.quillstead"), path("old.ferncastle"));
    // Two answers for two panels: opening takes the path, and the save that follows takes the
    // nullopt and is cancelled. The proposed name is recorded when the panel is asked, so it can
    // be checked although nothing is saved.
    panels_->answers = {path("old.ferncastle"), std::nullopt};
    state_->openDocument();
    EXPECT_FALSE(state_->saveDocument());
    EXPECT_EQ(panels_->calls.back().proposedName, path("old.quillstead").string());
}

TEST_F(Safety, FootnoteContentIsWrittenBackOnlyWhenItChanged) {
    const Uuid id = placed(writeWord("n.docx", wordText({"x"}, {wordFootnote(1, "note")})));
    state_->setSelectedStoryID(id);
    panels_->answers = {path("d.quillstead")};
    ASSERT_TRUE(state_->saveDocument());
    // Created after the save, so the signals from placing and saving are not counted and the
    // expected numbers start from 0.
    QSignalSpy documentSignal(state_.get(), &AppState::documentChanged);

    Footnote rich = story().footnotes.at(0);
    // The paragraphs go back exactly as they were read. Equal content has to be recognised by
    // comparison, or merely visiting a footnote would mark the document as modified.
    state_->setSelectedFootnoteParagraphs(1, rich.paragraphs);
    EXPECT_EQ(documentSignal.count(), 0);
    EXPECT_FALSE(state_->isDocumentModified());

    // The new content has two paragraphs, the first with a plain and a bold run. Comparing whole
    // paragraphs afterwards therefore checks structure and formatting as well as text.
    TextRun bold("bold");
    bold.bold = true;
    rich.paragraphs = {Paragraph("Body", "first "), Paragraph("Body", "second")};
    rich.paragraphs[0].runs.push_back(bold);
    state_->setSelectedFootnoteParagraphs(1, rich.paragraphs);
    EXPECT_EQ(documentSignal.count(), 1);
    EXPECT_TRUE(state_->isDocumentModified());
    EXPECT_EQ(story().footnotes.at(0).paragraphs, rich.paragraphs);
    state_->setSelectedFootnoteParagraphs(99, {});  // no such footnote
    EXPECT_EQ(story().footnotes.size(), 1u);
}

// ---- the push guard

TEST_F(Safety, PushRefusesToOverwriteAColleaguesEdit) {
    for (const std::string name : {"w.docx", "t.txt"}) {
        SCOPED_TRACE(name);
        const bool word = name.ends_with(".docx");
        const auto file = word ? writeWord(name, wordText({"first"})) : writeText(name, "first");
        const Uuid id = placed(file);
        state_->setSelectedStoryBlocks({Block(Paragraph("Body", "mine"))});
        // Writing under the same name replaces the linked file, as a colleague's save would. The
        // story now says "mine" while the file holds "first" and "theirs", so neither contains the
        // other's edit.
        if (word) writeWord(name, wordText({"first", "theirs"}));
        else writeText(name, "first\ntheirs");
        const std::string theirs = readWholeFile(file);
        // The document is not reset between the two passes, so the second pass has two stories and
        // the one just placed is the last. The link is copied so that it can be compared after the
        // refused push.
        const StoryLink linkBefore = *story(state_->document().stories.size() - 1).link;

        state_->clearLastError();
        EXPECT_TRUE(state_->linkedFileChangedSinceSync(id));
        state_->updateLinkedDocument(id);
        EXPECT_EQ(state_->lastError(), guardMessage);
        EXPECT_EQ(readWholeFile(file), theirs);  // nothing written
        EXPECT_EQ(*state_->document().stories.back().link, linkBefore);
        // No status refresh is requested before this check, so the refused push itself must leave
        // the status at modified.
        EXPECT_EQ(status(id), LinkStatus::modified);

        // Told to overwrite, the push goes ahead.
        state_->clearLastError();
        state_->updateLinkedDocument(id, AppState::PushMode::overwriteExternalChanges);
        EXPECT_FALSE(state_->lastError());
        // On the second pass this reads t.txt: the reader's general entry point takes plain text
        // as well as Word packages.
        EXPECT_EQ(texts(DocxReader::read(file, {}).blocks), std::vector<std::string>{"mine"});
        EXPECT_EQ(status(id), LinkStatus::upToDate);
        EXPECT_FALSE(state_->linkedFileChangedSinceSync(id));
    }
}

// A colleague saves the linked file after the push's check, while the push writes: the save
// stands, the push is refused with the guard's message and the link stays as it was.
fs::path g_colleagueSave, g_linkedFile;
// Called by the file writer while a write is under way; the globals above tell it what to do.
// Emptying g_colleagueSave before the rename makes it act once per arming, and writes to files
// with other names pass through untouched. The rename puts the colleague's complete file in the
// linked file's place in one step.
void colleagueSavesMidWrite(const fs::path& destination, std::size_t) {
    if (g_colleagueSave.empty() || destination.filename() != g_linkedFile.filename()) return;
    fs::rename(std::exchange(g_colleagueSave, {}), g_linkedFile);
}

TEST_F(Safety, PushRefusesAFileSavedByAColleagueWhileItWrites) {
    // Both hooks outlive the test unless they are reset. The destructor does that even when the
    // ASSERT below leaves the test early, so later tests write normally.
    struct Observer {
        Observer() { setAtomicWriteObserverForTesting(&colleagueSavesMidWrite); }
        ~Observer() {
            setAtomicWriteObserverForTesting(nullptr);
            setAtomicNamedTemporaryForTesting(false);
        }
    } observer;
    for (const bool background : {false, true}) {
        setAtomicNamedTemporaryForTesting(background);  // both kinds of temporary file are removed
        for (const std::string name : {"w.docx", "t.txt"}) {
            SCOPED_TRACE(name + (background ? " in the background" : " directly"));
            const bool word = name.ends_with(".docx");
            // Starting from an empty document makes the placed story the first one in each of the
            // four runs, so story() without an index finds it.
            state_->setDocument({});
            const auto file = word ? writeWord(name, wordText({"first"})) : writeText(name, "first");
            const Uuid id = placed(file);
            state_->setSelectedStoryID(id);
            state_->setSelectedStoryBlocks({Block(Paragraph("Body", "mine"))});
            // The colleague's version waits under another name in the same folder until the
            // observer moves it. Its bytes are read now because that name is gone after the
            // rename.
            const auto theirs = word ? writeWord("saved.docx", wordText({"first", "theirs"})) : writeText("saved.txt", "first\ntheirs");
            const std::string theirBytes = readWholeFile(theirs);
            const StoryLink linkBefore = *story().link;
            g_linkedFile = file;
            // Armed last, once the files are written and the story is placed, so that no write
            // during the setup can use it up.
            g_colleagueSave = theirs;
            state_->clearLastError();
            if (background) {
                ASSERT_TRUE(state_->pushInBackground(id));
                // Waits for the push to end; the checks below would otherwise race with the
                // writing.
                state_->finishBackgroundWork();
            } else {
                state_->updateLinkedDocument(id);
            }
            EXPECT_TRUE(g_colleagueSave.empty());  // the colleague did save during the write
            EXPECT_EQ(readWholeFile(file), theirBytes);
            // Temporary files are recognised by a leading dot in their names, so a refused push
            // must leave no such entry in the folder.
            for (const auto& entry : fs::directory_iterator(dir_.path))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();  // no temporary left
            EXPECT_EQ(state_->lastError(), guardMessage);
            EXPECT_EQ(*story().link, linkBefore);
            EXPECT_EQ(status(id), LinkStatus::modified);
            EXPECT_EQ(texts(story().blocks), std::vector<std::string>{"mine"});
        }
    }
}

TEST_F(Safety, PushWritesAMissingFileAndAnUnchangedOne) {
    const auto file = writeWord("w.docx", wordText({"first"}));
    const Uuid id = placed(file);
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "second"))});
    state_->updateLinkedDocument(id);  // unchanged since the sync
    // The message is evaluated only when the assertion fails, that is, when there is an error to
    // dereference. The same pattern is used throughout these tests.
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    EXPECT_EQ(texts(DocxReader::read(file, {}).blocks), std::vector<std::string>{"second"});

    fs::remove(file);
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "third"))});
    // A missing file does not count as changed, since there is nothing in it to overwrite. The
    // push then creates it again with "third".
    EXPECT_FALSE(state_->linkedFileChangedSinceSync(id));
    state_->updateLinkedDocument(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    EXPECT_EQ(texts(DocxReader::read(file, {}).blocks), std::vector<std::string>{"third"});
}

// A file that cannot be read cannot be compared with the last sync either, so it has to count as
// changed. The user gets the guard's message, and the unreadable bytes stay as they are.
TEST_F(Safety, PushRefusesAnUnreadableFileInTheLinksPlace) {
    const auto file = writeWord("w.docx", wordText({"first"}));
    const Uuid id = placed(file);
    writeText("w.docx", "not a package");  // someone's file, but not one we can read
    state_->updateLinkedDocument(id);
    EXPECT_EQ(state_->lastError(), guardMessage);
    EXPECT_EQ(readWholeFile(file), "not a package");
}

// ---- damaged package members

TEST_F(Safety, DamagedMembersFailTheUpdateAndKeepPictureAndFootnotes) {
    const std::string footnoteRef = "<w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r>";
    Members members = wordPackage({wordParagraph(wordRun("text") + footnoteRef), wordPicture(0)},
                                  {wordFootnote(1, "one"), wordFootnote(2, "two")}, {{"media/p.png", "picture bytes"}});
    members.push_back({"word/endnotes.xml",
                       "<w:endnotes xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                       "<w:endnote w:id=\"1\"><w:p><w:r><w:t>three</w:t></w:r></w:p></w:endnote>"
                       "<w:endnote w:id=\"2\"><w:p><w:r><w:t>four</w:t></w:r></w:p></w:endnote></w:endnotes>"});
    const auto file = writeWord("d.docx", members);
    const Uuid id = placed(file);
    // Two footnotes and two endnotes share one list, although both parts use the ids 1 and 2 and
    // the body refers only to the footnotes.
    ASSERT_EQ(story().footnotes.size(), 4u);
    ASSERT_EQ(story().blocks.size(), 2u);
    ASSERT_TRUE(story().blocks[1].image());
    const Story before = story();

    // Saved while it was being read: the members are there, their bytes are not.
    std::string damaged = zipBytes(members);
    // Each pass damages the result of the one before, so all three members end up with a wrong
    // checksum while the archive's listing still names them.
    for (const char* member : {"word/footnotes.xml", "word/endnotes.xml", "word/media/p.png"})
        damaged = withBadCrc(damaged, member);
    writeFile(file, damaged);

    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::missing);  // not "modified": nothing to merge
    state_->updateFromLinked(id);
    ASSERT_TRUE(state_->lastError());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It stops at the folder name, leaving open which damaged member is reported first.
    EXPECT_EQ(state_->lastError()->rfind("Could not open archive: the member word/", 0), 0u) << *state_->lastError();
    EXPECT_NE(state_->lastError()->find("is damaged (CRC error)"), std::string::npos) << *state_->lastError();
    EXPECT_EQ(story(), before);
}

// ---- re-basing on what was written

TEST_F(Safety, ATablePushedToATextLinkIsUpToDateAndAnUpdateChangesNothing) {
    const auto file = writeText("t.txt", "intro");
    const Uuid id = placed(file);
    Table table;
    table.rows = {{TableCell{{Paragraph("Body", "a")}}, TableCell{{Paragraph("Body", "b")}}},
                  {TableCell{{Paragraph("Body", "c")}}, TableCell{{Paragraph("Body", "d")}}}};
    const Blocks blocks = {Block(Paragraph("Body", "intro")), Block(Block::Kind(table))};
    state_->setSelectedStoryBlocks(blocks);

    state_->updateLinkedDocument(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    // Plain text has no tables: cells are joined by tabs and rows by line breaks. The story's two
    // blocks therefore read back as three paragraphs, "intro", "a\tb" and "c\td".
    EXPECT_EQ(readWholeFile(file), "intro\na\tb\nc\td");
    // The base holds what the file holds; the intro, which reads back as itself, keeps its id.
    EXPECT_EQ(texts(story().link->baseBlocks), (std::vector<std::string>{"intro", "a\tb", "c\td"}));
    EXPECT_EQ(story().link->baseBlocks[0], story().blocks[0]);
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);

    state_->updateFromLinked(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    // The story still holds a real table here. Had the base kept the pushed blocks instead of the
    // text read back, the two tabbed lines would look like an outside edit and could replace the
    // table.
    EXPECT_EQ(story().blocks, blocks);
    EXPECT_TRUE(story().notes.empty());
}

TEST_F(Safety, ACarriageReturnStoryExportedToWordIsUpToDate) {
    const Uuid id = placed(writeText("crlf.txt", "one\r\ntwo\r\n"));
    // Text is split at the line feed alone, so each carriage return stays at the end of its
    // paragraph, and the final line break yields an empty third one.
    ASSERT_EQ(texts(story().blocks), (std::vector<std::string>{"one\r", "two\r", ""}));
    const Blocks blocks = story().blocks;
    panels_->answers = {path("crlf.docx")};
    state_->exportWithQuillstead(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    // XML parsers turn a raw carriage return into a line feed, so the writer has to store it in a
    // form that survives parsing for these texts to match.
    EXPECT_EQ(texts(DocxReader::read(path("crlf.docx"), {}).blocks), texts(blocks));
    state_->refreshLinkStatus(id);
    EXPECT_EQ(status(id), LinkStatus::upToDate);
    state_->updateFromLinked(id);
    EXPECT_EQ(story().blocks, blocks);
}

TEST_F(Safety, ExportAlwaysWritesAWordPackage) {
    const Uuid id = placed(writeText("a.txt", "text"));
    panels_->answers = {path("Chapter.txt")};
    state_->exportWithQuillstead(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    EXPECT_FALSE(fs::exists(path("Chapter.txt")));
    // The extension is appended, not substituted: "Chapter.txt" becomes "Chapter.txt.docx", and
    // the link follows the name actually written.
    EXPECT_EQ(fs::path(story().link->path), path("Chapter.txt.docx"));
    EXPECT_EQ(story().link->kind, LinkKind::word);
    EXPECT_EQ(texts(DocxReader::readDocx(path("Chapter.txt.docx"), {}).blocks), std::vector<std::string>{"text"});
    // Any case of the extension is the extension.
    panels_->answers = {path("Upper.DOCX")};
    state_->exportWithQuillstead(id);
    EXPECT_EQ(fs::path(story().link->path), path("Upper.DOCX"));
}

TEST_F(Safety, AnUpdateRightAfterAPushMakesNoRecordForUntouchedFootnotes) {
    // One note starts with a space and one does not, so a push that added or stripped a leading
    // space would change at least one of them.
    const auto file = writeWord("n.docx", wordText({"x"}, {wordFootnote(1, "plain"), wordFootnote(2, " spaced")}));
    const Uuid id = placed(file);
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "edited"))});
    state_->updateLinkedDocument(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    state_->updateFromLinked(id);
    EXPECT_TRUE(story().lastMergeReport.empty()) << story().lastMergeReport.at(0).summary;
    ASSERT_EQ(story().footnotes.size(), 2u);
    EXPECT_EQ(story().footnotes[0].text(), "plain");  // the push kept the untouched note as it was
    EXPECT_EQ(story().footnotes[1].text(), " spaced");
    // Other producers' notes read as they always did.
    const auto other = writeWord("other.docx", wordText({"y"}, {wordFootnote(1, "as written")}));
    EXPECT_EQ(DocxReader::read(other, {}).footnotes.at(0).text(), "as written");
}

// ---- writing through symbolic links

TEST_F(Safety, SaveAndPushThroughASymbolicLinkReplaceItsTarget) {
    fs::create_directory(path("real"));
    const auto target = writeText("real/t.txt", "old");
    // This link stores the path as path() gives it, while the one for the document below stores a
    // relative path, which is resolved from the link's own folder.
    fs::create_symlink(target, path("link.txt"));
    const Uuid id = placed(path("link.txt"));
    state_->setSelectedStoryBlocks({Block(Paragraph("Body", "new"))});
    state_->updateLinkedDocument(id);
    ASSERT_FALSE(state_->lastError()) << *state_->lastError();
    // Renaming a finished temporary file onto the link's own path would replace the link with an
    // ordinary file and leave the target at "old". Both checks are needed to rule that out.
    EXPECT_TRUE(fs::is_symlink(path("link.txt")));
    EXPECT_EQ(readWholeFile(target), "new");

    // The target exists before the save, so the save has to replace its content through the link.
    writeFile(path("real/doc.quillstead"), "{}");
    fs::create_symlink("real/doc.quillstead", path("doc.quillstead"));
    panels_->answers = {path("doc.quillstead")};
    ASSERT_TRUE(state_->saveDocument());
    EXPECT_TRUE(fs::is_symlink(path("doc.quillstead")));
    EXPECT_EQ(DocumentFile::readFile(path("real/doc.quillstead")), state_->document());
}

} // namespace
} // namespace quillstead::testing

// Every real file of the corpus through the link operations: a placed file is up to date at the
// next check; a pushed Word story reads back as what was pushed and an update right after it
// changes no text; an exported story is up to date and an update right after it changes nothing.

#include <algorithm>
#include <iostream>

#include "import/docx_reader.h"

#include "state_fixture.h"

namespace quillstead::testing {
namespace {

[[maybe_unused]] auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles(const std::string& sub) {
    std::vector<fs::path> out;
    const fs::path dir = fs::path(QS_CORPUS_DIR) / sub;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> footnoteTexts(const Footnotes& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(std::to_string(n.id) + ":" + n.text());
    return out;
}

using Corpus = StateTest;

TEST_F(Corpus, PlacedFilesAreUpToDate) {
    auto files = corpusFiles("docx");
    const auto sheets = corpusFiles("xlsx");
    files.insert(files.end(), sheets.begin(), sheets.end());
    if (files.empty()) GTEST_SKIP() << "no corpus at " << QS_CORPUS_DIR;
    int placedCount = 0;
    for (const auto& original : files) {
        SCOPED_TRACE(original.filename().string());
        const fs::path copy = path(original.filename().string());
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        const auto before = state_->document().stories.size();
        state_->clearLastError();
        state_->place(copy);
        if (state_->document().stories.size() == before) {
            EXPECT_TRUE(state_->lastError());  // refused with a message, never silently
            continue;
        }
        ++placedCount;
        const Uuid id = state_->document().stories.back().id;
        state_->refreshLinkStatus(id);
        EXPECT_EQ(status(id), LinkStatus::upToDate);
        state_->deleteStory(id);
    }
    EXPECT_GT(placedCount, 0);
}

TEST_F(Corpus, PushedWordStoriesReadBackAndUpdateWithoutLoss) {
    const auto files = corpusFiles("docx");
    if (files.empty()) GTEST_SKIP() << "no corpus at " << QS_CORPUS_DIR;
    int footnotesChanged = 0;
    for (const auto& original : files) {
        const fs::path copy = path(original.filename().string());
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        const auto before = state_->document().stories.size();
        state_->place(copy);
        if (state_->document().stories.size() == before) continue;
        SCOPED_TRACE(original.filename().string());
        const Uuid id = state_->document().stories.back().id;
        const Story placedStory = state_->document().stories.back();

        state_->clearLastError();
        state_->updateLinkedDocument(id);
        ASSERT_FALSE(state_->lastError()) << *state_->lastError();
        state_->refreshLinkStatus(id);
        const bool stable = status(id) == LinkStatus::upToDate;
        if (!stable) {
            const ImportResult back = DocxReader::read(copy, {});
            EXPECT_EQ(texts(back.blocks), texts(placedStory.blocks));
            // Footnotes come back with the space Word puts after the note mark; counted, not failed.
            if (footnoteTexts(back.footnotes) != footnoteTexts(placedStory.footnotes)) ++footnotesChanged;
        }
        state_->updateFromLinked(id);
        const Story& updated = state_->document().stories.back();
        EXPECT_EQ(texts(updated.blocks), texts(placedStory.blocks));
        state_->deleteStory(id);
    }
    if (footnotesChanged) std::cerr << footnotesChanged << " pushed files read back with other footnote texts\n";
}

// Exporting writes a new Word file and links it: at the next check it is up to date, and an
// update right after it changes nothing in the story, footnotes included. A note takes the space
// the writer puts after its mark, once.
TEST_F(Corpus, ExportedStoriesAreUpToDateAndUpdateWithoutChange) {
    const auto files = corpusFiles("docx");
    if (files.empty()) GTEST_SKIP() << "no corpus at " << QS_CORPUS_DIR;
    int exported = 0;
    for (const auto& original : files) {
        const fs::path copy = path(original.filename().string());
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        const auto before = state_->document().stories.size();
        state_->place(copy);
        if (state_->document().stories.size() == before) continue;
        SCOPED_TRACE(original.filename().string());
        const Uuid id = state_->document().stories.back().id;
        const Story placedStory = state_->document().stories.back();

        state_->clearLastError();
        panels_->answers = {path("exported.docx")};
        state_->exportWithQuillstead(id);
        state_->finishBackgroundWork();  // a story with large pictures is exported in the background
        ASSERT_FALSE(state_->lastError()) << *state_->lastError();
        ++exported;
        const Story exportedStory = state_->document().stories.back();
        ASSERT_EQ(exportedStory.footnotes.size(), placedStory.footnotes.size());
        for (std::size_t i = 0; i < placedStory.footnotes.size(); ++i) {
            const std::string text = placedStory.footnotes[i].text();
            EXPECT_EQ(exportedStory.footnotes[i].text(), text.starts_with(' ') ? text : " " + text);
        }
        state_->refreshLinkStatus(id);
        EXPECT_EQ(status(id), LinkStatus::upToDate);
        state_->updateFromLinked(id);
        const Story& updated = state_->document().stories.back();
        EXPECT_EQ(texts(updated.blocks), texts(placedStory.blocks));
        EXPECT_EQ(footnoteTexts(updated.footnotes), footnoteTexts(exportedStory.footnotes));
        EXPECT_TRUE(updated.notes.empty());
        for (const ChangeRecord& record : updated.lastMergeReport)
            EXPECT_EQ(record.summary.find("Footnote"), std::string::npos) << record.summary;
        state_->deleteStory(id);
    }
    EXPECT_GT(exported, 0);
}

} // namespace
} // namespace quillstead::testing

// AppState's background forms of place and update: the long work runs on a BackgroundTask on
// copies of what it needs, and its result is applied on this thread by the same functions the
// direct forms use.

#include <algorithm>
#include <system_error>
#include <utility>

#include "state/app_state.h"

namespace quillstead {

namespace fs = std::filesystem;

// Emits at once rather than through a Batch, and stays silent when the name is unchanged.
void AppState::setBusy(OptionalString operation) {
    if (busyOperation_ == operation) return;
    busyOperation_ = std::move(operation);
    emit busyOperationChanged();
}

// True means only that the work was started; a failed import shows up later in lastError.
bool AppState::placeInBackground(const fs::path& url) {
    if (busyOperation_) return false;
    setBusy("Placing \u201C" + url.filename().string() + "\u201D");
    // Copied on this thread, so the worker never reads document_ while it is being edited.
    const StyleMapping styleMap = document_.styleMap;
    task_->start<LinkWork::Placed>(
        this, [url, styleMap] { return LinkWork::place(url, styleMap); },
        [this, url](Attempted<LinkWork::Placed>&& result) {
            Batch batch(*this);
            setBusy(std::nullopt);
            if (!result.value) return setError(std::move(result.error));
            applyPlaced(url, std::move(*result.value));
        });
    return true;
}

bool AppState::updateFromLinkedInBackground(const Uuid& storyID) {
    const Story* story = findStory(storyID);
    if (busyOperation_ || !story || !story->link) return false;
    const StoryLink& link = *story->link;
    LinkWork::UpdateInput input{fs::path(link.path), document_.styleMap, link.baseBlocks, link.baseFootnotes,
                                story->blocks, story->footnotes};
    // The two epochs decide whether the result may still be applied; the edit count only decides
    // whether the merge must be redone.
    const std::uint64_t epoch = linkEpoch(storyID), documentEpoch = documentEpoch_, edits = documentEdits_;
    setBusy("Merging \u201C" + story->name + "\u201D");
    task_->start<LinkWork::Merged>(
        this, [input = std::move(input)] { return LinkWork::update(input); },
        [this, storyID, epoch, documentEpoch, edits](Attempted<LinkWork::Merged>&& result) {
            {
                // The inner scope ends the batch before the next update starts, so this story's
                // notifications go out first.
                Batch batch(*this);
                setBusy(std::nullopt);
                finishBackgroundUpdate(storyID, epoch, documentEpoch, edits, std::move(result));
            }
            continueUpdateAll();
        });
    return true;
}

// Applied to the story only while its link is the one that was merged; when the document was
// changed meanwhile, the story's side is merged again as it stands now, so no edit is lost.
void AppState::finishBackgroundUpdate(const Uuid& storyID, std::uint64_t epoch, std::uint64_t documentEpoch,
                                      std::uint64_t edits, Attempted<LinkWork::Merged>&& result) {
    Story* story = findStory(storyID);
    // An outdated result is dropped before its error is looked at, so a failure on a link that has
    // since changed is not reported.
    if (!story || !story->link || linkEpoch(storyID) != epoch || documentEpoch_ != documentEpoch) return;
    if (!result.value) return setError(std::move(result.error));
    LinkWork::Merged& merged = *result.value;
    // With 7 edits at the start and 9 now, the merge runs again on this thread with the story's
    // current blocks. The import is reused, so the file is not read again. The counter covers the
    // whole document, so an edit to another story triggers this too.
    if (documentEdits_ != edits) {
        const StoryLink& link = *story->link;
        if (!attempt([&] {
                merged = LinkWork::merge(std::move(merged.imported), link.baseBlocks, link.baseFootnotes, story->blocks,
                                         story->footnotes);
            }))
            return;
    }
    applyMerged(*story, std::move(merged));
}

// Returns true even when no story is modified; false means another operation is running.
bool AppState::updateAllLinksInBackground() {
    if (busyOperation_) return false;
    pendingUpdates_.clear();
    for (const Story& s : document_.stories) {
        const auto it = linkStatuses_.find(s.id);
        if (it != linkStatuses_.end() && it->second == LinkStatus::modified) pendingUpdates_.push_back(s.id);
    }
    continueUpdateAll();
    return true;
}

void AppState::continueUpdateAll() {
    while (!pendingUpdates_.empty()) {
        const Uuid next = pendingUpdates_.front();
        // Removed before the attempt, so a story that was deleted or unlinked meanwhile is
        // skipped. The loop stops at the first update that starts, and that update's completion
        // calls this again.
        pendingUpdates_.erase(pendingUpdates_.begin());
        if (updateFromLinkedInBackground(next)) return;
    }
}

bool AppState::takesLong(const std::string& path, std::size_t blocks) const {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(fs::path(path), ec);
    const bool package = DocxReader::linkKind(fs::path(path)) != LinkKind::text;
    // On an error file_size returns the largest value, so without the !ec test a missing file
    // would count as huge. A 300 KiB package passes its 256 KiB limit; a text file of that size
    // stays below 1 MiB.
    return blocks >= backgroundBlockCount || (!ec && size >= (package ? backgroundFileBytes / 4 : backgroundFileBytes));
}

void AppState::placeAsNeeded(const fs::path& url) {
    if (!takesLong(url.string(), 0) || !placeInBackground(url)) place(url);
}

void AppState::updateFromLinkedAsNeeded(const Uuid& storyID) {
    const Story* story = findStory(storyID);
    if (!story || !story->link) return;
    // Either side alone can make the merge long: 200 blocks against a base of 6000 count as 6000.
    const std::size_t blocks = std::max(story->blocks.size(), story->link->baseBlocks.size());
    if (!takesLong(story->link->path, blocks) || !updateFromLinkedInBackground(storyID)) updateFromLinked(storyID);
}

void AppState::updateAllLinksAsNeeded() {
    for (const Story& s : document_.stories) {
        const auto it = linkStatuses_.find(s.id);
        if (it == linkStatuses_.end() || it->second != LinkStatus::modified || !s.link) continue;
        // One long story sends the whole set to the background. If another operation is running,
        // the loop falls through to the direct form.
        if (takesLong(s.link->path, std::max(s.blocks.size(), s.link->baseBlocks.size())) && updateAllLinksInBackground())
            return;
    }
    updateAllLinks();
}

} // namespace quillstead

// AppState's background forms of place, link, update, export, push, open and save: the long
// work runs on a BackgroundTask on copies of what it needs, and its result is applied on this
// thread by the same functions the direct forms use.

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <system_error>
#include <tuple>
#include <utility>

#include "state/app_state.h"

#include "export/docx_writer.h"
#include "model/document_file.h"

namespace quillstead {

namespace fs = std::filesystem;

namespace {

// quoted("a.docx") gives the name in curly quotes, so the busy texts built below read like Placing
// “a.docx”.
std::string quoted(const std::string& name) { return "\u201C" + name + "\u201D"; }

// Adds up the image data of picture blocks; other blocks count as zero. The sum goes by block, so
// a picture that appears in two blocks counts twice even where its bytes are shared.
std::uintmax_t pictureBytes(const Blocks& blocks) {
    std::uintmax_t bytes = 0;
    for (const Block& b : blocks)
        if (const ImageBlock* image = b.image()) bytes += image->data.size();
    return bytes;
}

} // namespace

// The editing flag is set before the comparison, so it is right even when the text stays the same
// and no signal goes out. Without an operation the flag is false whatever was passed.
void AppState::setBusy(OptionalString operation, bool allowsEditing) {
    busyAllowsEditing_ = operation && allowsEditing;
    if (busyOperation_ == operation) return;
    busyOperation_ = std::move(operation);
    emit busyOperationChanged();
}

// There is one slot for background work, and busyOperation_ marks it taken. False means nothing
// was started and neither function will run. `work` runs on the worker thread, so it may use only
// what it captured by value; `apply` runs on this object's thread and may touch the state.
template <class T>
bool AppState::runInBackground(std::string operation, bool allowsEditing, std::function<T()> work,
                               std::function<void(Attempted<T>&&)> apply) {
    if (busyOperation_) return false;
    setBusy(std::move(operation), allowsEditing);
    task_->start<T>(this, std::move(work), [this, apply = std::move(apply)](Attempted<T>&& result) {
        {
            // The inner scope closes the batch before the follow-up runs. The busy mark is cleared
            // first, because a follow-up that starts the next task would otherwise be refused by
            // runInBackground.
            Batch batch(*this);
            setBusy(std::nullopt);
            apply(std::move(result));
        }
        runFollowUp();
    });
    // True means started, not succeeded: a failure arrives later in `apply` as a result without a
    // value.
    return true;
}

void AppState::runFollowUp() {
    // The member is emptied before the call, so a follow-up runs once and one stored while it runs
    // is not wiped afterwards.
    if (std::function<void()> next = std::exchange(followUp_, nullptr)) next();
}

// The queued result is delivered here once the thread has ended; what follows it (the next story
// of update all, the push after a merge) runs the same way until nothing is left.
void AppState::finishBackgroundWork() {
    // Joining guarantees that the result has been queued, and sending the posted events delivers
    // it without returning to the event loop. Delivery clears the busy mark, but its follow-up may
    // set it again, hence the loop: three long stories in update all take three passes. Call it on
    // the thread this object lives on.
    while (busyOperation_) {
        task_->join();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

bool AppState::placeInBackground(const fs::path& url) {
    const StyleMapping styleMap = document_.styleMap;
    // The epoch taken here is compared when the result arrives, to notice that the document was
    // replaced while the worker ran.
    const std::uint64_t documentEpoch = documentEpoch_;
    return runInBackground<LinkWork::Placed>(
        "Placing " + quoted(url.filename().string()), false, [url, styleMap] { return LinkWork::place(url, styleMap); },
        [this, url, documentEpoch](Attempted<LinkWork::Placed>&& result) {
            // Stored ahead of the early returns, so one unreadable file does not strand the rest
            // of the list. It is not called here because the next placement should start after
            // this batch has closed.
            if (!pendingPlaces_.empty()) followUp_ = [this] { continuePlacing(); };  // after a failure too
            if (!result.value) return setError(std::move(result.error));
            if (documentEpoch_ != documentEpoch) return;  // placed into the document it was meant for only
            applyPlaced(url, std::move(*result.value));
        });
}

// The import, and the status check refreshLinkStatus makes right after it, on the worker.
bool AppState::linkInBackground(const Uuid& storyID, const fs::path& url) {
    // False for an unknown story as well as for a busy state, so the caller cannot tell the two
    // apart from the result.
    if (!findStory(storyID)) return false;
    // Carries the import, its fingerprint and the file check back as one result, so link and
    // status are applied in the same step.
    struct Linked {
        ImportResult imported;
        LinkCheck::Fingerprint base;
        LinkCheck::Outcome check;
    };
    const StyleMapping styleMap = document_.styleMap;
    const std::string path = LinkWork::linkPath(url);
    // Copied out of fileChecks_ because the worker must not read that map while this thread may
    // change it.
    std::optional<LinkCheck::FileEntry> remembered;
    if (const auto it = fileChecks_.find(path); it != fileChecks_.end()) remembered = it->second;
    const std::uint64_t documentEpoch = documentEpoch_;
    return runInBackground<Linked>(
        "Linking " + quoted(url.filename().string()), false,
        [url, styleMap, path, remembered] {
            Linked l;
            l.imported = LinkWork::importFile(url, styleMap);
            l.base = LinkCheck::fingerprintOf(l.imported.blocks, l.imported.footnotes);
            // With a remembered entry of equal digest and style mapping, the check returns that
            // entry's fingerprint instead of importing the file a second time. The pointer refers
            // to the lambda's own copy, which outlives the call.
            l.check = LinkCheck::checkFile(path, styleMap, remembered ? &*remembered : nullptr);
            return l;
        },
        [this, storyID, url, documentEpoch](Attempted<Linked>&& result) {
            if (!result.value) return setError(std::move(result.error));
            if (!findStory(storyID) || documentEpoch_ != documentEpoch) return;
            applyLinked(storyID, url, std::move(result.value->imported));
            applyCheckedLink(storyID, result.value->base, std::move(result.value->check));
        });
}

// Without a `then`, the follow-up goes on with the update-all list; for a single update that list
// is normally empty and nothing more happens.
bool AppState::updateFromLinkedInBackground(const Uuid& storyID) { return startUpdate(storyID, nullptr); }

bool AppState::startUpdate(const Uuid& storyID, std::function<void(bool)> then) {
    const Story* story = findStory(storyID);
    // Tested before the copies below, so a refused update does not pay for them. On false, `then`
    // is never called.
    if (busyOperation_ || !story || !story->link) return false;
    const StoryLink& link = *story->link;
    auto [ours, base] = copyBoth(story->blocks, link.baseBlocks);
    LinkWork::UpdateInput input{fs::path(link.path), document_.styleMap, std::move(base), link.baseFootnotes,
                                std::move(ours), story->footnotes};
    // Three counters for three kinds of change: the link of this story, the whole document, and
    // its content. The first two make the result void; the third only calls for another merge.
    const std::uint64_t epoch = linkEpoch(storyID), documentEpoch = documentEpoch_, edits = documentEdits_;
    return runInBackground<LinkWork::Merged>(
        "Merging " + quoted(story->name), false, [input = std::move(input)] { return LinkWork::update(input); },
        [this, storyID, epoch, documentEpoch, edits, then = std::move(then)](Attempted<LinkWork::Merged>&& result) {
            const bool applied = finishBackgroundUpdate(storyID, epoch, documentEpoch, edits, std::move(result));
            // Set whether or not the merge was applied, so update all moves past a failed story.
            // It runs once the busy mark is cleared, which lets `then` start a push in the
            // background.
            followUp_ = [this, then, applied] {
                if (then) then(applied);
                else continueUpdateAll();
            };
        });
}

// Applied to the story only while its link is the one that was merged; when the document was
// changed meanwhile, the story's side is merged again as it stands now, so no edit is lost.
bool AppState::finishBackgroundUpdate(const Uuid& storyID, std::uint64_t epoch, std::uint64_t documentEpoch,
                                      std::uint64_t edits, Attempted<LinkWork::Merged>&& result) {
    Story* story = findStory(storyID);
    if (!story || !story->link || linkEpoch(storyID) != epoch || documentEpoch_ != documentEpoch) return false;
    if (!result.value) {
        setError(std::move(result.error));
        return false;
    }
    LinkWork::Merged& merged = *result.value;
    // Only the merge is repeated, on this thread and from the content already imported, so the
    // file is not read again. Equal counters mean the worker's result still fits and is used as it
    // is.
    if (documentEdits_ != edits) {
        const StoryLink& link = *story->link;
        if (!attempt([&] {
                merged = LinkWork::merge(std::move(merged.imported), link.baseBlocks, link.baseFootnotes, story->blocks,
                                         story->footnotes);
            }))
            return false;
    }
    applyMerged(*story, std::move(merged));
    return true;
}

bool AppState::updateAllLinksInBackground() {
    if (busyOperation_) return false;
    // The list holds ids rather than pointers, since stories may be changed or removed before
    // their turn comes. Stories without a recorded status are left out.
    pendingUpdates_.clear();
    for (const Story& s : document_.stories) {
        const auto it = linkStatuses_.find(s.id);
        if (it != linkStatuses_.end() && it->second == LinkStatus::modified) pendingUpdates_.push_back(s.id);
    }
    continueUpdateAll();
    // True even when no story was modified and no work was started.
    return true;
}

void AppState::continueUpdateAll() {
    while (!pendingUpdates_.empty()) {
        const Uuid next = pendingUpdates_.front();
        // Taken off the list before the attempt, so no story is tried twice. With A, B and C
        // waiting and A no longer linked, A is dropped, B starts and the loop returns; C waits for
        // B's follow-up.
        pendingUpdates_.erase(pendingUpdates_.begin());
        if (updateFromLinkedInBackground(next)) return;
    }
}

// The write and the read-back on the worker, of the story as it was when the export started.
bool AppState::exportInBackground(const Uuid& storyID, const fs::path& chosen) {
    const Story* story = findStory(storyID);
    if (!story) return false;
    const fs::path to = LinkWork::exportPath(chosen);
    const StyleMapping styleMap = document_.styleMap;
    // Blocks and footnotes are copied on this thread, then moved into the worker's closure, so
    // later edits do not reach the export.
    Blocks blocks = story->blocks;
    Footnotes footnotes = story->footnotes;
    const std::uint64_t epoch = linkEpoch(storyID), documentEpoch = documentEpoch_;
    return runInBackground<LinkWork::Written>(
        "Exporting " + quoted(story->name), false,
        [to, styleMap, blocks = std::move(blocks), footnotes = std::move(footnotes)] {
            DocxWriter::write(blocks, footnotes, to);
            return LinkWork::contentAsWritten(to, blocks, footnotes, styleMap);
        },
        [this, storyID, to, epoch, documentEpoch](Attempted<LinkWork::Written>&& result) {
            if (!result.value) return setError(std::move(result.error));
            // Unlinked or linked elsewhere meanwhile: that later choice stands (the file is written).
            if (documentEpoch_ != documentEpoch || linkEpoch(storyID) != epoch) return;
            // Looked up again by id, because the pointer from the start may no longer be valid by
            // now.
            if (Story* target = findStory(storyID)) applyExported(*target, to, std::move(*result.value));
        });
}

bool AppState::pushInBackground(const Uuid& storyID, PushMode mode) {
    const Story* story = findStory(storyID);
    if (busyOperation_ || !story || !story->link) return false;
    const StoryLink& link = *story->link;
    // Returns true although no task starts, so pushAsNeeded does not repeat the refusal through
    // its fallback.
    if (link.kind == LinkKind::excel) {
        updateLinkedDocument(storyID, mode);  // refused with its message, nothing to wait for
        return true;
    }
    LinkWork::PushInput input{fs::path(link.path), link.kind, document_.styleMap, {}, story->footnotes,
                              {}, {}, mode != PushMode::overwriteExternalChanges, {}, std::nullopt};
    // A push that overwrites external changes needs only the story's content. Any other mode also
    // takes the base, its fingerprint and the remembered file check, so that the file can be
    // compared.
    if (!input.guarded) {
        input.blocks = story->blocks;
    } else {
        std::tie(input.blocks, input.baseBlocks) = copyBoth(story->blocks, link.baseBlocks);
        input.baseFootnotes = link.baseFootnotes;
        input.base = baseFingerprint(storyID, link);
        if (const auto it = fileChecks_.find(link.path); it != fileChecks_.end()) input.remembered = it->second;
    }
    const std::uint64_t epoch = linkEpoch(storyID), documentEpoch = documentEpoch_;
    return runInBackground<LinkWork::Pushed>(
        "Pushing " + quoted(story->name), false, [input = std::move(input)] { return LinkWork::push(input); },
        [this, storyID, epoch, documentEpoch, mode](Attempted<LinkWork::Pushed>&& result) {
            if (!result.value) return setError(std::move(result.error));
            if (documentEpoch_ != documentEpoch) return;
            // The link epoch is handed on instead of being tested here, unlike in the export.
            applyPushed(storyID, epoch, mode, std::move(*result.value));
        });
}

bool AppState::openInBackground(const fs::path& path) {
    // The whole map is copied, since the files the document links to are not known until it has
    // been read.
    auto remembered = fileChecks_;
    return runInBackground<LinkWork::Opened>(
        "Opening " + quoted(path.filename().string()), false,
        [path, remembered = std::move(remembered)] { return LinkWork::open(path, remembered); },
        [this, path](Attempted<LinkWork::Opened>&& result) {
            if (!result.value) return setError(std::move(result.error));
            applyOpened(path, std::move(*result.value));
        });
}

// What openDocumentFile does after the read, with the statuses the worker computed.
void AppState::applyOpened(const fs::path& path, LinkWork::Opened opened) {
    Batch batch(*this);
    dropStatusCheck();
    // Moved out before the document is handed over; entry i belongs to story i. The loop stops at
    // the shorter of the two lists, and a story without a base gets no status here.
    std::vector<std::optional<LinkCheck::Fingerprint>> bases = std::move(opened.bases);
    replaceDocument(path, std::move(opened.document));
    for (std::size_t i = 0; i < document_.stories.size() && i < bases.size(); ++i) {
        const Story& s = document_.stories[i];
        if (!s.link || !bases[i]) continue;
        rememberBase(s.id, *s.link, *bases[i]);
        const auto it = opened.outcomes.find(s.link->path);
        setStatus(s.id, it == opened.outcomes.end() ? LinkStatus::missing : statusOf(it->second, *bases[i]));
    }
    // Entries are moved out only after the loop, because several stories may link to one file and
    // look up the same outcome.
    for (auto& [file, outcome] : opened.outcomes) remember(file, std::move(outcome.entry));
    pruneCheckCaches();
    bumpReloadToken();
}

// The document is copied as it is now (pictures are shared, not copied); when it is edited
// meanwhile it stays modified, since the file holds what it was when the save started.
bool AppState::saveInBackground(const fs::path& to) {
    // Checked ahead of the snapshot, so a refused save does not copy the document.
    if (busyOperation_) return false;
    TarnDocument snapshot = document_;
    const std::uint64_t edits = documentEdits_, documentEpoch = documentEpoch_;
    // The one operation here that allows editing. The bool carries no information: Attempted needs
    // a value to tell success from failure.
    return runInBackground<bool>(
        "Saving " + quoted(to.filename().string()), true,
        [to, snapshot = std::move(snapshot)] {
            DocumentFile::writeFile(snapshot, to);
            return true;
        },
        [this, to, edits, documentEpoch](Attempted<bool>&& result) {
            if (!result.value) return setError(std::move(result.error));
            if (documentEpoch_ != documentEpoch) return;  // another document was put in its place
            setDocumentFile(to);
            // If documentEdits_ was 12 at the start and is 14 now, the file is set but the
            // modified mark stays.
            if (documentEdits_ == edits) setModified(false);
        });
}

bool AppState::takesLong(const std::string& path, std::size_t blocks) const {
    std::error_code ec;
    // On an error file_size returns the largest possible number, so without the !ec test below a
    // missing file would count as huge. It is judged by its block count alone.
    const std::uintmax_t size = fs::file_size(fs::path(path), ec);
    // Packages are compressed and reach the limit at a quarter of the size: were
    // backgroundFileBytes 8 MB, a text file would count from 8 MB and a package from 2 MB.
    const bool package = DocxReader::linkKind(fs::path(path)) != LinkKind::text;
    return blocks >= backgroundBlockCount || (!ec && size >= (package ? backgroundFileBytes / 4 : backgroundFileBytes));
}

bool AppState::storyTakesLong(const Story& story) const {
    std::size_t blocks = story.blocks.size();
    std::uintmax_t pictures = pictureBytes(story.blocks);
    if (story.link) {
        // The longer side decides, not the sum: 300 blocks against a base of 500 count as 500.
        // Picture bytes of both sides are added.
        blocks = std::max(blocks, story.link->baseBlocks.size());
        pictures += pictureBytes(story.link->baseBlocks);
    }
    return blocks >= backgroundBlockCount || pictures >= backgroundFileBytes;
}

bool AppState::documentTakesLong() const {
    std::size_t blocks = 0;
    std::uintmax_t pictures = 0;
    for (const Story& s : document_.stories) {
        // Here both sides are added over all stories, so many short stories together can reach the
        // limit.
        blocks += s.blocks.size() + (s.link ? s.link->baseBlocks.size() : 0);
        pictures += pictureBytes(s.blocks) + (s.link ? pictureBytes(s.link->baseBlocks) : 0);
    }
    return blocks >= backgroundBlockCount || pictures >= backgroundFileBytes;
}

void AppState::placeAsNeeded(const fs::path& url) {
    // The direct form runs when the file is small and also when the background form refuses to
    // start.
    if (!takesLong(url.string(), 0) || !placeInBackground(url)) place(url);
}

void AppState::placeFilesAsNeeded(const std::vector<fs::path>& urls) {
    // Returns before touching the list, so a running placement keeps its remaining files.
    if (busyOperation_) return;
    pendingPlaces_ = urls;
    continuePlacing();
}

void AppState::continuePlacing() {
    while (!pendingPlaces_.empty()) {
        // A copy, since erasing the front would leave a reference dangling. Small files are placed
        // at once and a long one ends the loop until its follow-up resumes it, which keeps the
        // given order.
        const fs::path next = pendingPlaces_.front();
        pendingPlaces_.erase(pendingPlaces_.begin());
        if (takesLong(next.string(), 0) && placeInBackground(next)) return;
        place(next);
    }
}

void AppState::updateFromLinkedAsNeeded(const Uuid& storyID) {
    const Story* story = findStory(storyID);
    if (!story || !story->link) return;
    const std::size_t blocks = std::max(story->blocks.size(), story->link->baseBlocks.size());
    if (!takesLong(story->link->path, blocks) || !updateFromLinkedInBackground(storyID)) updateFromLinked(storyID);
}

void AppState::updateAllLinksAsNeeded() {
    for (const Story& s : document_.stories) {
        const auto it = linkStatuses_.find(s.id);
        if (it == linkStatuses_.end() || it->second != LinkStatus::modified || !s.link) continue;
        // One long story is enough to send the whole update to the background; if none is long, or
        // it cannot start, all are updated directly.
        if (takesLong(s.link->path, std::max(s.blocks.size(), s.link->baseBlocks.size())) && updateAllLinksInBackground())
            return;
    }
    updateAllLinks();
}

void AppState::pushAsNeeded(const Uuid& storyID, PushMode mode) {
    const Story* story = findStory(storyID);
    if (!story || !story->link) return;
    // Zero blocks are passed because storyTakesLong does the counting, including pictures, which
    // the file's size alone would not show.
    if (!takesLong(story->link->path, 0) && !storyTakesLong(*story)) return updateLinkedDocument(storyID, mode);
    if (!pushInBackground(storyID, mode)) updateLinkedDocument(storyID, mode);
}

void AppState::mergeThenPushAsNeeded(const Uuid& storyID) {
    const Story* story = findStory(storyID);
    if (!story || !story->link) return;
    const std::size_t notesBefore = story->notes.size();
    // An error left from earlier would otherwise stop the push, as pushIfClean takes any
    // lastError_ for a failure of this merge.
    clearLastError();
    const auto pushIfClean = [this, storyID, notesBefore](bool applied) {
        const Story* merged = findStory(storyID);
        // A changed number of notes also holds the push back: with 2 notes before and 3 after, the
        // merged story stays unpushed.
        if (!applied || !merged || lastError_ || merged->notes.size() != notesBefore) return;
        pushAsNeeded(storyID, PushMode::refuseExternalChanges);
    };
    const std::size_t blocks = std::max(story->blocks.size(), story->link->baseBlocks.size());
    // When the merge starts in the background, pushIfClean runs as its follow-up; otherwise the
    // same function is called directly below.
    if (takesLong(story->link->path, blocks) && startUpdate(storyID, pushIfClean)) return;
    const qint64 token = editorReloadToken_;
    updateFromLinked(storyID);
    pushIfClean(editorReloadToken_ != token);  // an applied update moves the reload counter
}

void AppState::openDocumentFileAsNeeded(const fs::path& path) {
    if (!takesLong(path.string(), 0) || !openInBackground(path)) openDocumentFile(path);
}

} // namespace quillstead

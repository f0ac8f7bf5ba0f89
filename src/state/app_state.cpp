// The application state and every operation on stories, links and the document.
//
// Every operation runs to the end on the user-interface thread and reports a failure only by
// putting the error's own description into lastError. Change notifications are gathered while an
// operation runs and sent once when it ends, so observers never see a half-applied update.
//
// Status checks are exact but cheap (see LinkCheck). The timer's checks run on a worker thread on
// copies of the paths and of what the last check remembered; their outcomes come back as a queued
// call and are applied here, to each story only while its link is still the one that was checked.
// The base snapshot's fingerprint is computed once per re-base and kept until the link changes.

#include "state/app_state.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "export/docx_push.h"
#include "export/docx_writer.h"
#include "import/docx_reader.h"
#include "merge/merge_engine.h"
#include "model/digest.h"
#include "model/document_file.h"
#include "model/file_io.h"
#include "model/text.h"

namespace quillstead {

namespace fs = std::filesystem;

namespace {

enum Pending : unsigned {
    documentBit = 1u << 0,
    selectionBit = 1u << 1,
    statusesBit = 1u << 2,
    errorBit = 1u << 3,
    tokenBit = 1u << 4,
    modifiedBit = 1u << 5,
    fileBit = 1u << 6,
};

const std::string placeTitle = "Place with Quillstead";
const std::string linkTitle = "Link to Original";
const std::string exportTitle = "Export with Quillstead";
const std::string openTitle = "Open Quillstead Document";
const std::string saveTitle = "Save Quillstead Document";
const std::string proposedDocumentName = "Untitled.quillstead";
const std::string excelPushMessage =
    "Excel links are one-way: spreadsheet data merges in, but stories are not pushed back to .xlsx.";
const std::string pushGuardMessage =
    "The linked file changed since the last sync. Update the link first to merge those changes, then push.";

StoryLink makeLink(const fs::path& path, LinkKind kind, Blocks blocks, Footnotes footnotes) {
    StoryLink link;
    link.path = LinkWork::linkPath(path);
    link.kind = kind;
    link.baseBlocks = std::move(blocks);
    link.baseFootnotes = std::move(footnotes);
    link.lastSync = Date::now();
    return link;
}

} // namespace

// A story's base snapshot fingerprint, with what identifies the re-base it was computed for.
struct AppState::BaseCheck {
    std::string path;
    Date lastSync;
    std::size_t blockCount = 0;
    std::size_t footnoteCount = 0;
    LinkCheck::Fingerprint fingerprint;

    bool matches(const StoryLink& link) const {
        return path == link.path && lastSync == link.lastSync && blockCount == link.baseBlocks.size() &&
               footnoteCount == link.baseFootnotes.size();
    }
};


AppState::AppState(QObject* parent)
    : QObject(parent), pollTimer_(this), worker_(std::make_unique<StatusWorker>()),
      task_(std::make_unique<BackgroundTask>()), disposer_(std::make_unique<Disposer>()) {
    pollTimer_.setInterval(pollIntervalMs);
    pollTimer_.setSingleShot(false);
    // The tick only queues the refresh, so it never runs inside another operation. Queued on
    // `this`, the call is dropped when the state is gone before it runs.
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        QMetaObject::invokeMethod(this, [this] { startStatusCheck(); }, Qt::QueuedConnection);
    });
    pollTimer_.start();
}

// The worker is stopped first, so that it never reports to a state being destroyed; what it
// queued already is dropped with the object.
AppState::~AppState() {
    worker_->cancel();
    task_->join();
}

void AppState::setFilePanels(std::unique_ptr<FilePanels> panels) { panels_ = std::move(panels); }

// ---- notifications

void AppState::flush() {
    const unsigned pending = std::exchange(pending_, 0u);
    if (pending & documentBit) emit documentChanged();
    if (pending & selectionBit) emit selectedStoryIDChanged();
    if (pending & statusesBit) emit linkStatusesChanged();
    if (pending & errorBit) emit lastErrorChanged();
    if (pending & tokenBit) emit editorReloadTokenChanged();
    if (pending & modifiedBit) emit documentModifiedChanged();
    if (pending & fileBit) emit documentFileChanged();
    if (pending) emit changed();
}

void AppState::touchDocument() {
    pending_ |= documentBit;
    ++documentEdits_;
    setModified(true);
}

void AppState::setModified(bool modified) {
    if (documentModified_ == modified) return;
    documentModified_ = modified;
    pending_ |= modifiedBit;
}
void AppState::touchSelection() { pending_ |= selectionBit; }

void AppState::setStatus(const Uuid& storyID, LinkStatus status) {
    auto [it, inserted] = linkStatuses_.try_emplace(storyID, status);
    if (!inserted) {
        if (it->second == status) return;
        it->second = status;
    }
    pending_ |= statusesBit;
}

void AppState::removeStatus(const Uuid& storyID) {
    if (linkStatuses_.erase(storyID) != 0) pending_ |= statusesBit;
}

void AppState::setError(std::string message) {
    lastError_ = std::move(message);
    pending_ |= errorBit;
}

void AppState::bumpReloadToken() {
    ++editorReloadToken_;
    pending_ |= tokenBit;
}

void AppState::forgetBase(const Uuid& storyID) {
    baseChecks_.erase(storyID);
    linkEpochs_[storyID] = ++epochCounter_;  // a check started before this does not apply to it
}

// The document was replaced: nothing a running operation started for the old one (the rest of
// update all or of a list of places) goes on in the new one.
void AppState::forgetAllBases() {
    baseChecks_.clear();
    linkEpochs_.clear();
    ++documentEpoch_;
    pendingUpdates_.clear();
    pendingPlaces_.clear();
}

std::uint64_t AppState::linkEpoch(const Uuid& storyID) const {
    const auto it = linkEpochs_.find(storyID);
    return it == linkEpochs_.end() ? 0 : it->second;
}

Story* AppState::findStory(const Uuid& storyID, std::size_t* index) {
    auto& stories = document_.stories;
    for (std::size_t i = 0; i < stories.size(); ++i) {
        if (stories[i].id == storyID) {
            if (index) *index = i;
            return &stories[i];
        }
    }
    return nullptr;
}

// ---- derived values

OptionalIndex AppState::selectedStoryIndex() const {
    if (!selectedStoryID_) return std::nullopt;
    const auto& stories = document_.stories;
    for (std::size_t i = 0; i < stories.size(); ++i)
        if (stories[i].id == *selectedStoryID_) return static_cast<int>(i);
    return std::nullopt;
}

int AppState::modifiedLinkCount() const {
    return static_cast<int>(std::count_if(linkStatuses_.begin(), linkStatuses_.end(),
                                          [](const auto& entry) { return entry.second == LinkStatus::modified; }));
}

// ---- direct writes by the views

void AppState::setSelectedStoryID(const OptionalUuid& storyID) {
    if (selectedStoryID_ == storyID) return;
    Batch batch(*this);
    selectedStoryID_ = storyID;
    touchSelection();
}

void AppState::setSelectedStoryBlocks(Blocks blocks) {
    const auto index = selectedStoryIndex();
    if (!index) return;
    Batch batch(*this);
    document_.stories[static_cast<std::size_t>(*index)].blocks = std::move(blocks);
    touchDocument();
}

bool AppState::spliceSelectedStoryBlocks(std::size_t first, std::size_t removed, Blocks inserted,
                                         std::size_t sizeBefore) {
    const auto index = selectedStoryIndex();
    if (!index) return true;  // nowhere to write, as with the whole list
    Blocks& blocks = document_.stories[static_cast<std::size_t>(*index)].blocks;
    if (removed == allBlocks) {
        setSelectedStoryBlocks(std::move(inserted));
        return true;
    }
    if (blocks.size() != sizeBefore || first > blocks.size() || removed > blocks.size() - first) return false;
    Batch batch(*this);
    // Moved into place where the counts agree (typing), so only a split or join shifts the rest.
    const std::size_t common = std::min(removed, inserted.size());
    const auto at = blocks.begin() + static_cast<std::ptrdiff_t>(first);
    std::move(inserted.begin(), inserted.begin() + static_cast<std::ptrdiff_t>(common), at);
    const auto rest = at + static_cast<std::ptrdiff_t>(common);
    if (removed > common) blocks.erase(rest, at + static_cast<std::ptrdiff_t>(removed));
    else blocks.insert(rest, std::make_move_iterator(inserted.begin() + static_cast<std::ptrdiff_t>(common)),
                       std::make_move_iterator(inserted.end()));
    touchDocument();
    return true;
}

void AppState::setSelectedFootnoteText(NoteID footnoteID, std::string_view newText) {
    const auto index = selectedStoryIndex();
    if (!index) return;
    auto& footnotes = document_.stories[static_cast<std::size_t>(*index)].footnotes;
    auto it = std::find_if(footnotes.begin(), footnotes.end(), [&](const Footnote& f) { return f.id == footnoteID; });
    if (it == footnotes.end()) return;
    Batch batch(*this);
    it->paragraphs = {Paragraph("Body", newText)};
    touchDocument();
}

void AppState::setSelectedFootnoteParagraphs(NoteID footnoteID, std::vector<Paragraph> paragraphs) {
    const auto index = selectedStoryIndex();
    if (!index) return;
    auto& footnotes = document_.stories[static_cast<std::size_t>(*index)].footnotes;
    auto it = std::find_if(footnotes.begin(), footnotes.end(), [&](const Footnote& f) { return f.id == footnoteID; });
    // Unchanged content is not written back: focus or selection changes in a field are no edit.
    if (it == footnotes.end() || it->paragraphs == paragraphs) return;
    Batch batch(*this);
    it->paragraphs = std::move(paragraphs);
    touchDocument();
}

void AppState::setStyleMap(StyleMapping styleMap) {
    if (document_.styleMap == styleMap) return;
    Batch batch(*this);
    document_.styleMap = std::move(styleMap);
    touchDocument();
}

void AppState::setLastError(const OptionalString& message) {
    if (lastError_ == message) return;
    Batch batch(*this);
    lastError_ = message;
    pending_ |= errorBit;
}

void AppState::setDocument(TarnDocument document) {
    Batch batch(*this);
    document_ = std::move(document);
    forgetAllBases();
    touchDocument();
}

// ---- story operations

void AppState::newStory() {
    Batch batch(*this);
    Story story;
    story.name = "Untitled Story " + std::to_string(document_.stories.size() + 1);
    story.blocks.emplace_back(Block::Kind(Paragraph("Body", "")));
    const Uuid id = story.id;
    document_.stories.push_back(std::move(story));
    touchDocument();
    selectedStoryID_ = id;
    touchSelection();
    bumpReloadToken();
}

void AppState::deleteStory(const Uuid& storyID) {
    Batch batch(*this);
    auto& stories = document_.stories;
    const auto before = stories.size();
    std::erase_if(stories, [&](const Story& s) { return s.id == storyID; });
    if (stories.size() != before) touchDocument();
    removeStatus(storyID);
    forgetBase(storyID);
    if (selectedStoryID_ && *selectedStoryID_ == storyID) {
        selectedStoryID_ = stories.empty() ? OptionalUuid() : OptionalUuid(stories.front().id);
        if (selectedStoryID_ != storyID) touchSelection();
    }
    bumpReloadToken();
}

void AppState::unlink(const Uuid& storyID) {
    Story* story = findStory(storyID);
    if (!story) return;
    Batch batch(*this);
    if (story->link) {
        story->link.reset();
        touchDocument();
    }
    removeStatus(storyID);
    forgetBase(storyID);
}

void AppState::dismissNote(const Uuid& storyID, const Uuid& noteID) {
    Story* story = findStory(storyID);
    if (!story) return;
    Batch batch(*this);
    if (std::erase_if(story->notes, [&](const ConflictNote& n) { return n.id == noteID; }) != 0) touchDocument();
}

void AppState::updateTable(const Uuid& storyID, const Uuid& blockID, const Table& newTable) {
    Story* story = findStory(storyID);
    if (!story) return;
    auto block = std::find_if(story->blocks.begin(), story->blocks.end(), [&](const Block& b) { return b.id == blockID; });
    if (block == story->blocks.end()) return;
    Batch batch(*this);
    block->kind = newTable;
    touchDocument();
    bumpReloadToken();
}

// ---- reporting failures

bool AppState::attempt(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        setError(e.what());
        return false;
    }
}

// ---- placing, linking, exporting

void AppState::placeWithQuillstead() {
    if (!panels_) return;
    const auto url = panels_->open(placeTitle, PanelTypes::placeable);
    if (!url) return;
    placeAsNeeded(*url);  // in the background when the file is large
}

void AppState::place(const fs::path& url) {
    Batch batch(*this);
    LinkWork::Placed placed;
    if (!attempt([&] { placed = LinkWork::place(url, document_.styleMap); })) return;
    applyPlaced(url, std::move(placed));
}

void AppState::applyPlaced(const fs::path& url, LinkWork::Placed placed) {
    Batch batch(*this);
    Story story;
    story.name = url.stem().string();
    story.blocks = std::move(placed.blocks);
    story.footnotes = std::move(placed.footnotes);
    story.link = makeLink(url, DocxReader::linkKind(url), std::move(placed.imported.blocks),
                          std::move(placed.imported.footnotes));
    const Uuid id = story.id;
    rememberBase(id, *story.link, placed.base);
    document_.stories.push_back(std::move(story));
    touchDocument();
    selectedStoryID_ = id;
    touchSelection();
    setStatus(id, LinkStatus::upToDate);
    bumpReloadToken();
}

void AppState::linkToOriginal(const Uuid& storyID) {
    if (!findStory(storyID) || !panels_) return;
    const auto url = panels_->open(linkTitle, PanelTypes::placeable);
    if (!url) return;
    // Look the story up again: the panel ran an event loop.
    if (!findStory(storyID)) return;
    if (takesLong(url->string(), 0) && linkInBackground(storyID, *url)) return;
    Batch batch(*this);
    ImportResult imported;
    if (!attempt([&] { imported = LinkWork::importFile(*url, document_.styleMap); })) return;
    applyLinked(storyID, *url, std::move(imported));
    refreshLinkStatus(storyID);
}

void AppState::applyLinked(const Uuid& storyID, const fs::path& url, ImportResult imported) {
    Story* story = findStory(storyID);
    if (!story) return;
    Batch batch(*this);
    std::optional<StoryLink> old = std::move(story->link);
    story->link = makeLink(url, DocxReader::linkKind(url), std::move(imported.blocks), std::move(imported.footnotes));
    disposer_->dispose(std::move(old));
    forgetBase(storyID);
    touchDocument();
}

// What refreshLinkStatus does with an outcome and a base fingerprint computed elsewhere.
void AppState::applyCheckedLink(const Uuid& storyID, const LinkCheck::Fingerprint& base, LinkCheck::Outcome outcome) {
    const Story* story = findStory(storyID);
    if (!story || !story->link) return;
    Batch batch(*this);
    dropStatusCheck();
    rememberBase(storyID, *story->link, base);
    remember(story->link->path, std::move(outcome.entry));
    setStatus(storyID, statusOf(outcome, base));
}

void AppState::exportWithQuillstead(const Uuid& storyID) {
    std::size_t index = 0;
    const Story* story = findStory(storyID, &index);
    if (!story || !panels_) return;
    const auto chosen = panels_->save(exportTitle, PanelTypes::wordDocument, story->name + ".docx");
    if (!chosen) return;
    if (index >= document_.stories.size()) return;
    Story& target = document_.stories[index];
    if (storyTakesLong(target) && exportInBackground(target.id, *chosen)) return;
    Batch batch(*this);
    const fs::path to = LinkWork::exportPath(*chosen);
    if (!attempt([&] { DocxWriter::write(target.blocks, target.footnotes, to); })) return;
    applyExported(target, to, LinkWork::contentAsWritten(to, target.blocks, target.footnotes, document_.styleMap));
}

void AppState::applyExported(Story& story, const fs::path& to, LinkWork::Written written) {
    Batch batch(*this);
    std::optional<StoryLink> old = std::move(story.link);
    story.link = makeLink(to, LinkKind::word, {}, {});
    disposer_->dispose(std::move(old));
    rebaseOnWritten(story, std::move(written));
}

// ---- update and push

void AppState::updateFromLinked(const Uuid& storyID) {
    Story* story = findStory(storyID);
    if (!story || !story->link) return;
    Batch batch(*this);
    const StoryLink& link = *story->link;
    LinkWork::Merged merged;
    // Merged before anything is applied, so a failure leaves the story as it was.
    if (!attempt([&] {
            merged = LinkWork::merge(LinkWork::importFile(fs::path(link.path), document_.styleMap), link.baseBlocks,
                                     link.baseFootnotes, story->blocks, story->footnotes);
        }))
        return;
    applyMerged(*story, std::move(merged));
}

// What the story and its link held before is swapped into `merged` and freed elsewhere.
void AppState::applyMerged(Story& story, LinkWork::Merged merged) {
    Batch batch(*this);
    MergeEngine::Result& blocks = merged.blocks;
    MergeEngine::FootnoteResult& notes = merged.footnotes;
    std::swap(story.blocks, blocks.blocks);
    std::swap(story.footnotes, notes.footnotes);
    story.notes.insert(story.notes.end(), blocks.notes.begin(), blocks.notes.end());
    story.notes.insert(story.notes.end(), notes.notes.begin(), notes.notes.end());
    std::swap(story.lastMergeReport, blocks.changes);
    story.lastMergeReport.insert(story.lastMergeReport.end(), notes.changes.begin(), notes.changes.end());
    StoryLink& link = *story.link;
    std::swap(link.baseBlocks, merged.imported.blocks);
    std::swap(link.baseFootnotes, merged.imported.footnotes);
    link.lastSync = Date::now();
    forgetBase(story.id);
    rememberBase(story.id, link, merged.base);
    touchDocument();
    setStatus(story.id, LinkStatus::upToDate);
    bumpReloadToken();
    disposer_->dispose(std::move(merged));
}

void AppState::updateAllLinks() {
    Batch batch(*this);
    std::vector<Uuid> ids;
    ids.reserve(document_.stories.size());
    for (const Story& s : document_.stories) ids.push_back(s.id);
    for (const Uuid& id : ids) {
        auto it = linkStatuses_.find(id);
        if (it != linkStatuses_.end() && it->second == LinkStatus::modified) updateFromLinked(id);
    }
}

bool AppState::linkedFileChangedSinceSync(const Uuid& storyID) {
    const Story* story = findStory(storyID);
    if (!story || !story->link) return false;
    // Nothing at the path: nothing anyone wrote can be lost.
    std::error_code ec;
    if (!fs::exists(fs::path(story->link->path), ec) && !ec) return false;
    // The status check itself, here and now on the file's current bytes.
    refreshLinkStatus(storyID);
    // A file that is there but cannot be read counts as changed: it is someone's, not ours.
    const auto it = linkStatuses_.find(storyID);
    return it == linkStatuses_.end() || it->second != LinkStatus::upToDate;
}

void AppState::updateLinkedDocument(const Uuid& storyID, PushMode mode) {
    Story* story = findStory(storyID);
    if (!story || !story->link) return;
    bool ask = false;
    {
        Batch batch(*this);
        if (story->link->kind == LinkKind::excel) {
            setError(excelPushMessage);
            return;
        }
        // Checked on the file's current bytes before anything is written, and written only if
        // nobody saved the file since the check read it.
        const bool guarded = mode != PushMode::overwriteExternalChanges;
        const FileStamp stamp = stampOf(fs::path(story->link->path));
        bool changed = guarded && linkedFileChangedSinceSync(storyID);
        if (!changed) {
            const StoryLink& link = *story->link;
            if (!attempt([&] {
                    const fs::path path(link.path);
                    if (!guarded)
                        LinkWork::pushStory(story->blocks, story->footnotes, path, link.kind, document_.styleMap,
                                            nullptr, nullptr);
                    else
                        changed = !LinkWork::pushStoryIfUnchanged(story->blocks, story->footnotes, path, link.kind,
                                                                  document_.styleMap, link.baseBlocks,
                                                                  link.baseFootnotes, stamp);
                }))
                return;
            if (changed) refreshLinkStatus(storyID);
            else rebaseOnWritten(*story);
        }
        if (changed) {
            if (mode == PushMode::askFirst) ask = true;
            else setError(pushGuardMessage);
        }
    }
    // Asked once every change above is announced.
    if (ask) emit pushNeedsAnswer(storyID);
}

// The guard's check is applied as the direct push's is; a story relinked or gone meanwhile gets
// nothing, though its old file was written.
void AppState::applyPushed(const Uuid& storyID, std::uint64_t epoch, PushMode mode, LinkWork::Pushed pushed) {
    Story* story = findStory(storyID);
    if (!story || !story->link || linkEpoch(storyID) != epoch) return;
    Batch batch(*this);
    if (pushed.check) {
        dropStatusCheck();
        const bool read = pushed.check->fingerprint.has_value();
        remember(story->link->path, std::move(pushed.check->entry));
        setStatus(storyID, !pushed.refused ? LinkStatus::upToDate : read ? LinkStatus::modified : LinkStatus::missing);
    }
    if (pushed.refused) {
        if (mode == PushMode::askFirst) followUp_ = [this, storyID] { emit pushNeedsAnswer(storyID); };
        else setError(pushGuardMessage);
        return;
    }
    rebaseOnWritten(*story, std::move(pushed.written));
}

void AppState::rebaseOnWritten(Story& story) {
    const StoryLink& link = *story.link;
    rebaseOnWritten(story, LinkWork::contentAsWritten(fs::path(link.path), story.blocks, story.footnotes, document_.styleMap));
}

void AppState::rebaseOnWritten(Story& story, LinkWork::Written written) {
    StoryLink& link = *story.link;
    LinkWork::adoptSeparatingSpaces(story.footnotes, written.footnotes);
    std::swap(link.baseBlocks, written.blocks);
    std::swap(link.baseFootnotes, written.footnotes);
    disposer_->dispose(std::move(written));
    link.lastSync = Date::now();
    forgetBase(story.id);
    touchDocument();
    setStatus(story.id, LinkStatus::upToDate);
}

// ---- status monitoring

const LinkCheck::Fingerprint& AppState::baseFingerprint(const Uuid& storyID, const StoryLink& link) {
    const auto it = baseChecks_.find(storyID);
    if (it == baseChecks_.end() || !it->second->matches(link))
        rememberBase(storyID, link, LinkCheck::fingerprintOf(link.baseBlocks, link.baseFootnotes));
    return baseChecks_.at(storyID)->fingerprint;
}

void AppState::rememberBase(const Uuid& storyID, const StoryLink& link, const LinkCheck::Fingerprint& fingerprint) {
    auto base = std::make_unique<BaseCheck>();
    base->path = link.path;
    base->lastSync = link.lastSync;
    base->blockCount = link.baseBlocks.size();
    base->footnoteCount = link.baseFootnotes.size();
    base->fingerprint = fingerprint;
    baseChecks_[storyID] = std::move(base);
}

void AppState::remember(const std::string& path, std::optional<LinkCheck::FileEntry> entry) {
    if (entry) fileChecks_.insert_or_assign(path, std::move(*entry));
    else fileChecks_.erase(path);
}

LinkStatus AppState::statusOf(const LinkCheck::Outcome& outcome, const LinkCheck::Fingerprint& base) {
    if (!outcome.fingerprint) return LinkStatus::missing;
    return *outcome.fingerprint == base ? LinkStatus::upToDate : LinkStatus::modified;
}

void AppState::dropStatusCheck() {
    if (!checkRunning_) return;
    discardedUpTo_ = checkSerial_;
    worker_->requestCancel();
}

void AppState::refreshLinkStatus(const Uuid& storyID) {
    Batch batch(*this);
    dropStatusCheck();  // this check is newer; the worker's, still running, would overwrite it
    const Story* story = findStory(storyID);
    if (!story || !story->link) {
        removeStatus(storyID);
        forgetBase(storyID);
        return;
    }
    const StoryLink& link = *story->link;
    const auto it = fileChecks_.find(link.path);
    LinkCheck::Outcome outcome =
        LinkCheck::checkFile(link.path, document_.styleMap, it == fileChecks_.end() ? nullptr : &it->second);
    remember(link.path, std::move(outcome.entry));
    setStatus(storyID, statusOf(outcome, baseFingerprint(storyID, link)));
}

// Drops what the caches hold for paths and stories that are no longer linked.
void AppState::pruneCheckCaches() {
    std::unordered_set<std::string> paths;
    std::unordered_set<Uuid> linked;
    for (const Story& s : document_.stories) {
        if (!s.link) continue;
        paths.insert(s.link->path);
        linked.insert(s.id);
    }
    std::erase_if(fileChecks_, [&](const auto& entry) { return !paths.contains(entry.first); });
    std::erase_if(baseChecks_, [&](const auto& entry) { return !linked.contains(entry.first); });
}

void AppState::refreshAllLinkStatuses() {
    Batch batch(*this);
    std::vector<Uuid> ids;
    ids.reserve(document_.stories.size());
    for (const Story& s : document_.stories) ids.push_back(s.id);
    for (const Uuid& id : ids) refreshLinkStatus(id);
    pruneCheckCaches();
}

// The stories as they are now, and each linked path once with what the last check remembered.
StatusWorker::Job AppState::snapshotForCheck(std::vector<CheckedStory>& stories) {
    StatusWorker::Job job;
    job.styleMap = document_.styleMap;
    std::unordered_set<std::string> seen;
    for (const Story& s : document_.stories) {
        CheckedStory c{s.id, s.link.has_value(), {}, linkEpoch(s.id), {}};
        if (s.link) {
            c.path = s.link->path;
            c.base = baseFingerprint(s.id, *s.link);
            if (seen.insert(c.path).second) {
                job.paths.push_back(c.path);
                if (const auto it = fileChecks_.find(c.path); it != fileChecks_.end()) job.remembered.insert(*it);
            }
        }
        stories.push_back(std::move(c));
    }
    return job;
}

bool AppState::startStatusCheck() {
    if (checkRunning_) return false;  // this tick is skipped: the running check reports first
    checkedStories_.clear();
    StatusWorker::Job job = snapshotForCheck(checkedStories_);
    checkedDocumentEpoch_ = documentEpoch_;
    const std::uint64_t serial = ++checkSerial_;
    checkRunning_ = true;
    worker_->start(std::move(job), [this, serial](StatusWorker::Outcomes&& outcomes) {
        auto shared = std::make_shared<StatusWorker::Outcomes>(std::move(outcomes));
        QMetaObject::invokeMethod(this, [this, serial, shared] { applyStatusCheck(serial, std::move(*shared)); },
                                  Qt::QueuedConnection);
    });
    return true;
}

// Each story as the check saw it gets its status, unless it was deleted, unlinked, relinked,
// updated or pushed meanwhile (its link epoch moved) or the whole document was replaced.
void AppState::applyStatusCheck(std::uint64_t serial, StatusWorker::Outcomes outcomes) {
    if (serial != checkSerial_) return;
    checkRunning_ = false;
    const bool stale = serial <= discardedUpTo_ || checkedDocumentEpoch_ != documentEpoch_;
    if (!stale) {
        Batch batch(*this);
        for (const CheckedStory& c : checkedStories_) {
            if (!findStory(c.id) || linkEpoch(c.id) != c.epoch) continue;
            if (!c.linked) {
                removeStatus(c.id);
                continue;
            }
            const auto it = outcomes.find(c.path);
            setStatus(c.id, it == outcomes.end() ? LinkStatus::missing : statusOf(it->second, c.base));
        }
        for (auto& [path, outcome] : outcomes) remember(path, std::move(outcome.entry));
        pruneCheckCaches();
    }
    checkedStories_.clear();
    emit statusCheckFinished();
}

// ---- document open and save

void AppState::openDocument() {
    if (!panels_) return;
    if (const auto url = panels_->open(openTitle, PanelTypes::openableDocument)) openDocumentFile(*url);
}

void AppState::openDocumentAsNeeded() {
    if (!panels_) return;
    if (const auto url = panels_->open(openTitle, PanelTypes::openableDocument)) openDocumentFileAsNeeded(*url);
}

void AppState::openDocumentFile(const std::filesystem::path& path) {
    Batch batch(*this);
    TarnDocument opened;
    if (!attempt([&] { opened = DocumentFile::readFile(path); })) return;
    replaceDocument(path, std::move(opened));
    refreshAllLinkStatuses();
    bumpReloadToken();
}

void AppState::replaceDocument(const fs::path& path, TarnDocument opened) {
    Batch batch(*this);
    std::swap(document_, opened);
    disposer_->dispose(std::move(opened));
    forgetAllBases();
    touchDocument();
    setDocumentFile(path);
    setModified(false);
    const OptionalUuid first = document_.stories.empty() ? OptionalUuid() : OptionalUuid(document_.stories.front().id);
    if (selectedStoryID_ != first) {
        selectedStoryID_ = first;
        touchSelection();
    }
    if (!linkStatuses_.empty()) {
        linkStatuses_.clear();
        pending_ |= statusesBit;
    }
}

std::optional<fs::path> AppState::chooseSaveLocation() {
    if (!panels_) return std::nullopt;
    // The current file's folder and name (with the current extension) once there is one.
    std::string proposed = proposedDocumentName;
    if (documentFile_) proposed = (documentFile_->parent_path() / documentFile_->stem()).string() + ".quillstead";
    const auto chosen = panels_->save(saveTitle, PanelTypes::savableDocument, proposed);
    if (!chosen) return std::nullopt;
    return LinkWork::withExtension(*chosen, "quillstead");
}

bool AppState::saveDocument() {
    const auto to = chooseSaveLocation();
    return to && writeDocument(*to);
}

AppState::SaveOutcome AppState::saveDocumentAsNeeded() {
    const auto to = chooseSaveLocation();
    if (!to) return SaveOutcome::notSaved;
    if (documentTakesLong() && saveInBackground(*to)) return SaveOutcome::saving;
    return writeDocument(*to) ? SaveOutcome::saved : SaveOutcome::notSaved;
}

bool AppState::writeDocument(const fs::path& to) {
    Batch batch(*this);
    // Written beside the destination and renamed onto it: a failed save keeps the old file.
    if (!attempt([&] { DocumentFile::writeFile(document_, to); })) return false;
    setDocumentFile(to);
    setModified(false);
    return true;
}

void AppState::setDocumentFile(const fs::path& file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    const fs::path chosen = ec ? file : absolute;
    if (documentFile_ == chosen) return;
    documentFile_ = chosen;
    pending_ |= fileBit;
}

} // namespace quillstead

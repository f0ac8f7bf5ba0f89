#pragma once
// The one shared mutable object of the windowed application: the open document, the selection,
// the link statuses, the last error and the editor's reload counter, plus every operation on
// stories, links and the document. Views observe the properties and call the operations; all of
// it lives on the user-interface thread.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/document.h"
#include "state/file_panels.h"
#include "state/background_task.h"
#include "state/link_check.h"
#include "state/link_work.h"
#include "state/status_worker.h"

namespace quillstead {

using LinkStatusMap = std::map<Uuid, LinkStatus>;
using OptionalUuid = std::optional<Uuid>;
using OptionalString = std::optional<std::string>;
using OptionalIndex = std::optional<int>;
using StyleMapping = std::map<std::string, std::string>;

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(quillstead::TarnDocument document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(quillstead::OptionalUuid selectedStoryID READ selectedStoryID WRITE setSelectedStoryID NOTIFY selectedStoryIDChanged)
    Q_PROPERTY(quillstead::LinkStatusMap linkStatuses READ linkStatuses NOTIFY linkStatusesChanged)
    Q_PROPERTY(quillstead::OptionalString lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(qint64 editorReloadToken READ editorReloadToken NOTIFY editorReloadTokenChanged)
    Q_PROPERTY(quillstead::OptionalIndex selectedStoryIndex READ selectedStoryIndex NOTIFY changed)
    Q_PROPERTY(int modifiedLinkCount READ modifiedLinkCount NOTIFY linkStatusesChanged)
    Q_PROPERTY(bool documentModified READ isDocumentModified NOTIFY documentModifiedChanged)

public:
    // Polling interval of the link-status timer.
    static constexpr int pollIntervalMs = 2000;

    // Whether a push may write over a linked file that changed since the last synchronisation;
    // askFirst refuses as refuseExternalChanges does, but instead of the message it sends
    // pushNeedsAnswer, for the window to ask the user.
    enum class PushMode { refuseExternalChanges, overwriteExternalChanges, askFirst };

    // Starts the link-status timer; no status check runs here.
    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

    // The panels used by placeWithQuillstead, linkToOriginal, exportWithQuillstead, openDocument
    // and saveDocument. Without panels those operations behave as if the panel was cancelled.
    void setFilePanels(std::unique_ptr<FilePanels> panels);

    // ---- observable properties
    const TarnDocument& document() const { return document_; }
    const OptionalUuid& selectedStoryID() const { return selectedStoryID_; }
    const LinkStatusMap& linkStatuses() const { return linkStatuses_; }
    const OptionalString& lastError() const { return lastError_; }
    qint64 editorReloadToken() const { return editorReloadToken_; }
    // Whether the document changed since it was started, opened or saved.
    bool isDocumentModified() const { return documentModified_; }
    // The file the document was last opened from or saved to; nothing for a new document.
    const std::optional<std::filesystem::path>& documentFile() const { return documentFile_; }

    // ---- derived values, computed on each read
    // Index of the first story whose id is selectedStoryID; nothing when none or no selection.
    OptionalIndex selectedStoryIndex() const;
    // Number of linkStatuses entries whose value is modified.
    int modifiedLinkCount() const;

    // The status timer (repeating, 2.0 s), exposed for observation only.
    const QTimer* pollTimer() const { return &pollTimer_; }

    // ---- direct writes by the views; none touches editorReloadToken or linkStatuses
    void setSelectedStoryID(const OptionalUuid& storyID);
    // The editor's binding: the blocks of the story at selectedStoryIndex; nothing when the
    // index is not valid.
    void setSelectedStoryBlocks(Blocks blocks);
    // The same binding one edit at a time: blocks [first, first + removed) of the selected story
    // become `inserted` (`removed` == allBlocks: the whole list). False, changing nothing, when
    // the story's list does not hold `sizeBefore` blocks (the editor's view of it is out of date).
    static constexpr std::size_t allBlocks = static_cast<std::size_t>(-1);
    bool spliceSelectedStoryBlocks(std::size_t first, std::size_t removed, Blocks inserted, std::size_t sizeBefore);
    // The footnote field's binding: the paragraphs of the footnote with `footnoteID` in the
    // selected story become one "Body" paragraph holding `text`; nothing when there is no such
    // story or footnote.
    void setSelectedFootnoteText(NoteID footnoteID, std::string_view text);
    // The rich footnote field's binding: the footnote's paragraphs become `paragraphs`, only when
    // they differ from what it holds.
    void setSelectedFootnoteParagraphs(NoteID footnoteID, std::vector<Paragraph> paragraphs);
    // The style mapping sheet's binding.
    void setStyleMap(StyleMapping styleMap);
    // The alert's binding (dismissing sets nothing).
    void setLastError(const OptionalString& message);
    void clearLastError() { setLastError(std::nullopt); }
    // Replaces the whole document as is: selection, statuses and reload counter stay (tools and
    // tests; the user's way in is openDocument).
    void setDocument(TarnDocument document);

    // ---- story operations
    void newStory();
    void deleteStory(const Uuid& storyID);
    void unlink(const Uuid& storyID);
    void dismissNote(const Uuid& storyID, const Uuid& noteID);
    void updateTable(const Uuid& storyID, const Uuid& blockID, const Table& newTable);

    // ---- placing, linking, exporting
    void placeWithQuillstead();
    void place(const std::filesystem::path& url);
    void linkToOriginal(const Uuid& storyID);
    void exportWithQuillstead(const Uuid& storyID);

    // ---- update and push
    void updateFromLinked(const Uuid& storyID);
    void updateAllLinks();
    // Refuses (with a message, writing nothing) when the linked file changed since the last
    // synchronisation, unless told to overwrite; a missing file is written.
    void updateLinkedDocument(const Uuid& storyID, PushMode mode = PushMode::refuseExternalChanges);
    // The push guard's check on the file's current bytes: true when something is at the link's
    // path that does not hold the link's base snapshot. Updates the story's status.
    bool linkedFileChangedSinceSync(const Uuid& storyID);

    // ---- status monitoring
    // Checked here, to the end, on this thread (a running background check is dropped).
    void refreshLinkStatus(const Uuid& storyID);
    void refreshAllLinkStatuses();
    // What the timer's tick does: refreshAllLinkStatuses with the files read and imported on the
    // status worker; the statuses are applied when it is done (statusCheckFinished). While a check
    // runs a new one is not started (false): the tick is skipped.
    bool startStatusCheck();
    bool statusCheckRunning() const { return checkRunning_; }

    // ---- long work in the background
    // Place, link, update, export, push, open and save with the reading, the merge and the writing
    // on a worker thread, on copies taken when they start. The result is applied here in one step,
    // with the same rules, messages and reload-counter effects as the direct forms; a story
    // deleted, unlinked or relinked meanwhile is left alone, and a document put in place of the
    // one they started in gets nothing of them. While one runs, busyOperation() names
    // it and no other starts (false).
    bool placeInBackground(const std::filesystem::path& url);
    bool linkInBackground(const Uuid& storyID, const std::filesystem::path& url);
    bool updateFromLinkedInBackground(const Uuid& storyID);
    // updateAllLinks one story after the other, the list and statuses taken now.
    bool updateAllLinksInBackground();
    // `to` as the export panel gave it.
    bool exportInBackground(const Uuid& storyID, const std::filesystem::path& to);
    bool pushInBackground(const Uuid& storyID, PushMode mode = PushMode::refuseExternalChanges);
    bool openInBackground(const std::filesystem::path& path);
    // The document as it is now is written; edits made meanwhile keep it modified.
    bool saveInBackground(const std::filesystem::path& to);
    // The window's way in: in the background when the file, the story or the document is large
    // enough to take a noticeable time, else directly.
    void placeAsNeeded(const std::filesystem::path& url);
    // Files in order, each placed as placeAsNeeded does, the next once the last is in.
    void placeFilesAsNeeded(const std::vector<std::filesystem::path>& urls);
    void updateFromLinkedAsNeeded(const Uuid& storyID);
    void updateAllLinksAsNeeded();
    void pushAsNeeded(const Uuid& storyID, PushMode mode);
    // Merge First: the update, then (when it applied without an error or a new conflict note)
    // the push that refuses external changes.
    void mergeThenPushAsNeeded(const Uuid& storyID);
    void openDocumentAsNeeded();
    void openDocumentFileAsNeeded(const std::filesystem::path& path);
    enum class SaveOutcome { notSaved, saved, saving };
    // saveDocument, the write in the background for a large document (saving: it has started).
    SaveOutcome saveDocumentAsNeeded();
    const OptionalString& busyOperation() const { return busyOperation_; }
    // The running operation leaves the document to the user's edits (a save).
    bool busyAllowsEditing() const { return busyAllowsEditing_; }
    // Waits for the running operation and what follows it, applying their results here.
    void finishBackgroundWork();
    // Files from this size (packages, compressed, from a quarter of it), or stories and bases
    // from this many blocks, go to the background.
    static constexpr std::uintmax_t backgroundFileBytes = std::uintmax_t{1} << 20;
    static constexpr std::size_t backgroundBlockCount = 5000;

    // ---- document open and save
    void openDocument();
    // Opens the document at `path` as openDocument does with the path its panel gave (a file
    // dropped on the window or named on the command line).
    void openDocumentFile(const std::filesystem::path& path);
    // True when the document was written; false when the panel was cancelled or the write failed.
    bool saveDocument();

signals:
    void documentChanged();
    void selectedStoryIDChanged();
    void linkStatusesChanged();
    void lastErrorChanged();
    void editorReloadTokenChanged();
    void documentModifiedChanged();
    void documentFileChanged();
    // After any of the above (once per operation): redraw everything.
    void changed();
    // A background status check has ended and its statuses (if still current) are applied.
    void statusCheckFinished();
    // busyOperation() changed: a background operation started or its result was applied.
    void busyOperationChanged();
    // A push in askFirst mode found the linked file changed since the last synchronisation.
    void pushNeedsAnswer(const quillstead::Uuid& storyID);

private:
    // Collects change notifications for the outermost operation and sends them when it ends.
    class Batch {
    public:
        explicit Batch(AppState& state) : state_(state) { ++state_.batchDepth_; }
        ~Batch() {
            if (--state_.batchDepth_ == 0) state_.flush();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        AppState& state_;
    };
    struct BaseCheck;
    // A story as a background check saw it when it started.
    struct CheckedStory {
        Uuid id;
        bool linked = false;
        std::string path;
        std::uint64_t epoch = 0;
        LinkCheck::Fingerprint base;
    };

    Story* findStory(const Uuid& storyID, std::size_t* index = nullptr);
    void flush();
    void setStatus(const Uuid& storyID, LinkStatus status);
    void removeStatus(const Uuid& storyID);
    void setError(std::string message);
    // Runs `work`; when it throws, the error's own description goes into lastError and the
    // result is false, so the operation can return before changing anything.
    bool attempt(const std::function<void()>& work);
    void bumpReloadToken();
    void touchDocument();
    void touchSelection();
    void setModified(bool modified);
    void setDocumentFile(const std::filesystem::path& file);
    // Re-bases the story's link on what its file, just written from the story, reads back as.
    void rebaseOnWritten(Story& story);
    void rebaseOnWritten(Story& story, LinkWork::Written written);
    void forgetBase(const Uuid& storyID);
    void forgetAllBases();
    std::uint64_t linkEpoch(const Uuid& storyID) const;
    const LinkCheck::Fingerprint& baseFingerprint(const Uuid& storyID, const StoryLink& link);
    void remember(const std::string& path, std::optional<LinkCheck::FileEntry> entry);
    static LinkStatus statusOf(const LinkCheck::Outcome& outcome, const LinkCheck::Fingerprint& base);
    void pruneCheckCaches();
    void rememberBase(const Uuid& storyID, const StoryLink& link, const LinkCheck::Fingerprint& fingerprint);
    void applyPlaced(const std::filesystem::path& url, LinkWork::Placed placed);
    void applyMerged(Story& story, LinkWork::Merged merged);
    void setBusy(OptionalString operation, bool allowsEditing = false);
    bool finishBackgroundUpdate(const Uuid& storyID, std::uint64_t epoch, std::uint64_t documentEpoch,
                                std::uint64_t edits, Attempted<LinkWork::Merged>&& result);
    void continueUpdateAll();
    bool takesLong(const std::string& path, std::size_t blocks) const;
    void dropStatusCheck();
    StatusWorker::Job snapshotForCheck(std::vector<CheckedStory>& stories);
    void applyStatusCheck(std::uint64_t serial, StatusWorker::Outcomes outcomes);
    // The background runner: `work` on the task's thread, `apply` here in one batch, then what
    // the apply left in followUp_.
    template <class T>
    bool runInBackground(std::string operation, bool allowsEditing, std::function<T()> work,
                         std::function<void(Attempted<T>&&)> apply);
    void runFollowUp();
    // The update with what comes after it (true: its result was applied).
    bool startUpdate(const Uuid& storyID, std::function<void(bool)> then);
    bool storyTakesLong(const Story& story) const;
    bool documentTakesLong() const;
    std::optional<std::filesystem::path> chooseSaveLocation();
    bool writeDocument(const std::filesystem::path& to);
    void continuePlacing();
    // The open document replaced, its statuses cleared; the caller computes them.
    void replaceDocument(const std::filesystem::path& path, TarnDocument opened);
    void applyOpened(const std::filesystem::path& path, LinkWork::Opened opened);
    void applyPushed(const Uuid& storyID, std::uint64_t epoch, PushMode mode, LinkWork::Pushed pushed);
    void applyLinked(const Uuid& storyID, const std::filesystem::path& url, ImportResult imported);
    void applyExported(Story& story, const std::filesystem::path& to, LinkWork::Written written);
    void applyCheckedLink(const Uuid& storyID, const LinkCheck::Fingerprint& base, LinkCheck::Outcome outcome);

    TarnDocument document_;
    OptionalUuid selectedStoryID_;
    LinkStatusMap linkStatuses_;
    OptionalString lastError_;
    qint64 editorReloadToken_ = 0;
    bool documentModified_ = false;
    std::optional<std::filesystem::path> documentFile_;

    QTimer pollTimer_;
    std::unique_ptr<FilePanels> panels_;

    // Change notifications gathered during one operation and sent when it ends.
    int batchDepth_ = 0;
    unsigned pending_ = 0;

    // Status-check caches: per linked path, the digest of the bytes last imported and the
    // fingerprint they gave; per story, the base snapshot's fingerprint.
    std::unordered_map<std::string, LinkCheck::FileEntry> fileChecks_;
    std::unordered_map<Uuid, std::unique_ptr<BaseCheck>> baseChecks_;

    // Every change of a story's link gives it a new epoch, and replacing the document a new
    // document epoch: a background check applies only to links it saw unchanged.
    std::unordered_map<Uuid, std::uint64_t> linkEpochs_;
    std::uint64_t epochCounter_ = 0;
    std::uint64_t documentEpoch_ = 0;

    // The background check: at most one runs; its outcomes arrive tagged with its serial.
    bool checkRunning_ = false;
    std::uint64_t checkSerial_ = 0;
    std::uint64_t discardedUpTo_ = 0;  // checks up to this serial were overtaken by a direct check
    std::uint64_t checkedDocumentEpoch_ = 0;
    std::vector<CheckedStory> checkedStories_;
    // Background operations: one at a time, named while it runs; update all's stories still to do.
    OptionalString busyOperation_;
    bool busyAllowsEditing_ = false;
    std::function<void()> followUp_;
    std::vector<Uuid> pendingUpdates_;
    std::vector<std::filesystem::path> pendingPlaces_;
    std::uint64_t documentEdits_ = 0;  // every change of the document counts

    std::unique_ptr<StatusWorker> worker_;  // last: stopped before anything they report to is gone
    std::unique_ptr<BackgroundTask> task_;
    std::unique_ptr<Disposer> disposer_;
};

} // namespace quillstead

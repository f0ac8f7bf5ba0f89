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

#include "model/document.h"
#include "state/file_panels.h"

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

public:
    // Polling interval of the link-status timer.
    static constexpr int pollIntervalMs = 2000;

    // Starts the link-status timer; no status check runs here.
    explicit AppState(QObject* parent = nullptr);
    ~AppState() override;

    // The panels used by placeWithQuillstead, linkToOriginal, exportWithQuillstead, openDocument
    // and saveDocument. Without panels those operations behave as if the panel was cancelled.
    void setFilePanels(std::unique_ptr<FilePanels> panels);
    FilePanels* filePanels() const { return panels_.get(); }

    // ---- observable properties
    const TarnDocument& document() const { return document_; }
    const OptionalUuid& selectedStoryID() const { return selectedStoryID_; }
    const LinkStatusMap& linkStatuses() const { return linkStatuses_; }
    const OptionalString& lastError() const { return lastError_; }
    qint64 editorReloadToken() const { return editorReloadToken_; }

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
    // The footnote field's binding: the paragraphs of the footnote with `footnoteID` in the
    // selected story become one "Body" paragraph holding `text`; nothing when there is no such
    // story or footnote.
    void setSelectedFootnoteText(int footnoteID, std::string_view text);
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
    void updateLinkedDocument(const Uuid& storyID);

    // ---- status monitoring
    void refreshLinkStatus(const Uuid& storyID);
    void refreshAllLinkStatuses();

    // ---- document open and save
    void openDocument();
    void saveDocument();

signals:
    void documentChanged();
    void selectedStoryIDChanged();
    void linkStatusesChanged();
    void lastErrorChanged();
    void editorReloadTokenChanged();
    // After any of the above (once per operation): redraw everything.
    void changed();

private:
    class Batch;
    struct FileCheck;
    struct BaseCheck;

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
    void forgetBase(const Uuid& storyID);
    LinkStatus checkLink(const Uuid& storyID, const StoryLink& link);

    TarnDocument document_;
    OptionalUuid selectedStoryID_;
    LinkStatusMap linkStatuses_;
    OptionalString lastError_;
    qint64 editorReloadToken_ = 0;

    QTimer pollTimer_;
    std::unique_ptr<FilePanels> panels_;

    // Change notifications gathered during one operation and sent when it ends.
    int batchDepth_ = 0;
    unsigned pending_ = 0;

    // Status-check caches: per linked path, the digest of the bytes last imported and the
    // fingerprint they gave; per story, the base snapshot's fingerprint.
    std::unordered_map<std::string, std::unique_ptr<FileCheck>> fileChecks_;
    std::unordered_map<Uuid, std::unique_ptr<BaseCheck>> baseChecks_;
};

} // namespace quillstead

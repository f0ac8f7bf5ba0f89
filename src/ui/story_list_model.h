#pragma once
// The story list's rows: one per story of the document, in order, holding what a row shows (name,
// link status, linked file, notes). Only rows whose shown values changed are reported, so typing
// in the editor (which rewrites a story's blocks) never redraws the list.

#include <QAbstractListModel>
#include <QColor>

#include <optional>
#include <vector>

#include "model/document.h"
#include "state/app_state.h"

namespace quillstead {

class StoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Data roles besides Qt::DisplayRole (the story's name) and Qt::AccessibleTextRole (the name,
    // the link status, the linked file, the notes).
    enum Role {
        StoryIDRole = Qt::UserRole + 1,  // the story's id as text
        StatusSymbolRole,
        StatusColorRole,
        StatusHelpRole,
        LinkTextRole,   // the linked file's name, or "Not linked"
        LinkedRole,     // bool
        ExcelHelpRole,  // "Excel link (one-way)" for an Excel link, otherwise invalid
        NotesHelpRole,  // "N conflict note(s)" while the story has notes, otherwise invalid
    };

    struct StatusLook {
        QString symbol;
        QColor color;
        QString help;
    };
    // The status icon of a story from its entry in the link statuses (none: not linked).
    static StatusLook statusLook(std::optional<LinkStatus> status);

    using QAbstractListModel::QAbstractListModel;

    void setStories(const std::vector<Story>& stories, const LinkStatusMap& statuses);
    std::optional<Uuid> storyID(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Row {
        Uuid id;
        QString name;
        QString file;
        bool linked = false;
        bool excel = false;
        std::optional<LinkStatus> status;
        std::size_t notes = 0;
        bool operator==(const Row&) const = default;
    };
    static Row rowFor(const Story& story, const LinkStatusMap& statuses);
    static QString spokenText(const Row& row);

    std::vector<Row> rows_;
};

} // namespace quillstead

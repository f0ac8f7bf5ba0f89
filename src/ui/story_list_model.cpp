/*
 * Turns stories and their link statuses into row snapshots and serves them to the view by role.
 * setStories builds a full new set with rowFor and compares it with the stored one: the same ids
 * in the same order lead to change signals for single rows, anything else to a model reset. Reads
 * are answered from the snapshots alone, so a change in the document shows only after the next
 * setStories.
 */
#include "ui/story_list_model.h"

#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {
namespace {

// "/a/b.txt" has its last slash at 2 and gives "b.txt"; a path without a slash comes back whole.
QString lastComponent(const std::string& path) {
    const QString p = Look::qs(path);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? p : p.mid(slash + 1);
}

} // namespace

StoryListModel::StatusLook StoryListModel::statusLook(std::optional<LinkStatus> status) {
    if (!status) return {QStringLiteral("circle.dashed"), NamedColor::secondary(), QStringLiteral("Not linked")};
    switch (*status) {
    case LinkStatus::upToDate:
        return {QStringLiteral("checkmark.circle.fill"), NamedColor::green(), QStringLiteral("Linked file is up to date")};
    case LinkStatus::modified:
        return {QStringLiteral("exclamationmark.triangle.fill"), NamedColor::yellow(),
                QStringLiteral("Linked file has changed — Update Link to merge")};
    case LinkStatus::missing:
        return {QStringLiteral("questionmark.circle.fill"), NamedColor::red(), QStringLiteral("Linked file is missing")};
    }
    // Reached only for a value the switch does not name; the symbol and help are then empty and
    // the colour invalid.
    return {};
}

// Copies only what a row shows. Row's equality compares every field, so a field added here that
// changes with each edit would make the row redraw each time.
StoryListModel::Row StoryListModel::rowFor(const Story& story, const LinkStatusMap& statuses) {
    Row row;
    row.id = story.id;
    row.name = Look::qs(story.name);
    if (story.link) {
        row.linked = true;
        row.excel = story.link->kind == LinkKind::excel;
        row.file = lastComponent(story.link->path);
    }
    if (auto it = statuses.find(story.id); it != statuses.end()) row.status = it->second;
    row.notes = story.notes.size();
    return row;
}

void StoryListModel::setStories(const std::vector<Story>& stories, const LinkStatusMap& statuses) {
    std::vector<Row> next;
    next.reserve(stories.size());
    for (const Story& s : stories) next.push_back(rowFor(s, statuses));
    // The size test comes first, so the loop can index both vectors with the same i.
    bool sameStories = next.size() == rows_.size();
    for (std::size_t i = 0; sameStories && i < next.size(); ++i) sameStories = next[i].id == rows_[i].id;
    if (!sameStories) {
        // A reset makes the view lose its current row; StoryList::setStories selects it again
        // afterwards.
        beginResetModel();
        rows_ = std::move(next);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i] == rows_[i]) continue;
        // Stored before the signal, because the view may read the new values while handling it.
        rows_[i] = std::move(next[i]);
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed);
    }
}

// What a screen reader says for a row: the name, then what the icons show.
QString StoryListModel::spokenText(const Row& row) {
    QStringList parts{row.name, statusLook(row.status).help};
    if (row.excel) parts << QStringLiteral("Excel link (one-way)");
    if (row.linked) parts << row.file;
    if (row.notes > 0) parts << QString::number(row.notes) + QStringLiteral(" conflict note(s)");
    return parts.join(QStringLiteral(", "));
}

// Accepts -1, the row of an invalid index, so callers can pass row() unchecked.
std::optional<Uuid> StoryListModel::storyID(int row) const {
    if (row < 0 || row >= rowCount()) return std::nullopt;
    return rows_[static_cast<std::size_t>(row)].id;
}

int StoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }

QVariant StoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return row.name;
    case Qt::AccessibleTextRole: return spokenText(row);
    case StoryIDRole: return Look::qs(row.id.toString());
    case StatusSymbolRole: return statusLook(row.status).symbol;
    case StatusColorRole: return statusLook(row.status).color;
    case StatusHelpRole: return statusLook(row.status).help;
    case LinkTextRole: return row.linked ? row.file : QStringLiteral("Not linked");
    case LinkedRole: return row.linked;
    // Validity itself is information: StoryRowDelegate reserves room for the Excel and notes icons
    // only when these roles return a valid value.
    case ExcelHelpRole: return row.excel ? QVariant(QStringLiteral("Excel link (one-way)")) : QVariant();
    case NotesHelpRole:
        return row.notes > 0 ? QVariant(QString::number(row.notes) + QStringLiteral(" conflict note(s)")) : QVariant();
    default: return {};
    }
}

} // namespace quillstead

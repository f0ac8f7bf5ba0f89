/*
 * Shows a story's conflict notes as painted entries and asks for dismissals by signal. The model
 * compares the new notes with the old ones by id and chooses between plain replacement, row
 * removal, row insertion and reset; the delegate measures and paints the entries from the model's
 * roles. A click on the dismiss button or the Delete key only emits dismissRequested with the
 * note's id. The entry itself disappears when setNotes is next called with a story that no longer
 * has that note.
 */
#include "ui/story_notes_list.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QLocale>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include "ui/icons.h"
#include "ui/look.h"

namespace quillstead {
namespace {

constexpr int kPad = 6;         // inside an entry
constexpr int kSpacing = 6;     // between entries
constexpr int kLineGap = 2;     // between an entry's texts
constexpr int kMaxLines = 3;    // of each version's text
constexpr int kDismiss = 16;    // the dismiss button's size
constexpr int kRadius = 6;

// Finds by binary search the longest beginning of the text that, with an ellipsis added, still
// fits the given number of lines. For 10 characters of which 6 fit, it tries 5 (fits), 8 (too
// long), 6 (fits), 7 (too long) and ends with lo = hi = 6.
QString clipLines(const QString& text, const QFont& font, int width, int lines) {
    const QFontMetrics fm(font);
    const int limit = lines * fm.lineSpacing();
    // The huge rectangle height only keeps the measurement unbounded; the width is what makes the
    // text wrap.
    auto height = [&](const QString& t) { return fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, t).height(); };
    if (height(text) <= limit) return text;
    qsizetype lo = 0, hi = text.size();
    while (lo < hi) {
        // Rounded up on purpose: with lo = 4 and hi = 5, rounding down would try 4 again and the
        // loop would never end.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (height(text.left(mid) + QChar(0x2026)) <= limit) lo = mid; else hi = mid - 1;
    }
    return text.left(lo) + QChar(0x2026);
}

// Uses the same wrapping and line limit as clipLines, so the height reserved for a text matches
// what is drawn in it.
int textHeight(const QString& text, const QFont& font, int width, int lines) {
    const QFontMetrics fm(font);
    return std::min(fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height(), lines * fm.lineSpacing());
}

} // namespace

class StoryNotesModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(notes_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const ConflictNote& n = notes_[static_cast<std::size_t>(index.row())];
        switch (role) {
        case StoryNotesList::HeadingRole: return StoryNotesList::heading(n);
        case Qt::DisplayRole:
        case StoryNotesList::LocalRole: return QStringLiteral("Your version: ") + Look::qs(n.localText);
        case StoryNotesList::ExternalRole: return QStringLiteral("External version (kept): ") + Look::qs(n.externalText);
        case StoryNotesList::NoteIDRole: return Look::qs(n.id.toString());
        case Qt::AccessibleTextRole:
            return StoryNotesList::heading(n) + QStringLiteral(". Your version: ") + Look::qs(n.localText) +
                   QStringLiteral(". External version (kept): ") + Look::qs(n.externalText);
        case Qt::ToolTipRole:
            return QStringLiteral("Your version: ") + Look::qs(n.localText) + QStringLiteral("\n\nExternal version (kept): ") +
                   Look::qs(n.externalText);
        default: return {};
        }
    }

    // Tries the narrower changes before the reset, because row signals let the view keep its
    // current entry and a reset does not. All three shortcuts require the same story as last time.
    void setNotes(const Story& story) {
        const std::vector<ConflictNote>& next = story.notes;
        if (story_ == story.id && sameIDs(next)) {
            notes_ = next;
            return;
        }
        if (story_ == story.id && next.size() < notes_.size() && isSubsequence(next)) {
            // Dismissals: remove the entries that are gone, one by one from the end.
            std::size_t j = next.size();
            // Walks both lists from the end, so erasing a row leaves the smaller indices valid.
            // Old a b c d and new a c: d is removed, c matches, b is removed, a matches. Once j is
            // 0, whatever is left in front is removed too.
            for (std::size_t i = notes_.size(); i-- > 0;) {
                if (j > 0 && notes_[i].id == next[j - 1].id) {
                    --j;
                    continue;
                }
                // Announced one row at a time because the removed entries need not be adjacent; Qt
                // requires the erase to lie between the begin and end calls.
                beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
                notes_.erase(notes_.begin() + static_cast<std::ptrdiff_t>(i));
                endRemoveRows();
            }
            return;
        }
        if (story_ == story.id && next.size() > notes_.size() && prefixOf(next)) {
            // A merge appended its notes.
            beginInsertRows({}, static_cast<int>(notes_.size()), static_cast<int>(next.size()) - 1);
            // Growing from 3 notes to 5 announces rows 3 and 4. The first three have unchanged
            // ids, so the whole vector can be replaced at once.
            notes_ = next;
            endInsertRows();
            return;
        }
        // Left for another story, a changed order, or notes both added and removed in one step.
        beginResetModel();
        story_ = story.id;
        notes_ = next;
        endResetModel();
    }

private:
    bool sameIDs(const std::vector<ConflictNote>& next) const {
        return next.size() == notes_.size() &&
               std::equal(next.begin(), next.end(), notes_.begin(), [](const auto& a, const auto& b) { return a.id == b.id; });
    }
    // Precondition: next is at least as long as notes_, since this form of std::equal reads as
    // many elements from it. The caller tests the sizes first.
    bool prefixOf(const std::vector<ConflictNote>& next) const {
        return std::equal(notes_.begin(), notes_.end(), next.begin(), [](const auto& a, const auto& b) { return a.id == b.id; });
    }
    // True when next can be had from notes_ by removals alone: j advances on each id found in
    // order and must reach the end.
    bool isSubsequence(const std::vector<ConflictNote>& next) const {
        std::size_t j = 0;
        for (std::size_t i = 0; i < notes_.size() && j < next.size(); ++i)
            if (notes_[i].id == next[j].id) ++j;
        return j == next.size();
    }

    // Empty until the first setNotes, which therefore always takes the reset path.
    std::optional<Uuid> story_;
    std::vector<ConflictNote> notes_;
};

namespace {

class NoteDelegate : public QStyledItemDelegate {
public:
    explicit NoteDelegate(StoryNotesList* list) : QStyledItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The last kSpacing pixels of a row are the gap to the next entry; sizeHint adds the same
        // amount.
        const QRect r = option.rect.adjusted(0, 0, 0, -kSpacing);
        QColor fill = NamedColor::orange();
        fill.setAlphaF(0.08);
        QPainterPath box;
        box.addRoundedRect(QRectF(r), kRadius, kRadius);
        painter->fillPath(box, fill);
        // The outline marks the entry that Delete would dismiss, so it is drawn only while the
        // list has the keyboard focus.
        if ((option.state & QStyle::State_HasFocus) && list_->hasFocus()) {
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1.5));
            painter->drawPath(box);
        }

        const int x = r.left() + kPad;
        const int w = textWidth(r.width());
        int y = r.top() + kPad;
        // Each call moves y below its text, so the order of the calls is the order on screen. Zero
        // lines means a single line, neither wrapped nor clipped.
        auto draw = [&](const QString& text, const QFont& font, const QColor& color, int lines) {
            painter->setFont(font);
            painter->setPen(color);
            const int h = lines > 0 ? textHeight(text, font, w, lines) : QFontMetrics(font).height();
            const QString shown = lines > 0 ? clipLines(text, font, w, lines) : text;
            painter->drawText(QRect(x, y, w, h), Qt::AlignLeft | Qt::AlignTop | (lines > 0 ? Qt::TextWordWrap : 0), shown);
            y += h + kLineGap;
        };
        draw(index.data(StoryNotesList::HeadingRole).toString(), Look::caption2(), NamedColor::secondary(), 0);
        draw(index.data(StoryNotesList::LocalRole).toString(), Look::caption(), option.palette.color(QPalette::Text), kMaxLines);
        draw(index.data(StoryNotesList::ExternalRole).toString(), Look::caption(), NamedColor::secondary(), kMaxLines);

        Icons::paint(*painter, StoryNotesList::dismissRect(option.rect), QStringLiteral("xmark.circle.fill"), NamedColor::secondary());
        painter->restore();
    }

    // Adds up the same paddings, gaps and text heights that paint steps through; change both
    // together. The width comes from the viewport and not from the option, which lets
    // contentHeight pass an empty option.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = list_->viewport()->width();
        const int w = textWidth(width);
        int h = kPad + QFontMetrics(Look::caption2()).height() + kLineGap;
        h += textHeight(index.data(StoryNotesList::LocalRole).toString(), Look::caption(), w, kMaxLines) + kLineGap;
        h += textHeight(index.data(StoryNotesList::ExternalRole).toString(), Look::caption(), w, kMaxLines) + kPad;
        // The minimum of 16 + 2 * 6 = 28 leaves room for the dismiss button beside short texts;
        // the spacing makes it 34.
        return {width, std::max(h, kDismiss + 2 * kPad) + kSpacing};
    }

    // Takes only a left release inside the dismiss button; for other events it returns false and
    // leaves them to the view.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !StoryNotesList::dismissRect(option.rect).contains(mouse->position().toPoint()))
            return false;
        // The id travels through the model as text. If it does not parse, nothing is emitted, but
        // the click still counts as handled.
        const std::optional<Uuid> id = Uuid::parse(Look::ss(index.data(StoryNotesList::NoteIDRole).toString()));
        // Queued: dismissing changes the model this event is being delivered through.
        if (id) QMetaObject::invokeMethod(list_, [list = list_, note = *id] { emit list->dismissRequested(note); }, Qt::QueuedConnection);
        return true;
    }

private:
    // Leaves out both paddings, the button and 8 pixels between text and button: 300 becomes 264.
    // The floor of 10 keeps the wrapping width positive in a very narrow list.
    static int textWidth(int entryWidth) { return std::max(10, entryWidth - 2 * kPad - kDismiss - 8); }
    StoryNotesList* list_;
};

} // namespace

StoryNotesList::StoryNotesList(QWidget* parent) : QListView(parent), model_(new StoryNotesModel(this)) {
    setObjectName(QStringLiteral("notesPanel"));
    setModel(model_);
    setItemDelegate(new NoteDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Wrapped heights depend on the width, so the entries must be laid out again on a resize.
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Reached by Tab: the arrows pick an entry and Delete dismisses it.
    setFocusPolicy(Qt::TabFocus);
    Look::describe(this, QStringLiteral("Story notes"),
                   QStringLiteral("Conflicts from merges, with both versions; Delete dismisses the current note"));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

void StoryNotesList::setNotes(const Story& story) { model_->setNotes(story); }

// Without a current entry, Delete and Backspace go to the base class like other keys.
void StoryNotesList::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && currentIndex().isValid()) {
        if (const std::optional<Uuid> id = Uuid::parse(Look::ss(currentIndex().data(NoteIDRole).toString())))
            emit dismissRequested(*id);
        return;
    }
    QListView::keyPressEvent(event);
}

// A negative paragraph index stands for a footnote; others are shown counting from 1, so index 0
// reads ¶1.
QString StoryNotesList::heading(const ConflictNote& note) {
    const QString where = note.paragraphIndex < 0 ? QStringLiteral("Footnote")
                                                  : QStringLiteral("\u00B6") + QString::number(qint64(note.paragraphIndex) + 1);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(note.date.unixSeconds() * 1000.0)).toLocalTime();
    return where + QStringLiteral(" \u00B7 ") + QLocale().toString(when.time(), QLocale::ShortFormat);
}

// For an entry 300 wide at x = 0, right() is 299 and the button covers 277 to 292. Painting and
// hit testing both use this, so the clickable area follows the drawn icon.
QRect StoryNotesList::dismissRect(const QRect& entryRect) {
    return {entryRect.right() - kPad - kDismiss, entryRect.top() + kPad, kDismiss, kDismiss};
}

// Stops measuring once the limit is reached, so many notes cost no more than the few that fit.
// With a limit of 130 and entries of 60, it measures three (180) and returns 130.
int StoryNotesList::contentHeight(int limit) const {
    int total = 0;
    QStyleOptionViewItem option;
    for (int i = 0; i < model_->rowCount() && total < limit; ++i) total += itemDelegate()->sizeHint(option, model_->index(i, 0)).height();
    return std::min(total, limit);
}

} // namespace quillstead

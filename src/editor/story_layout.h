#pragma once
// The editor's document layout. A story is a flat list of lines in the root frame (tables and
// pictures are object characters), which this lays out the way QTextDocumentLayout lays out the
// same text: root frame margins, one QTextLayout per line at the frame's width, the space between
// two lines the larger of the upper one's bottom and the lower one's top margin (neither at the
// start nor at the end of the text), an object wider than the line widening it.
//
// Unlike QTextDocumentLayout, an edit costs the same wherever it is in a long text: each line's
// advance (height plus the space after it) is kept in a Fenwick tree, so finding a line's place or
// the line at a height is logarithmic and a change of one line's height moves the lines below it
// without touching them. A change over many lines (a reload, a new width) is laid out from the
// event loop in slices of a few milliseconds, top first, with estimated heights until then; a line
// that is shown, hit or asked for is laid out at once.

#include <cstdint>
#include <functional>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>
#include <QTextBlock>

namespace quillstead {

class StoryLayout final : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit StoryLayout(QTextDocument* document);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // Where the view's top edge is (document coordinates). Lines above it laid out from the event
    // loop change their estimated heights for true ones; shifted() then tells by how much what
    // the view shows moved, so that the view can follow it instead of sliding to other lines.
    void setAnchor(std::function<double()> viewTop) { anchor_ = std::move(viewTop); }

    // Whether every line has been laid out at the current width.
    bool isComplete() const { return unlaid_ == 0; }
    // Lays out every line not laid out yet (tests and measurements).
    void layoutAll();

signals:
    void shifted(double delta);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Line {
        double height = 0;   // of its QTextLayout; estimated until laid out
        double spacing = 0;  // below it: the margin between it and the next line
        double width = 0;    // of its content, from the frame's left content edge
        bool laid = false;
    };

    struct ChangedLines {
        int first = 0, last = 0;  // the changed lines now
        int oldLast = 0;          // the last of them before the change
    };
    ChangedLines changedLines(int from, int charsAdded) const;
    double replaceLines(const ChangedLines& changed);

    // Lays out line `number` (its block `block`) at the current width; false when it was laid.
    // `anchored`: a change of its height moves the view with it when it is above the view.
    bool layLine(const QTextBlock& block, int number, bool anchored) const;
    void setAdvance(int number) const;
    double spacingAfter(const QTextBlock& block) const;
    double top(int number) const;  // of line `number`, in document coordinates
    int lineAt(double y) const;    // the line whose advance covers y (clamped)
    QTextBlock blockAt(int number) const;
    void placeLayout(const QTextBlock& block, int number) const;
    void rebuildTree() const;
    void schedule() const;
    void layoutSlice();
    double contentWidth() const;
    QRectF frameMargins() const;  // left, top, right, bottom as x, y, width, height
    void reportSize() const;

    // Fenwick tree over the lines' advances.
    double prefix(int count) const;
    void add(int number, double delta) const;

    mutable std::vector<Line> lines_;
    mutable std::vector<double> tree_;
    mutable int unlaid_ = 0;
    mutable int scan_ = 0;  // no line before it is waiting for the background pass
    mutable double widest_ = 0;
    mutable bool widestStale_ = false;
    mutable double dirtyTop_ = 1e9;  // the highest line laid out on demand since the last slice
    mutable QSizeF reportedSize_;
    mutable QBasicTimer slices_;
    std::function<double()> anchor_;
    mutable double shift_ = 0;  // how far what the view shows moved since shifted() was last emitted
};

} // namespace quillstead

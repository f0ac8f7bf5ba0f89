// Symbols drawn with QPainter on a 24 × 24 grid and scaled to the size asked for. Filled symbols
// cut their inner mark out of the shape (path subtraction) instead of painting it white, so they
// read correctly on any background, selected rows included.
#include "ui/icons.h"

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QtMath>

#include <functional>
#include <map>

namespace quillstead {

namespace NamedColor {
// The colours are opaque. A caller that needs a dimmed one sets the alpha on its own copy, as
// SymbolEngine::paint does.
QColor green() { return QColor(0x28, 0xA7, 0x45); }
QColor yellow() { return QColor(0xE6, 0xB4, 0x00); }
QColor red() { return QColor(0xE5, 0x39, 0x35); }
QColor orange() { return QColor(0xF5, 0x8A, 0x00); }
QColor blue() { return QColor(0x1E, 0x6F, 0xE0); }
QColor purple() { return QColor(0x9B, 0x4D, 0xCA); }
QColor teal() { return QColor(0x1A, 0x9E, 0xA8); }
QColor secondary() { return QColor(0x76, 0x76, 0x7C); }
QColor tertiary() { return QColor(0xA8, 0xA8, 0xAE); }
} // namespace NamedColor

namespace Icons {
namespace {

// Scales with the symbol: drawn 16 pixels wide, a line is 1.8 * 16 / 24 = 1.2 pixels thick.
constexpr qreal kLine = 1.8;  // stroke width on the 24-unit grid

// What a symbol's drawing function gets: the painter already scaled to the 24-unit grid.
struct Canvas {
    // A borrowed reference, so a Canvas must not outlive the paint call that made it.
    QPainter& p;
    QColor color;

    // Turns a line into the area its stroke covers, so that it can be filled or subtracted like
    // any other shape. The round caps add half the width at each end: a line from 3 to 21 at width
    // 1.8 covers 2.1 to 21.9, which must stay within 0 to 24 to remain inside the target square.
    QPainterPath outline(const QPainterPath& path, qreal width = kLine) const {
        QPainterPathStroker s;
        s.setWidth(width);
        s.setCapStyle(Qt::RoundCap);
        s.setJoinStyle(Qt::RoundJoin);
        return s.createStroke(path);
    }
    // Goes through fill(), so the painter's pen plays no part and `color` alone decides how lines
    // look.
    void stroke(const QPainterPath& path, qreal width = kLine) const { fill(outline(path, width)); }
    void fill(const QPainterPath& path) const { p.fillPath(path, color); }
    // A filled shape with `mark` (a stroked path) cut out of it.
    void knockout(const QPainterPath& shape, const QPainterPath& mark, qreal width = 2.2) const {
        fill(shape.subtracted(outline(mark, width)));
    }
    void dot(qreal x, qreal y, qreal r) const {
        QPainterPath d;
        d.addEllipse(QPointF(x, y), r, r);
        fill(d);
    }
};

QPainterPath circle(qreal cx, qreal cy, qreal r) {
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

QPainterPath line(QPointF a, QPointF b) {
    QPainterPath p(a);
    p.lineTo(b);
    return p;
}

// The result stays open. A caller that wants the last edge drawn, or a proper corner where the
// ends meet, calls closeSubpath() itself.
QPainterPath polyline(std::initializer_list<QPointF> pts) {
    QPainterPath p;
    bool first = true;
    for (const QPointF& pt : pts) {
        // Without the moveTo a QPainterPath starts at (0, 0), and a stray line would run from
        // there to the first point.
        if (first) p.moveTo(pt); else p.lineTo(pt);
        first = false;
    }
    return p;
}

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r) {
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

// A filled arrow head whose tip is at `tip`, pointing in direction `degrees` (0 = right, 90 = up).
QPainterPath arrowHead(QPointF tip, qreal degrees, qreal size = 4.2) {
    const qreal a = qDegreesToRadians(degrees);
    // The sine is negated because y grows downwards. For the tip (12, 2.8), 90 degrees and size 5,
    // `dir` is (0, -1), the base centre is (12, 7.8) and the two rear corners are (15.75, 7.8) and
    // (8.25, 7.8).
    const QPointF dir(std::cos(a), -std::sin(a));
    const QPointF normal(-dir.y(), dir.x());
    const QPointF base = tip - dir * size;
    QPainterPath p;
    p.moveTo(tip);
    p.lineTo(base + normal * (size * 0.75));
    p.lineTo(base - normal * (size * 0.75));
    p.closeSubpath();
    return p;
}

// Made of two subpaths: the page with its upper right corner cut off, then the open crease of the
// fold. With x1 = 18.5, y0 = 2.5 and fold = 5 the cut runs from (13.5, 2.5) to (18.5, 7.5) and the
// crease bends at (13.5, 7.5). It is meant to be stroked, not filled.
QPainterPath documentPath(qreal x0, qreal y0, qreal x1, qreal y1, qreal fold) {
    QPainterPath p;
    p.moveTo(x0, y0);
    p.lineTo(x1 - fold, y0);
    p.lineTo(x1, y0 + fold);
    p.lineTo(x1, y1);
    p.lineTo(x0, y1);
    p.closeSubpath();
    p.moveTo(x1 - fold, y0);
    p.lineTo(x1 - fold, y0 + fold);
    p.lineTo(x1, y0 + fold);
    return p;
}

// An outlined shape with a filled round badge at its lower right; the badge's mark is cut out.
void withBadge(const Canvas& c, const QPainterPath& shape, const QPainterPath& mark) {
    // The mark must be given in grid coordinates around this centre, since nothing here moves it.
    // The badge reaches 17.5 + 5.6 = 23.1, just inside the grid.
    const QPainterPath badge = circle(17.5, 17.5, 5.6);
    // The hole is larger than the badge, 7.2 against 5.6, which leaves a clear ring 1.6 wide
    // between the two. The shape is turned into its stroked area first, because subtracting from
    // the bare path would cut the shape and then stroke the cut edge too.
    c.fill(c.outline(shape).subtracted(circle(17.5, 17.5, 7.2)));
    c.knockout(badge, mark, 1.8);
}

// Runs from one end of the opening down, across and up to the other. With x from 5.5 to 18.5 and a
// gap of 2.5, the top edge keeps only 5.5 to 8 and 16 to 18.5, leaving the middle free for an
// arrow at x = 12.
QPainterPath openBox(qreal x0, qreal y0, qreal x1, qreal y1, qreal gap) {
    return polyline({{x0 + gap, y0}, {x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x1 - gap, y0}});
}

// Only the hook. The dot below it is a filled circle, not a stroke, so the symbol that uses this
// cuts it out separately.
QPainterPath questionMark() {
    QPainterPath q;
    q.moveTo(9.2, 9.6);
    q.cubicTo(9.2, 7.5, 10.6, 6.5, 12.1, 6.5);
    q.cubicTo(13.7, 6.5, 14.9, 7.6, 14.9, 9.1);
    q.cubicTo(14.9, 10.7, 13.7, 11.3, 12.9, 11.9);
    q.cubicTo(12.2, 12.4, 12.0, 12.9, 12.0, 13.9);
    return q;
}

QPainterPath checkMark(qreal dx = 0, qreal dy = 0, qreal scale = 1) {
    // Scales about the grid's origin and then shifts, so a smaller mark needs an offset to land
    // where it is wanted.
    auto pt = [&](qreal x, qreal y) { return QPointF(dx + x * scale, dy + y * scale); };
    return polyline({pt(7.2, 12.4), pt(10.6, 15.8), pt(16.8, 8.6)});
}

using Draw = std::function<void(const Canvas&)>;

const std::map<QString, Draw>& table() {
    // Built on the first call and constant afterwards, so references and iterators into it stay
    // valid. Names are matched exactly, including case.
    static const std::map<QString, Draw> symbols = {
        {QStringLiteral("checkmark.circle.fill"), [](const Canvas& c) { c.knockout(circle(12, 12, 10), checkMark()); }},
        {QStringLiteral("xmark.circle.fill"),
         [](const Canvas& c) {
             // Both strokes go into one path so that a single knockout cuts the whole cross.
             QPainterPath x = line({8.6, 8.6}, {15.4, 15.4});
             x.addPath(line({15.4, 8.6}, {8.6, 15.4}));
             c.knockout(circle(12, 12, 10), x);
         }},
        {QStringLiteral("questionmark.circle.fill"),
         [](const Canvas& c) {
             c.fill(circle(12, 12, 10).subtracted(c.outline(questionMark(), 2.2)).subtracted(circle(12, 17.2, 1.4)));
         }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](const Canvas& c) {
             QPainterPath tri = polyline({{12, 3}, {21.5, 20}, {2.5, 20}});
             tri.closeSubpath();
             // Uniting the triangle with its own stroke rounds the corners and grows it by 1.2 on
             // each side, so the tip at y = 3 reaches up to 1.8.
             const QPainterPath shape = tri.united(c.outline(tri, 2.4));
             c.fill(shape.subtracted(c.outline(line({12, 9}, {12, 13.6}), 2.2)).subtracted(circle(12, 16.7, 1.3)));
         }},
        {QStringLiteral("exclamationmark.triangle"),
         [](const Canvas& c) {
             QPainterPath tri = polyline({{12, 3}, {21.5, 20}, {2.5, 20}});
             // Without closing, the left edge from (2.5, 20) back up to (12, 3) would be missing.
             tri.closeSubpath();
             c.stroke(tri);
             c.stroke(line({12, 9}, {12, 13.6}), 2.0);
             c.dot(12, 16.7, 1.2);
         }},
        {QStringLiteral("circle.dashed"),
         [](const Canvas& c) {
             // Twelve short arcs around the circle.
             for (int i = 0; i < 12; ++i) {
                 QPainterPath arc;
                 const qreal start = i * 30.0;
                 // arcTo joins the current point to the arc's start with a line, so the path has
                 // to be moved there first.
                 arc.arcMoveTo(QRectF(3, 3, 18, 18), start);
                 // Each arc spans 16 of its 30 degrees. The 14 degrees left are about 2.2 units at
                 // radius 9, and the round caps take 0.9 from each side, so the visible gap is
                 // only about 0.4. A longer arc or thicker stroke would close the circle.
                 arc.arcTo(QRectF(3, 3, 18, 18), start, 16);
                 c.stroke(arc, 1.8);
             }
         }},
        {QStringLiteral("tablecells"),
         [](const Canvas& c) {
             c.stroke(roundedRect(3, 4.5, 18, 15, 2));
             c.stroke(line({3, 9.5}, {21, 9.5}));
             c.stroke(line({3, 14.5}, {21, 14.5}));
             c.stroke(line({9, 4.5}, {9, 19.5}));
             c.stroke(line({15, 4.5}, {15, 19.5}));
         }},
        {QStringLiteral("note.text"),
         [](const Canvas& c) {
             c.stroke(roundedRect(4, 3, 16, 18, 2.5));
             c.stroke(line({7.5, 8}, {16.5, 8}));
             c.stroke(line({7.5, 12}, {16.5, 12}));
             c.stroke(line({7.5, 16}, {13, 16}));
         }},
        {QStringLiteral("doc.text"),
         [](const Canvas& c) {
             c.stroke(documentPath(5.5, 2.5, 18.5, 21.5, 5));
             c.stroke(line({8.5, 12}, {15.5, 12}));
             c.stroke(line({8.5, 15}, {15.5, 15}));
             c.stroke(line({8.5, 18}, {13, 18}));
         }},
        {QStringLiteral("doc.badge.plus"),
         [](const Canvas& c) {
             // The plus is centred on the badge at (17.5, 17.5) with arms of 2.6. With the cut's
             // half width of 0.9 it reaches 3.5, well within the badge's radius of 5.6.
             QPainterPath plus = line({17.5, 14.9}, {17.5, 20.1});
             plus.addPath(line({14.9, 17.5}, {20.1, 17.5}));
             withBadge(c, documentPath(4, 2.5, 16, 20.5, 4.5), plus);
         }},
        {QStringLiteral("doc.badge.arrow.up"),
         [](const Canvas& c) {
             QPainterPath up = line({17.5, 20.2}, {17.5, 15});
             up.addPath(polyline({{15.2, 17.1}, {17.5, 14.8}, {19.8, 17.1}}));
             withBadge(c, documentPath(4, 2.5, 16, 20.5, 4.5), up);
         }},
        {QStringLiteral("arrow.down.doc"),
         [](const Canvas& c) {
             c.stroke(documentPath(5.5, 2.5, 18.5, 21.5, 5));
             c.stroke(line({12, 9.5}, {12, 17.5}));
             c.stroke(polyline({{9, 14.5}, {12, 17.5}, {15, 14.5}}));
         }},
        {QStringLiteral("link.badge.plus"),
         [](const Canvas& c) {
             QPainterPath chain;
             QTransform t;
             // The call made last applies first: points are turned 45 degrees counterclockwise
             // about the origin, then moved to (9.5, 10.5). The links are therefore laid out flat
             // around zero, overlapping from x = -1.5 to 1.5.
             t.translate(9.5, 10.5);
             t.rotate(-45);
             chain.addPath(t.map(roundedRect(-7.5, -3, 9, 6, 3)));
             chain.addPath(t.map(roundedRect(-1.5, -3, 9, 6, 3)));
             QPainterPath plus = line({17.5, 14.9}, {17.5, 20.1});
             plus.addPath(line({14.9, 17.5}, {20.1, 17.5}));
             withBadge(c, chain, plus);
         }},
        {QStringLiteral("square.and.arrow.up"),
         [](const Canvas& c) {
             c.stroke(openBox(5.5, 9.5, 18.5, 21, 2.5));
             c.stroke(line({12, 3}, {12, 14.5}));
             c.stroke(polyline({{8.5, 6.5}, {12, 3}, {15.5, 6.5}}));
         }},
        {QStringLiteral("square.and.arrow.down"),
         [](const Canvas& c) {
             c.stroke(openBox(5.5, 9.5, 18.5, 21, 2.5));
             c.stroke(line({12, 2.5}, {12, 15}));
             c.stroke(polyline({{8.5, 11.5}, {12, 15}, {15.5, 11.5}}));
         }},
        {QStringLiteral("square.and.arrow.down.on.square"),
         [](const Canvas& c) {
             // The rear square is an open line that stops 3 units short of the front box, at y =
             // 6.5 above its top of 9.5 and at x = 18.5 beside its edge of 15.5. It looks hidden
             // behind the box without any clipping.
             c.stroke(polyline({{9.5, 6.5}, {9.5, 3}, {21, 3}, {21, 14.5}, {18.5, 14.5}}));
             c.stroke(openBox(3, 9.5, 15.5, 21, 2.2));
             c.stroke(line({9.25, 6}, {9.25, 16.5}));
             c.stroke(polyline({{6.2, 13.4}, {9.25, 16.5}, {12.3, 13.4}}));
         }},
        {QStringLiteral("arrow.triangle.2.circlepath"),
         [](const Canvas& c) {
             const QRectF r(4.5, 4.5, 15, 15);
             QPainterPath top;
             top.arcMoveTo(r, 165);
             // Angles count counterclockwise from the right, so a negative sweep runs clockwise:
             // 165 - 130 ends at 35 and, below, 345 - 130 ends at 215. The heads use these same
             // two angles, so change them together.
             top.arcTo(r, 165, -130);
             c.stroke(top);
             QPainterPath bottom;
             bottom.arcMoveTo(r, 345);
             bottom.arcTo(r, 345, -130);
             c.stroke(bottom);
             // Heads at the arcs' ends, along the clockwise tangent (angle − 90°).
             QPainterPath h;
             // `h` is never drawn; it only serves to find the point on the circle at the given
             // angle.
             h.arcMoveTo(r, 35);
             // The offset pushes the tip past the end of the arc so that the head covers the
             // line's end, and the extra 10 degrees turn it inwards to follow the curve.
             c.fill(arrowHead(h.currentPosition() + QPointF(0.6, 1.6), 35 - 90 - 10));
             h.arcMoveTo(r, 215);
             c.fill(arrowHead(h.currentPosition() + QPointF(-0.6, -1.6), 215 - 90 - 10));
         }},
        {QStringLiteral("arrow.triangle.merge"),
         [](const Canvas& c) {
             QPainterPath p;
             p.moveTo(6, 21);
             p.lineTo(6, 17.5);
             p.cubicTo(6, 14, 12, 13.5, 12, 10.5);
             p.moveTo(18, 21);
             p.lineTo(18, 17.5);
             p.cubicTo(18, 14, 12, 13.5, 12, 10.5);
             p.lineTo(12, 8);
             c.stroke(p);
             // The head's base lies at 2.8 + 5 = 7.8, and the stem ends at 8 with a round cap, so
             // the two overlap without a gap.
             c.fill(arrowHead({12, 2.8}, 90, 5));
         }},
        {QStringLiteral("arrow.triangle.branch"),
         [](const Canvas& c) {
             QPainterPath p;
             p.moveTo(12, 21);
             p.lineTo(12, 15.5);
             p.cubicTo(12, 12.5, 6, 12.5, 6, 9);
             // Goes back to the fork; otherwise the right branch would start from the end of the
             // left one.
             p.moveTo(12, 15.5);
             p.cubicTo(12, 12.5, 18, 12.5, 18, 9);
             c.stroke(p);
             c.fill(arrowHead({6, 3.5}, 90, 5));
             c.fill(arrowHead({18, 3.5}, 90, 5));
         }},
        {QStringLiteral("list.bullet.rectangle"),
         [](const Canvas& c) {
             c.stroke(roundedRect(2.5, 4, 19, 16, 2.5));
             for (qreal y : {8.5, 12.0, 15.5}) {
                 c.dot(6.8, y, 1.1);
                 c.stroke(line({9.5, y}, {18, y}), 1.6);
             }
         }},
        {QStringLiteral("text.append"),
         [](const Canvas& c) {
             c.stroke(line({3, 5}, {21, 5}));
             c.stroke(line({3, 9.5}, {21, 9.5}));
             c.stroke(line({3, 14}, {11, 14}));
             c.stroke(line({17, 13}, {17, 21}));
             c.stroke(line({13, 17}, {21, 17}));
         }},
        {QStringLiteral("paintpalette"),
         [](const Canvas& c) {
             QPainterPath p;
             p.moveTo(12, 2.5);
             p.cubicTo(17.5, 2.5, 21.5, 6.5, 21.5, 11);
             p.cubicTo(21.5, 14.5, 18.5, 15, 16.8, 14.6);
             p.cubicTo(15, 14.2, 14, 15.5, 14.8, 17.3);
             p.cubicTo(15.6, 19.2, 14.6, 21.5, 12, 21.5);
             p.cubicTo(6.5, 21.5, 2.5, 17.3, 2.5, 12);
             // Ends exactly where the outline began, and the round caps hide the seam.
             p.cubicTo(2.5, 6.7, 6.7, 2.5, 12, 2.5);
             c.stroke(p);
             c.dot(7.2, 12.2, 1.5);
             c.dot(8.4, 7.8, 1.5);
             c.dot(12.5, 6.2, 1.5);
             c.dot(16.6, 8.2, 1.5);
         }},
        {QStringLiteral("folder"),
         [](const Canvas& c) {
             QPainterPath p = polyline({{2.5, 19.5}, {2.5, 5}, {9, 5}, {11, 7.5}, {21.5, 7.5}, {21.5, 19.5}});
             // Adds the bottom edge, from (21.5, 19.5) back to (2.5, 19.5).
             p.closeSubpath();
             c.stroke(p);
             c.stroke(line({2.5, 10.5}, {21.5, 10.5}));
         }},
        {QStringLiteral("arrow.right"),
         [](const Canvas& c) {
             c.stroke(line({4, 12}, {20, 12}));
             c.stroke(polyline({{14, 6}, {20, 12}, {14, 18}}));
         }},
        {QStringLiteral("trash"),
         [](const Canvas& c) {
             c.stroke(line({4, 6}, {20, 6}));
             c.stroke(polyline({{9.5, 6}, {9.5, 3.5}, {14.5, 3.5}, {14.5, 6}}));
             // Left open at the top, where the lid's line at y = 6 already closes the bin.
             c.stroke(polyline({{6, 6}, {7, 21}, {17, 21}, {18, 6}}));
             c.stroke(line({10, 10}, {10, 17}), 1.5);
             c.stroke(line({14, 10}, {14, 17}), 1.5);
         }},
        {QStringLiteral("person.crop.circle.badge.checkmark"),
         [](const Canvas& c) {
             QPainterPath person = circle(10.5, 10.5, 8.5);
             // Ring, head and shoulders share one path because withBadge strokes a single shape
             // and clears the badge's surroundings from it in one step.
             person.addPath(circle(10.5, 8.5, 3));
             QPainterPath shoulders;
             shoulders.moveTo(5, 16.5);
             shoulders.cubicTo(6.5, 13.5, 14.5, 13.5, 16, 16.5);
             person.addPath(shoulders);
             // Scaled by 0.55 and shifted, the check mark spans x from 15.16 to 20.44 and y from
             // 16.43 to 20.39, inside the badge.
             withBadge(c, person, checkMark(11.2, 11.7, 0.55));
         }},
        {QStringLiteral("equal.circle"),
         [](const Canvas& c) {
             c.stroke(circle(12, 12, 9.5));
             c.stroke(line({8, 10}, {16, 10}));
             c.stroke(line({8, 14}, {16, 14}));
         }},
    };
    return symbols;
}

// Keeps only the name and colour and draws afresh at each requested size. The name is looked up
// when painting, so an unknown one shows up only then, as the fallback square.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString name, QColor color) : name_(std::move(name)), color_(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor c = color_;
        // Changes the local copy, so the next normal paint has the full colour again. The alpha is
        // replaced, not multiplied: a colour that was already translucent also becomes 0.35. Other
        // modes and the on/off state make no difference.
        if (mode == QIcon::Disabled) c.setAlphaF(0.35);
        // The qualifier is required, since inside the class a plain `paint` finds the member
        // function and hides the free one.
        Icons::paint(*painter, rect, name_, c);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // A new pixmap's contents are undefined, and a symbol covers only part of it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    // A field added to this class must be passed on here too, or copies of the icon lose it.
    QIconEngine* clone() const override { return new SymbolEngine(name_, color_); }
    // Names the kind of engine and is the same for each symbol, so it can't tell two icons apart.
    QString key() const override { return QStringLiteral("quillstead.symbol"); }

private:
    QString name_;
    QColor color_;
};

// Has no state of its own and ignores mode and state, so a disabled application icon looks the
// same as an enabled one.
class AppIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        Icons::paintAppIcon(*painter, rect);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new AppIconEngine; }
};

} // namespace

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    // Centres the largest square that fits, so symbols are never stretched. A 48 × 32 rect at the
    // origin gives side 32, an offset of (8, 0) and a scale of 32 / 24, which puts grid point (12,
    // 12) at (24, 16). Moving comes before scaling, or the offset would be scaled as well.
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    painter.setPen(Qt::NoPen);
    const Canvas canvas{painter, color};
    auto it = table().find(name);
    if (it != table().end()) {
        it->second(canvas);
    } else {
        canvas.stroke(roundedRect(5, 5, 14, 14, 2));
    }
    painter.restore();
}

// The QIcon takes ownership of the engine.
QIcon symbol(const QString& name, const QColor& color) { return QIcon(new SymbolEngine(name, color)); }

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
    // `size` is in logical pixels: 16 at a ratio of 1.5 gives a pixmap 24 pixels wide. The lower
    // bound of 1 keeps a size of zero from producing a null pixmap, which can't be painted on.
    const int px = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    {
        // Drawing is done in device pixels and the painter is finished before the ratio is set.
        // With the ratio set first, the painter would scale by it again and the symbol would
        // overflow the pixmap.
        QPainter p(&pm);
        paint(p, QRectF(0, 0, px, px), name, color);
    }
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

// Works like paint() but on a 64-unit grid with fixed colours. The layers are opaque and cover
// each other, so their order matters: tile, page, text lines, feather, shaft.
void paintAppIcon(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 64.0, side / 64.0);
    painter.setPen(Qt::NoPen);

    // Tile.
    QLinearGradient bg(0, 0, 0, 64);
    bg.setColorAt(0, QColor(0x2F, 0x74, 0xE0));
    bg.setColorAt(1, QColor(0x1B, 0x4C, 0xAE));
    painter.setBrush(bg);
    painter.drawRoundedRect(QRectF(3, 3, 58, 58), 13, 13);

    // Page with lines of text.
    painter.setBrush(QColor(0xFA, 0xFA, 0xF7));
    painter.drawRoundedRect(QRectF(14, 10, 30, 42), 3, 3);
    painter.setBrush(QColor(0x9A, 0xA6, 0xB8));
    // The lines start at y = 18, 24, 30, 36 and 42. The last is 12 wide instead of 20, like the
    // end of a paragraph.
    for (int i = 0; i < 5; ++i) painter.drawRoundedRect(QRectF(19, 18 + i * 6, i == 4 ? 12 : 20, 2.2), 1.1, 1.1);

    // Quill across the page's corner.
    QPainterPath feather;
    // Two curves meet at the tip (54, 12), and closing the path adds the short edge at the base
    // between (30, 47) and (27, 49).
    feather.moveTo(27, 49);
    feather.cubicTo(33, 36, 42, 22, 54, 12);
    feather.cubicTo(53, 24, 45, 36, 30, 47);
    feather.closeSubpath();
    painter.setBrush(NamedColor::orange());
    painter.drawPath(feather);
    QPen shaft(QColor(0x7A, 0x45, 0x00), 1.6, Qt::SolidLine, Qt::RoundCap);
    // The pen is set only now because the shapes above must have no border. The shaft runs from
    // (24, 53), beyond the feather's base, to (50, 17), short of its tip.
    painter.setPen(shaft);
    painter.drawLine(QPointF(24, 53), QPointF(50, 17));
    painter.restore();
}

QIcon appIcon() { return QIcon(new AppIconEngine); }

} // namespace Icons
} // namespace quillstead

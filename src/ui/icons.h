#pragma once
// The symbols the window shows (status icons, toolbar and header buttons, change kinds), drawn by
// the application itself so they look the same on every desktop and need no image plugin or
// icon theme. Names follow the system symbol names the window's design uses
// ("checkmark.circle.fill", "arrow.triangle.merge", ...).

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace quillstead {

// The named colours of the window's design, close to the usual system palette.
namespace NamedColor {
QColor green();
QColor yellow();
QColor red();
QColor orange();
QColor blue();
QColor purple();
QColor teal();
QColor secondary();  // secondary label grey
QColor tertiary();   // tertiary label grey, lighter
} // namespace NamedColor

namespace Icons {

// Draws the symbol into `rect` in `color`; an unknown name draws a small outlined square so a
// missing symbol is visible rather than silently empty.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// A scalable icon drawn on demand at every size it is asked for.
QIcon symbol(const QString& name, const QColor& color);
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// The application's own icon (a quill over a page), used for the window and the desktop entry.
void paintAppIcon(QPainter& painter, const QRectF& rect);
QIcon appIcon();

} // namespace Icons
} // namespace quillstead

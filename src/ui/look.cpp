#include "ui/look.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "ui/icons.h"

namespace quillstead::Look {
namespace {

QFont sized(qreal delta, bool bold) {
    QFont f = QApplication::font();
    const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    f.setPointSizeF(std::max(6.0, base + delta));
    f.setBold(bold);
    return f;
}

} // namespace

QFont body() { return sized(0, false); }
QFont headline() { return sized(1, true); }
QFont caption() { return sized(-1, false); }
QFont captionBold() { return sized(-1, true); }
QFont caption2() { return sized(-2, false); }
QFont caption2Bold() { return sized(-2, true); }

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Mid));
    line->setPalette(p);
    return line;
}

QLabel* iconLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    label->setProperty("symbol", symbol);
    return label;
}

} // namespace quillstead::Look

#pragma once
// Text styles and colour roles of the window's design (headline, body, caption, caption 2;
// secondary and tertiary greys), derived from the application font so they follow the desktop.

#include <QColor>
#include <QFont>
#include <QString>

class QComboBox;
class QFrame;
class QLabel;
class QWidget;

namespace quillstead::Look {

QFont body();
QFont headline();     // body size, bold
QFont caption();      // a little smaller than body
QFont captionBold();
QFont caption2();     // smaller still
QFont caption2Bold();

// Sets the text colour of a label or other widget through its palette.
void setTextColor(QWidget* widget, const QColor& color);

// A one-pixel horizontal rule in the palette's mid colour.
QFrame* divider(QWidget* parent);
// A fixed-size label showing a symbol (Icons), its name kept in the property "symbol".
QLabel* iconLabel(const QString& symbol, const QColor& color, int size, QWidget* parent);

// What assistive tools read for a control: its name and what it does, in words.
void describe(QWidget* widget, const QString& name, const QString& description);
// The same for a picker: assistive tools on Linux otherwise name a combo box by its current value.
void describe(QComboBox* picker, const QString& name, const QString& description);

// Conversions at the edge between the model's UTF-8 strings and Qt's.
inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline std::string ss(const QString& s) { return s.toStdString(); }

} // namespace quillstead::Look

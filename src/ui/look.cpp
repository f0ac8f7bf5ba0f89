/*
 * Derives the interface's fonts from the application font, recolours widgets through their
 * palettes, builds small decorative widgets and sets the texts that assistive tools read. The
 * fonts are computed afresh at each call. A combo box takes a longer path than other widgets: it
 * is flagged with a property, and an accessibility factory then gives flagged boxes an interface
 * of their own.
 */
#include "ui/look.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "ui/icons.h"

namespace quillstead::Look {
namespace {

QFont sized(qreal delta, bool bold) {
    QFont f = QApplication::font();
    // pointSizeF() is -1 for a font sized in pixels, so 10 points stand in as the base. The floor
    // of 6 keeps small styles legible: with a 7-point application font, caption2() asks for 5 and
    // gets 6.
    const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    f.setPointSizeF(std::max(6.0, base + delta));
    f.setBold(bold);
    return f;
}

// A picker read by its own name, its choice as its value; the popup list stays its one child.
class NamedPickerAccessible : public QAccessibleWidget {
public:
    explicit NamedPickerAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? box()->currentText() : QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == box()->view() ? 0 : -1;
    }
    QStringList actionNames() const override { return QStringList{showMenuAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) box()->showPopup();
        else QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

constexpr char namedPicker[] = "quillsteadNamedPicker";

QAccessibleInterface* pickerFactory(const QString& key, QObject* object) {
    auto* box = qobject_cast<QComboBox*>(object);
    // Qt tries the factories with the class names of an object, from its own class up through its
    // bases, so a QComboBox subclass matches too. Null leaves an unflagged box to Qt's own
    // interface.
    if (key != u"QComboBox" || !box || !box->property(namedPicker).toBool()) return nullptr;
    return new NamedPickerAccessible(box);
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
    // Labels, text fields and buttons draw their text from different palette roles, so all three
    // are set.
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

void describe(QWidget* widget, const QString& name, const QString& description) {
    widget->setAccessibleName(name);
    widget->setAccessibleDescription(description);
}

void describe(QComboBox* picker, const QString& name, const QString& description) {
    // The static initializer installs the factory once, at the first picker described.
    static const bool installed = (QAccessible::installFactory(pickerFactory), true);
    (void)installed;
    picker->setProperty(namedPicker, true);
    // Filling a combo box already made and cached its interface; the next query makes ours.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(picker))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    // The cast picks the QWidget overload; without it this function would call itself without end.
    describe(static_cast<QWidget*>(picker), name, description);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    // A plain frame line is drawn in WindowText, so the mid colour is copied into that role.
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

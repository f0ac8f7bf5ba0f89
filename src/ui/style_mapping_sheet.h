#pragma once
// The sheet in which the user maps Word paragraph style names onto the five built-in styles.
// Every change is written through the binding at once; "Done" only closes.

#include <QDialog>

#include <functional>
#include <map>
#include <string>

class QComboBox;
class QLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quillstead {

using StyleMap = std::map<std::string, std::string>;

// A two-way binding to the document's style map.
struct StyleMapBinding {
    std::function<StyleMap()> get;
    std::function<void(const StyleMap&)> set;
};

class StyleMappingSheet : public QDialog {
    Q_OBJECT
public:
    StyleMappingSheet(StyleMapBinding binding, QWidget* parent = nullptr);

    // The "Add" action: trims spaces and tabs, overwrites an entry of the same name.
    void addEntry();
    // Re-reads the mapping and rebuilds the rows (sorted by Word style name).
    void reloadRows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeRowsList();
    QLayout* makeEntryRow();
    void setTarget(const std::string& wordStyle, const QString& target);
    void removeEntry(const std::string& wordStyle);
    void updateAddEnabled();

    StyleMapBinding binding_;
    QWidget* rowsHost_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLineEdit* newWordStyle_ = nullptr;
    QComboBox* newTarget_ = nullptr;
    QPushButton* addButton_ = nullptr;
};

// Spaces and tabs removed from both ends (and nothing else: other white space stays).
QString trimSpacesAndTabs(const QString& text);

} // namespace quillstead

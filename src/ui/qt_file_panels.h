#pragma once
// The state's file panel port, carried out with Qt's file dialogs (window-modal on the main
// window when there is one).

#include <QString>
#include <QStringList>

#include "state/file_panels.h"

class QWidget;

namespace quillstead {

class QtFilePanels : public FilePanels {
public:
    explicit QtFilePanels(QWidget* parent = nullptr) : parent_(parent) {}

    std::optional<std::filesystem::path> open(const std::string& title,
                                              const std::vector<std::string>& allowedExtensions) override;
    std::optional<std::filesystem::path> save(const std::string& title,
                                              const std::vector<std::string>& allowedExtensions,
                                              const std::string& proposedName) override;

    // The dialog's name filters for a list of extensions: one filter holding all of them first
    // (when there is more than one kind), then one per kind, in the order given.
    static QStringList nameFilters(const std::vector<std::string>& allowedExtensions);

private:
    QWidget* parent_;
};

} // namespace quillstead

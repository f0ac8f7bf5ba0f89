#pragma once
// The file panels as a port: the state asks for a location and gets one or nothing. The window
// implements it with the platform's file dialogs; tests script it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillstead {

class FilePanels {
public:
    virtual ~FilePanels() = default;

    // A modal open panel with single selection. `allowedExtensions` are lower-case file-name
    // extensions without the dot, in the order the panel should offer them. Nothing = cancelled.
    virtual std::optional<std::filesystem::path> open(const std::string& title,
                                                      const std::vector<std::string>& allowedExtensions) = 0;

    // A modal save panel proposing `proposedName`: a file name, or an absolute path whose folder
    // the panel opens in. Nothing = cancelled.
    virtual std::optional<std::filesystem::path> save(const std::string& title,
                                                      const std::vector<std::string>& allowedExtensions,
                                                      const std::string& proposedName) = 0;
};

namespace PanelTypes {

// Placing and linking: Word, Excel, then plain text (the extensions a text type covers).
inline const std::vector<std::string> placeable = {"docx", "xlsx", "txt", "text", "md", "markdown"};
// Exporting: Word packages only.
inline const std::vector<std::string> wordDocument = {"docx"};
// Opening a document: the current extension and the two older ones, all read alike.
inline const std::vector<std::string> openableDocument = {"quillstead", "ferncastle", "tarnclone"};
// Saving a document: the current extension only.
inline const std::vector<std::string> savableDocument = {"quillstead"};

} // namespace PanelTypes

} // namespace quillstead

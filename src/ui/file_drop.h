#pragma once
// Files dragged from the desktop onto the story list or the editor: an event filter on their
// viewports that takes drops of local files the window can place or open, and leaves every other
// drop (text dragged inside the editor) to the widget.

#include <QObject>

#include <filesystem>
#include <vector>

class QMimeData;

namespace quillstead {

class FileDrop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Watches `viewport` (and lets it accept drops).
    void watch(QWidget* viewport);

    // The local files of `mime` that can be placed or opened, in drop order; empty when there is
    // none, which leaves the drop to the widget.
    static std::vector<std::filesystem::path> acceptedFiles(const QMimeData* mime);
    static bool isPlaceable(const std::filesystem::path& file);
    static bool isDocument(const std::filesystem::path& file);

signals:
    void filesDropped(const std::vector<std::filesystem::path>& files);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace quillstead

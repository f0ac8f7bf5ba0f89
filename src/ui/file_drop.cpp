/*
 * Filters drag and drop events on watched viewports by file extension. Drag enter, drag move and
 * drop take the same path through acceptedFiles, but only the drop emits filesDropped. An event
 * without a usable file goes on to the widget.
 */
#include "ui/file_drop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>

#include "state/file_panels.h"

namespace quillstead {
namespace {

bool hasExtension(const std::filesystem::path& file, const std::vector<std::string>& extensions) {
    std::string ext = file.extension().string();
    if (ext.empty()) return false;
    // Drops the leading dot, so ".DOCX" is compared as "docx"; list entries must be lower case
    // without a dot to match.
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

} // namespace

bool FileDrop::isPlaceable(const std::filesystem::path& file) { return hasExtension(file, PanelTypes::placeable); }
bool FileDrop::isDocument(const std::filesystem::path& file) { return hasExtension(file, PanelTypes::openableDocument); }

std::vector<std::filesystem::path> FileDrop::acceptedFiles(const QMimeData* mime) {
    std::vector<std::filesystem::path> files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path file = url.toLocalFile().toStdString();
        // In a mixed drop the other files are left out, and the rest are still taken.
        if (isPlaceable(file) || isDocument(file)) files.push_back(file);
    }
    return files;
}

void FileDrop::watch(QWidget* viewport) {
    viewport->setAcceptDrops(true);
    viewport->installEventFilter(this);
}

bool FileDrop::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // Qt's drag enter and drag move events derive from QDropEvent, so one cast serves all
        // three.
        auto* drop = static_cast<QDropEvent*>(event);
        const std::vector<std::filesystem::path> files = acceptedFiles(drop->mimeData());
        if (files.empty()) return QObject::eventFilter(watched, event);
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (event->type() == QEvent::Drop) emit filesDropped(files);
        // Stops the event here, so the viewport does not handle the drop too.
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}

} // namespace quillstead

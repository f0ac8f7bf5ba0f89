/*
 * Turns a title and a list of bare extensions into a Qt file dialog, and the user's choice into an
 * optional path. Opening and saving follow the same path: prepare sets what they share, the method
 * adds its own mode, and run shows the dialog and reads the result. They also share one remembered
 * folder, which changes only when a file is accepted. An empty result means that nothing was
 * chosen.
 */
#include "ui/qt_file_panels.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTimer>

#include "ui/look.h"

namespace quillstead {
namespace {

// Expects the extension in lower case and without its dot. Extensions that give the same name are
// grouped into one filter by nameFilters, and an unlisted one gets its own: "csv" becomes "CSV
// Files".
QString kindName(const std::string& ext) {
    if (ext == "docx") return QStringLiteral("Word Documents");
    if (ext == "xlsx") return QStringLiteral("Excel Workbooks");
    if (ext == "txt" || ext == "text" || ext == "md" || ext == "markdown") return QStringLiteral("Plain Text");
    if (ext == "quillstead" || ext == "ferncastle" || ext == "tarnclone") return QStringLiteral("Quillstead Documents");
    return QString::fromStdString(ext).toUpper() + QStringLiteral(" Files");
}

// Gives the space-separated form Qt expects inside a name filter: txt and md become "*.txt *.md".
QString patterns(const QStringList& exts) {
    QStringList out;
    for (const QString& e : exts) out << QStringLiteral("*.") + e;
    return out.join(u' ');
}

// The platform may name a documents folder that does not exist on disk; the home folder then takes
// its place.
QString startFolder() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(docs).exists() ? docs : QDir::homePath();
}

// Remembered for the life of the process so the next panel opens where the last one ended.
QString& lastFolder() {
    static QString folder;
    return folder;
}

// Call it last, when the dialog is fully set up: it blocks until the dialog closes.
std::optional<std::filesystem::path> run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
    // The path is made absolute first and then stripped of "." and ".." parts, so the folder
    // remembered below does not depend on the working directory.
    const QString file = QDir::cleanPath(QFileInfo(files.front()).absoluteFilePath());
    lastFolder() = QFileInfo(file).absolutePath();
    // The operation that asked goes on synchronously (import, write): show it as busy until
    // control is back in the event loop.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors form a stack, so the one set above needs exactly one restore. A zero timer
    // fires only when an event loop runs again, which may also be that of a dialog the operation
    // opens.
    QTimer::singleShot(0, [] { QApplication::restoreOverrideCursor(); });
    return std::filesystem::path(file.toStdString());
}

// Runs before the caller's own settings, so that save can still replace the folder chosen here.
void prepare(QFileDialog& dialog, const std::string& title, const std::vector<std::string>& allowedExtensions) {
    dialog.setWindowTitle(Look::qs(title));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setNameFilters(QtFilePanels::nameFilters(allowedExtensions));
    dialog.setDirectory(lastFolder().isEmpty() ? startFolder() : lastFolder());
}

} // namespace

// For docx, txt and md the result is "All Supported Files (*.docx *.txt *.md)", "Word Documents
// (*.docx)" and "Plain Text (*.txt *.md)". An empty list gives no filters.
QStringList QtFilePanels::nameFilters(const std::vector<std::string>& allowedExtensions) {
    QStringList kinds;
    // Runs parallel to kinds: entry i holds the extensions of kinds[i], so both must grow
    // together.
    std::vector<QStringList> perKind;
    QStringList all;
    for (const std::string& ext : allowedExtensions) {
        const QString kind = kindName(ext);
        const qsizetype at = kinds.indexOf(kind);
        if (at < 0) {
            kinds << kind;
            perKind.push_back({QString::fromStdString(ext)});
        } else {
            perKind[static_cast<std::size_t>(at)] << QString::fromStdString(ext);
        }
        all << QString::fromStdString(ext);
    }
    QStringList filters;
    // With a single kind, as for txt and md, this filter would only repeat the one that follows.
    if (kinds.size() > 1) filters << QStringLiteral("All Supported Files (") + patterns(all) + QStringLiteral(")");
    for (qsizetype i = 0; i < kinds.size(); ++i)
        filters << kinds[i] + QStringLiteral(" (") + patterns(perKind[static_cast<std::size_t>(i)]) + QStringLiteral(")");
    return filters;
}

std::optional<std::filesystem::path> QtFilePanels::open(const std::string& title,
                                                        const std::vector<std::string>& allowedExtensions) {
    // Without a parent the dialog attaches to whichever window is active, so that it still has a
    // window to block.
    QFileDialog dialog(parent_ ? parent_ : QApplication::activeWindow());
    prepare(dialog, title, allowedExtensions);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    return run(dialog);
}

std::optional<std::filesystem::path> QtFilePanels::save(const std::string& title,
                                                        const std::vector<std::string>& allowedExtensions,
                                                        const std::string& proposedName) {
    QFileDialog dialog(parent_ ? parent_ : QApplication::activeWindow());
    prepare(dialog, title, allowedExtensions);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The target of a save need not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets the panel's own one.
    if (!allowedExtensions.empty()) dialog.setDefaultSuffix(Look::qs(allowedExtensions.front()));
    const QFileInfo proposed(Look::qs(proposedName));
    // An absolute proposal such as "/home/docs/Draft.docx" opens its own folder; a bare
    // "Draft.docx" keeps the one from prepare. Only the file name is preselected in either case.
    if (proposed.isAbsolute()) dialog.setDirectory(proposed.absolutePath());
    dialog.selectFile(proposed.fileName());
    return run(dialog);
}

} // namespace quillstead

// Peak memory with the 200,000 × 10 benchmark workbook: `workbook_memory import|editor|window
// FILE` imports FILE and prints the process's peak resident set in MB after only the import,
// after the story editor showed it, or after the main window placed it as a story and showed it.
// One process per figure, since the peak never falls.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <fstream>
#include <string>

#include "editor/story_editor.h"
#include "import/docx_reader.h"
#include "state/app_state.h"
#include "ui/main_window.h"

using namespace quillstead;

namespace {

double peakMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: workbook_memory import|editor|window FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path file = std::filesystem::absolute(argv[2]);
    QApplication app(argc, argv);
    if (mode == "window") {
        AppState state;
        MainWindow window(state);
        window.show();
        state.place(file);
        // Large files are placed in the background: wait for the story, then let the views settle.
        QElapsedTimer waited;
        waited.start();
        while (state.document().stories.empty() && !state.lastError() && waited.elapsed() < 300'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        if (state.document().stories.empty()) {
            std::fprintf(stderr, "the workbook was not placed: %s\n", state.lastError() ? state.lastError()->c_str() : "timeout");
            return 1;
        }
        std::printf("window %.1f\n", peakMB());
        return 0;
    }
    const ImportResult imported = DocxReader::read(file, {});
    if (mode == "editor") {
        StoryEditor editor;
        editor.resize(900, 700);
        editor.show();
        editor.updateStory(imported.blocks, Uuid::random(), 1);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    std::printf("%s %.1f\n", mode.c_str(), peakMB());
    return 0;
}

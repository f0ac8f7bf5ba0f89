// The window's views with big inputs: a workbook table in the table editor, a long merge report
// in the change review, a story with many notes, footnotes and paragraphs selected and a note
// dismissed. Each case shows the view and lets its layout run, as a user would wait for it. The
// stall cases give the longest interface-thread stall while placing, merging, opening and saving
// large documents, with the window and with the state alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>


#include <filesystem>
#include <optional>

#include "editor/story_editor.h"
#include "editor/story_layout.h"
#include "export/docx_writer.h"
#include "model/document_file.h"
#include "stall_meter.h"
#include "support/blocks.h"
#include "support/temp_dir.h"

#include "state/app_state.h"
#include "ui/change_review_view.h"
#include "ui/main_window.h"
#include "ui/table_editor_sheet.h"

using namespace quillstead;

namespace {

void TableEditorOpenAndSave(benchmark::State& state) {
    const Table table = testing::numberedTable(static_cast<int>(state.range(0)), 3, 3);
    for (auto _ : state) {
        TableEditorSheet sheet(TableEditTarget{Uuid::random(), table}, [](const Table& t) { benchmark::DoNotOptimize(t.rows.size()); });
        sheet.show();
        QCoreApplication::processEvents();
        sheet.save();
    }
    state.counters["cells"] = double(state.range(0) * 3);
}
BENCHMARK(TableEditorOpenAndSave)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

void ChangeReviewShow(benchmark::State& state) {
    std::vector<ChangeRecord> records(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].kind = ChangeRecord::Kind(i % 6);
        records[i].summary = "Paragraph changed in the external file and taken over, number " + std::to_string(i);
        if (records[i].kind == ChangeRecord::Kind::conflict) records[i].localText = "the words that lost";
    }
    for (auto _ : state) {
        ChangeReviewView view(records);
        view.show();
        QCoreApplication::processEvents();
    }
    state.counters["records"] = double(state.range(0));
}
BENCHMARK(ChangeReviewShow)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

Story bigStory(int paragraphs, int notes, int footnotes) {
    Story s;
    s.name = "Big";
    for (int i = 0; i < paragraphs; ++i) s.blocks.push_back(testing::body("Paragraph number " + std::to_string(i)));
    for (int i = 0; i < notes; ++i) {
        ConflictNote n;
        n.paragraphIndex = i;
        n.localText = "mine " + std::to_string(i);
        n.externalText = "theirs " + std::to_string(i);
        s.notes.push_back(n);
    }
    for (int i = 0; i < footnotes; ++i) s.footnotes.push_back(testing::footnote(i + 1, "Footnote " + std::to_string(i)));
    return s;
}

// Selecting a story of 2000 paragraphs, 1000 notes and 300 footnotes, then dismissing one note.
void SelectBigStoryAndDismissNote(benchmark::State& state) {
    AppState app;
    MainWindow window(app);
    window.show();
    const Story story = bigStory(2000, 1000, 300);
    TarnDocument doc;
    doc.stories = {story, bigStory(1, 0, 0)};
    for (auto _ : state) {
        app.setDocument(doc);
        app.setSelectedStoryID(story.id);
        QCoreApplication::processEvents();
        app.dismissNote(story.id, story.notes[500].id);
        QCoreApplication::processEvents();
        state.PauseTiming();
        app.setSelectedStoryID(doc.stories[1].id);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(SelectBigStoryAndDismissNote)->Unit(benchmark::kMillisecond);

// A key typed into the window's editor, in the middle of a story of Arg paragraphs: the
// write-back into the state and the window's redraw that follows it. Goal: under 4 ms at 100,000.
void KeystrokeInTheWindow(benchmark::State& state) {
    AppState app;
    MainWindow window(app);
    window.show();
    const Story story = bigStory(static_cast<int>(state.range(0)), 0, 0);
    TarnDocument doc;
    doc.stories = {story};
    app.setDocument(doc);
    app.setSelectedStoryID(story.id);
    QCoreApplication::processEvents();
    StoryEditor* editor = window.editor();
    // Laid out in full, as a while after the story was selected.
    if (auto* layout = qobject_cast<StoryLayout*>(editor->document()->documentLayout()))
        while (editor->isLoading() || !layout->isComplete()) QCoreApplication::processEvents();
    editor->setFocus();
    QTextCursor c(editor->document()->findBlockByNumber(editor->document()->blockCount() / 2));
    c.movePosition(QTextCursor::EndOfWord);
    editor->setTextCursor(c);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(editor, &release);
        QCoreApplication::processEvents();
    }
    if (app.document().stories.front().blocks.size() != story.blocks.size()) state.SkipWithError("write-back lost blocks");
    state.counters["paragraphs"] = double(state.range(0));
}
BENCHMARK(KeystrokeInTheWindow)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Selecting a story of 100,000 paragraphs: the longest interface-thread stall until the text is
// loaded and laid out in full (goal: none over 50 ms), how long the selection itself kept the
// thread (goal: under 100 ms) and how long until all was done.
bool loaded(StoryEditor* editor) {
    const auto* layout = qobject_cast<const StoryLayout*>(editor->document()->documentLayout());
    return !editor->isLoading() && layout && layout->isComplete();
}

void SelectHugeStoryStall(benchmark::State& state) {
    AppState app;
    MainWindow window(app);
    window.show();
    const Story story = bigStory(100000, 0, 0);
    TarnDocument doc;
    doc.stories = {bigStory(1, 0, 0), story};
    app.setDocument(doc);
    app.setSelectedStoryID(doc.stories[0].id);
    QCoreApplication::processEvents();
    double longest = 0, first = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        longest = std::max(longest, bench::longestStallMs(
                                        [&] {
                                            QElapsedTimer call;
                                            call.start();
                                            clock.start();
                                            app.setSelectedStoryID(story.id);
                                            first = std::max(first, call.nsecsElapsed() / 1e6);
                                        },
                                        [&] { return loaded(window.editor()); }));
        state.counters["loadedMs"] = clock.elapsed();
        if (window.editor()->document()->blockCount() != 100000) state.SkipWithError("not loaded");
        state.PauseTiming();
        app.setSelectedStoryID(doc.stories[0].id);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["maxStallMs"] = longest;
    state.counters["selectMs"] = first;
}
BENCHMARK(SelectHugeStoryStall)->Unit(benchmark::kMillisecond)->Iterations(2);

// A Word document of 100,000 paragraphs, written once.
const std::filesystem::path& hugeDocument(bool changed) {
    static const testing::TempDir dir;
    static std::filesystem::path files[2];
    auto& file = files[changed ? 1 : 0];
    if (file.empty()) {
        Story s = bigStory(100000, 0, 0);
        if (changed)
            for (std::size_t i = 0; i < s.blocks.size(); i += 1000) s.blocks[i] = testing::body("Changed outside");
        file = dir.path / (changed ? "changed.docx" : "huge.docx");
        DocxWriter::write(s.blocks, {}, file);
    }
    return file;
}

// The window, when there is one, has loaded and laid out the story it shows.
bool shown(const std::optional<MainWindow>& window) { return !window || loaded(window->editor()); }

void reportStall(benchmark::State& state, double longest) { state.counters["maxStallMs"] = longest; }

// Placing the 100,000-paragraph document from the window, as the Place command does for a large
// file: the longest interface-thread stall from the start until the new story is shown.
// Goal: none over 50 ms.
void PlaceHugeDocumentStall(benchmark::State& state) {
    const auto& file = hugeDocument(false);
    double longest = 0;
    for (auto _ : state) {
        AppState app;
        std::optional<MainWindow> window;
        if (state.range(0)) window.emplace(app).show();
        QCoreApplication::processEvents();
        longest = std::max(longest, bench::longestStallMs([&] { app.placeAsNeeded(file); },
                                                          [&] { return !app.busyOperation() && shown(window); }));
        if (app.document().stories.size() != 1) state.SkipWithError("not placed");
    }
    reportStall(state, longest);
}
// Arg 1: with the window; 0: the state alone.
BENCHMARK(PlaceHugeDocumentStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// Merging external changes into the placed 100,000-paragraph story from the window.
void MergeHugeDocumentStall(benchmark::State& state) {
    const auto& file = hugeDocument(false);
    const auto& changed = hugeDocument(true);
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AppState app;
        std::optional<MainWindow> window;
        if (state.range(0)) window.emplace(app).show();
        std::filesystem::copy_file(file, file.parent_path() / "linked.docx", std::filesystem::copy_options::overwrite_existing);
        app.place(file.parent_path() / "linked.docx");
        std::filesystem::copy_file(changed, file.parent_path() / "linked.docx", std::filesystem::copy_options::overwrite_existing);
        app.refreshAllLinkStatuses();
        QCoreApplication::processEvents();
        const Uuid id = app.document().stories.front().id;
        state.ResumeTiming();
        longest = std::max(longest, bench::longestStallMs([&] { app.updateFromLinkedAsNeeded(id); },
                                                          [&] { return !app.busyOperation() && shown(window); }));
        if (app.linkStatuses().at(id) != LinkStatus::upToDate) state.SkipWithError("not merged");
    }
    reportStall(state, longest);
}
BENCHMARK(MergeHugeDocumentStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// A document of about 125 MB (20,000 paragraphs, 40 pictures of 2 MB random bytes), written once.
const std::filesystem::path& largeDocumentFile() {
    static const testing::TempDir dir;
    static std::filesystem::path file;
    if (file.empty()) {
        std::uint64_t seed = 2026;
        Story s;
        s.name = "Large";
        for (int i = 0; i < 20000; ++i) {
            s.blocks.emplace_back(Paragraph("Body", "Paragraph number " + std::to_string(i) + " of the large document."));
            if (i % 500 != 0) continue;
            std::string data(2 * 1024 * 1024, '\0');
            for (auto& c : data) c = static_cast<char>((seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 56);
            s.blocks.emplace_back(ImageBlock{Bytes(std::move(data)), "image" + std::to_string(i) + ".png"});
        }
        TarnDocument d;
        d.stories = {std::move(s)};
        file = dir.path / "large.quillstead";
        DocumentFile::writeFile(d, file);
    }
    return file;
}

// Opening and saving the 125 MB document as the window's commands do: the longest stall from the
// start until the document is shown (open) or written (save). Arg 1: with the window; 0: the
// state alone.
void OpenLargeDocumentStall(benchmark::State& state) {
    const auto& file = largeDocumentFile();
    double longest = 0;
    for (auto _ : state) {
        AppState app;
        std::optional<MainWindow> window;
        if (state.range(0)) window.emplace(app).show();
        QCoreApplication::processEvents();
        longest = std::max(longest, bench::longestStallMs([&] { app.openDocumentFileAsNeeded(file); },
                                                          [&] { return !app.busyOperation() && shown(window); }));
        if (app.document().stories.size() != 1) state.SkipWithError("not opened");
    }
    reportStall(state, longest);
}
BENCHMARK(OpenLargeDocumentStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void SaveLargeDocumentStall(benchmark::State& state) {
    const auto& file = largeDocumentFile();
    const auto to = file.parent_path() / "saved.quillstead";
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AppState app;
        std::optional<MainWindow> window;
        if (state.range(0)) window.emplace(app).show();
        app.openDocumentFile(file);
        app.newStory();  // modified, as a document is when it is saved
        QCoreApplication::processEvents();
        while (!shown(window)) QCoreApplication::processEvents();
        state.ResumeTiming();
        longest = std::max(longest, bench::longestStallMs([&] { app.saveInBackground(to); },
                                                          [&] { return !app.busyOperation(); }));
        if (app.isDocumentModified()) state.SkipWithError("not saved");
    }
    reportStall(state, longest);
}
BENCHMARK(SaveLargeDocumentStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The editor on a long story: 10,000 paragraphs with mixed runs, 50 tables and 20 pictures.
// The figure that matters is the write-back after one typed character: it runs on every
// keystroke, so it has to fit in one frame (16 ms at 60 Hz).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>

#include "editor/attributed_mapper.h"
#include "editor/story_editor.h"
#include "support/blocks.h"

using namespace quillstead;
namespace AM = quillstead::AttributedMapper;

namespace {

Bytes pngOf(int width, int height, int seed) {
    return testing::pngFrom(width, height, [seed](int x, int y) {
        return static_cast<std::uint32_t>(((x * seed) & 255) << 16 | ((y * 3) & 255) << 8 | ((x + y) & 255));
    });
}

// `paragraphs` paragraphs with mixed runs, a table every 200 (at most 50) and a picture every 500
// (at most 20).
Blocks makeStory(int paragraphs) {
    {
        static const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog", "while",
                                      "editors", "merge", "linked", "stories", "into", "one", "document"};
        Blocks out;
        int tables = 0, pictures = 0;
        for (int i = 0; i < paragraphs; ++i) {
            Paragraph p;
            p.styleName = i % 200 == 0 ? "Heading 1" : i % 50 == 0 ? "Heading 2" : i % 37 == 0 ? "Quote" : "Body";
            const int runs = 1 + i % 5;
            for (int r = 0; r < runs; ++r) {
                TextRun run;
                for (int w = 0; w < 4 + (i + r) % 6; ++w) {
                    run.text += words[(i * 7 + r * 3 + w) % 17];
                    run.text += ' ';
                }
                switch ((i + r) % 7) {
                case 1: run.bold = true; break;
                case 2: run.italic = true; break;
                case 3: run.colorHex = "C0392B"; break;
                case 4: run.underline = run.strikethrough = true; break;
                case 5: run.script = ScriptPosition::superscript; break;
                default: break;
                }
                p.runs.push_back(std::move(run));
            }
            if (i % 97 == 0) {
                TextRun note("1");
                note.footnoteID = i;
                note.script = ScriptPosition::superscript;
                p.runs.push_back(note);
            }
            out.emplace_back(std::move(p));
            if (i % 200 == 100 && tables < 50) {
                Table t;
                for (int r = 0; r < 8; ++r) {
                    std::vector<TableCell> row;
                    for (int c = 0; c < 4; ++c) row.push_back(testing::cell("cell " + std::to_string(r) + "," + std::to_string(c)));
                    t.rows.push_back(std::move(row));
                }
                out.emplace_back(std::move(t));
                ++tables;
            }
            if (i % 500 == 250 && pictures < 20) {
                out.emplace_back(ImageBlock{pngOf(pictures % 2 ? 800 : 240, 180, pictures + 1), "picture.png"});
                ++pictures;
            }
        }
        return out;
    }
}

const Blocks& story() {
    static const Blocks blocks = makeStory(10000);
    return blocks;
}

void setCounters(benchmark::State& state) {
    state.counters["blocks"] = static_cast<double>(story().size());
}

void BM_BlocksToText(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = AM::attributedString(story());
        benchmark::DoNotOptimize(doc.get());
    }
    setCounters(state);
}
BENCHMARK(BM_BlocksToText)->Unit(benchmark::kMillisecond);

void BM_TextToBlocks(benchmark::State& state) {
    const auto doc = AM::attributedString(story());
    const auto lookup = AM::makeLookup(story());
    for (auto _ : state) {
        Blocks back = AM::blocks(*doc, lookup);
        benchmark::DoNotOptimize(back.data());
    }
    setCounters(state);
}
BENCHMARK(BM_TextToBlocks)->Unit(benchmark::kMillisecond);

// One keystroke in the middle of the story as the user makes it (a key event into the editor),
// the write-back of the whole block list it causes, and the host's update call that follows.
// Arg 0: the host takes the list over (setWriteBack); arg 1: it copies it from blocksEdited.
void BM_WriteBackAfterOneCharacter(benchmark::State& state) {
    StoryEditor editor;
    Blocks host = story();
    const Uuid storyID = Uuid::random();
    if (state.range(0) == 0) {
        editor.setWriteBack([&](Blocks&& b) {
            host = std::move(b);
            editor.updateStory(host, storyID, 0);
        });
    } else {
        QObject::connect(&editor, &StoryEditor::blocksEdited, [&](const Blocks& b) {
            host = b;
            editor.updateStory(host, storyID, 0);
        });
    }
    editor.updateStory(host, storyID, 0);
    QTextCursor c(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2));
    c.movePosition(QTextCursor::EndOfWord);
    editor.setTextCursor(c);
    editor.currentBlocks();  // every line read once, as after the first edit
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(&editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(&editor, &release);
    }
    if (host.size() != story().size()) state.SkipWithError("write-back lost blocks");
    setCounters(state);
}
BENCHMARK(BM_WriteBackAfterOneCharacter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One keystroke as the window takes it: the editor hands over only the lines the key touched and
// the host splices them into its list (as AppState does), then calls updateStory. Arg: paragraphs.
// The goal is the same cost at 100,000 paragraphs as at 1,000, under 4 ms.
void BM_KeystrokeSplice(benchmark::State& state) {
    const Blocks initial = makeStory(static_cast<int>(state.range(0)));
    Blocks host = initial;
    StoryEditor editor;
    const Uuid storyID = Uuid::random();
    editor.setSpliceWriteBack([&](BlockSplice&& s) {
        if (s.removed == BlockSplice::all) {
            host = std::move(s.inserted);
        } else {
            if (host.size() != s.sizeBefore) return false;
            const auto at = host.begin() + static_cast<std::ptrdiff_t>(s.first);
            if (s.removed == s.inserted.size()) std::move(s.inserted.begin(), s.inserted.end(), at);  // as AppState does
            else host.insert(host.erase(at, at + static_cast<std::ptrdiff_t>(s.removed)),
                             std::make_move_iterator(s.inserted.begin()), std::make_move_iterator(s.inserted.end()));
        }
        editor.updateStory(host, storyID, 0);
        return true;
    });
    editor.updateStory(host, storyID, 0);
    while (editor.isLoading()) QCoreApplication::processEvents();  // a long story loads from the event loop
    QCoreApplication::processEvents();  // the reload's warm-up
    QTextCursor c(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2));
    c.movePosition(QTextCursor::EndOfWord);
    editor.setTextCursor(c);
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(&editor, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(&editor, &release);
    }
    if (host.size() != initial.size()) state.SkipWithError("write-back lost blocks");
    state.counters["blocks"] = static_cast<double>(host.size());
}
BENCHMARK(BM_KeystrokeSplice)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The first write-back after a reload, when no line has been read yet.
void BM_FirstWriteBack(benchmark::State& state) {
    StoryEditor editor;
    for (auto _ : state) {
        state.PauseTiming();
        editor.updateStory(story(), Uuid::random(), 0);
        state.ResumeTiming();
        Blocks back = editor.currentBlocks();
        benchmark::DoNotOptimize(back.data());
    }
    setCounters(state);
}
BENCHMARK(BM_FirstWriteBack)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

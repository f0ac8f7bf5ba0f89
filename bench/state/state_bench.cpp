// What one status tick costs with 20 linked Word documents of about 2 MB each: none changed, and
// one changed, against the time of reading those files' bytes once. The goal is an unchanged tick
// at most 3x the plain read. The background ticks (the timer's) are measured by the longest stall
// of the interface thread's event loop while they run, also over one 1 GiB text file: goal 5 ms.
// Open and save of a 125 MB document in the background are measured the same way, each against
// the time the direct form holds the thread in the same round.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "model/document_file.h"
#include "model/file_io.h"
#include "stall_meter.h"
#include "state/app_state.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace {

using namespace quillstead;
namespace fs = std::filesystem;

constexpr int fileCount = 20;
constexpr std::size_t pictureBytes = 900 * 1024;   // incompressible, like a photograph
constexpr std::size_t paragraphCount = 6000;        // ~1.1 MB of text once deflated

std::string randomWords(std::mt19937_64& rng, std::size_t chars) {
    std::string out;
    std::uniform_int_distribution<int> letter('a', 'z'), length(2, 10);
    while (out.size() < chars) {
        for (int i = length(rng); i > 0; --i) out += static_cast<char>(letter(rng));
        out += ' ';
    }
    return out;
}

// A Word package with body text and one picture; `variant` changes the first paragraph only.
std::string wordPackage(std::uint64_t seed, int variant) {
    std::mt19937_64 rng(seed);
    const std::string ns = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                           "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                           "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";
    std::string body;
    body.reserve(paragraphCount * 400);
    body += "<w:p><w:r><w:t>Version " + std::to_string(variant) + "</w:t></w:r></w:p>";
    for (std::size_t i = 0; i < paragraphCount; ++i) {
        body += "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(i % 7 == 0 ? "Heading1" : "Normal") + "\"/></w:pPr>";
        body += "<w:r><w:t xml:space=\"preserve\">" + randomWords(rng, 180) + "</w:t></w:r>";
        body += "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + randomWords(rng, 60) + "</w:t></w:r></w:p>";
        if (i == paragraphCount / 2)
            body += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><a:graphic><a:graphicData>"
                    "<pic:pic><pic:blipFill><a:blip r:embed=\"rIdPic\"/></pic:blipFill></pic:pic>"
                    "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    }
    std::string picture(pictureBytes, '\0');
    for (auto& c : picture) c = static_cast<char>(rng());
    return testing::zipBytes({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" "
         "ContentType=\"image/png\"/></Types>"},
        {"word/_rels/document.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/"
         "package/2006/relationships\"><Relationship Id=\"rIdPic\" Type=\"http://schemas.openxmlformats.org/"
         "officeDocument/2006/relationships/image\" Target=\"media/image1.png\"/></Relationships>"},
        {"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " + ns + "><w:body>" + body +
                                  "</w:body></w:document>"},
        {"word/media/image1.png", picture},
    });
}

// 20 linked documents placed into one state, shared by every benchmark.
struct Library {
    const testing::TempDir dir;
    std::vector<fs::path> files;
    std::string changedA, changedB;  // two versions of the first file
    std::size_t totalBytes = 0;
    AppState state;

    Library() {
        for (int i = 0; i < fileCount; ++i) {
            const fs::path file = dir.path / ("doc" + std::to_string(i) + ".docx");
            const std::string bytes = wordPackage(static_cast<std::uint64_t>(i) + 1, 0);
            testing::writeFile(file, bytes);
            if (i == 0) {
                changedA = bytes;
                changedB = wordPackage(1, 1);
            }
            totalBytes += bytes.size();
            files.push_back(file);
            state.place(file);
            if (state.lastError()) throw std::runtime_error(*state.lastError());
        }
        state.refreshAllLinkStatuses();  // the first check after placing imports every file once
    }
};

Library& library() {
    static Library lib;
    return lib;
}

void setCounters(benchmark::State& st) {
    st.counters["files"] = fileCount;
    st.counters["MB"] = static_cast<double>(library().totalBytes) / 1e6;
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(library().totalBytes));
}

// The yardstick: every linked file's bytes read once.
void readBytesOnce(benchmark::State& st) {
    auto& lib = library();
    for (auto _ : st)
        for (const auto& f : lib.files) benchmark::DoNotOptimize(readWholeFile(f));
    setCounters(st);
}

void unchangedTick(benchmark::State& st) {
    auto& lib = library();
    for (auto _ : st) lib.state.refreshAllLinkStatuses();
    if (lib.state.modifiedLinkCount() != 0) st.SkipWithError("an unchanged file was reported modified");
    setCounters(st);
}

// One file alternates between two versions; the rewrite itself is not timed.
void oneChangedTick(benchmark::State& st) {
    auto& lib = library();
    bool flip = false;
    for (auto _ : st) {
        st.PauseTiming();
        flip = !flip;
        writeFileAtomically(lib.files[0], flip ? lib.changedB : lib.changedA);
        st.ResumeTiming();
        lib.state.refreshAllLinkStatuses();
    }
    writeFileAtomically(lib.files[0], lib.changedA);
    lib.state.refreshAllLinkStatuses();
    setCounters(st);
}

// What a tick would cost without the digest cache: a fresh state imports every file.
void uncachedTick(benchmark::State& st) {
    auto& lib = library();
    for (auto _ : st) {
        st.PauseTiming();
        AppState fresh;
        fresh.setDocument(lib.state.document());
        st.ResumeTiming();
        fresh.refreshAllLinkStatuses();
    }
    setCounters(st);
}

// The longest stall of the interface thread while a background status check runs to its end.
double longestStallDuringCheck(AppState& state) {
    return bench::longestStallMs([&] { state.startStatusCheck(); }, [&] { return !state.statusCheckRunning(); });
}

// The longest stall over all ticks, and the mean of each tick's longest (a loaded machine adds
// its own scheduling gaps to the first).
struct Stalls {
    double longest = 0, sum = 0;
    int ticks = 0;
    void add(double ms) {
        longest = std::max(longest, ms);
        sum += ms;
        ++ticks;
    }
};

void reportStall(benchmark::State& st, const Stalls& s) {
    st.counters["maxStallMs"] = s.longest;
    st.counters["meanMaxStallMs"] = s.ticks ? s.sum / s.ticks : 0.0;
}

// A background tick over the 20 linked documents, none changed.
void backgroundTickStall(benchmark::State& st) {
    auto& lib = library();
    Stalls stalls;
    for (auto _ : st) stalls.add(longestStallDuringCheck(lib.state));
    reportStall(st, stalls);
    setCounters(st);
}

// The same with one of them rewritten before each tick (not timed), so the worker imports it.
void backgroundTickOneChangedStall(benchmark::State& st) {
    auto& lib = library();
    bool flip = false;
    Stalls stalls;
    for (auto _ : st) {
        st.PauseTiming();
        flip = !flip;
        writeFileAtomically(lib.files[0], flip ? lib.changedB : lib.changedA);
        st.ResumeTiming();
        stalls.add(longestStallDuringCheck(lib.state));
    }
    writeFileAtomically(lib.files[0], lib.changedA);
    reportStall(st, stalls);
    setCounters(st);
}

// One linked text file of 1 GiB (sparse), above the import limit of its kind.
void backgroundTickHugeTextStall(benchmark::State& st) {
    const testing::TempDir dir;
    const fs::path file = dir.path / "huge.txt";
    testing::writeFile(file, "small at first");
    AppState state;
    state.place(file);
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0 || ::ftruncate(fd, off_t{1} << 30) != 0) st.SkipWithError("could not make the 1 GiB file");
    if (fd >= 0) ::close(fd);
    Stalls stalls;
    for (auto _ : st) stalls.add(longestStallDuringCheck(state));
    if (state.linkStatuses().begin()->second != LinkStatus::missing) st.SkipWithError("a 1 GiB text file is not missing");
    reportStall(st, stalls);
}

// A document of about 125 MB: 20,000 paragraphs and 40 pictures of 2 MB random bytes.
TarnDocument largeDocument() {
    std::mt19937_64 rng(2026);
    Story story;
    story.name = "Large";
    for (int i = 0; i < 20000; ++i) {
        story.blocks.emplace_back(Paragraph("Body", "Paragraph " + std::to_string(i) + ": " + randomWords(rng, 80)));
        if (i % 500 == 0) {
            std::string data(2 * 1024 * 1024, '\0');
            for (auto& c : data) c = static_cast<char>(rng());
            story.blocks.emplace_back(ImageBlock{Bytes(std::move(data)), "image" + std::to_string(i) + ".png"});
        }
    }
    TarnDocument d;
    d.stories.push_back(std::move(story));
    return d;
}

struct LargeFile {
    const testing::TempDir dir;
    TarnDocument document = largeDocument();
    fs::path file = dir.path / "large.quillstead";
    LargeFile() { DocumentFile::writeFile(document, file); }
};

LargeFile& largeFile() {
    static LargeFile f;
    return f;
}

double msSince(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// Opening the document from the window's way in, against the direct open in the same round.
void backgroundOpenLargeDocumentStall(benchmark::State& st) {
    auto& large = largeFile();
    Stalls stalls;
    double direct = 0;
    for (auto _ : st) {
        AppState state;
        stalls.add(bench::longestStallMs([&] { state.openDocumentFileAsNeeded(large.file); },
                                         [&] { return !state.busyOperation(); }));
        if (state.document().stories.size() != 1 || state.lastError()) st.SkipWithError("not opened");
        st.PauseTiming();
        AppState plain;
        QElapsedTimer clock;
        clock.start();
        plain.openDocumentFile(large.file);
        direct = std::max(direct, msSince(clock));
        st.ResumeTiming();
    }
    reportStall(st, stalls);
    st.counters["directMs"] = direct;
    st.counters["MB"] = static_cast<double>(fs::file_size(large.file)) / 1e6;
}

// Saving it in the background, against the direct write in the same round.
void backgroundSaveLargeDocumentStall(benchmark::State& st) {
    auto& large = largeFile();
    AppState state;
    state.setDocument(large.document);
    const fs::path to = large.dir.path / "saved.quillstead";
    Stalls stalls;
    double direct = 0;
    for (auto _ : st) {
        stalls.add(bench::longestStallMs([&] { state.saveInBackground(to); }, [&] { return !state.busyOperation(); }));
        if (state.isDocumentModified() || state.lastError()) st.SkipWithError("not saved");
        st.PauseTiming();
        QElapsedTimer clock;
        clock.start();
        DocumentFile::writeFile(state.document(), to);
        direct = std::max(direct, msSince(clock));
        state.setDocument(large.document);
        st.ResumeTiming();
    }
    reportStall(st, stalls);
    st.counters["directMs"] = direct;
}

BENCHMARK(backgroundOpenLargeDocumentStall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(backgroundSaveLargeDocumentStall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(backgroundTickStall)->Unit(benchmark::kMillisecond);
BENCHMARK(backgroundTickOneChangedStall)->Unit(benchmark::kMillisecond);
BENCHMARK(backgroundTickHugeTextStall)->Unit(benchmark::kMillisecond);

BENCHMARK(readBytesOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(unchangedTick)->Unit(benchmark::kMillisecond);
BENCHMARK(oneChangedTick)->Unit(benchmark::kMillisecond);
BENCHMARK(uncachedTick)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

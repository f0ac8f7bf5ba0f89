// Document open and save side by side with Python's standard json module (load; dump with
// sort_keys and indent) on generated documents of about 125 MB (40 pictures of 2 MB random
// bytes, 20,000 paragraphs) and about 1 GB (eight times as much), then hostile documents.
//
//   document_file_bench WORKDIR [ROUNDS]
//
// Every figure is one operation in a fresh process, as the first open after starting the
// application is: ROUNDS rounds (default 5; 3 for the 1 GB document), each running open, json.load,
// save and json.dump once in turn, and the median of the rounds is reported. Open is
// DocumentFile::readFile (read, parse, Base64-decode every picture, build the model). Save is
// DocumentFile::writeFile exactly as the application saves: encode, write a temporary file,
// fsync, rename (work json.dump does not do). Peak memory is the high-water mark of resident memory
// (VmHWM) of the process.
//
// Goals: open at least 4x faster than json.load and save at least 3x faster than json.dump on
// both documents; peak memory of the 125 MB open under 3x the file; each hostile document
// (10 million empty stories, 10 million empty runs, an ignored 256 MiB member of zeros) either
// opened with a peak under 3x the file plus 64 MiB or refused, within 10 s. The exit status is 1
// when a goal is missed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/document_file.h"
#include "model/file_io.h"
#include "support/blocks.h"
#include "support/child_process.h"

using namespace quillstead;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPictures = 40;
constexpr std::size_t kPictureBytes = 2 * 1024 * 1024;
constexpr int kParagraphs = 20000;

TarnDocument generate(int scale) {
    std::mt19937_64 rng(2026);
    Story story;
    story.name = "Benchmark";
    const char* words[] = {"quill", "stead", "merge", "story", "linked", "paragraph", "Word", "table", "note", "base"};
    const int paragraphs = kParagraphs * scale, every = kParagraphs / kPictures;
    for (int i = 0; i < paragraphs; ++i) {
        Paragraph p;
        p.styleName = i % 50 == 0 ? "Heading 1" : "Body";
        std::string text = "Paragraph " + std::to_string(i) + ":";
        for (int w = 0; w < 10; ++w) text += std::string(" ") + words[rng() % 10];
        p.runs.emplace_back(text);
        p.runs.push_back(quillstead::testing::bold(" and a bold ending."));
        story.blocks.emplace_back(p);
        if (i % every == 0) {
            std::string data(kPictureBytes, '\0');
            for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
                const std::uint64_t v = rng();
                std::memcpy(&data[k], &v, 8);
            }
            story.blocks.push_back(quillstead::testing::image(std::move(data), "image" + std::to_string(i) + ".png"));
        }
    }
    TarnDocument d;
    d.stories.push_back(std::move(story));
    return d;
}

// Hostile documents, written straight as text: nothing of them is ever built in the writer.
void writeHostile(const std::string& kind, const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::exit(2);
    const int count = 10'000'000;
    if (kind == "stories") {
        std::fputs("{\"stories\":[", f);
        for (int i = 0; i < count; ++i) std::fputs(i ? ",{\"name\":\"\"}" : "{\"name\":\"\"}", f);
        std::fputs("]}", f);
    } else if (kind == "runs") {
        std::fputs("{\"stories\":[{\"name\":\"\",\"blocks\":[{\"id\":\"00000000-0000-4000-8000-000000000001\","
                   "\"kind\":{\"paragraph\":{\"_0\":{\"styleName\":\"\",\"runs\":[", f);
        for (int i = 0; i < count; ++i) std::fputs(i ? ",{\"text\":\"\"}" : "{\"text\":\"\"}", f);
        std::fputs("]}}}}]}]}", f);
    } else {
        std::fputs("{\"stories\":[],\"ignored\":[0", f);
        std::string piece;
        for (int i = 0; i < (1 << 19); ++i) piece += ",0";
        for (int i = 0; i < 256; ++i) std::fwrite(piece.data(), 1, piece.size(), f);
        std::fputs("]}", f);
    }
    std::fclose(f);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Peak resident memory of this process, in KiB.
long peakResidentKiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
    return kib;
}

struct ChildResult {
    int status = -1;
    std::string out;
    double seconds = 0;
    long kib = 0;
};

// Runs a program with an argument list (no shell), collecting its standard output, and reads
// the "seconds peakKiB" it prints first.
ChildResult run(const std::vector<std::string>& args) {
    const quillstead::testing::ChildOutcome child = quillstead::testing::runChild(args);
    std::fputs(child.err.c_str(), stderr);
    ChildResult r;
    r.status = child.status;
    r.out = child.out;
    if (std::sscanf(r.out.c_str(), "%lf %ld", &r.seconds, &r.kib) != 2) r.status = -1;
    return r;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The child modes: one operation each in a fresh process.
int child(int argc, char** argv) {
    const std::string mode = argv[1];
    if (mode == "--generate" && argc == 4) {
        const int scale = std::atoi(argv[2]);
        const TarnDocument doc = generate(scale);
        DocumentFile::writeFile(doc, argv[3]);
        if (scale == 1 && !(DocumentFile::readFile(argv[3]) == doc)) {
            std::fprintf(stderr, "the document read back differs from the one written\n");
            return 1;
        }
        std::printf("0 0\n");
        return 0;
    }
    if (mode == "--hostile" && argc == 4) {
        writeHostile(argv[2], argv[3]);
        std::printf("0 0\n");
        return 0;
    }
    if (mode == "--open" && argc == 3) {
        const auto start = Clock::now();
        const TarnDocument d = DocumentFile::readFile(argv[2]);
        std::printf("%.6f %ld\n", seconds(Clock::now() - start), peakResidentKiB());
        return d.stories.empty() ? 1 : 0;
    }
    if (mode == "--save" && argc == 4) {
        const TarnDocument d = DocumentFile::readFile(argv[2]);
        const auto start = Clock::now();
        DocumentFile::writeFile(d, argv[3]);
        std::printf("%.6f %ld\n", seconds(Clock::now() - start), peakResidentKiB());
        return 0;
    }
    if (mode == "--try-open" && argc == 3) {
        const auto start = Clock::now();
        std::string outcome = "opened";
        try {
            DocumentFile::readFile(argv[2]);
        } catch (const std::exception& e) {
            outcome = std::string("refused: ") + e.what();
        }
        std::printf("%.6f %ld %s\n", seconds(Clock::now() - start), peakResidentKiB(), outcome.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: %s WORKDIR [ROUNDS]\n", argv[0]);
    return 2;
}

struct Figures {
    double open, save, load, dump, openPeakMiB;
};

Figures measure(const std::string& self, const fs::path& file, const fs::path& work, int rounds, bool& ok) {
    const fs::path copy = work / "saved.quillstead", pyOut = work / "python.json";
    const std::string peer = QS_PYTHON_PEER;
    std::vector<double> open, save, load, dump, peak;
    bool havePython = true;
    for (int i = 0; i < rounds; ++i) {
        const ChildResult o = run({self, "--open", file.string()});
        const ChildResult l = run({"python3", peer, "load", file.string(), pyOut.string()});
        const ChildResult s = run({self, "--save", file.string(), copy.string()});
        const ChildResult d = run({"python3", peer, "dump", file.string(), pyOut.string()});
        if (o.status != 0 || s.status != 0) {
            std::fprintf(stderr, "a child run of the benchmark failed\n");
            ok = false;
            return {};
        }
        havePython = havePython && l.status == 0 && d.status == 0;
        open.push_back(o.seconds), save.push_back(s.seconds), peak.push_back(o.kib / 1024.0);
        load.push_back(l.seconds), dump.push_back(d.seconds);
    }
    fs::remove(copy);
    fs::remove(pyOut);
    const Figures f{median(open), median(save), median(load), median(dump), median(peak)};
    std::printf("  %-40s %10.3f %10.1f\n", "open: DocumentFile::readFile", f.open, f.openPeakMiB);
    std::printf("  %-40s %10.3f\n", "save: DocumentFile::writeFile (fsync)", f.save);
    if (!havePython) {
        std::printf("  python3 peer did not run: no ratios\n");
        return f;
    }
    std::printf("  %-40s %10.3f\n", "python3 json.load", f.load);
    std::printf("  %-40s %10.3f\n", "python3 json.dump (sort_keys, indent=2)", f.dump);
    const double openRatio = f.load / f.open, saveRatio = f.dump / f.save;
    std::printf("  open vs json.load: %.2fx faster (goal >= 4x)%s\n", openRatio, openRatio >= 4 ? "" : "  MISSED");
    std::printf("  save vs json.dump: %.2fx faster (goal >= 3x)%s\n", saveRatio, saveRatio >= 3 ? "" : "  MISSED");
    ok = ok && openRatio >= 4 && saveRatio >= 3;
    return f;
}

void hostile(const std::string& self, const std::string& kind, const fs::path& work, bool& ok) {
    const fs::path file = work / ("hostile-" + kind + ".quillstead");
    if (run({self, "--hostile", kind, file.string()}).status != 0) {
        ok = false;
        return;
    }
    const double size = static_cast<double>(fs::file_size(file));
    const ChildResult r = run({self, "--try-open", file.string()});
    fs::remove(file);
    const bool refused = r.out.find(" refused: ") != std::string::npos;
    const double ratio = r.kib * 1024.0 / size;
    const bool met = r.status == 0 && r.seconds < 10 && (refused || r.kib * 1024.0 < 3 * size + 64 * 1024 * 1024);
    std::string outcome = r.out.substr(std::min(r.out.size(), r.out.find(refused ? "refused" : "opened")));
    if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
    std::printf("  %-28s %7.1f MiB file %8.3f s %8.1f MiB peak (%.2fx)%s\n    %s\n", kind.c_str(), mib(size),
                r.seconds, r.kib / 1024.0, ratio, met ? "" : "  MISSED", outcome.c_str());
    ok = ok && met;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) return child(argc, argv);
    if (argc < 2) return child(argc, argv);
    const fs::path work = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    fs::create_directories(work);
    const std::string self = fs::canonical("/proc/self/exe").string();
    bool ok = true;

    for (const int scale : {1, 8}) {
        const fs::path file = work / ("bench-" + std::to_string(scale) + ".quillstead");
        if (run({self, "--generate", std::to_string(scale), file.string()}).status != 0) return 1;
        const double size = static_cast<double>(fs::file_size(file));
        const int n = scale == 1 ? rounds : std::min(rounds, 3);
        std::printf("Document of %d pictures of 2 MiB and %d paragraphs: %.1f MiB, median of %d fresh processes\n",
                    kPictures * scale, kParagraphs * scale, mib(size), n);
        std::printf("  %-40s %10s %10s\n", "operation", "seconds", "peak MiB");
        const Figures f = measure(self, file, work, n, ok);
        fs::remove(file);
        if (scale == 1) {
            const double peakRatio = f.openPeakMiB * 1024 * 1024 / size;
            std::printf("  open peak memory / file size: %.2fx (goal < 3x)%s\n", peakRatio, peakRatio < 3 ? "" : "  MISSED");
            ok = ok && peakRatio < 3;
        }
        std::printf("\n");
    }
    std::printf("Hostile documents (goal: opened under 3x the file + 64 MiB, or refused, within 10 s)\n");
    for (const char* kind : {"stories", "runs", "zeros"}) hostile(self, kind, work, ok);
    return ok ? 0 : 1;
}

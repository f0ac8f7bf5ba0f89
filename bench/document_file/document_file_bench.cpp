// Document open and save on a generated ~100 MB document (40 pictures of 2 MB random bytes,
// 20,000 paragraphs), side by side with Python's standard json module loading and dumping
// (sort_keys, indent) the same file in the same run.
//
//   document_file_bench WORKDIR [RUNS]
//
// Times are the best of RUNS (default 5) wall-clock repetitions. Open is DocumentFile::readFile
// (read, parse, Base64-decode every picture, build the model). Save is DocumentFile::writeFile
// exactly as the application saves: encode, write a temporary file, fsync, rename; the fsync is
// work Python's json.dump does not do, so it is reported apart as well. Peak memory is the
// high-water mark of resident memory (VmHWM) of a fresh child process doing one open (or one open
// and one save); wait4's figure would include the parent's, inherited across exec. Goals: open at least 3x faster than json.load, save at least 2x faster than
// json.dump, peak memory under 3x the file size; the exit status is 1 when one is missed.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/document_file.h"
#include "model/file_io.h"

extern char** environ;

using namespace quillstead;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPictures = 40;
constexpr std::size_t kPictureBytes = 2 * 1024 * 1024;
constexpr int kParagraphs = 20000;

TarnDocument generate() {
    std::mt19937_64 rng(2026);
    Story story;
    story.name = "Benchmark";
    const char* words[] = {"quill", "stead", "merge", "story", "linked", "paragraph", "Word", "table", "note", "base"};
    for (int i = 0; i < kParagraphs; ++i) {
        Paragraph p;
        p.styleName = i % 50 == 0 ? "Heading 1" : "Body";
        std::string text = "Paragraph " + std::to_string(i) + ":";
        for (int w = 0; w < 10; ++w) text += std::string(" ") + words[rng() % 10];
        p.runs.emplace_back(text);
        TextRun bold(" and a bold ending.");
        bold.bold = true;
        p.runs.push_back(bold);
        story.blocks.emplace_back(p);
        if (i % (kParagraphs / kPictures) == 0) {
            std::string data(kPictureBytes, '\0');
            for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
                const std::uint64_t v = rng();
                std::memcpy(&data[k], &v, 8);
            }
            story.blocks.emplace_back(ImageBlock{Bytes(std::move(data)), "image" + std::to_string(i) + ".png"});
        }
    }
    TarnDocument d;
    d.stories.push_back(std::move(story));
    return d;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double bestOf(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, seconds(Clock::now() - start));
    }
    return best;
}

struct ChildResult {
    int status = -1;
    std::string out;
};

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

// "seconds peakKiB" as the children print it.
std::pair<double, long> parseChild(const ChildResult& r) {
    double s = 0;
    long kib = 0;
    if (std::sscanf(r.out.c_str(), "%lf %ld", &s, &kib) != 2) return {0, 0};
    return {s, kib};
}

// Runs a program with an argument list (no shell), collecting its standard output and peak RSS.
ChildResult run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    ChildResult r;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[0]);
        close(pipeFds[1]);
        return r;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

} // namespace

int main(int argc, char** argv) {
    // Child modes, for peak memory in a fresh process.
    if (argc == 3 && std::string(argv[1]) == "--open") {
        const auto start = Clock::now();
        const TarnDocument d = DocumentFile::readFile(argv[2]);
        std::printf("%.6f %ld\n", seconds(Clock::now() - start), peakResidentKiB());
        return d.stories.empty() ? 1 : 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--open-save") {
        const TarnDocument d = DocumentFile::readFile(argv[2]);
        const auto start = Clock::now();
        DocumentFile::writeFile(d, argv[3]);
        std::printf("%.6f %ld\n", seconds(Clock::now() - start), peakResidentKiB());
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORKDIR [RUNS]\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    fs::create_directories(work);
    const fs::path file = work / "bench.quillstead";
    const fs::path copy = work / "bench-saved.quillstead";
    const fs::path pyOut = work / "bench-python.json";

    std::printf("Generating %d pictures of %zu bytes and %d paragraphs...\n", kPictures, kPictureBytes, kParagraphs);
    const TarnDocument doc = generate();
    DocumentFile::writeFile(doc, file);
    const double fileSize = static_cast<double>(fs::file_size(file));
    std::printf("Document file: %.1f MiB (%s)\n\n", mib(fileSize), file.c_str());

    TarnDocument opened;
    const double open = bestOf(runs, [&] { opened = DocumentFile::readFile(file); });
    if (!(opened == doc)) {
        std::fprintf(stderr, "the document read back differs from the one written\n");
        return 1;
    }
    const double save = bestOf(runs, [&] { DocumentFile::writeFile(doc, copy); });
    std::string encoded;
    const double encode = bestOf(runs, [&] { encoded = DocumentFile::encode(doc); });
    const double decode = bestOf(runs, [&] { opened = DocumentFile::decode(encoded); });
    encoded.clear();
    encoded.shrink_to_fit();
    opened = TarnDocument{};
    // The same bytes written without the fsync, for a like-for-like line with json.dump.
    const double saveNoSync = bestOf(runs, [&] {
        const std::string bytes = DocumentFile::encode(doc);
        std::FILE* f = std::fopen(copy.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    });

    const std::string self = fs::canonical("/proc/self/exe").string();
    const ChildResult openChild = run({self, "--open", file.string()});
    const ChildResult saveChild = run({self, "--open-save", file.string(), copy.string()});
    const std::string peer = QS_PYTHON_PEER;
    const std::string pyRuns = std::to_string(runs);
    const ChildResult pyLoad = run({"python3", peer, "load", file.string(), pyOut.string(), pyRuns});
    const ChildResult pyDump = run({"python3", peer, "dump", file.string(), pyOut.string(), pyRuns});
    if (openChild.status != 0 || saveChild.status != 0) {
        std::fprintf(stderr, "a child run of the benchmark failed\n");
        return 1;
    }
    const bool havePython = pyLoad.status == 0 && pyDump.status == 0;
    const auto [pyLoadTime, pyLoadKiB] = parseChild(pyLoad);
    const auto [pyDumpTime, pyDumpKiB] = parseChild(pyDump);
    const long openKiB = parseChild(openChild).second, saveKiB = parseChild(saveChild).second;

    const std::string head = "operation (best of " + std::to_string(runs) + ")";
    std::printf("%-44s %10s %12s\n", head.c_str(), "seconds", "peak MiB");
    std::printf("%-44s %10.3f %12.1f\n", "open: DocumentFile::readFile", open, openKiB / 1024.0);
    std::printf("%-44s %10.3f %12.1f\n", "save: DocumentFile::writeFile (with fsync)", save, saveKiB / 1024.0);
    std::printf("%-44s %10.3f\n", "  encode + plain write (no fsync)", saveNoSync);
    std::printf("%-44s %10.3f\n", "  decode from memory", decode);
    std::printf("%-44s %10.3f\n", "  encode to memory", encode);
    if (havePython) {
        std::printf("%-44s %10.3f %12.1f\n", "python3 json.load", pyLoadTime, pyLoadKiB / 1024.0);
        std::printf("%-44s %10.3f %12.1f\n", "python3 json.dump (sort_keys, indent=2)", pyDumpTime, pyDumpKiB / 1024.0);
    } else {
        std::printf("python3 peer did not run (status %d / %d): no ratios\n", pyLoad.status, pyDump.status);
    }

    bool ok = true;
    const double peakRatio = static_cast<double>(std::max(openKiB, saveKiB)) * 1024.0 / fileSize;
    std::printf("\npeak memory / file size: %.2fx (goal < 3x)%s\n", peakRatio, peakRatio < 3 ? "" : "  MISSED");
    ok = ok && peakRatio < 3;
    if (havePython) {
        const double openRatio = pyLoadTime / open, saveRatio = pyDumpTime / save;
        std::printf("open vs json.load: %.2fx faster (goal >= 3x)%s\n", openRatio, openRatio >= 3 ? "" : "  MISSED");
        std::printf("save vs json.dump: %.2fx faster (goal >= 2x)%s; without fsync %.2fx\n", saveRatio,
                    saveRatio >= 2 ? "" : "  MISSED", pyDumpTime / saveNoSync);
        ok = ok && openRatio >= 3 && saveRatio >= 2;
    }
    fs::remove(copy);
    fs::remove(pyOut);
    fs::remove(file);
    return ok ? 0 : 1;
}

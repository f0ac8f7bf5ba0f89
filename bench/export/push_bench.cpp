// Push benchmark on the import benchmark's 100,000-paragraph Word document: pushing a story with
// one edited paragraph against a fresh export of the same story (goal: at most 2x), and pushing a
// story without edits against reading every member of the package and writing them all back once
// (goal: at most 1x). The file is copied back before every push, outside the timed part.
//
// Usage: push_bench [work-folder]. Environment: QS_BENCH_RUNS (default 5). The document is made
// by bench/import/generate.py (python3).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/docx_push.h"
#include "export/docx_writer.h"
#include "import/zip_tool.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using namespace quillstead;

namespace {

bool generate(const fs::path& folder) {
    const std::string script = std::string(QS_SOURCE_DIR) + "/bench/import/generate.py";
    const auto r = quillstead::testing::runChild({"python3", script, folder.string()});
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    return r.status == 0;
}

// Median wall time of `runs` calls of `timed`, each after an untimed `prepare`.
double median(int runs, const std::function<void()>& prepare, const std::function<void()>& timed) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        timed();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Every member read and the package written back once: the least a rewrite in place can cost.
void readAndRewrite(const fs::path& from, const fs::path& to) {
    const ZipArchive archive = ZipArchive::open(from);
    std::vector<std::string> bytes;
    std::vector<DocxWriter::PackageMember> members;
    const auto names = archive.memberNames();
    bytes.reserve(names.size());
    for (const auto& name : names) {
        bytes.push_back(archive.read(name).value_or(""));
        members.push_back({name, bytes.back()});
    }
    DocxWriter::writeMembers(members, to);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qs-push-bench";
    const char* runsText = std::getenv("QS_BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 5;
    fs::create_directories(work);
    const fs::path original = work / "bench.docx", target = work / "pushed.docx", fresh = work / "fresh.docx";
    if (!fs::exists(original) && !generate(work)) {
        std::fprintf(stderr, "could not generate %s with python3\n", original.c_str());
        return 1;
    }
    // Placed as the application places a linked file, so the push finds that reading again.
    const ImportResult placed = DocxPush::readLinked(original, {});
    Blocks edited = placed.blocks;
    for (std::size_t i = edited.size() / 2; i < edited.size(); ++i)
        if (Paragraph* p = edited[i].paragraph(); p && !p->runs.empty() && !p->runs.back().footnoteID) {
            p->runs.back().text += " (edited)";
            break;
        }
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    const auto restore = [&] { fs::copy_file(original, target, fs::copy_options::overwrite_existing); };
    const auto push = [&](const Blocks& story) { DocxPush::push(story, placed.footnotes, target, {}, &base); };

    const double exportTime = median(runs, [] {}, [&] { DocxWriter::write(edited, placed.footnotes, fresh); });
    const double editTime = median(runs, restore, [&] { push(edited); });
    const double rewriteTime = median(runs, [] {}, [&] { readAndRewrite(original, fresh); });
    const double unchangedTime = median(runs, restore, [&] { push(placed.blocks); });

    std::printf("document: %zu blocks, %zu notes, %ju bytes\n", placed.blocks.size(), placed.footnotes.size(),
                static_cast<std::uintmax_t>(fs::file_size(original)));
    std::printf("%-44s %8.3f s\n", "fresh export of the edited story", exportTime);
    std::printf("%-44s %8.3f s  %.2fx export (goal: at most 2x) %s\n", "push of one edited paragraph", editTime,
                editTime / exportTime, editTime <= 2 * exportTime ? "met" : "NOT MET");
    std::printf("%-44s %8.3f s\n", "read and rewrite every member once", rewriteTime);
    std::printf("%-44s %8.3f s  %.2fx rewrite (goal: at most 1x) %s\n", "push without edits", unchangedTime,
                unchangedTime / rewriteTime, unchangedTime <= rewriteTime ? "met" : "NOT MET");
    return 0;
}

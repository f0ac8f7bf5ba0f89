// Push benchmark on the import benchmark's 100,000-paragraph Word document: pushing a story with
// one edited paragraph against a fresh export of the same story (goal: at most 2x), and pushing a
// story without edits against reading every member of the package and writing them all back once
// (goal: at most 1x). The file is copied back before every push, outside the timed part. It is
// placed as the application places it, so a push finds the reading made then, as a push right
// after placing, updating or pushing does.
//
// Usage: push_bench [work-folder]. Environment: QS_BENCH_RUNS (default 5). The document is made
// by bench/import/generate.py (python3).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

double seconds(const std::function<void()>& timed) {
    const auto start = std::chrono::steady_clock::now();
    timed();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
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

// The package with an archive comment naming `round`: the same content in bytes never read
// before, so a push into it finds no earlier reading and reads the whole package itself.
void unreadCopy(const fs::path& from, const fs::path& to, int round) {
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string comment = "round " + std::to_string(round);
    // The end of central directory record is the last 22 bytes when there is no comment yet.
    if (bytes.size() < 22 || bytes.compare(bytes.size() - 22, 4, "PK\x05\x06") != 0) std::abort();
    bytes[bytes.size() - 2] = static_cast<char>(comment.size());
    bytes += comment;
    std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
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

    // The four measurements alternate round by round, so that a busy machine weighs on each alike.
    std::vector<double> exports, edits, rewrites, unchanged, unread;
    for (int i = 0; i < runs; ++i) {
        exports.push_back(seconds([&] { DocxWriter::write(edited, placed.footnotes, fresh); }));
        restore();
        edits.push_back(seconds([&] { push(edited); }));
        rewrites.push_back(seconds([&] { readAndRewrite(original, fresh); }));
        restore();
        unchanged.push_back(seconds([&] { push(placed.blocks); }));
        unreadCopy(original, target, i);
        unread.push_back(seconds([&] { push(edited); }));
    }
    const double exportTime = median(exports), editTime = median(edits), rewriteTime = median(rewrites),
                 unchangedTime = median(unchanged), unreadTime = median(unread);

    std::printf("document: %zu blocks, %zu notes, %ju bytes\n", placed.blocks.size(), placed.footnotes.size(),
                static_cast<std::uintmax_t>(fs::file_size(original)));
    std::printf("%-44s %8.3f s\n", "fresh export of the edited story", exportTime);
    std::printf("%-44s %8.3f s  %.2fx export (goal: at most 2x) %s\n", "push of one edited paragraph", editTime,
                editTime / exportTime, editTime <= 2 * exportTime ? "met" : "NOT MET");
    std::printf("%-44s %8.3f s\n", "read and rewrite every member once", rewriteTime);
    std::printf("%-44s %8.3f s  %.2fx rewrite (goal: at most 1x) %s\n", "push without edits", unchangedTime,
                unchangedTime / rewriteTime, unchangedTime <= rewriteTime ? "met" : "NOT MET");
    std::printf("%-44s %8.3f s  %.2fx export (for information)\n", "push of one edit into bytes not read before",
                unreadTime, unreadTime / exportTime);
    return 0;
}

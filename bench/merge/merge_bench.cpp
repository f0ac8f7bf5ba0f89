// Block merge at story scale, against `git merge-file` on the same content as line files.
//
// Stories of 2,000, 20,000, 100,000 and 1,000,000 paragraphs (about one in twelve empty, so keys repeat);
// each side edits, inserts and deletes about 1 % of the blocks at scattered places, the external
// side with fresh block ids as an import gives. After the timed runs a summary prints, per size:
// the merge time, git merge-file's whole-process time, their ratio, the peak memory of a child
// process that builds the story and merges it once (and of one that only builds it), and whether
// the matching equals the plain table walk: over the integer table at 2,000 blocks, over the
// same table kept as bit rows at 20,000 and 100,000 (the integer table would take 1.6 and 40 GB).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "merge/merge_engine.h"
#include "merge/merge_internal.h"
#include "support/blocks.h"
#include "support/child_process.h"

namespace {

using namespace quillstead;

struct StorySides {
    Blocks base, ours, theirs;
};

const char* const words[] = {
    "the", "ledger", "quarterly", "river", "north", "figure", "report", "draft", "council", "harbour",
    "summary", "revised", "budget", "survey", "region", "annual", "chapter", "notes", "market", "index",
    "winter", "growth", "table", "section", "review", "policy", "project", "timeline", "estimate", "sales",
    "shipping", "archive", "meeting", "minutes", "agenda", "result", "outline", "appendix", "source", "data",
    "and", "of", "to", "in", "for", "with", "on", "by", "from", "at", "as", "is", "was", "were", "will",
};

std::string sentence(std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
    std::uniform_int_distribution<int> length(6, 16);
    std::string s;
    for (int i = length(rng); i > 0; --i) {
        if (!s.empty()) s += ' ';
        s += words[word(rng)];
    }
    s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s + ".";
}

using quillstead::testing::paragraph;

// One side's edits: about 1 % each of edited, deleted and inserted blocks.
Blocks editSide(const Blocks& base, std::mt19937& rng, const std::string& mark, bool freshIds) {
    std::uniform_real_distribution<double> coin(0, 1);
    Blocks out;
    out.reserve(base.size() + base.size() / 50);
    for (const auto& b : base) {
        const double c = coin(rng);
        if (c < 0.01) out.push_back(paragraph("Body", sentence(rng) + " (" + mark + " insert)"));
        if (c >= 0.01 && c < 0.02) continue;  // deleted
        if (c >= 0.02 && c < 0.03) {
            Paragraph p = *b.paragraph();
            p.runs = {TextRun(p.text() + " (" + mark + " edit)")};
            out.emplace_back(Block::Kind(std::move(p)));
            continue;
        }
        out.push_back(freshIds ? Block(b.kind) : b);
    }
    return out;
}

StorySides makeStory(std::size_t n) {
    std::mt19937 rng(static_cast<unsigned>(n) * 7919u + 1);
    std::uniform_real_distribution<double> coin(0, 1);
    StorySides s;
    s.base.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double c = coin(rng);
        if (c < 0.08) s.base.push_back(paragraph("Body", ""));
        else if (c < 0.10) s.base.push_back(paragraph("Heading 1", sentence(rng)));
        else s.base.push_back(paragraph("Body", sentence(rng)));
    }
    std::mt19937 local(rng()), external(rng());
    s.ours = editSide(s.base, local, "local", false);
    s.theirs = editSide(s.base, external, "external", true);
    return s;
}

const StorySides& story(std::size_t n) {
    static std::map<std::size_t, StorySides> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, makeStory(n)).first;
    return it->second;
}

// ---- git merge-file on the same content ----

std::filesystem::path workDir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quillstead-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

void writeLines(const Blocks& blocks, const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& b : blocks) out << b.paragraph()->text() << '\n';
}

struct LineFiles {
    std::string base, ours, theirs;
};

const LineFiles& lineFiles(std::size_t n) {
    static std::map<std::size_t, LineFiles> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    const StorySides& s = story(n);
    const auto prefix = workDir() / std::to_string(n);
    LineFiles f{prefix.string() + "-base.txt", prefix.string() + "-ours.txt", prefix.string() + "-theirs.txt"};
    writeLines(s.base, f.base);
    writeLines(s.ours, f.ours);
    writeLines(s.theirs, f.theirs);
    return cache.emplace(n, f).first->second;
}

// Runs argv (no shell), waits, and returns its standard output (or discards it).
std::string runProgram(const std::vector<std::string>& args, bool captureOutput = false) {
    const quillstead::testing::ChildOutcome r =
        quillstead::testing::runChild(args, {.stdoutFile = captureOutput ? std::filesystem::path() : "/dev/null"});
    std::fputs(r.err.c_str(), stderr);
    if (!r.started) {
        std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
        std::exit(1);
    }
    return r.out;
}

// Peak resident set of this process in KB. (A spawned child's rusage would report the parent's
// peak: Linux carries the high-water mark across exec.)
long peakResidentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::string gitPath() {
    for (const char* p : {"/usr/bin/git", "/usr/local/bin/git"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

void runGitMergeFile(std::size_t n) {
    const LineFiles& f = lineFiles(n);
    // -p prints the result instead of overwriting ours; its exit status counts conflicts.
    runProgram({gitPath(), "merge-file", "-p", f.ours, f.base, f.theirs});
}

// ---- benchmarks ----

void BM_Merge(benchmark::State& state) {
    const StorySides& s = story(static_cast<std::size_t>(state.range(0)));
    std::size_t records = 0, notes = 0;
    for (auto _ : state) {
        auto r = MergeEngine::merge(s.base, s.ours, s.theirs);
        records = r.changes.size();
        notes = r.notes.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_Merge)->Arg(2000)->Arg(20000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The external file rewritten from scratch: base and external share only their empty
// paragraphs, the hardest case for the matcher (every empty paragraph matches every other).
void BM_MergeRewritten(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const StorySides& s = story(n);
    static std::map<std::size_t, Blocks> rewritten;
    if (!rewritten.count(n)) rewritten[n] = makeStory(n + 1).base;
    const Blocks& theirs = rewritten[n];
    for (auto _ : state) {
        auto r = MergeEngine::merge(s.base, s.ours, theirs);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_MergeRewritten)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitMergeFile(benchmark::State& state) {
    if (gitPath().empty()) {
        state.SkipWithError("git not installed");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    lineFiles(n);
    for (auto _ : state) runGitMergeFile(n);
}
BENCHMARK(BM_GitMergeFile)->Arg(2000)->Arg(20000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- reference checks ----

std::vector<int> keyIds(const Blocks& blocks, std::unordered_map<std::string, int>& ids) {
    std::vector<int> out;
    for (const auto& b : blocks)
        out.push_back(ids.try_emplace(MergeEngine::blockKey(b), static_cast<int>(ids.size())).first->second);
    return out;
}

// The plain table walk: the whole (n+1)×(m+1) table.
MergeEngine::Matches referenceWalk(const std::vector<int>& a, const std::vector<int>& b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::uint32_t> L((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return L[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    MergeEngine::Matches out;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) out.emplace_back(i++, j++);
        else if (at(i + 1, j) >= at(i, j + 1)) ++i;
        else ++j;
    }
    return out;
}

// The same walk over the same table, with every row of the table kept, each as bits: row k
// (suffix a[n-k..]) has bit y clear where its value rises between the suffixes of b of lengths
// y and y+1 (Hyyrö's recurrence on the reversed lists), so L[i][j] is the count of clear bits
// below m-j in row n-i. n·m bits: 1.25 GB at 100,000 blocks, where the integer table would
// take 40 GB.
MergeEngine::Matches referenceWalkBitRows(const std::vector<int>& a, const std::vector<int>& b) {
    const std::size_t n = a.size(), m = b.size(), words = (m + 63) / 64;
    std::unordered_map<int, std::vector<std::uint64_t>> masks;
    for (std::size_t y = 0; y < m; ++y) {
        auto& mask = masks[b[m - 1 - y]];
        if (mask.empty()) mask.assign(words, 0);
        mask[y / 64] |= std::uint64_t{1} << (y % 64);
    }
    std::vector<std::uint64_t> rows((n + 1) * words, ~std::uint64_t{0});
    for (std::size_t k = 1; k <= n; ++k) {
        const std::uint64_t* v = &rows[(k - 1) * words];
        std::uint64_t* next = &rows[k * words];
        const auto it = masks.find(a[n - k]);
        if (it == masks.end()) {
            std::copy(v, v + words, next);
            continue;
        }
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t u = v[w] & it->second[w];
            const std::uint64_t partial = v[w] + u;
            const std::uint64_t sum = partial + carry;
            carry = (partial < v[w]) | (sum < partial);
            next[w] = sum | (v[w] - u);
        }
    }
    auto L = [&](std::size_t i, std::size_t j) {  // clear bits of row n-i below m-j
        const std::uint64_t* row = &rows[(n - i) * words];
        const std::size_t l = m - j;
        std::size_t zeros = 0;
        for (std::size_t w = 0; w < l / 64; ++w) zeros += static_cast<std::size_t>(__builtin_popcountll(~row[w]));
        if (l % 64)
            zeros += static_cast<std::size_t>(__builtin_popcountll(~row[l / 64] & ((std::uint64_t{1} << (l % 64)) - 1)));
        return zeros;
    };
    MergeEngine::Matches out;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) out.emplace_back(i++, j++);
        else if (L(i + 1, j) >= L(i, j + 1)) ++i;
        else ++j;
    }
    return out;
}

std::string checkAgainstReference(std::size_t n) {
    const StorySides& s = story(n);
    std::unordered_map<std::string, int> ids;
    const auto kb = keyIds(s.base, ids), ko = keyIds(s.ours, ids), kt = keyIds(s.theirs, ids);
    // Where the integer table fits, the bit-row reference is checked against it too.
    const bool integerTable = n <= 2000;
    for (const auto* side : {&ko, &kt}) {
        const auto reference = referenceWalkBitRows(kb, *side);
        if (integerTable && referenceWalk(kb, *side) != reference) return "the two references DIFFER";
        if (MergeEngine::lcsMatches(kb, *side) != reference) return "DIFFERS from the table walk";
    }
    return integerTable ? "equal to the table walk (integer table and bit rows)"
                        : "equal to the table walk (table as bit rows)";
}

// Peak resident memory, in MB, of a child that builds the story and (with `merge`) merges it once.
double childPeakMB(std::size_t n, bool merge) {
    const std::string out =
        runProgram({"/proc/self/exe", "--peak-child", std::to_string(n), merge ? "merge" : "build"}, true);
    return out.empty() ? -1 : std::stod(out) / 1024.0;
}

// ---- summary ----

class CapturingReporter : public benchmark::ConsoleReporter {
public:
    // "BM_Merge/20000" -> real time per iteration: the median of the repetitions when the run
    // has several (--benchmark_repetitions, best with --benchmark_enable_random_interleaving).
    std::map<std::string, double> milliseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            std::string name = r.benchmark_name();
            if (const auto cut = name.find("/real_time"); cut != std::string::npos) name.erase(cut);
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") medians_[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration) milliseconds[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        for (const auto& [name, ms] : medians_) milliseconds[name] = ms;
        ConsoleReporter::Finalize();
    }

private:
    std::map<std::string, double> medians_;
};

void printSummary(const CapturingReporter& rep) {
    std::printf("\n%-8s %12s %12s %8s %14s %14s  %s\n", "blocks", "merge ms", "git ms", "ratio", "peak MB", "inputs MB",
                "matching");
    for (std::size_t n : {2000, 20000, 100000, 1000000}) {
        const auto m = rep.milliseconds.find("BM_Merge/" + std::to_string(n));
        const auto g = rep.milliseconds.find("BM_GitMergeFile/" + std::to_string(n));
        if (m == rep.milliseconds.end()) continue;
        const double git = g == rep.milliseconds.end() ? 0 : g->second;
        std::printf("%-8zu %12.2f %12.2f %8.2f %14.1f %14.1f  %s\n", n, m->second, git, git > 0 ? m->second / git : 0,
                    childPeakMB(n, true), childPeakMB(n, false),
                    n <= 100000 ? checkAgainstReference(n).c_str() : "not checked (the bit rows would take 125 GB)");
    }
    std::printf("goals: 20000 blocks under 10x git merge-file; 100000 blocks under 2000 ms and 256 MB peak; "
                "1000000 blocks at most 1.0x git merge-file\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak-child") {
        const StorySides s = makeStory(std::stoul(argv[2]));
        if (std::string(argv[3]) == "merge") {
            auto r = MergeEngine::merge(s.base, s.ours, s.theirs);
            benchmark::DoNotOptimize(r);
        }
        std::printf("%ld\n", peakResidentKB());
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--digest") {
        // One line per merged block and record: compare builds to see that results are unchanged.
        const StorySides s = makeStory(std::stoul(argv[2]));
        const auto r = MergeEngine::merge(s.base, s.ours, s.theirs);
        std::map<std::string, std::string> origin;  // block id -> side and index
        for (const auto& [side, blocks] : {std::pair{"b", &s.base}, std::pair{"o", &s.ours}, std::pair{"t", &s.theirs}})
            for (std::size_t i = 0; i < blocks->size(); ++i)
                origin.emplace((*blocks)[i].id.toString(), side + std::to_string(i));
        for (const auto& b : r.blocks) {
            const auto it = origin.find(b.id.toString());
            std::printf("%s %s\n", it == origin.end() ? "new" : it->second.c_str(), MergeEngine::blockKey(b).c_str());
        }
        for (const auto& c : r.changes) std::printf("%d %s\n", static_cast<int>(c.kind), c.summary.c_str());
        for (const auto& n : r.notes) std::printf("%d %s\n", n.paragraphIndex, n.localText.c_str());
        return 0;
    }
    // --no-summary: only the timed runs (for profiling).
    bool summary = true;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--no-summary") {
            summary = false;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (summary) printSummary(reporter);
    std::filesystem::remove_all(workDir());
    benchmark::Shutdown();
    return 0;
}

// Word export benchmark: one story of 100,000 paragraphs with headings, formatted runs, tables,
// footnotes and pictures, written to .docx by DocxWriter and, side by side in the same run, by
// three other writers building the same content (pandoc from Markdown, the npm docx library,
// python-docx), and by the floor: Info-ZIP zip at its default level packing the very members our
// package holds, already written to files.
//
// Usage: export_bench [work-folder]. Environment: QS_BENCH_RUNS (runs of ours and of the floor,
// default 5), QS_BENCH_PEER_RUNS (runs of each peer, default 1), QS_BENCH_PARAGRAPHS (default
// 100000), QS_BENCH_PEER_LIMIT (seconds after which a peer run is stopped, default 300: python-docx
// grows quadratically with the paragraph count and needs far longer at full size). Prints median wall times and the ratios the goals are stated in.

#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "export/docx_writer.h"
#include "model/file_io.h"
#include "support/blocks.h"
#include "support/child_process.h"
#include "support/peer_process.h"

namespace fs = std::filesystem;
using namespace quillstead;

namespace {

// An unset or empty variable gives the fallback unchanged; a set one is clamped to at least
// `least`. Text that is no number reads as 0 through atoi, so QS_BENCH_RUNS=abc gives 1 run.
// median() relies on this lower bound, since it needs at least one time.
int envInt(const char* name, int fallback, int least = 1) {
    const char* v = std::getenv(name);
    return v && *v ? std::max(least, std::atoi(v)) : fallback;
}

// ---- content ------------------------------------------------------------------------------

std::string be32(std::uint32_t v) {
    // The braces build a string of exactly four chars, highest byte first, and zero bytes are
    // kept: 320 becomes 00 00 01 40.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Frames one PNG chunk as length, type, data and checksum. `type` must point to at least four
// characters, as exactly four are read.
std::string pngChunk(const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    // The checksum covers the type and the data, while the length written in front counts the data
    // alone. IEND therefore has length 0 but still a checksum over its four type bytes.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A photo-like picture: smooth gradients with grain, so it compresses about as badly as a photo.
std::string makePNG(std::uint32_t w, std::uint32_t h, unsigned seed) {
    // The raw generator output is used with %, not a library distribution, so a given seed yields
    // the same pixels with every standard library.
    std::mt19937 random(seed);
    std::string raw;
    raw.reserve((w * 3 + 1) * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Each PNG row starts with a filter byte, here 0 for no filter. It is the + 1 in the
        // reserve above: 320 x 240 pixels take 961 x 240 = 230,640 bytes.
        raw.push_back('\0');
        for (std::uint32_t x = 0; x < w; ++x) {
            const int grain = static_cast<int>(random() % 24);
            // Gradient plus grain can pass 255 and then wraps: at x = 319 of 320 the gradient is
            // 254, and with grain 23 the sum 277 is stored as 21.
            raw.push_back(static_cast<char>((x * 255 / w + grain) & 0xFF));
            raw.push_back(static_cast<char>((y * 255 / h + grain) & 0xFF));
            raw.push_back(static_cast<char>((seed * 40 + grain) & 0xFF));
        }
    }
    // compressBound gives the worst-case size for the buffer. compress2 then overwrites `size`
    // with the length really used, and the resize below cuts the string to it; otherwise the IDAT
    // chunk would carry trailing zeros.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string idat(size, '\0');
    compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    idat.resize(size);
    // Bit depth 8 and colour type 2 (RGB), then three zero bytes. The explicit length 5 is needed
    // because a plain literal would end at the first zero byte.
    std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5);
    return "\x89PNG\r\n\x1A\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
}

// The story in the form all writers start from. The footnote ids match the marks in the runs of
// `blocks`, and the image blocks carry the names under which main saves `pictures`.
struct Content {
    Blocks blocks;
    Footnotes footnotes;
    std::vector<std::string> pictures;  // distinct picture files, "pictureN.png"
};

using quillstead::testing::paragraph;
using quillstead::testing::run;

// Deterministic: paragraph i always gets the same runs, so every writer builds the same story.
Content makeContent(int paragraphs) {
    Content c;
    for (unsigned i = 0; i < 4; ++i) c.pictures.push_back(makePNG(320, 240, i + 1));
    // Tables add one block per 100 paragraphs and pictures one per 1,000, so 100,000 paragraphs
    // make 101,101 blocks with the title. The 3 percent margin covers that without a reallocation.
    c.blocks.reserve(static_cast<std::size_t>(paragraphs) * 103 / 100 + 16);
    c.blocks.push_back(paragraph("Title", "Benchmark Story"));
    int tables = 0, pictures = 0;
    for (int i = 0; i < paragraphs; ++i) {
        const std::string n = std::to_string(i);
        // A heading takes the place of paragraph i, and `continue` skips everything below. The
        // remainders used further down for footnotes (3 of 20), tables (51 of 100) and pictures
        // (501 of 1000) never fall on a heading, so none of them is lost.
        if (i % 50 == 0) {
            c.blocks.push_back(paragraph("Heading 1", "Chapter " + std::to_string(i / 50 + 1)));
            continue;
        }
        if (i % 10 == 5) {
            c.blocks.push_back(paragraph("Heading 2", "Section " + n));
            continue;
        }
        Paragraph p;
        p.styleName = i % 37 == 0 ? "Quote" : "Body";
        p.runs.push_back(run("Paragraph " + n + " opens with plain text and "));
        p.runs.push_back(run("some bold words", [](TextRun& r) { r.bold = true; }));
        p.runs.push_back(run(", then "));
        p.runs.push_back(run("an italic phrase", [](TextRun& r) { r.italic = true; }));
        p.runs.push_back(run(" and a closing clause about item " + n + "."));
        if (i % 7 == 0) p.runs.push_back(run(" underlined", [](TextRun& r) { r.underline = true; }));
        if (i % 11 == 0) p.runs.push_back(run(" struck", [](TextRun& r) { r.strikethrough = true; }));
        if (i % 13 == 0) p.runs.push_back(run("2", [](TextRun& r) { r.script = ScriptPosition::superscript; }));
        if (i % 17 == 0) p.runs.push_back(run(" red", [](TextRun& r) { r.colorHex = "C00000"; }));
        if (i % 20 == 3) {
            // Ids run from 1 without gaps in the order of the marks: paragraph 3 gets note 1,
            // paragraph 23 note 2. The mark and the note text have to be added together to stay
            // paired.
            const int id = static_cast<int>(c.footnotes.size()) + 1;
            p.runs.push_back(quillstead::testing::footnoteMark(id));
            c.footnotes.push_back(
                quillstead::testing::footnote(id, "Footnote " + std::to_string(id) + " explains paragraph " + n + "."));
        }
        c.blocks.emplace_back(Block::Kind(std::move(p)));
        if (i % 100 == 51) {
            ++tables;
            Table t;
            for (int r = 0; r < 4; ++r) {
                std::vector<TableCell> row;
                for (int col = 0; col < 3; ++col)
                    row.push_back(quillstead::testing::cell("R" + std::to_string(r + 1) + "C" + std::to_string(col + 1) +
                                                            " of table " + std::to_string(tables)));
                t.rows.push_back(std::move(row));
            }
            c.blocks.emplace_back(Block::Kind(std::move(t)));
        }
        if (i % 1000 == 501) {
            // The pictures rotate: i = 501, 1501, 2501 and 3501 take picture1 to picture4, and
            // 4501 starts again with picture1. The name has to match the file main writes for the
            // same index, because the Markdown and the JSON refer to pictures by name only.
            const std::size_t k = static_cast<std::size_t>(pictures++) % c.pictures.size();
            c.blocks.push_back(quillstead::testing::image(c.pictures[k], "picture" + std::to_string(k + 1) + ".png"));
        }
    }
    return c;
}

// ---- the same content for the other writers --------------------------------------------------

std::string jsonString(std::string_view s) {
    // Only quotes and backslashes are escaped. That is enough for the texts makeContent builds,
    // which hold no control characters; text with line breaks or tabs would need more here.
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    return out + "\"";
}

// Markdown for pandoc. Colour has no Markdown form and is left out there.
std::string markdownRun(const TextRun& r) {
    // A footnote mark returns before any formatting, so its superscript does not wrap the
    // reference; pandoc raises note marks itself.
    if (r.footnoteID) return "[^" + std::to_string(*r.footnoteID) + "]";
    std::string t = r.text;
    // Each format wraps the result of the one before, so superscript ends up innermost and the
    // underline span outermost.
    if (r.script == ScriptPosition::superscript) t = "^" + t + "^";
    if (r.bold) t = "**" + t + "**";
    if (r.italic) t = "*" + t + "*";
    if (r.strikethrough) t = "~~" + t + "~~";
    if (r.underline) t = "[" + t + "]{.underline}";
    // Markdown emphasis must not start or end with a space: keep the space outside.
    if (t != r.text && !r.text.empty() && r.text.front() == ' ') {
        // One leading space is taken off and the rest formatted again, so " red" in bold would
        // give " **red**". The recursion ends because the text gets shorter each time. A plain run
        // never comes here, as `t` still equals its text.
        std::string inner = r.text.substr(1);
        TextRun copy = r;
        copy.text = inner;
        return " " + markdownRun(copy);
    }
    return t;
}

// Walks the blocks once, turning style names into Markdown prefixes, and appends the footnote
// definitions at the end. Each block ends with an empty line, without which pandoc would join
// neighbouring blocks into one.
void writeMarkdown(const Content& c, const fs::path& to) {
    std::string md;
    md.reserve(16 << 20);
    for (const auto& b : c.blocks) {
        if (const auto* p = b.paragraph()) {
            std::string line;
            for (const auto& r : p->runs) line += markdownRun(r);
            // pandoc takes a % line as the title only at the very start of the document, so the
            // title has to stay the first block of the story.
            if (p->styleName == "Title") md += "% " + line;
            else if (p->styleName == "Heading 1") md += "# " + line;
            else if (p->styleName == "Heading 2") md += "## " + line;
            else if (p->styleName == "Quote") md += "> " + line;
            else md += line;
            md += "\n\n";
        } else if (const auto* t = b.table()) {
            for (std::size_t r = 0; r < t->rows.size(); ++r) {
                md += "|";
                for (const auto& cell : t->rows[r]) md += " " + cell.text() + " |";
                md += "\n";
                // A pipe table needs the dashes line right after its header, so row 0 serves as
                // the header and gets one "---|" for each of its cells.
                if (r == 0) {
                    md += "|";
                    for (std::size_t k = 0; k < t->rows[r].size(); ++k) md += "---|";
                    md += "\n";
                }
            }
            md += "\n";
        } else if (const auto* im = b.image()) {
            md += "![](" + im->name + ")\n\n";
        }
    }
    for (const auto& f : c.footnotes) md += "[^" + std::to_string(f.id) + "]: " + f.text() + "\n";
    writeFileAtomically(to, md);
}

// One JSON document both script peers read: blocks with runs, tables as texts, pictures by file.
void writeJSON(const Content& c, const fs::path& to) {
    // The text is built whole in memory and written in one go; the reserve of 32 MiB spares
    // repeated copying while it grows.
    std::string js;
    js.reserve(32 << 20);
    js += "{\"blocks\":[";
    bool firstBlock = true;
    for (const auto& b : c.blocks) {
        if (!firstBlock) js += ",\n";
        firstBlock = false;
        if (const auto* p = b.paragraph()) {
            js += "{\"style\":" + jsonString(p->styleName) + ",\"runs\":[";
            for (std::size_t i = 0; i < p->runs.size(); ++i) {
                const TextRun& r = p->runs[i];
                if (i) js += ",";
                // A footnote mark becomes a bare note reference: its text and formatting are
                // dropped, and the id leads to the matching entry in "footnotes".
                if (r.footnoteID) {
                    js += "{\"note\":" + std::to_string(*r.footnoteID) + "}";
                    continue;
                }
                js += "{\"t\":" + jsonString(r.text);
                if (r.bold) js += ",\"b\":1";
                if (r.italic) js += ",\"i\":1";
                if (r.underline) js += ",\"u\":1";
                if (r.strikethrough) js += ",\"s\":1";
                if (r.script == ScriptPosition::superscript) js += ",\"sup\":1";
                if (r.colorHex) js += ",\"color\":" + jsonString(*r.colorHex);
                js += "}";
            }
            js += "]}";
        } else if (const auto* t = b.table()) {
            js += "{\"table\":[";
            for (std::size_t r = 0; r < t->rows.size(); ++r) {
                if (r) js += ",";
                js += "[";
                for (std::size_t k = 0; k < t->rows[r].size(); ++k) js += (k ? "," : "") + jsonString(t->rows[r][k].text());
                js += "]";
            }
            js += "]}";
        } else if (const auto* im = b.image()) {
            // The size is fixed here to the 320 x 240 that makeContent passes to makePNG; change
            // both together, or the peers place the pictures at another size than the file has.
            js += "{\"image\":" + jsonString(im->name) + ",\"width\":320,\"height\":240}";
        }
    }
    js += "],\n\"footnotes\":[";
    for (std::size_t i = 0; i < c.footnotes.size(); ++i)
        js += (i ? ",\n" : "") + std::string("{\"id\":") + std::to_string(c.footnotes[i].id) +
              ",\"text\":" + jsonString(c.footnotes[i].text()) + "}";
    js += "]}\n";
    writeFileAtomically(to, js);
}

// ---- running and timing ---------------------------------------------------------------------

constexpr int timedOut = -2;

// Runs a program with an argument list (no shell) in `cwd`, appending its output to `log`. Exit
// status, -1 when it could not run, timedOut when it was stopped after `limitSeconds`.
int runTool(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& log,
            double limitSeconds = 0) {
    const auto limit = std::chrono::milliseconds(static_cast<long long>(limitSeconds * 1000));
    const quillstead::testing::ChildOutcome r = quillstead::testing::runChild(args, {.cwd = cwd, .timeout = limit});
    // The output is appended once the child has ended, so the log holds the runs of all tools one
    // after another. Callers that do not want it pass /dev/null.
    std::ofstream(log, std::ios::binary | std::ios::app) << r.out << r.err;
    if (!r.started) return -1;
    // A stopped child is told apart before its status is looked at, so that peer() can report
    // "slower than that" instead of a failure.
    return r.timedOut ? timedOut : r.status;
}

using quillstead::testing::onPath;

// Median wall time of `runs` calls, or nothing when a call fails.
std::optional<double> median(int runs, const std::function<bool()>& once) {
    // Needs `runs` of at least 1. The first failing call ends the measurement and discards the
    // times taken so far.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!once()) return std::nullopt;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // For an even count this is the upper of the two middle values: index 2 of 4 sorted times, as
    // well as of 5.
    return times[times.size() / 2];
}

std::uintmax_t sizeOf(const fs::path& p) {
    // The error_code overload keeps a missing file from throwing; a writer that produced nothing
    // simply has size 0.
    std::error_code ec;
    const auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

// Writes the members of a package as files below `dir`, as the floor's input.
bool unpack(const fs::path& package, const fs::path& dir) {
    int err = 0;
    zip_t* za = zip_open(package.c_str(), ZIP_RDONLY, &err);
    if (!za) return false;
    for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // st.size is the uncompressed size, so the files hold plain content and zip has to do all
        // the compression itself when the floor is timed.
        std::string bytes(static_cast<std::size_t>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        const fs::path out = dir / st.name;
        // Member names contain folders, such as word/media, which must exist before the stream can
        // create the file.
        fs::create_directories(out.parent_path());
        std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    zip_close(za);
    return true;
}

// One row of the printed table. Without `seconds` the row shows dashes and `note` tells why.
struct Result {
    std::string name;
    std::optional<double> seconds;
    std::uintmax_t bytes = 0;
    std::string note;
};

} // namespace

// Builds the content and the peers' input files first, then times our writer, the floor and the
// peers in that order, and prints at the end. Generating the content and writing the input files
// are outside all measured times.
int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qs-export-bench";
    const fs::path scripts = QS_EXPORT_BENCH_DIR;
    const fs::path peers = fs::path(QS_BENCH_PEERS_DIR);
    const int runs = envInt("QS_BENCH_RUNS", 5);
    const int peerRuns = envInt("QS_BENCH_PEER_RUNS", 1, 0);  // 0: ours and the floor only
    const int paragraphs = envInt("QS_BENCH_PARAGRAPHS", 100000);
    const double peerLimit = envInt("QS_BENCH_PEER_LIMIT", 300);
    // The whole work folder is deleted, including one named on the command line, so never pass a
    // folder that holds anything else. Starting empty keeps members of an earlier run out of the
    // floor archive.
    fs::remove_all(work);
    fs::create_directories(work / "members");
    const fs::path log = work / "peers.log";

    const Content c = makeContent(paragraphs);
    for (std::size_t k = 0; k < c.pictures.size(); ++k)
        writeFileAtomically(work / ("picture" + std::to_string(k + 1) + ".png"), c.pictures[k]);
    writeMarkdown(c, work / "story.md");
    writeJSON(c, work / "story.json");
    std::size_t tables = 0, images = 0;
    for (const auto& b : c.blocks) tables += b.table() != nullptr, images += b.image() != nullptr;
    std::printf("story: %zu blocks (%d paragraphs, %zu tables, %zu pictures), %zu footnotes\n", c.blocks.size(),
                paragraphs, tables, images, c.footnotes.size());

    std::vector<Result> results;
    const fs::path ours = work / "quillstead.docx";
    // The members of a braced list are evaluated left to right, so sizeOf sees the file median()
    // has just written. The order of the first four rows matters too: the code at the end reads
    // them by index.
    results.push_back({"quillstead DocxWriter", median(runs, [&] {
                           DocxWriter::write(c.blocks, c.footnotes, ours);
                           return true;
                       }), sizeOf(ours), std::to_string(runs) + " runs, in process"});

    // The floor: the same members, already on disk, packed by zip at its default level.
    unpack(ours, work / "members");
    const fs::path floorZip = work / "floor.docx";
    results.push_back({"floor: zip -r -X -q (default level)", median(runs, [&] {
                           // zip updates an archive that already exists, so without the removal
                           // later runs would do different work from the first. The archive lies
                           // outside `members`, the folder being packed, and so cannot pack
                           // itself.
                           fs::remove(floorZip);
                           return runTool({"zip", "-r", "-X", "-q", floorZip.string(), "."}, work / "members", log) == 0;
                       }), sizeOf(floorZip), std::to_string(runs) + " runs"});

    // The same pair without pictures: how the XML parts alone compare, since the floor spends much
    // of its time deflating picture data that we store as it is.
    Blocks textOnly;
    // Only the image blocks are left out; the footnotes are passed unchanged, as their marks sit
    // in paragraphs that stay.
    for (const auto& b : c.blocks)
        if (!b.image()) textOnly.push_back(b);
    const fs::path oursText = work / "quillstead-text.docx";
    results.push_back({"  quillstead, story without pictures", median(runs, [&] {
                           DocxWriter::write(textOnly, c.footnotes, oursText);
                           return true;
                       }), sizeOf(oursText), std::to_string(runs) + " runs, in process"});
    // Moves the pictures out of the packed folder, so this must come after the full floor run and
    // before the next one. rename throws when there is no such folder, and the story has its first
    // picture at i = 501, so QS_BENCH_PARAGRAPHS should be at least 502.
    fs::rename(work / "members" / "word" / "media", work / "media-aside");
    const fs::path floorText = work / "floor-text.docx";
    results.push_back({"  floor, members without pictures", median(runs, [&] {
                           fs::remove(floorText);
                           return runTool({"zip", "-r", "-X", "-q", floorText.string(), "."}, work / "members", log) == 0;
                       }), sizeOf(floorText), std::to_string(runs) + " runs"});
    // Rows from this index on are other writers; the floor rows before it must not count as the
    // fastest peer.
    const std::size_t firstPeer = results.size();

    // Adds one row for a peer whatever happens: skipped when `missing` gives a reason or the peers
    // are switched off, otherwise timed, failed or stopped. `out` must be the path the command
    // writes, relative to the work folder it runs in.
    const auto peer = [&](const std::string& name, const std::vector<std::string>& args, const fs::path& out,
                          std::string missing) {
        if (peerRuns == 0) missing = "QS_BENCH_PEER_RUNS=0";
        if (!missing.empty()) {
            results.push_back({name, std::nullopt, 0, "skipped: " + missing});
            return;
        }
        bool stopped = false;
        auto t = median(peerRuns, [&] {
            const int rc = runTool(args, work, log, peerLimit);
            // median() gives up at the first failing run, so after a time-out this still holds the
            // result of the run that was stopped.
            stopped = rc == timedOut;
            return rc == 0 && fs::exists(out);
        });
        std::string note = t ? std::to_string(peerRuns) + " run(s)" : "failed, see " + log.string();
        if (stopped) note = "stopped after " + std::to_string(static_cast<int>(peerLimit)) + " s (slower than that)";
        results.push_back({name, t, sizeOf(out), note});
    };
    peer("pandoc (Markdown to docx)", {"pandoc", "-f", "markdown", "-t", "docx", "-o", "pandoc.docx", "story.md"},
         work / "pandoc.docx", onPath("pandoc") ? "" : "pandoc not installed");

    const fs::path nodeModules = peers / "npm" / "node_modules";
    // The library is installed only when it is not there yet, and not at all when peers are
    // switched off. The exit status of npm is not used: the check for the folder below decides
    // whether the peer runs.
    if (peerRuns > 0 && !fs::exists(nodeModules / "docx") && onPath("npm")) {
        fs::create_directories(peers / "npm");
        runTool({"npm", "install", "--no-save", "--no-package-lock", "--no-audit", "--no-fund", "--prefix",
                 (peers / "npm").string(), "docx@9"},
                work, log);
    }
    {
        std::string missing;
        if (!onPath("node")) missing = "node not installed";
        else if (!fs::exists(nodeModules / "docx")) missing = "npm docx could not be installed";
        // Node also searches NODE_PATH for modules, which lets the script find docx although it
        // lies in another folder. It has to be set before peer() starts node.
        setenv("NODE_PATH", nodeModules.c_str(), 1);
        peer("npm docx (Packer.toBuffer)",
             {"node", (scripts / "peer_docx.js").string(), "story.json", "npm-docx.docx"}, work / "npm-docx.docx", missing);
    }
    {
        // Debian's python3-docx lives with the system interpreter.
        const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        // Importing the module is the test for whether it is installed: python exits with a
        // nonzero status when the import fails.
        const bool has = runTool({python, "-c", "import docx"}, work, "/dev/null") == 0;
        peer("python-docx", {python, (scripts / "peer_python_docx.py").string(), "story.json", "python-docx.docx"},
             work / "python-docx.docx", has ? "" : "python3-docx not installed");
    }

    // Always set for row 0, because its callback returns true and envInt guarantees at least one
    // run.
    const double mine = *results[0].seconds;
    std::printf("\n%-40s %10s %12s %10s  %s\n", "writer", "median s", "bytes", "vs ours", "");
    std::optional<double> fastestPeer;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        if (r.seconds) {
            // The ratio is the writer's time over ours, so values above 1 are slower than ours and
            // the first row shows 1.00x.
            std::printf("%-40s %10.3f %12ju %9.2fx  %s\n", r.name.c_str(), *r.seconds, r.bytes, *r.seconds / mine,
                        r.note.c_str());
            if (i >= firstPeer && (!fastestPeer || *r.seconds < *fastestPeer)) fastestPeer = r.seconds;
        } else {
            std::printf("%-40s %10s %12s %10s  %s\n", r.name.c_str(), "-", "-", "-", r.note.c_str());
        }
    }
    std::printf("\n");
    if (fastestPeer)
        std::printf("fastest other writer / ours = %.1fx (goal: at least 15x) %s\n", *fastestPeer / mine,
                    *fastestPeer / mine >= 15 ? "met" : "MISSED");
    else
        std::printf("no other writer could run; the speed-up goal is not measured\n");
    // Rows 1 and 3 are the floors, and the row before each is our time for the same story: 0
    // against 1 with pictures, 2 against 3 without. A floor that could not run is passed over.
    for (std::size_t i : {std::size_t{1}, std::size_t{3}}) {
        if (!results[i].seconds || !results[i - 1].seconds) continue;
        const double ratio = *results[i - 1].seconds / *results[i].seconds;
        std::printf("ours / floor%s = %.2fx (goal: at most 1.5x) %s\n", i == 3 ? " without pictures" : "", ratio,
                    ratio <= 1.5 ? "met" : "MISSED");
    }
    // Missed goals are only printed; the exit status stays 0.
    return 0;
}

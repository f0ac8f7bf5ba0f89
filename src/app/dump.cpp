#include "app/dump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include "model/text.h"

namespace quillstead {

namespace {

void appendRunToken(std::string& out, const TextRun& run) {
    if (run.bold) out += 'B';
    if (run.italic) out += 'I';
    if (run.underline) out += 'U';
    if (run.strikethrough) out += 'S';
    if (run.smallCaps) out += 'C';
    if (run.script == ScriptPosition::superscript) out += '^';
    else if (run.script == ScriptPosition::subscript) out += '_';
    if (run.colorHex) {
        out += '#';
        out += *run.colorHex;
    }
    if (run.footnoteID) {
        out += "fn";
        out += std::to_string(*run.footnoteID);
    }
    out += "\u00AB";
    out += run.text;
    out += "\u00BB";
}

// `afterRow`, when given, runs after each table row, so a caller printing in pieces can hand a
// large table over row by row instead of holding its whole dump.
void appendBlock(std::string& out, const Block& block, const std::function<void()>& afterRow = {}) {
    if (const auto* p = block.paragraph()) {
        out += '[';
        out += p->styleName;
        out += "] ";
        for (std::size_t i = 0; i < p->runs.size(); ++i) {
            if (i) out += ' ';
            appendRunToken(out, p->runs[i]);
        }
        out += '\n';
    } else if (const auto* t = block.table()) {
        out += "[Table " + std::to_string(t->rows.size()) + "\u00D7" + std::to_string(t->columnCount()) + "]\n";
        for (const auto& row : t->rows) {
            out += "  | ";
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c) out += " | ";
                out += row[c].text();
            }
            out += " |\n";
            if (afterRow) afterRow();
        }
    } else if (const auto* img = block.image()) {
        out += "[Image " + img->name + ", " + std::to_string(img->data.size()) + " bytes]\n";
    }
}

bool writeAll(std::FILE* f, const std::string& s) {
    return std::fwrite(s.data(), 1, s.size(), f) == s.size() && std::fflush(f) == 0;
}

} // namespace

namespace {
void appendFootnote(std::string& out, const Footnote& fn) {
    out += "[Footnote " + std::to_string(fn.id) + "] ";
    out += fn.text();
    out += '\n';
}
} // namespace

std::string dumpText(const ImportResult& result) {
    std::string out;
    for (const auto& b : result.blocks) appendBlock(out, b);
    for (const auto& fn : result.footnotes) appendFootnote(out, fn);
    return out;
}

int runDump(const std::string& path) {
    // The process ends right after the dump, and freeing a large import node by node only adds to
    // the wait (a quarter of a second for a workbook of two million cells): the result stays
    // reachable from here until the exit.
    static ImportResult* kept = nullptr;
    delete kept;
    kept = nullptr;
    auto holder = std::make_unique<ImportResult>();
    ImportResult& result = *holder;
    try {
        std::error_code ec;
        std::filesystem::path url = std::filesystem::absolute(path, ec);
        if (ec) url = path;
        result = DocxReader::read(url, {});
    } catch (const std::exception& e) {
        // One line whatever the path or a tool's output holds.
        std::string msg = text::oneLine(e.what());
        msg += '\n';
        writeAll(stderr, msg);
        return 1;
    }
    // Printed in pieces, so a large document's dump never needs a second copy of all its text
    // in memory beside the imported blocks.
    constexpr std::size_t piece = 64 * 1024;
    std::string out;
    int err = 0;
    auto flush = [&](std::size_t atLeast) {
        if (err || out.size() < atLeast) return;
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) err = errno ? errno : EIO;
        out.clear();
    };
    const std::function<void()> afterRow = [&] { flush(piece); };
    for (const auto& b : result.blocks) {
        appendBlock(out, b, afterRow);
        flush(piece);
    }
    for (const auto& fn : result.footnotes) {
        appendFootnote(out, fn);
        flush(piece);
    }
    flush(0);
    kept = holder.release();
    if (!err && std::fflush(stdout) != 0) err = errno ? errno : EIO;
    if (err) {
        // A full disk or a closed pipe behind standard output must not pass for success.
        writeAll(stderr, std::string("Could not write to standard output: ") + std::strerror(err) + "\n");
        return 1;
    }
    return 0;
}

} // namespace quillstead

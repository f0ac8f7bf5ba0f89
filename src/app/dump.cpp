#include "app/dump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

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

void appendBlock(std::string& out, const Block& block) {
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
        }
    } else if (const auto* img = block.image()) {
        out += "[Image " + img->name + ", " + std::to_string(img->data.size()) + " bytes]\n";
    }
}

bool writeAll(std::FILE* f, const std::string& s) {
    return std::fwrite(s.data(), 1, s.size(), f) == s.size() && std::fflush(f) == 0;
}

} // namespace

std::string dumpText(const ImportResult& result) {
    std::string out;
    for (const auto& b : result.blocks) appendBlock(out, b);
    for (const auto& fn : result.footnotes) {
        out += "[Footnote " + std::to_string(fn.id) + "] ";
        out += fn.text();
        out += '\n';
    }
    return out;
}

int runDump(const std::string& path) {
    std::string out;
    try {
        std::error_code ec;
        std::filesystem::path url = std::filesystem::absolute(path, ec);
        if (ec) url = path;
        out = dumpText(DocxReader::read(url, {}));
    } catch (const std::exception& e) {
        std::string msg = e.what();
        msg += '\n';
        writeAll(stderr, msg);
        return 1;
    }
    if (!writeAll(stdout, out)) {
        // A full disk or a closed pipe behind standard output must not pass for success.
        const int err = errno;
        writeAll(stderr, std::string("Could not write to standard output: ") + std::strerror(err) + "\n");
        return 1;
    }
    return 0;
}

} // namespace quillstead

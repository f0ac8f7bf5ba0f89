// Every corpus document with tracked changes imports as "accept all" leaves it: no paragraph
// holds text that accepting would remove. The peer is pandoc's own accept-all reading, as plain
// text; both sides are compared with punctuation, case and whitespace folded, since the two
// writers render breaks, tables and marks differently. Skipped without the corpus or pandoc.

#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "import/docx_reader.h"
#include "import/zip_tool.h"
#include "support/child_process.h"
#include "support/peer_process.h"
#include "support/zip_fixture.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

// pandoc's accept-all reading of `docx` as plain text, or nothing when pandoc fails on it.
std::optional<std::string> pandocAccepted(const fs::path& docx, const fs::path& out) {
    std::vector<std::string> args = {"pandoc", "--track-changes=accept", "-f", "docx", "-t", "plain",
                                     "--wrap=none", "-o", out.string(), docx.string()};
    if (testing::runChild(args).status != 0) return std::nullopt;
    std::ifstream f(out, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Letters and digits only, lower-cased, each word followed by one space. Only ASCII counts: the
// two readers differ on symbols outside it (an emoji offered through markup compatibility).
std::string folded(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) out += static_cast<char>(std::tolower(u));
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    if (!out.empty() && out.back() != ' ') out += ' ';
    return out;
}

std::string withoutSpaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

// A paragraph's text without its note marks (the two readers number notes differently).
std::string textWithoutMarks(const Paragraph& p) {
    std::string out;
    for (const auto& run : p.runs)
        if (!run.footnoteID) out += run.text;
    return folded(out);
}

bool holdsTrackedChanges(const fs::path& docx) {
    const auto main = ZipArchive::open(docx).read("word/document.xml");
    static const std::regex change("<w:(del|ins|moveFrom|moveTo)[ >/]");
    return main && std::regex_search(*main, change);
}

// Removes every element `name` (with its content) from `xml`; nesting of the same name is rare
// enough in the corpus not to matter here.
void eraseElements(std::string& xml, const std::string& name) {
    const std::string open = "<" + name, close = "</" + name + ">";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        const char next = at + open.size() < xml.size() ? xml[at + open.size()] : '\0';
        if (next != '>' && next != ' ') {
            at += open.size();
            continue;
        }
        const std::size_t end = xml.find(close, at);
        if (end == std::string::npos) return;
        xml.erase(at, end + close.size() - at);
    }
}

// pandoc does not read text boxes and renders equations as TeX, so both readers are given the
// package without them: a copy in `dir` when the main part holds any.
fs::path withoutTextBoxesAndMath(const fs::path& docx, const fs::path& dir) {
    const ZipArchive archive = ZipArchive::open(docx);
    auto main = archive.read("word/document.xml");
    if (!main) return docx;
    const std::size_t size = main->size();
    for (const char* name : {"w:txbxContent", "m:oMathPara", "m:oMath"}) eraseElements(*main, name);
    if (main->size() == size) return docx;
    testing::Members members;
    int error = 0;
    zip_t* za = zip_open(docx.c_str(), ZIP_RDONLY, &error);
    if (!za) return docx;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        const std::string name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (name == "word/document.xml") members.emplace_back(name, *main);
        else if (auto bytes = archive.read(name)) members.emplace_back(name, std::move(*bytes));
    }
    zip_close(za);
    const fs::path copy = dir / docx.filename();
    testing::writeFile(copy, testing::zipBytes(members));
    return copy;
}

// Note marks ("[1]") are left out on both sides: the two readers number notes differently.
std::string withoutNoteMarks(const std::string& text) {
    static const std::regex mark(R"(\[\d+\])");
    return std::regex_replace(text, mark, " ");
}

// The paragraphs whose text pandoc's accept-all reading lacks, or holds fewer times. A paragraph joined over a removed
// mark has nothing at the join, where pandoc puts a space: spaces do not count for paragraphs.
// Table cells (wrapped into columns by the plain writer) and notes are checked word by word.
std::vector<std::string> textAcceptingRemoves(const ImportResult& r, const std::string& accepted) {
    const std::string acceptedLetters = withoutSpaces(accepted);
    std::vector<std::string> extra;
    // In document order, each after the previous one: text moved away must not appear twice.
    std::size_t cursor = 0;
    auto check = [&](const Paragraph& p) {
        const std::string text = textWithoutMarks(p), letters = withoutSpaces(text);
        const std::size_t at = acceptedLetters.find(letters, cursor);
        if (at == std::string::npos) extra.push_back(text);
        else cursor = at + letters.size();
    };
    auto checkWords = [&](const Paragraph& p) {
        std::istringstream words(textWithoutMarks(p));
        for (std::string w; words >> w;)
            if (accepted.find(w) == std::string::npos) extra.push_back(w);
    };
    for (const auto& b : r.blocks) {
        if (const auto* p = b.paragraph()) check(*p);
        if (const auto* t = b.table())
            for (const auto& row : t->rows)
                for (const auto& cell : row)
                    for (const auto& p : cell.paragraphs) checkWords(p);
    }
    // Only notes the text refers to: pandoc shows no others (a continuation notice, say).
    std::set<std::int64_t> referenced;
    for (const auto& b : r.blocks)
        if (const auto* p = b.paragraph())
            for (const auto& run : p->runs)
                if (run.footnoteID) referenced.insert(*run.footnoteID);
    for (const auto& note : r.footnotes)
        if (referenced.count(note.id))
            for (const auto& p : note.paragraphs) checkWords(p);
    return extra;
}

TEST(TrackedChangesCorpus, NoTextThatAcceptingAllWouldRemove) {
    const fs::path corpus = QS_CORPUS_DIR;
    std::error_code ec;
    if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "corpus not present at " << corpus;
    if (!testing::onPath("pandoc")) GTEST_SKIP() << "pandoc is not installed";
    const testing::TempDir tmp;
    const fs::path& dir = tmp.path;

    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(corpus, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file() && DocxReader::lowercasedExtension(it->path()) == "docx" && holdsTrackedChanges(it->path()))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    int compared = 0;
    for (const auto& file : files) {
        const fs::path input = withoutTextBoxesAndMath(file, dir);
        const auto accepted = pandocAccepted(input, dir / "out.txt");
        if (!accepted) continue;  // pandoc cannot read it: nothing to compare with
        ++compared;
        try {
            const auto extra = textAcceptingRemoves(DocxReader::read(input, {}), folded(withoutNoteMarks(*accepted)));
            EXPECT_TRUE(extra.empty()) << file.filename() << ": «" << (extra.empty() ? "" : extra.front()) << "» and "
                                       << (extra.empty() ? 0 : extra.size() - 1) << " more";
        } catch (const std::exception& e) {
            ADD_FAILURE() << file.filename() << ": " << e.what();
        }
    }
    std::cout << files.size() << " documents with tracked changes, " << compared << " compared with pandoc\n";
    if (files.empty()) GTEST_SKIP() << "no corpus document holds tracked changes";
}

} // namespace
} // namespace quillstead

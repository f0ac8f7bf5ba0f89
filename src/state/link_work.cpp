#include "state/link_work.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "export/docx_push.h"
#include "export/docx_writer.h"
#include "model/document_file.h"
#include "model/text.h"

namespace quillstead::LinkWork {

ImportResult importFile(const std::filesystem::path& file, const StyleMapping& styleMap) {
    LinkCheck::requireRegularFile(file);
    return DocxPush::readLinked(file, styleMap);
}

Placed place(const std::filesystem::path& file, const StyleMapping& styleMap) {
    Placed p;
    p.imported = importFile(file, styleMap);
    p.blocks = p.imported.blocks;
    p.footnotes = p.imported.footnotes;
    p.base = LinkCheck::fingerprintOf(p.imported.blocks, p.imported.footnotes);
    return p;
}

Merged merge(ImportResult imported, const Blocks& baseBlocks, const Footnotes& baseFootnotes, const Blocks& ours,
             const Footnotes& ourFootnotes) {
    Merged m;
    m.blocks = MergeEngine::merge(baseBlocks, ours, imported.blocks);
    m.footnotes = MergeEngine::mergeFootnotes(baseFootnotes, ourFootnotes, imported.footnotes);
    m.base = LinkCheck::fingerprintOf(imported.blocks, imported.footnotes);
    // Moved last, since both merges and the fingerprint above still read imported.
    m.imported = std::move(imported);
    return m;
}

Merged update(const UpdateInput& in) {
    return merge(importFile(in.file, in.styleMap), in.baseBlocks, in.baseFootnotes, in.ours, in.ourFootnotes);
}

std::filesystem::path withExtension(std::filesystem::path path, const std::string& extension) {
    if (DocxReader::lowercasedExtension(path) == extension) return path;
    if (!path.filename().string().ends_with('.')) path += ".";
    path += extension;
    return path;
}

std::string linkPath(const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    return (ec ? file : absolute).string();
}

// A text file holds a table as tab-separated lines and no footnotes; a Word package reads each
// note with the space the writer puts after its mark. Re-based on what reads back, the next check
// finds the link up to date and an update right after changes nothing. Blocks before and after
// the first and last that read back otherwise stay the story's own (their ids and formatting);
// when the file cannot be read back, what was written stands and the next check tells.
Written contentAsWritten(const std::filesystem::path& file, const Blocks& blocks, const Footnotes& footnotes,
                         const StyleMapping& styleMap) {
    ImportResult back;
    try {
        back = DocxPush::readLinked(file, styleMap);  // the next push into this file finds it read
    } catch (const std::exception&) {
        return {blocks, footnotes};
    }
    Blocks& read = back.blocks;
    const auto same = [](const Block& a, const Block& b) {
        return text::canonicalEqual(MergeEngine::blockKey(a), MergeEngine::blockKey(b));
    };
    std::size_t front = 0;
    for (; front < read.size() && front < blocks.size() && same(read[front], blocks[front]); ++front)
        read[front] = blocks[front];
    for (std::size_t r = read.size(), b = blocks.size(); r > front && b > front && same(read[r - 1], blocks[b - 1]); --r, --b)
        read[r - 1] = blocks[b - 1];
    return {std::move(back.blocks), std::move(back.footnotes)};
}

// The space the Word writer puts after a note mark reads back as the note's first character; the
// writer adds no second space to a note that already begins with one, so the form is stable and
// the next update sees no local edit in a note nobody touched.
void adoptSeparatingSpaces(Footnotes& story, const Footnotes& written) {
    for (Footnote& note : story) {
        const auto back = std::find_if(written.begin(), written.end(), [&](const Footnote& w) { return w.id == note.id; });
        if (back != written.end() && text::canonicalEqual(back->text(), " " + note.text())) note = *back;
    }
}

// Pushed into the package that is there, so everything the story does not describe survives; a
// missing or unreadable package, and a text link, are written afresh.
void pushStory(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& path, LinkKind kind,
               const StyleMapping& styleMap, const Blocks* expectedBlocks, const Footnotes* expectedFootnotes) {
    const bool word = kind == LinkKind::word && DocxReader::lowercasedExtension(path) == "docx";
    std::optional<DocxPush::Base> base;
    if (expectedBlocks && expectedFootnotes) base.emplace(DocxPush::Base{*expectedBlocks, *expectedFootnotes});
    if (!word || !DocxPush::push(blocks, footnotes, path, styleMap, base ? &*base : nullptr))
        DocxWriter::write(blocks, footnotes, path);
}

// As the direct push: nothing at the path is no change anyone could lose; a file that is there
// but does not read as the base counts as changed.
bool pushStoryIfUnchanged(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& path,
                          LinkKind kind, const StyleMapping& styleMap, const Blocks& expectedBlocks,
                          const Footnotes& expectedFootnotes, const FileStamp& stamp) {
    CommitGuard guard(path, stamp, DocxPush::fileChangedMessage);
    try {
        pushStory(blocks, footnotes, path, kind, styleMap, &expectedBlocks, &expectedFootnotes);
    } catch (const FileChangedError&) {
        return false;
    } catch (...) {
        if (stampOf(path) != stamp) return false;
        throw;
    }
    return true;
}

// The file's stamp is taken before the check reads it; the write then replaces the file only if
// nobody saved it since (else refused as a changed file, its status checked anew).
Pushed push(const PushInput& in) {
    Pushed p;
    const FileStamp stamp = stampOf(in.path);
    if (in.guarded) {
        std::error_code ec;
        if (std::filesystem::exists(in.path, ec) || ec) {
            p.check = LinkCheck::checkFile(in.path.string(), in.styleMap, in.remembered ? &*in.remembered : nullptr);
            if (!p.check->fingerprint || !(*p.check->fingerprint == in.base)) {
                p.refused = true;
                return p;
            }
        }
    }
    if (!in.guarded) {
        pushStory(in.blocks, in.footnotes, in.path, in.kind, in.styleMap, nullptr, nullptr);
    } else if (!pushStoryIfUnchanged(in.blocks, in.footnotes, in.path, in.kind, in.styleMap, in.baseBlocks,
                                     in.baseFootnotes, stamp)) {
        p.refused = true;
        p.check = LinkCheck::checkFile(in.path.string(), in.styleMap, nullptr);
        return p;
    }
    p.written = contentAsWritten(in.path, in.blocks, in.footnotes, in.styleMap);
    return p;
}

Opened open(const std::filesystem::path& file, const std::unordered_map<std::string, LinkCheck::FileEntry>& remembered) {
    Opened o;
    o.document = DocumentFile::readFile(file);
    const StyleMapping& styleMap = o.document.styleMap;
    for (const Story& s : o.document.stories) {
        if (!s.link) {
            o.bases.emplace_back();
            continue;
        }
        o.bases.push_back(LinkCheck::fingerprintOf(s.link->baseBlocks, s.link->baseFootnotes));
        if (o.outcomes.contains(s.link->path)) continue;
        const auto it = remembered.find(s.link->path);
        o.outcomes.emplace(s.link->path,
                           LinkCheck::checkFile(s.link->path, styleMap, it == remembered.end() ? nullptr : &it->second));
    }
    return o;
}

} // namespace quillstead::LinkWork

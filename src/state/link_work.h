#pragma once
// The long parts of placing, linking, updating, exporting and pushing, as functions of plain
// values: the import, the merge, the write, the read-back, the copies and the base fingerprint. They touch no AppState, so they may run on a worker
// thread; AppState applies what they return in one step.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "import/docx_reader.h"
#include "merge/merge_engine.h"
#include "model/document.h"
#include "model/file_io.h"
#include "state/link_check.h"

namespace quillstead::LinkWork {

using StyleMapping = std::map<std::string, std::string>;

// What place, link and update read: only a regular file is opened, so a path that became a pipe
// or a device fails at once with a message instead of waiting for a writer forever.
ImportResult importFile(const std::filesystem::path& file, const StyleMapping& styleMap);

// A placed file: the import (the link's base), the story's own copy of it, its fingerprint.
struct Placed {
    ImportResult imported;
    Blocks blocks;
    Footnotes footnotes;
    LinkCheck::Fingerprint base;
};
Placed place(const std::filesystem::path& file, const StyleMapping& styleMap);

// What the story's side of an update is merged against.
struct UpdateInput {
    std::filesystem::path file;
    StyleMapping styleMap;
    Blocks baseBlocks;
    Footnotes baseFootnotes;
    Blocks ours;
    Footnotes ourFootnotes;
};

// An update merged but not applied: the import (the new base), both merges, the base fingerprint.
struct Merged {
    ImportResult imported;
    MergeEngine::Result blocks;
    MergeEngine::FootnoteResult footnotes;
    LinkCheck::Fingerprint base;
};
Merged update(const UpdateInput& input);
// The merge alone, for an import already made.
Merged merge(ImportResult imported, const Blocks& baseBlocks, const Footnotes& baseFootnotes, const Blocks& ours,
             const Footnotes& ourFootnotes);

// The path a link records for `file`: absolute, or as given when there is no working folder to
// resolve it against.
std::string linkPath(const std::filesystem::path& file);

// `path` ending in ".<extension>" (any case): a name chosen without it gets it appended, so the
// file always holds what its name says (a name like "Chapter.txt" would otherwise be written as
// plain text while the link records a Word package).
std::filesystem::path withExtension(std::filesystem::path path, const std::string& extension);
// Where an export chosen as `chosen` goes: the writer picks the format by extension, and the link
// is always a Word link.
inline std::filesystem::path exportPath(const std::filesystem::path& chosen) { return withExtension(chosen, "docx"); }

// What a file just written from a story reads back as, to re-base its link on.
struct Written {
    Blocks blocks;
    Footnotes footnotes;
};
Written contentAsWritten(const std::filesystem::path& file, const Blocks& blocks, const Footnotes& footnotes,
                         const StyleMapping& styleMap);
// The story's footnotes take the written form where they differ from it only by the space the
// writer puts after a note mark.
void adoptSeparatingSpaces(Footnotes& story, const Footnotes& written);

// Writes the story over the linked file: a Word link into the package that is there (checked
// once more against `expected` as it is read, when given), otherwise afresh.
void pushStory(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& path, LinkKind kind,
               const StyleMapping& styleMap, const Blocks* expectedBlocks, const Footnotes* expectedFootnotes);

// pushStory guarded by the file's stamp taken before the push checked it: false, with nothing
// written, when someone saved the file since (whatever the writer then found there, a changed
// package or one that no longer reads, is theirs).
bool pushStoryIfUnchanged(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& path,
                          LinkKind kind, const StyleMapping& styleMap, const Blocks& expectedBlocks,
                          const Footnotes& expectedFootnotes, const FileStamp& stamp);

// A push as the state started it: the story, its link and what the push guard compares with.
struct PushInput {
    std::filesystem::path path;
    LinkKind kind = LinkKind::word;
    StyleMapping styleMap;
    Blocks blocks;
    Footnotes footnotes;
    Blocks baseBlocks;
    Footnotes baseFootnotes;
    bool guarded = true;  // refuse a file that changed since the last synchronisation
    LinkCheck::Fingerprint base;
    std::optional<LinkCheck::FileEntry> remembered;
};
// Refused: the guard's check found the file changed (nothing written). Otherwise written, with
// what it reads back as. `check` is the guard's status check, when it ran.
struct Pushed {
    bool refused = false;
    std::optional<LinkCheck::Outcome> check;
    Written written;
};
Pushed push(const PushInput& input);

// A document file read, with the status check of each of its links: per story the base
// fingerprint (nothing for a story without a link), per linked path the outcome.
struct Opened {
    TarnDocument document;
    std::vector<std::optional<LinkCheck::Fingerprint>> bases;
    std::unordered_map<std::string, LinkCheck::Outcome> outcomes;
};
Opened open(const std::filesystem::path& file, const std::unordered_map<std::string, LinkCheck::FileEntry>& remembered);

} // namespace quillstead::LinkWork

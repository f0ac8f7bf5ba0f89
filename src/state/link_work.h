#pragma once
// The long parts of placing and updating, as functions of plain values: the import, the merge,
// the copies and the base fingerprint. They touch no AppState, so they may run on a worker
// thread; AppState applies what they return in one step.

#include <filesystem>
#include <map>
#include <string>

#include "import/docx_reader.h"
#include "merge/merge_engine.h"
#include "model/document.h"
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

} // namespace quillstead::LinkWork

#pragma once
// Pushing a story into the Word package that is already at the link: only what the story changed
// is rewritten. Every member the story does not describe stays byte for byte; in the main part
// an unchanged block keeps its element exactly and a changed one keeps its properties; notes go
// back to their own parts under their own ids; pictures, styles, content types and relationships
// change only by what was added.

#include <filesystem>
#include <memory>
#include <optional>

#include "import/docx_reader.h"
#include "model/document.h"

namespace quillstead::DocxPush {

// The refusal when the file no longer holds what the link last synchronised with.
inline constexpr const char* fileChangedMessage =
    "The linked file changed since the last sync. Update the link first to merge those changes, then push.";

// What the link's base snapshot says the file holds; its ids pair the story's blocks with it.
struct Base {
    const Blocks& blocks;
    const Footnotes& footnotes;
};

struct Outcome {
    bool written = false;  // false: the file already held the story and was left untouched
};

// Pushes the story into the package at `to`, replaced in one step. Nothing (and nothing written)
// when `to` holds no readable Word package, for the caller to write a fresh one. With `base`, a
// file whose content differs from it is refused (fileChangedMessage); without, the story is
// paired with whatever the file holds. Errors: std::runtime_error with a user-readable message,
// DocxError and platform errors from writing.
std::optional<Outcome> push(const Blocks& blocks, const Footnotes& footnotes, const std::filesystem::path& to,
                            const StyleMap& styleMap, const Base* base);

// A Word package read as DocxReader::read reads it (fresh ids every time), remembering what a
// later push needs of the reading: a push into these very bytes then does not read them again.
// The few most recent readings are kept. Errors as DocxReader::read.
ImportResult readLinked(const std::filesystem::path& path, const StyleMap& styleMap);
// The same reading of the Word package at `path` (whatever the file is called), shared as it is
// remembered, for a caller that only looks at it. Errors as DocxReader::readDocx.
std::shared_ptr<const ImportResult> readLinkedPackage(const std::filesystem::path& path, const StyleMap& styleMap);

// Same content as the model compares it, with runs merged as the reader merges them and picture
// names ignored (a push renames nothing, but a fresh export did).
bool sameContent(const Block& a, const Block& b);
bool sameContent(const Paragraph& a, const Paragraph& b);

} // namespace quillstead::DocxPush

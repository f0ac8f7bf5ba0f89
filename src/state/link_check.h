#pragma once
// The link status check as functions of plain values, so that it can run on a worker thread:
// it touches no AppState and no Qt object, only the file and what it is given.
//
// A check reads the linked file once through one descriptor and digests all of its bytes
// (XXH3-128); bytes equal to those of the last check give the fingerprint that check computed, so
// an unchanged file is never imported again. Nothing that is not a regular file is ever opened,
// and a file larger than the import limit of its kind is not read at all.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "model/document.h"

namespace quillstead::LinkCheck {

using StyleMapping = std::map<std::string, std::string>;

// The content and footnote fingerprints of a block list and its footnotes, kept as one 128-bit
// digest of their NFC strings (each length-prefixed, lists prefixed by their counts, so different
// lists never feed the same input).
struct Fingerprint {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

Fingerprint fingerprintOf(const Blocks& blocks, const Footnotes& footnotes);

// What the last check of one linked path saw: the digest of its bytes, the style map it was
// imported with, and the fingerprint of the import (nothing when the import failed).
struct FileEntry {
    Fingerprint digest;
    StyleMapping styleMap;
    std::optional<Fingerprint> fingerprint;
};

struct Outcome {
    std::optional<Fingerprint> fingerprint;  // nothing: the link is missing
    std::optional<FileEntry> entry;          // what to remember for the path; nothing: forget it
};

// Checks the file at `path` against what `last` remembers of it. A set `cancel` ends a long read
// early (the outcome is then missing, with nothing to remember).
Outcome checkFile(const std::string& path, const StyleMapping& styleMap, const FileEntry* last,
                  const std::atomic<bool>* cancel = nullptr);

// Fails with PlatformError when something exists at `path` that is not a regular file: reading a
// FIFO, a device or a folder would block or fail, so it is refused before it is opened. A path
// where nothing exists passes; the reader reports that in its own words.
void requireRegularFile(const std::filesystem::path& path);

} // namespace quillstead::LinkCheck

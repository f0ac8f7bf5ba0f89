#pragma once
// The .quillstead document file: one JSON object holding a TarnDocument.
//
// Written pretty-printed: two spaces of indentation per level, one member or element per line,
// `"name": value`, empty arrays and objects as [] and {}, members of every object sorted by name
// (byte order of their UTF-8, which is code point order), UUIDs upper-case, dates as seconds since
// 2001-01-01T00:00:00 UTC in the shortest form that reads back to the same double, pictures as
// padded standard Base64, absent optionals left out. Readers must not rely on the whitespace.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/document.h"

namespace quillstead {

// A document that could not be decoded; what() says what was wrong and where
// (for example "stories[2].name: required member is missing"); a kind object without exactly one
// of its alternatives is described by exactly "Invalid number of keys found, expected one.".
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    DecodeError(std::string path, std::string reason)
        : std::runtime_error(path.empty() ? reason : path + ": " + reason), path_(std::move(path)),
          reason_(std::move(reason)) {}
    // An error whose description is the reason alone, exactly as the file format fixes it (the
    // path stays available through path()).
    static DecodeError exactly(std::string path, std::string reason) {
        DecodeError e(std::move(reason));
        e.reason_ = e.what();
        e.path_ = std::move(path);
        return e;
    }

    // The member path ("stories[2].blocks[0].kind"); empty for faults of the file as a whole.
    const std::string& path() const { return path_; }
    // What was wrong, without the path.
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

namespace DocumentFile {

// Limits of the reader. Nothing in a real document comes near them; they keep hostile files
// from exhausting the stack (nesting), the parser (size) or memory (tokens, model).
inline constexpr std::size_t maxNestingDepth = 512;
// The JSON parser indexes with 32 bits, so its largest document is one byte under 4 GiB.
inline constexpr std::uint64_t maxFileSize = 0xFFFFFFFFu;
// The parser's index takes four bytes per token (a bracket, colon or comma, the start of a name
// or value, each word of a text): at most 3 tokens per 8 bytes of the file plus a fixed allowance,
// so the index never takes more than 1.5 times the file plus 64 MiB.
inline constexpr std::uint64_t maxTokensPerEightBytes = 3;
inline constexpr std::uint64_t tokenAllowance = std::uint64_t{16} << 20;
// The model built from a document may take at most its file's size plus this much memory
// (a real document's model is smaller than its file; pictures take 3/4 of their Base64).
inline constexpr std::uint64_t modelAllowance = std::uint64_t{64} << 20;

// Pretty-printed UTF-8 JSON, members of every object sorted by name. Fails with
// std::invalid_argument only for a value no file can hold (a date that is not a finite number).
std::string encode(const TarnDocument& document);
// Fails with DecodeError; never returns a partly filled document.
TarnDocument decode(std::string_view bytes);

// Reads and decodes a document file without copying it again in memory. Read failures are
// PlatformError (naming the file), content failures DecodeError.
TarnDocument readFile(const std::filesystem::path& path);
// Encodes straight into a temporary file beside `path` and renames it onto `path`, so a failed
// save leaves the old file intact. Failures: PlatformError, std::invalid_argument as encode().
void writeFile(const TarnDocument& document, const std::filesystem::path& path);

} // namespace DocumentFile

} // namespace quillstead

#pragma once
// The import front end: every external file enters here. The reader is chosen by the lower-cased
// extension only ("docx" Word, "xlsx" Excel, anything else plain text).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "import/docx_error.h"
#include "model/document.h"

namespace quillstead {

using StyleMap = std::map<std::string, std::string>;

struct ImportResult {
    Blocks blocks;        // fresh UUIDs
    Footnotes footnotes;  // Word only
};

namespace DocxReader {

// Word, Excel or plain text by extension. Errors: DocxError, or PlatformError for the plain-text read.
ImportResult read(const std::filesystem::path& url, const StyleMap& styleMap);
// The same from bytes already in memory (the extension of `name` decides).
ImportResult readBytes(const std::string& bytes, const std::filesystem::path& name, const StyleMap& styleMap);
LinkKind linkKind(const std::filesystem::path& url);
// The lower-cased last extension of the file name, without the dot ("" when none).
std::string lowercasedExtension(const std::filesystem::path& url);

// Plain text: one "Body" paragraph per line-feed-separated piece.
ImportResult readPlainText(const std::filesystem::path& url);
ImportResult plainTextFromBytes(std::string_view utf8);

// A text file becomes one block per line, some 200 bytes each in memory: these bounds keep an
// endless device or a file of nothing but line feeds from exhausting memory, far above any text
// a person assembles. More line feeds than maxPlainTextLines - 1 are refused.
inline constexpr std::size_t maxPlainTextBytes = std::size_t{256} << 20;
inline constexpr std::size_t maxPlainTextLines = 5'000'000;

// Picture bytes of one Word import, every picture block counted (the member size limit).
inline constexpr std::uint64_t maxPictureBytes = 1ull << 30;

// The Word reader (body, styles, pictures, footnotes, endnotes).
ImportResult readDocx(const std::filesystem::path& url, const StyleMap& styleMap);
// The same on package bytes already in memory.
ImportResult readDocxBytes(const std::string& packageBytes, const StyleMap& styleMap);

} // namespace DocxReader

} // namespace quillstead

// The import front end: the reader is chosen by the lower-cased extension; plain text is read
// here, Word packages by word_reader.cpp, workbooks by xlsx_reader.cpp.

#include "import/docx_reader.h"

#include <algorithm>

#include "import/xlsx_reader.h"
#include "model/file_io.h"
#include "model/limits.h"
#include "model/text.h"

namespace quillstead::DocxReader {

namespace {
// Both plain-text entry points throw this, so a file and a byte buffer over the limit fail with
// the same message.
PlatformError tooManyLines(const std::filesystem::path& name) {
    return PlatformError::withReason("read", name, "the file has too many lines to import (more than " +
                                                       limitText(maxPlainTextLines, LimitUnit::count) + ")");
}
} // namespace

// Only the last path component is searched, so a dot in a folder name never counts.
// "Notes.v2.DOCX" gives "docx" and ".docx" gives "docx" too, while "README" and "notes." both give
// an empty string.
std::string lowercasedExtension(const std::filesystem::path& url) {
    const std::string name = url.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    return text::lowercased(std::string_view(name).substr(dot + 1));
}

// Text is the catch-all: an unknown or empty extension is not refused here but goes to the
// plain-text reader.
LinkKind linkKind(const std::filesystem::path& url) {
    const std::string ext = lowercasedExtension(url);
    if (ext == "docx") return LinkKind::word;
    if (ext == "xlsx") return LinkKind::excel;
    return LinkKind::text;
}

namespace {
ImportResult wrapTable(Table table) {
    ImportResult r;
    r.blocks.emplace_back(Block::Kind(std::move(table)));
    return r;
}
} // namespace

ImportResult read(const std::filesystem::path& url, const StyleMap& styleMap) {
    switch (linkKind(url)) {
    case LinkKind::word: return readDocx(url, styleMap);
    case LinkKind::excel: return wrapTable(XlsxReader::read(url));
    case LinkKind::text: break;
    }
    return readPlainText(url);
}

// The name only picks the reader and labels the plain-text errors; nothing is opened from it.
ImportResult readBytes(const std::string& bytes, const std::filesystem::path& name, const StyleMap& styleMap) {
    switch (linkKind(name)) {
    case LinkKind::word: return readDocxBytes(bytes, styleMap);
    case LinkKind::excel: return wrapTable(XlsxReader::readBytes(bytes));
    case LinkKind::text: break;
    }
    // The cheap size test comes first, so an oversized buffer is refused before the UTF-8 check
    // and the line count scan it.
    if (bytes.size() > maxPlainTextBytes)
        throw PlatformError::withReason("read", name, "the file is too large (more than " +
                                                          limitText(maxPlainTextBytes, LimitUnit::size) + ")");
    if (!text::isValidUTF8(bytes)) throw PlatformError::withReason("read", name, "the file is not valid UTF-8 text");
    // A text with n line feeds has n + 1 lines, hence >= and not >. With a limit of 3, two line
    // feeds (3 lines) pass and three (4 lines) are refused.
    if (static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) >= maxPlainTextLines) throw tooManyLines(name);
    return plainTextFromBytes(bytes);
}

// Line feeds separate paragraphs rather than end them: "a\n\nb" gives "a", "" and "b", "a\n" gives
// "a" and "", and empty input gives one empty paragraph. No limit is checked here, so callers
// count lines first.
ImportResult plainTextFromBytes(std::string_view utf8) {
    ImportResult r;
    r.blocks.reserve(static_cast<std::size_t>(std::count(utf8.begin(), utf8.end(), '\n')) + 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = utf8.find('\n', start);
        const std::string_view piece = utf8.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        r.blocks.emplace_back(Block::Kind(Paragraph("Body", piece)));
        // The last piece is added before this exit, so text after the final line feed is kept.
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return r;
}

ImportResult readPlainText(const std::filesystem::path& url) {
    const std::string text = readUTF8File(url, maxPlainTextBytes);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= maxPlainTextLines) throw tooManyLines(url);
    return plainTextFromBytes(text);
}

} // namespace quillstead::DocxReader

#pragma once
// The reverse walk of one text block, split from the lookup of tables and pictures so that the
// editor can keep a line's reading between write-backs and only re-read lines that changed.

#include <optional>
#include <string>
#include <vector>

#include <QTextBlock>
#include <QTextDocument>

#include "editor/attributed_mapper.h"
#include "model/document.h"

namespace quillstead::AttributedMapper::detail {

// A non-empty line as read: its paragraph style, the runs built from its text (merged per the
// mapping's rules) and the ids of the object characters on it, in order.
struct ParsedLine {
    std::string style;
    std::vector<TextRun> runs;
    std::vector<Uuid> attachments;
};

// What a character format says, read once per format index of a document.
struct FormatInfo {
    std::optional<std::string> style;
    std::optional<Uuid> blockID;
    bool isObject = false;  // an object character (table, picture, raw text or foreign image)
    std::optional<QString> rawText;  // a raw text character's original character
    bool fontBold = false;
    bool fontItalic = false;
    bool underline = false;
    bool strikethrough = false;
    bool smallCaps = false;
    ScriptPosition script = ScriptPosition::normal;
    std::optional<NoteID> footnoteID;
    std::optional<std::string> colorHex;
};

FormatInfo readFormat(const QTextCharFormat& format);

// Reads lines of one document; remembers format readings by index, which stay valid until the
// document is cleared (call reset() then).
class LineReader {
public:
    void reset() { formats_.clear(); }
    const FormatInfo& format(int formatIndex, const QTextCharFormat& charFormat);
    // The style of a separator or first character: its style attribute, else "Body".
    std::string styleAt(int formatIndex, const QTextCharFormat& charFormat);
    // A line with at least one character.
    ParsedLine parse(const QTextBlock& line);

private:
    struct Slot {
        QTextCharFormat format;  // what the reading was made from: index reuse after a clear is caught
        FormatInfo info;
    };
    std::vector<std::optional<Slot>> formats_;
};

// Appends a parsed line's blocks: the paragraph (unless only found attachments are on it) and
// then the tables/pictures found in the lookup.
void appendLine(const ParsedLine& line, Blocks& into, const BlockLookup& blockLookup);

// An empty line's paragraph: style from the separator that closes it (the last line: the one
// before it).
std::string emptyLineStyle(LineReader& reader, const QTextBlock& line);

// A fresh random (version 4) id from a generator seeded by the system once per thread: write-backs
// give every paragraph a new id, and a system call per id is too slow for typing.
Uuid freshId();

} // namespace quillstead::AttributedMapper::detail

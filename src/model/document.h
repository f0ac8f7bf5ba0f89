#pragma once
// The in-memory document: plain value types with memberwise equality. Texts are compared by
// canonical equivalence (text::canonicalEqual); everything else exactly.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/bytes.h"
#include "model/date.h"
#include "model/uuid.h"

namespace quillstead {

enum class ScriptPosition { normal, superscript, subscript };
enum class LinkKind { word, text, excel };
enum class LinkStatus { upToDate, modified, missing };

// A note's number: Word's footnote id, or its endnote id plus 10000; 64-bit signed, as Word
// writes ids well past 32 bits.
using NoteID = std::int64_t;

struct TextRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    bool smallCaps = false;
    ScriptPosition script = ScriptPosition::normal;
    std::optional<std::string> colorHex;  // RRGGBB, no "#"
    std::optional<NoteID> footnoteID;

    TextRun() = default;
    explicit TextRun(std::string t) : text(std::move(t)) {}

    // Same character formatting: the five flags, script and colour (exact, case-sensitive).
    bool sameFormat(const TextRun& other) const;
    friend bool operator==(const TextRun& a, const TextRun& b);
};

struct Paragraph {
    std::string styleName;
    std::vector<TextRun> runs;

    Paragraph() = default;
    // No runs when `text` is empty, otherwise one unformatted run holding all of it.
    Paragraph(std::string styleName, std::string_view text);

    std::string text() const;  // runs' texts concatenated
    friend bool operator==(const Paragraph& a, const Paragraph& b);
};

// The paragraphs of one table cell, used like a std::vector<Paragraph>. A workbook holds
// millions of cells that are one unformatted paragraph in a built-in style, so such a cell keeps
// its style as an index and its text (up to 32 bytes inline) in 40 bytes with no heap block of
// its own; any other content is a vector of paragraphs. Reading through a const cell gives
// paragraphs by value; changing one through a non-const cell turns the cell into the vector form.
class CellParagraphs {
public:
    using value_type = Paragraph;
    using size_type = std::size_t;
    using iterator = std::vector<Paragraph>::iterator;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Paragraph;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Paragraph;
        const_iterator() = default;
        const_iterator(const CellParagraphs* c, std::size_t i) : c_(c), i_(i) {}
        Paragraph operator*() const { return (*c_)[i_]; }
        const_iterator& operator++() { ++i_; return *this; }
        const_iterator operator++(int) { auto old = *this; ++i_; return old; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    private:
        const CellParagraphs* c_ = nullptr;
        std::size_t i_ = 0;
    };

    CellParagraphs() noexcept {}
    CellParagraphs(std::initializer_list<Paragraph> paragraphs) : CellParagraphs(std::vector<Paragraph>(paragraphs)) {}
    CellParagraphs(std::vector<Paragraph> paragraphs);  // NOLINT: assigned from vectors everywhere
    CellParagraphs(const CellParagraphs& other);
    CellParagraphs(CellParagraphs&& other) noexcept;
    CellParagraphs& operator=(const CellParagraphs& other);
    CellParagraphs& operator=(CellParagraphs&& other) noexcept;
    ~CellParagraphs() { release(); }

    size_type size() const;
    bool empty() const { return kind_ == Kind::none || (kind_ == Kind::vector && u_.full->empty()); }

    Paragraph operator[](size_type i) const;
    Paragraph at(size_type i) const;
    Paragraph front() const { return (*this)[0]; }
    Paragraph back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    Paragraph& operator[](size_type i) { return vector()[i]; }
    Paragraph& at(size_type i) { return vector().at(i); }
    Paragraph& front() { return vector().front(); }
    Paragraph& back() { return vector().back(); }
    iterator begin() { return kind_ == Kind::none ? iterator() : vector().begin(); }
    iterator end() { return kind_ == Kind::none ? iterator() : vector().end(); }

    void push_back(Paragraph paragraph);
    // Paragraph(styleName, text) appended; into an empty cell without building it first.
    void emplace_back(std::string_view styleName, std::string_view text);
    void emplace_back(Paragraph paragraph) { push_back(std::move(paragraph)); }
    void clear() { release(); }
    void reserve(size_type n);

    std::vector<Paragraph> toVector() const;
    // Paragraph texts joined by "\n".
    std::string text() const;
    friend bool operator==(const CellParagraphs& a, const CellParagraphs& b);

private:
    enum class Kind : std::uint8_t { none, inlineText, heapText, vector };
    struct HeapText {
        char* data;
        std::size_t size;
    };
    static constexpr std::size_t inlineCapacity = 32;

    bool setPlain(std::string_view styleName, std::string_view text);  // false when not compact
    std::string_view plainText() const;
    std::vector<Paragraph>& vector();  // the vector form, made from the compact one when needed
    void release() noexcept;

    union {
        char chars[inlineCapacity];
        HeapText heap;
        std::vector<Paragraph>* full;
    } u_{};
    Kind kind_ = Kind::none;
    std::uint8_t style_ = 0;  // index into StyleSheet::styles (compact forms)
    std::uint8_t inlineSize_ = 0;
};

struct TableCell {
    CellParagraphs paragraphs;

    std::string text() const { return paragraphs.text(); }  // paragraph texts joined by "\n"
    friend bool operator==(const TableCell&, const TableCell&) = default;
};

struct Table {
    std::vector<std::vector<TableCell>> rows;

    int columnCount() const;  // cells of the longest row
    // Cell texts joined by U+001F within a row, rows joined by U+001E.
    std::string contentKey() const;
    friend bool operator==(const Table&, const Table&) = default;
};

struct ImageBlock {
    Bytes data;
    std::string name;
    friend bool operator==(const ImageBlock& a, const ImageBlock& b);
};

struct Block {
    using Kind = std::variant<Paragraph, Table, ImageBlock>;

    Uuid id = Uuid::random();
    Kind kind;

    Block() = default;
    explicit Block(Kind k) : kind(std::move(k)) {}
    Block(Uuid i, Kind k) : id(i), kind(std::move(k)) {}

    const Paragraph* paragraph() const { return std::get_if<Paragraph>(&kind); }
    const Table* table() const { return std::get_if<Table>(&kind); }
    const ImageBlock* image() const { return std::get_if<ImageBlock>(&kind); }
    Paragraph* paragraph() { return std::get_if<Paragraph>(&kind); }
    Table* table() { return std::get_if<Table>(&kind); }
    ImageBlock* image() { return std::get_if<ImageBlock>(&kind); }

    friend bool operator==(const Block&, const Block&) = default;
};

using Blocks = std::vector<Block>;

struct Footnote {
    NoteID id = 0;
    std::vector<Paragraph> paragraphs;

    std::string text() const;  // paragraph texts joined by "\n"
    friend bool operator==(const Footnote&, const Footnote&) = default;
};

using Footnotes = std::vector<Footnote>;

struct StoryLink {
    std::string path;
    LinkKind kind = LinkKind::word;
    Blocks baseBlocks;
    Footnotes baseFootnotes;
    Date lastSync;
    friend bool operator==(const StoryLink& a, const StoryLink& b);
};

struct ConflictNote {
    Uuid id = Uuid::random();
    int paragraphIndex = 0;
    std::string localText;
    std::string externalText;
    Date date = Date::now();
    friend bool operator==(const ConflictNote& a, const ConflictNote& b);
};

struct ChangeRecord {
    enum class Kind { externalEdit, localKept, bothSame, structural, conflict, tableCells };

    Uuid id = Uuid::random();
    Kind kind = Kind::externalEdit;
    std::string summary;
    std::optional<std::string> localText;
    std::optional<std::string> externalText;
    friend bool operator==(const ChangeRecord& a, const ChangeRecord& b);
};

struct Story {
    Uuid id = Uuid::random();
    std::string name;
    Blocks blocks;
    Footnotes footnotes;
    std::optional<StoryLink> link;
    std::vector<ConflictNote> notes;
    std::vector<ChangeRecord> lastMergeReport;
    friend bool operator==(const Story& a, const Story& b);
};

struct TarnDocument {
    std::vector<Story> stories;
    std::map<std::string, std::string> styleMap;  // Word style name -> built-in style name
    // Stories in order; the style maps as maps, keys and values by canonical equivalence.
    friend bool operator==(const TarnDocument& a, const TarnDocument& b);
};

// Text forms of the enumerations; fromString yields nothing for an unknown text, never a default.
std::string_view toString(ScriptPosition v);
std::string_view toString(LinkKind v);
std::string_view toString(LinkStatus v);
std::string_view toString(ChangeRecord::Kind v);

template <class E>
std::optional<E> fromString(std::string_view text);
template <> std::optional<ScriptPosition> fromString<ScriptPosition>(std::string_view text);
template <> std::optional<LinkKind> fromString<LinkKind>(std::string_view text);
template <> std::optional<LinkStatus> fromString<LinkStatus>(std::string_view text);
template <> std::optional<ChangeRecord::Kind> fromString<ChangeRecord::Kind>(std::string_view text);

} // namespace quillstead

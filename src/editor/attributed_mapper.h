#pragma once
// Blocks <-> styled text. A story's block list becomes one QTextDocument (one text block per
// paragraph; each table or picture one U+FFFC object character carrying its block id), and a
// document becomes a block list again. Everything the way back needs about styles and character
// formats travels in the custom user properties below, next to Qt's own font, colour and
// decoration properties that make the text look right.
//
// Stateless: every function is pure over its arguments. Building documents, fonts and pictures
// needs a QGuiApplication (fonts and QPainter text).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLatin1String>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFormat>

#include "model/document.h"

namespace quillstead::AttributedMapper {

// A custom attribute: its key name, as the rest of the system names it, and the QTextFormat user
// property that holds it.
struct AttributeKey {
    QLatin1String name;
    int property;
};

// QString: a style name of the style sheet. On every run, every paragraph separator and every
// object character ("Body").
inline constexpr AttributeKey styleAttribute{QLatin1String("quillstead.paragraphStyle"), QTextFormat::UserProperty + 0x71};
// QString: the block's UUID, upper-case hyphenated. On the object character of a table or picture.
inline constexpr AttributeKey blockIDAttribute{QLatin1String("quillstead.blockID"), QTextFormat::UserProperty + 0x72};
// bool true: on runs with small capitals.
inline constexpr AttributeKey smallCapsAttribute{QLatin1String("quillstead.smallCaps"), QTextFormat::UserProperty + 0x73};
// QString "super" or "sub": on runs in superscript or subscript position.
inline constexpr AttributeKey scriptAttribute{QLatin1String("quillstead.script"), QTextFormat::UserProperty + 0x74};
// qlonglong: the footnote id, on footnote reference runs.
inline constexpr AttributeKey footnoteAttribute{QLatin1String("quillstead.footnote"), QTextFormat::UserProperty + 0x75};

// The picture an object character shows (QImage), beside its block id.
inline constexpr int attachmentImageProperty = QTextFormat::UserProperty + 0x76;
// Object type of table and picture characters; drawn by the handler that attributedString /
// registerObjectHandler installs on the document's layout.
inline constexpr int blockObjectType = QTextFormat::UserObject + 0x71;
// A character of run text that a QTextDocument cannot hold as text (it would break the line or
// open a frame: CR, U+2029, U+FDD0, U+FDD1) is kept as an invisible object character carrying
// the original character (QString) in rawTextProperty, and read back as that character.
inline constexpr int rawTextObjectType = QTextFormat::UserObject + 0x72;
inline constexpr int rawTextProperty = QTextFormat::UserProperty + 0x77;

// Every table and picture block that may appear as an object character, keyed by id. Paragraphs
// in it are harmless but unused.
using BlockLookup = std::unordered_map<Uuid, Block>;
BlockLookup makeLookup(const Blocks& blocks);

// Constants of the mapping.
inline constexpr QLatin1String textFamily{"Helvetica Neue"};  // system font when missing
inline constexpr double scriptSizeFactor = 0.7;
inline constexpr double superscriptOffsetFactor = 0.35;   // × the style's size, upward
inline constexpr double subscriptOffsetFactor = -0.18;    // × the style's size
inline constexpr double textParagraphSpacing = 6;
inline constexpr double attachmentParagraphSpacing = 8;
inline constexpr int widestImage = 380;
inline constexpr int previewMaxRows = 6;
inline constexpr int previewMaxColumns = 6;
inline constexpr int previewColumnWidth = 96;
inline constexpr int previewRowHeight = 22;
inline constexpr int previewCaptionHeight = 20;
inline constexpr double nearWhite = 0.92;
inline constexpr double nearBlack = 0.12;
inline constexpr QColor footnoteColor{255, 149, 0};  // orange

// Blocks to styled text: a new document (no parent) with the object handler registered.
std::unique_ptr<QTextDocument> attributedString(const Blocks& blocks);
// The same into an existing document, replacing its content (its undo history is cleared).
void fill(QTextDocument& document, const Blocks& blocks);
// The same a part at a time, for a story too long to fill in one go without the window
// stalling: the constructor clears the document, each step appends the next lines in one edit
// block. The blocks must outlive it; the undo history is left to the caller (off while filling).
class ProgressiveFill {
public:
    ProgressiveFill(QTextDocument& document, const Blocks& blocks);
    ~ProgressiveFill();
    ProgressiveFill(const ProgressiveFill&) = delete;
    ProgressiveFill& operator=(const ProgressiveFill&) = delete;
    // Appends lines until `budget` has passed, at least `minimum` of them; true once all are in.
    bool step(std::chrono::nanoseconds budget, std::size_t minimum = 1);
    bool done() const { return next_ >= blocks_.size(); }
    std::size_t filled() const { return next_; }

private:
    struct State;
    QTextDocument& document_;
    const Blocks& blocks_;
    std::size_t next_ = 0;
    std::unique_ptr<State> state_;
};
// Installs the drawing of table/picture characters on the document's current layout. Idempotent.
void registerObjectHandler(QTextDocument& document);

// Styled text back to blocks: one paragraph per text block with fresh ids, tables and pictures
// from the lookup unchanged (ids missing from it are dropped). An empty text gives one empty
// "Body" paragraph.
Blocks blocks(const QTextDocument& document, const BlockLookup& blockLookup);

// One line (text block) back to blocks, appended to `into`: a paragraph (unless the line holds
// only object characters) followed by the tables/pictures found on it.
void parseParagraph(const QTextBlock& line, Blocks& into, const BlockLookup& blockLookup);

// The format of one run in a paragraph of the given style.
QTextCharFormat runAttributes(std::string_view styleName, const TextRun& run);
// The format of the separator after a paragraph of the given style (style font, no flags).
QTextCharFormat separatorAttributes(std::string_view styleName);
// Sets the style font on a format: family, bold/italic (run flags or the style's own), weight,
// size (× 0.7 for super/subscript), small capitals, and the baseline offset of the script position
// (removed for normal). Colours and decorations are left alone.
void setStyleFont(QTextCharFormat& format, std::string_view styleName, bool bold, bool italic, bool smallCaps,
                  ScriptPosition script);
// Baseline offset in points for a script position in a style (0 for normal).
double baselineOffset(std::string_view styleName, ScriptPosition script);

// Six hex digits RRGGBB to a colour; nothing unless exactly six characters led by hex digits.
std::optional<QColor> color(std::string_view hex);
// Upper-case RRGGBB of a colour; nothing for an invalid colour, near white or near black.
std::optional<std::string> hex(const QColor& color);
bool hasSmallCapsFeature(const QFont& font);
bool hasSmallCapsFeature(const QTextCharFormat& format);

// A copy of the image `maxWidth` wide, height in proportion (the image itself when not wider).
QImage scaled(const QImage& image, int maxWidth);
// The format of the object character of a table or picture block.
QTextCharFormat attachmentString(const QImage& image, const Uuid& blockID);
// The caption of a table's preview: "⊞ Table R×C — double-click to edit", plus
// " (preview truncated)" past 6 rows or columns.
QString tableCaption(const Table& table);
// The preview picture of a table: at most 6 × 6 cells of 96 × 22 under a 20-point caption. Its
// deviceIndependentSize() is in points; it is drawn at the screen's pixel ratio.
QImage tablePreview(const Table& table);

// The block id an object character carries, when the format carries a valid one.
std::optional<Uuid> blockIDOf(const QTextFormat& format);

} // namespace quillstead::AttributedMapper

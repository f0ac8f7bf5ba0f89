/*
 * Turns lists of blocks (paragraphs, tables, pictures) into the text of a QTextDocument and reads
 * such text back into blocks. On the way in, ProgressiveFill gives each block one line of the
 * document, and the character formats carry private properties for what Qt's own formatting does
 * not record, such as the style name or a footnote number. A table or picture becomes a single
 * object character whose format holds an image to draw and the id of its block. On the way back,
 * LineReader turns each line into runs and ids, and appendLine exchanges the ids for real blocks
 * through a BlockLookup. That lookup therefore has to come from makeLookup over the blocks that
 * hold the tables and pictures, because the document does not contain their content.
 */
#include "editor/attributed_mapper.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QByteArray>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QTextCursor>
#include <QTextObjectInterface>

#include "editor/line_reader.h"
#include "model/style_sheet.h"

namespace quillstead::AttributedMapper {

namespace {

constexpr QChar objectCharacter = QChar::ObjectReplacementCharacter;

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The text family, or the system font's when the family is not installed. Looked up once: the
// font database is slow to ask and fonts do not come and go while we run.
const QString& fontFamily() {
    static const QString family = [] {
        const QString wanted(textFamily);
        if (QFontDatabase::hasFamily(wanted)) return wanted;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

// Qt's baseline offset is a percentage of the font's height; the mapping's is in points.
double baselinePercent(const QTextCharFormat& format, double offsetPoints) {
    // The measured font must be the one the text will use, so size, weight and slant come from the
    // format. They have to be set there before this is called; without a size, 13 points are
    // assumed.
    QFont font(fontFamily());
    font.setPointSizeF(format.fontPointSize() > 0 ? format.fontPointSize() : 13);
    font.setBold(format.fontWeight() > QFont::Medium);
    font.setItalic(format.fontItalic());
    QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);  // 96 dpi: 1 pt = 4/3 px
    const double heightPx = QFontMetricsF(font, &probe).height();
    if (heightPx <= 0) return 0;
    // At 96 dpi an offset of 6 points is 8 pixels; in a font 20 pixels high that gives 40 percent.
    const double offsetPx = offsetPoints * probe.logicalDpiY() / 72.0;
    return 100.0 * offsetPx / heightPx;
}

// Draws tables and pictures: the picture travels in the character's format, so it survives
// undo and moves with the character.
class BlockObjectHandler final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    // The size is in points, not pixels: an image 600 pixels wide with a device pixel ratio of 2
    // takes up 300. A format without an image yields a null QImage and so no space.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
        const QImage image = format.property(attachmentImageProperty).value<QImage>();
        return image.isNull() ? QSizeF(0, 0) : image.deviceIndependentSize();
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
        const QImage image = format.property(attachmentImageProperty).value<QImage>();
        if (!image.isNull()) painter->drawImage(rect, image);
    }
};

// Pictures are drawn at the screen's pixel density, sized in points.
qreal screenRatio() {
    // Without a QGuiApplication there is no screen to ask, and the ratio is 1.
    const auto* app = qobject_cast<const QGuiApplication*>(QCoreApplication::instance());
    return app ? std::max<qreal>(1, app->devicePixelRatio()) : 1;
}

// Returns a null image for empty or undecodable data. Such a picture takes no space in the text,
// but its character still carries the block's id, so the block survives the way back.
QImage decodeImage(const Bytes& data) {
    if (data.empty()) return {};
    // fromRawData does not copy: `data` has to stay alive and unchanged until the reader is
    // finished, which it does within this function.
    QByteArray bytes = QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is invalid when the format cannot tell it before decoding. The test below then
    // fails, and the picture is scaled down after reading instead.
    const QSize size = reader.size();
    // A picture wider than the limit is shown that wide; it is decoded straight to the pixels
    // that takes (less memory, and JPEG decodes faster that way).
    const int pixels = static_cast<int>(std::lround(widestImage * screenRatio()));
    if (size.width() > pixels && size.height() > 0) {
        // Keeps the proportions: with a limit of 1000 pixels, 4000 by 3000 becomes 1000 by 750.
        // The lower bound of 1 keeps a very flat picture from losing its height altogether.
        const int h = std::max(1, static_cast<int>(std::lround(size.height() * double(pixels) / size.width())));
        reader.setScaledSize(QSize(pixels, h));
    }
    QImage image;
    if (!reader.read(&image)) return {};
    if (image.width() > pixels) image = scaled(image, pixels);
    // Makes the width in points come out as exactly widestImage, however many pixels remain. A
    // picture no wider than that keeps its ratio and is shown at one pixel per point.
    if (image.width() > widestImage) image.setDevicePixelRatio(image.width() / double(widestImage));
    return image;
}

// Formats of one fill, by style and run format: a long story repeats a handful of them, and
// building one (fonts, baseline offsets) costs more than inserting its text.
class FormatCache {
public:
    // The key must contain everything runAttributes reads from the run; an attribute missing from
    // it would give runs that differ only there the same format. The returned reference stays
    // valid while further formats are added, since an unordered_map does not move its elements.
    const QTextCharFormat& run(const std::string& style, const TextRun& r) {
        std::string key = style;
        key += '\x1F';
        // Five flags packed into one character: bold and underlined is 1 + 4 = 5, stored as '5';
        // all five together make 31, stored as 'O'.
        key += static_cast<char>('0' + (r.bold | r.italic << 1 | r.underline << 2 | r.strikethrough << 3 | r.smallCaps << 4));
        key += static_cast<char>('0' + static_cast<int>(r.script));
        key += r.colorHex ? *r.colorHex : std::string("-");
        if (r.footnoteID) key += '#' + std::to_string(*r.footnoteID);
        auto it = formats_.find(key);
        if (it == formats_.end()) it = formats_.emplace(std::move(key), runAttributes(style, r)).first;
        return it->second;
    }
    // Separators have a map of their own because their key is the bare style name.
    const QTextCharFormat& separator(std::string_view style) {
        auto it = separators_.find(std::string(style));
        if (it == separators_.end()) it = separators_.emplace(std::string(style), separatorAttributes(style)).first;
        return it->second;
    }

private:
    std::unordered_map<std::string, QTextCharFormat> formats_, separators_;
};

// Characters QTextCursor::insertText turns into a line break or a frame boundary instead of text.
// A line of a CRLF text file ends in CR; inserted as is, it would come back as two paragraphs.
bool isStructural(QChar c) {
    return c == QLatin1Char('\r') || c == QChar::ParagraphSeparator || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

// Puts an object character in place of each structural one and keeps the original in its format,
// from where LineReader::parse restores it. For "ab\r" it inserts "ab", then one object character,
// and nothing is left after it.
void insertRunText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isStructural(text[i])) continue;
        if (i > from) cursor.insertText(text.mid(from, i - from), format);
        // Starting from the run's own format gives the character the same bold, colour and so on
        // as its neighbours, so that it can join them in one run when read back.
        QTextCharFormat raw = format;
        raw.setObjectType(rawTextObjectType);
        raw.setProperty(rawTextProperty, QString(text[i]));
        cursor.insertText(QString(objectCharacter), raw);
        from = i + 1;
    }
    // Zero here means that no structural character was found, since one at index 0 would already
    // have moved `from` to 1.
    if (from == 0) cursor.insertText(text, format);
    else if (from < text.size()) cursor.insertText(text.mid(from), format);
}

// Writes into the line the cursor is on; the caller has created that line beforehand. Runs without
// text are skipped, so a paragraph made only of those leaves an empty line, whose style is then
// known only from the separator.
void appendBlock(QTextCursor& cursor, const Block& block, FormatCache& formats) {
    if (const Paragraph* p = block.paragraph()) {
        for (const TextRun& run : p->runs)
            if (!run.text.empty()) insertRunText(cursor, qs(run.text), formats.run(p->styleName, run));
    } else if (const Table* t = block.table()) {
        cursor.insertText(QString(objectCharacter), attachmentString(tablePreview(*t), block.id));
    } else if (const ImageBlock* im = block.image()) {
        cursor.insertText(QString(objectCharacter), attachmentString(decodeImage(im->data), block.id));
    }
}

QTextBlockFormat spacingFor(const Block& block) {
    QTextBlockFormat f;
    f.setBottomMargin(block.paragraph() ? textParagraphSpacing : attachmentParagraphSpacing);
    return f;
}

// Tables and pictures count as "Body", the same style attachmentString writes into their
// character.
std::string_view separatorStyle(const Block& block) {
    if (const Paragraph* p = block.paragraph()) return p->styleName;
    return "Body";
}

} // namespace

// Only the ids of tables and pictures are looked up later, by appendLine; an id that is not in
// here cannot be turned back into its block.
BlockLookup makeLookup(const Blocks& blocks) {
    BlockLookup lookup;
    lookup.reserve(blocks.size());
    for (const Block& b : blocks) lookup.emplace(b.id, b);
    return lookup;
}

// ---- forward: blocks to text --------------------------------------------------------------

double baselineOffset(std::string_view styleName, ScriptPosition script) {
    // In points, and taken from the style's full size rather than from the reduced size that
    // setStyleFont gives to raised or lowered text.
    const double size = StyleSheet::fontSize(styleName);
    switch (script) {
    case ScriptPosition::superscript: return superscriptOffsetFactor * size;
    case ScriptPosition::subscript: return subscriptOffsetFactor * size;
    case ScriptPosition::normal: break;
    }
    return 0;
}

void setStyleFont(QTextCharFormat& format, std::string_view styleName, bool bold, bool italic, bool smallCaps,
                  ScriptPosition script) {
    // Headings are bold and some styles italic whatever the run says. LineReader::parse takes this
    // part out again, so the two must use the same style tests.
    const bool isBold = bold || StyleSheet::isHeading(styleName);
    const bool isItalic = italic || StyleSheet::isItalicStyle(styleName);
    double size = StyleSheet::fontSize(styleName);
    if (script != ScriptPosition::normal) size *= scriptSizeFactor;
    format.setFontFamilies(QStringList{fontFamily()});
    format.setFontWeight(isBold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(isItalic);
    format.setFontPointSize(size);
    if (smallCaps)
        format.setFontCapitalization(QFont::SmallCaps);
    else
        format.clearProperty(QTextFormat::FontCapitalization);
    // Has to come after weight, slant and size, because baselinePercent reads them from the
    // format. The clearing branches remove what an earlier call may have left in a reused format.
    if (script != ScriptPosition::normal)
        format.setBaselineOffset(baselinePercent(format, baselineOffset(styleName, script)));
    else
        format.clearProperty(QTextFormat::TextBaselineOffset);
}

QTextCharFormat runAttributes(std::string_view styleName, const TextRun& run) {
    QTextCharFormat f;
    f.setProperty(styleAttribute.property, qs(styleName));
    setStyleFont(f, styleName, run.bold, run.italic, run.smallCaps, run.script);
    // A colour that cannot be read is left out, and the text keeps the default one.
    if (run.colorHex)
        if (auto c = color(*run.colorHex)) f.setForeground(*c);
    if (run.underline) f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    if (run.strikethrough) f.setFontStrikeOut(true);
    if (run.smallCaps) f.setProperty(smallCapsAttribute.property, true);
    // The reader recognises raised and lowered text by this property, not by the baseline offset,
    // which is only a percentage for display.
    if (run.script == ScriptPosition::superscript) f.setProperty(scriptAttribute.property, QStringLiteral("super"));
    if (run.script == ScriptPosition::subscript) f.setProperty(scriptAttribute.property, QStringLiteral("sub"));
    if (run.footnoteID) {
        // Stored as a qlonglong, one of the types readFormat accepts for a footnote number.
        f.setProperty(footnoteAttribute.property, QVariant::fromValue<qlonglong>(*run.footnoteID));
        // Set after the run's own colour and replaces it. readFormat takes no colour from a
        // footnote mark, so this one does not end up in the run.
        f.setForeground(footnoteColor);
    }
    return f;
}

QTextCharFormat separatorAttributes(std::string_view styleName) {
    QTextCharFormat f;
    f.setProperty(styleAttribute.property, qs(styleName));
    setStyleFont(f, styleName, false, false, false, ScriptPosition::normal);
    return f;
}

// Builds the format for one object character. The image is only for display; the id is what leads
// back to the block.
QTextCharFormat attachmentString(const QImage& image, const Uuid& blockID) {
    QTextCharFormat f;
    f.setObjectType(blockObjectType);
    f.setProperty(attachmentImageProperty, image);
    f.setProperty(blockIDAttribute.property, qs(blockID.toString()));
    f.setProperty(styleAttribute.property, QStringLiteral("Body"));
    return f;
}

// May be called again for the same document: a type that already has a handler is skipped. The
// document is the parent of the new handlers and deletes them.
void registerObjectHandler(QTextDocument& document) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    // Raw text characters carry no picture: the same handler gives them no size and draws nothing.
    for (int type : {blockObjectType, rawTextObjectType})
        if (!layout->handlerForObject(type)) layout->registerHandler(type, new BlockObjectHandler(&document));
}

// Lives as long as the fill, so formats built in one step serve the following ones.
struct ProgressiveFill::State {
    FormatCache formats;
};

ProgressiveFill::ProgressiveFill(QTextDocument& document, const Blocks& blocks)
    : document_(document), blocks_(blocks), state_(std::make_unique<State>()) {
    document.clear();
    // Typing into an empty first line takes its paragraph's style.
    QTextCursor(&document).setBlockCharFormat(
        separatorAttributes(blocks.empty() ? std::string_view("Body") : separatorStyle(blocks[0])));
    // With no blocks there is nothing for step to insert, so the handler is registered here
    // instead of at the end of the last step.
    if (blocks.empty()) registerObjectHandler(document);
}

ProgressiveFill::~ProgressiveFill() = default;

// Inserts blocks until the budget is used up, then returns whether all are in; call it again while
// it returns false. The time is checked after each block, so one slow block can overrun the
// budget.
bool ProgressiveFill::step(std::chrono::nanoseconds budget, std::size_t minimum) {
    if (done()) return true;
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(&document_);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // Up to this index the budget is ignored. With 100 blocks, 95 of them done and a minimum of
    // 10, it is 100, not 105.
    const std::size_t least = std::min(blocks_.size(), next_ + minimum);
    do {
        const std::size_t i = next_++;
        // A new line's character format describes the separator before it, so it gets the style of
        // the previous block, which is where emptyLineStyle looks. The first line exists already
        // and needs only its spacing.
        if (i > 0) cursor.insertBlock(spacingFor(blocks_[i]), state_->formats.separator(separatorStyle(blocks_[i - 1])));
        else cursor.setBlockFormat(spacingFor(blocks_[i]));
        appendBlock(cursor, blocks_[i], state_->formats);
    } while (next_ < blocks_.size() && (next_ < least || clock.nsecsElapsed() < budget.count()));
    cursor.endEditBlock();
    // Only now: asking for the layout creates one, and a layout present while filling lays out
    // every line as it is inserted. A layout that is already there (an editor) keeps its handler.
    if (done()) registerObjectHandler(document_);
    return done();
}

void fill(QTextDocument& document, const Blocks& blocks) {
    // Switching undo off clears the history, so afterwards the document has its old setting back
    // but none of its earlier steps.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    // With this budget the clock never ends the loop, and a single step inserts everything.
    ProgressiveFill(document, blocks).step(std::chrono::nanoseconds::max());
    document.setUndoRedoEnabled(undo);
}

std::unique_ptr<QTextDocument> attributedString(const Blocks& blocks) {
    auto document = std::make_unique<QTextDocument>();
    fill(*document, blocks);
    return document;
}

// ---- colours, fonts, pictures ---------------------------------------------------------------

std::optional<QColor> color(std::string_view hex) {
    const QString text = qs(hex);
    // Exactly six characters, without a leading "#". "12zz99" stops after two digits with the
    // value 0x12 and gives red 0, green 0, blue 18; "zz0000" has no leading digit and gives
    // nothing.
    if (text.size() != 6) return std::nullopt;
    unsigned value = 0;
    int digits = 0;
    for (QChar ch : text) {  // read as a number: stops at the first character that is no hex digit
        const char16_t c = ch.unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return QColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>(value & 0xFF));
}

std::optional<std::string> hex(const QColor& colour) {
    if (!colour.isValid()) return std::nullopt;
    const QColor c = colour.toRgb();
    if (!c.isValid()) return std::nullopt;
    const double r = c.redF(), g = c.greenF(), b = c.blueF();
    // Nearly white and nearly black give no value, so such text is read back as having no colour
    // of its own. All three components have to pass the limit: a pure red stays a colour.
    if (r > nearWhite && g > nearWhite && b > nearWhite) return std::nullopt;
    if (r < nearBlack && g < nearBlack && b < nearBlack) return std::nullopt;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (double component : {r, g, b}) {
        // A component of 0.5 is 127.5, cut to 127 and written as "7F".
        const int v = std::clamp(static_cast<int>(component * 255), 0, 255);  // truncated, as written
        out.push_back(digits[(v >> 4) & 15]);
        out.push_back(digits[v & 15]);
    }
    return out;
}

bool hasSmallCapsFeature(const QFont& font) { return font.capitalization() == QFont::SmallCaps; }

bool hasSmallCapsFeature(const QTextCharFormat& format) {
    return format.hasProperty(QTextFormat::FontCapitalization) && format.fontCapitalization() == QFont::SmallCaps;
}

QImage scaled(const QImage& image, int maxWidth) {
    // Only ever shrinks: a null image, one that is narrow enough or a limit of zero or less comes
    // back unchanged. At a limit of 200, 800 by 600 becomes 200 by 150.
    if (image.isNull() || image.width() <= maxWidth || maxWidth <= 0) return image;
    const int h = std::max(1, static_cast<int>(std::lround(image.height() * double(maxWidth) / image.width())));
    return image.scaled(maxWidth, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString tableCaption(const Table& table) {
    // Names the full size of the table, even where the picture shows fewer rows and columns.
    const int rows = static_cast<int>(table.rows.size()), columns = table.columnCount();
    QString caption = QStringLiteral("\u229E Table %1\u00D7%2 \u2014 double-click to edit").arg(rows).arg(columns);
    if (rows > previewMaxRows || columns > previewMaxColumns) caption += QStringLiteral(" (preview truncated)");
    return caption;
}

QImage tablePreview(const Table& table) {
    const int shownRows = std::min(static_cast<int>(table.rows.size()), previewMaxRows);
    const int shownColumns = std::min(table.columnCount(), previewMaxColumns);
    const qreal ratio = screenRatio();
    // The picture is laid out in points, one pixel each, so its fonts are sized in pixels.
    QFont caption = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    caption.setPixelSize(11);
    caption.setWeight(QFont::DemiBold);
    QFont header = caption;
    QFont regular = caption;
    regular.setWeight(QFont::Normal);
    // Wider than its columns when the caption needs it (a table of one or two columns).
    const int captionWidth = static_cast<int>(std::ceil(QFontMetricsF(caption).horizontalAdvance(tableCaption(table)))) + 8;
    // The 2 extra points leave room for the outer cell borders, as the first column starts at x =
    // 1.
    const QSize points(std::max(shownColumns * previewColumnWidth + 2, captionWidth), previewRowHeight + shownRows * previewRowHeight);
    QImage image(points * ratio, QImage::Format_ARGB32_Premultiplied);
    // From here on the painter works in points: at a ratio of 2, a picture of 300 by 100 points
    // has 600 by 200 pixels but is still painted as 300 by 100.
    image.setDevicePixelRatio(ratio);
    const QPalette palette = QGuiApplication::palette();
    // A new QImage has undefined content, so it is filled before anything is drawn. The palette's
    // colours become part of the picture; a later palette change shows only in a new preview.
    image.fill(palette.color(QPalette::Base));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    painter.setFont(caption);
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.drawText(QRectF(4, 2, points.width() - 4, previewCaptionHeight - 2), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     tableCaption(table));

    for (int r = 0; r < shownRows; ++r) {
        const auto& row = table.rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < shownColumns; ++c) {
            const QRectF cell(1 + c * previewColumnWidth, previewCaptionHeight + r * previewRowHeight, previewColumnWidth,
                              previewRowHeight);
            painter.setPen(QPen(palette.color(QPalette::Mid), 0.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(cell);
            // A row may have fewer cells than the table has columns; the missing ones get a border
            // but no text.
            if (static_cast<std::size_t>(c) >= row.size()) continue;
            QString text = qs(row[static_cast<std::size_t>(c)].text());
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QRectF inner = cell.adjusted(4, 3, -4, -3);
            // Limits the clipping to this cell. Without the restore below, the next cell's border
            // would be cut off by it.
            painter.save();
            painter.setClipRect(inner);
            painter.setFont(r == 0 ? header : regular);
            painter.setPen(palette.color(QPalette::Text));
            painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
            painter.restore();
        }
    }
    painter.end();
    return image;
}

std::optional<Uuid> blockIDOf(const QTextFormat& format) {
    // A format without the property gives an invalid QVariant, which fails the type test and
    // counts as no id.
    const QVariant v = format.property(blockIDAttribute.property);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return Uuid::parse(v.toString().toStdString());
}

// ---- backward: text to blocks ---------------------------------------------------------------

namespace detail {

Uuid freshId() {
    // One generator per thread, so no lock is needed. It is seeded from one random id and then
    // moved on by up to 4335 steps taken from another.
    thread_local std::mt19937_64 generator = [] {
        const Uuid a = Uuid::random(), b = Uuid::random();
        std::seed_seq seed(a.bytes.begin(), a.bytes.end());
        std::mt19937_64 g(seed);
        g.discard(b.bytes[0] + 16u * b.bytes[1]);
        return g;
    }();
    Uuid u;
    const std::uint64_t hi = generator(), lo = generator();
    for (int i = 0; i < 8; ++i) {
        // Highest byte first: i = 0 shifts by 56, i = 7 by 0.
        u.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
        u.bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
    }
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

// The counterpart of runAttributes. A property that is missing or of another type counts as not
// set, and a missing style is left open for the caller to fill in.
FormatInfo readFormat(const QTextCharFormat& f) {
    FormatInfo info;
    if (const QVariant v = f.property(styleAttribute.property); v.typeId() == QMetaType::QString)
        info.style = v.toString().toStdString();
    info.blockID = blockIDOf(f);
    info.isObject = f.objectType() != QTextFormat::NoObject;
    if (f.objectType() == rawTextObjectType) info.rawText = f.property(rawTextProperty).toString();
    // Everything heavier than Medium is bold, so DemiBold counts too; the run has no finer scale.
    info.fontBold = f.fontWeight() > QFont::Medium;
    info.fontItalic = f.fontItalic();
    info.underline = f.fontUnderline() || f.underlineStyle() != QTextCharFormat::NoUnderline;
    info.strikethrough = f.fontStrikeOut();
    // Text not made by runAttributes may have only the font's small capitals and not the private
    // property, so either is enough.
    info.smallCaps = f.property(smallCapsAttribute.property).toBool() || hasSmallCapsFeature(f);
    if (const QVariant v = f.property(scriptAttribute.property); v.typeId() == QMetaType::QString) {
        if (v.toString() == QLatin1String("super")) info.script = ScriptPosition::superscript;
        else if (v.toString() == QLatin1String("sub")) info.script = ScriptPosition::subscript;
    }
    if (const QVariant v = f.property(footnoteAttribute.property);
        v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt) {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        if (ok) info.footnoteID = static_cast<NoteID>(n);
    }
    if (!info.footnoteID && f.hasProperty(QTextFormat::ForegroundBrush)) {
        const QBrush brush = f.foreground();
        if (brush.style() != Qt::NoBrush) info.colorHex = hex(brush.color());
    }
    return info;
}

const FormatInfo& LineReader::format(int index, const QTextCharFormat& charFormat) {
    // A negative index has no slot and gets an empty description.
    if (index < 0) {
        static const FormatInfo none;
        return none;
    }
    if (static_cast<std::size_t>(index) >= formats_.size()) formats_.resize(static_cast<std::size_t>(index) + 1);
    // The index alone is not enough, as the same number can stand for another format in a changed
    // or different document. Use the returned reference before the next call, which may refill the
    // slot or enlarge the list.
    auto& slot = formats_[static_cast<std::size_t>(index)];
    // Equal formats of one collection share their data, so this is a pointer compare.
    if (!slot || !(slot->format == charFormat)) slot = Slot{charFormat, readFormat(charFormat)};
    return slot->info;
}

std::string LineReader::styleAt(int index, const QTextCharFormat& charFormat) {
    const FormatInfo& info = format(index, charFormat);
    return info.style ? *info.style : std::string("Body");
}

// Splits a line into its text runs and the ids of its tables and pictures, each in order of
// appearance. The line takes the style of its first valid fragment, whether that is text or an
// object.
ParsedLine LineReader::parse(const QTextBlock& line) {
    ParsedLine out;
    bool first = true;
    for (auto it = line.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const FormatInfo& info = format(fragment.charFormatIndex(), fragment.charFormat());
        if (first) {
            out.style = info.style ? *info.style : std::string("Body");
            first = false;
        }
        const QString text = fragment.text();
        // Tested before isObject, which is also true for these characters. Two copies of one table
        // side by side can share a fragment, so the id is added once per character.
        if (info.blockID) {
            // Every object character is its own table or picture, never text.
            for (QChar ch : text)
                if (ch == objectCharacter) out.attachments.push_back(*info.blockID);
            continue;
        }
        TextRun run;
        if (info.rawText) {
            // Consecutive raw characters of the same kind can share a fragment too: two object
            // characters standing for "\r\r" become two returns again.
            run.text = QString(text).replace(objectCharacter, *info.rawText).toStdString();
        } else {
            if (info.isObject) continue;  // a picture of unknown origin (pasted): dropped
            if (text.size() == 1 && text[0] == objectCharacter) continue;
            run.text = text.toStdString();
        }
        const std::string& runStyle = info.style ? *info.style : out.style;
        // Bold that comes from a heading style is not the run's own. Kept here, it would turn into
        // explicit bold and stay if the paragraph later got another style.
        run.bold = info.fontBold && !StyleSheet::isHeading(runStyle);
        run.italic = info.fontItalic && !StyleSheet::isItalicStyle(runStyle);
        run.underline = info.underline;
        run.strikethrough = info.strikethrough;
        run.smallCaps = info.smallCaps;
        run.script = info.script;
        run.footnoteID = info.footnoteID;
        if (!info.footnoteID) run.colorHex = info.colorHex;
        // Joins what the document had split: "ab\rcd" arrives as three fragments and becomes one
        // run. Footnote marks are never joined, so two next to each other remain two.
        if (!out.runs.empty() && out.runs.back().sameFormat(run) && !out.runs.back().footnoteID && !run.footnoteID)
            out.runs.back().text += run.text;
        else
            out.runs.push_back(std::move(run));
    }
    if (first) out.style = "Body";
    return out;
}

// The text of a line becomes one paragraph, followed by its tables and pictures; text on both
// sides of a table thus ends up before it. The paragraph is left out only when there is no text
// and at least one id is known, so a line of unknown objects remains as an empty paragraph.
void appendLine(const ParsedLine& line, Blocks& into, const BlockLookup& blockLookup) {
    std::size_t found = 0;
    for (const Uuid& id : line.attachments) found += blockLookup.count(id);
    if (line.runs.empty() && found > 0) {
        // only the tables and pictures below
    } else {
        Paragraph p;
        p.styleName = line.style;
        p.runs = line.runs;
        into.emplace_back(freshId(), std::move(p));
    }
    for (const Uuid& id : line.attachments)
        if (auto it = blockLookup.find(id); it != blockLookup.end()) into.push_back(it->second);
}

std::string emptyLineStyle(LineReader& reader, const QTextBlock& line) {
    // The closing separator's format is the next line's block character format; the last line has
    // none, so the one before it counts.
    const QTextBlock next = line.next();
    // For an empty "Title" paragraph followed by "Body" text, the second line's format says
    // "Title", and that is the style the empty line gets.
    const QTextBlock& holder = next.isValid() ? next : line;
    return reader.styleAt(holder.charFormatIndex(), holder.charFormat());
}

} // namespace detail

void parseParagraph(const QTextBlock& line, Blocks& into, const BlockLookup& blockLookup) {
    if (!line.isValid()) return;
    detail::LineReader reader;
    // The length includes the separator, so 1 means an empty line. Here even the only line of a
    // document gives a paragraph with its style, whereas blocks falls back to "Body".
    if (line.length() <= 1) {
        Paragraph p;
        p.styleName = detail::emptyLineStyle(reader, line);
        into.emplace_back(detail::freshId(), std::move(p));
        return;
    }
    detail::appendLine(reader.parse(line), into, blockLookup);
}

Blocks blocks(const QTextDocument& document, const BlockLookup& blockLookup) {
    Blocks out;
    // One reader for the whole document, so a format used on many lines is analysed only once.
    detail::LineReader reader;
    for (QTextBlock line = document.begin(); line.isValid(); line = line.next()) {
        if (line.length() <= 1) {
            if (!line.next().isValid() && line == document.begin()) break;  // empty text
            Paragraph p;
            p.styleName = detail::emptyLineStyle(reader, line);
            out.emplace_back(detail::freshId(), std::move(p));
            continue;
        }
        detail::appendLine(reader.parse(line), out, blockLookup);
    }
    // Reached without blocks only for an empty text, because every other line adds at least one.
    // Callers can therefore rely on a first block.
    if (out.empty()) out.emplace_back(detail::freshId(), Paragraph("Body", ""));
    return out;
}

} // namespace quillstead::AttributedMapper

#include "attributed_mapper.moc"

// Blocks <-> QTextDocument: the mapping's rules in both directions.

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest>

#include "editor/attributed_mapper.h"
#include "editor/paragraph_cache.h"
#include "model/style_sheet.h"
#include "support/blocks.h"

using namespace quillstead;
using namespace quillstead::testing;
namespace AM = quillstead::AttributedMapper;

namespace {

// The lookup is made from the same blocks that filled the document, so tables and pictures are
// found again by their ids. Tests that need an unknown attachment call the two mapper functions
// themselves with a smaller lookup.
Blocks roundTrip(const Blocks& blocks) {
    const auto doc = AM::attributedString(blocks);
    return AM::blocks(*doc, AM::makeLookup(blocks));
}

// The format of the character at `pos` (inside a line).
QTextCharFormat charFormatAt(const QTextDocument& doc, int pos) {
    // QTextCursor wants a non-const document, though nothing is changed here. Its charFormat()
    // describes the character before the cursor, so the cursor goes one past `pos`.
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.setPosition(pos + 1);
    return c.charFormat();
}

// Gives an empty string when the format has no such property, so a missing style fails a
// comparison instead of going unnoticed.
QString styleProperty(const QTextFormat& f) { return f.property(AM::styleAttribute.property).toString(); }

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for the
// test of the same name. The tests share no members: each builds its own blocks and document, so
// they can be run alone or reordered.
class AttributedMapperTest : public QObject {
    Q_OBJECT
private slots:
    void selfTestBlocksRoundTrip() {
        TextRun bold = run("bold"), struck = run(" struck"), up = run(" up");
        bold.bold = true;
        struck.strikethrough = true;
        up.script = ScriptPosition::superscript;
        const Block tableBlock = table({{"a", "b"}});
        const Blocks blocks = {Block(Paragraph("Heading 1", "Chapter")),
                               paragraph("Body", {run("plain "), bold, struck, up}), tableBlock, body("after table")};
        const Blocks back = roundTrip(blocks);

        // A failed QCOMPARE leaves the test function, so the indexing below is reached only with
        // four blocks. The next line does the same for the paragraph pointers, which are then
        // dereferenced freely.
        QCOMPARE(back.size(), 4u);
        QVERIFY(back[0].paragraph() && back[1].paragraph() && back[3].paragraph());
        QCOMPARE(back[0].paragraph()->styleName, std::string("Heading 1"));
        QCOMPARE(back[0].paragraph()->text(), std::string("Chapter"));
        QCOMPARE(back[1].paragraph()->text(), std::string("plain bold struck up"));
        QCOMPARE(back[3].paragraph()->text(), std::string("after table"));
        // The runs come back exactly, heading bold included (it was never a run flag).
        QCOMPARE(back[1].paragraph()->runs, blocks[1].paragraph()->runs);
        QVERIFY(!back[0].paragraph()->runs[0].bold);
        QVERIFY(back[2] == tableBlock);  // same id, same content
        // Paragraphs get fresh ids.
        QVERIFY(back[0].id != blocks[0].id && back[1].id != blocks[1].id);
    }

    void everyRunFormatSurvives() {
        std::vector<TextRun> runs;
        // Runs are numbered by their place in the list, x0 to x5, so a mismatch can be traced to
        // its format. Neighbours all differ in format, which keeps them from being merged on the
        // way back.
        auto add = [&](auto set) { TextRun r = run("x" + std::to_string(runs.size())); set(r); runs.push_back(r); };
        add([](TextRun& r) { r.italic = true; });
        add([](TextRun& r) { r.underline = true; });
        add([](TextRun& r) { r.smallCaps = true; });
        add([](TextRun& r) { r.script = ScriptPosition::subscript; });
        // Written in capitals because colours are read back in capitals; a lower-case value here
        // would not compare equal.
        add([](TextRun& r) { r.colorHex = "12AB34"; });
        add([](TextRun& r) { r.bold = r.italic = r.underline = r.strikethrough = true; r.colorHex = "0000FF"; });
        const Blocks blocks = {paragraph("Body", runs), paragraph("Heading 2", {runs[1]})};
        const Blocks back = roundTrip(blocks);
        QCOMPARE(back.size(), 2u);
        QCOMPARE(back[0].paragraph()->runs, runs);
        QCOMPARE(back[1].paragraph()->styleName, std::string("Heading 2"));
    }

    // A heading is drawn bold and a quote italic by its style, so in the character format a run's
    // own flag of the same kind cannot be told from the style's. Reading back leaves out what the
    // style already gives: bold in Heading 1 and italic in Quote are lost, while bold in Quote
    // survives.
    void styleFlagsNotReadBack() {
        TextRun boldHeading = run("Head"), italicQuote = run("quoted"), boldQuote = run("both");
        boldHeading.bold = true;
        italicQuote.italic = true;
        boldQuote.bold = boldQuote.italic = true;
        const Blocks back = roundTrip({paragraph("Heading 1", {boldHeading}), paragraph("Quote", {italicQuote, boldQuote})});
        QCOMPARE(back.size(), 2u);
        QVERIFY(!back[0].paragraph()->runs[0].bold);
        const auto& quoteRuns = back[1].paragraph()->runs;
        // Both runs lose their italic flag, but they still differ in bold and so stay two runs.
        QCOMPARE(quoteRuns.size(), 2u);
        QVERIFY(!quoteRuns[0].italic);
        QVERIFY(quoteRuns[1].bold && !quoteRuns[1].italic);
    }

    // Looks only at the formats written into the document, without reading blocks back. The
    // document has four lines: 0 is the heading, 1 the Body runs, 2 the quote and 3 the table's
    // object character.
    void forwardFonts() {
        TextRun sup = run("2"), sub = run("i"), caps = run("Caps");
        sup.script = ScriptPosition::superscript;
        sub.script = ScriptPosition::subscript;
        caps.smallCaps = true;
        const auto doc = AM::attributedString(
            {Block(Paragraph("Heading 1", "H")), paragraph("Body", {run("b"), sup, sub, caps}), Block(Paragraph("Quote", "q")),
             table({{"t"}})});
        const QTextCharFormat heading = charFormatAt(*doc, 0);
        QVERIFY(heading.fontWeight() >= QFont::Bold);
        QCOMPARE(heading.fontPointSize(), 22.0);
        QCOMPARE(styleProperty(heading), QStringLiteral("Heading 1"));

        // The first three runs are one character each, so offsets 0, 1, 2 and 3 from the line's
        // start fall on the plain, raised, lowered and small caps runs. Longer sample texts would
        // need other offsets.
        const int line = doc->findBlockByNumber(1).position();
        const QTextCharFormat plain = charFormatAt(*doc, line), up = charFormatAt(*doc, line + 1),
                              down = charFormatAt(*doc, line + 2), small = charFormatAt(*doc, line + 3);
        QCOMPARE(plain.fontPointSize(), 13.0);
        QVERIFY(plain.fontWeight() < QFont::Bold && !plain.fontItalic());
        QVERIFY(!plain.hasProperty(QTextFormat::ForegroundBrush));  // the palette's text colour
        // Raised and lowered text shrinks to 70 percent of the style's size: 13 points become 9.1.
        QCOMPARE(up.fontPointSize(), 13.0 * 0.7);
        QCOMPARE(down.fontPointSize(), 13.0 * 0.7);
        QVERIFY(up.baselineOffset() > 0 && down.baselineOffset() < 0);
        QCOMPARE(up.property(AM::scriptAttribute.property).toString(), QStringLiteral("super"));
        // The shift is measured from the style's full size, not from the shrunken one: 0.35 × 13
        // is 4.55 upwards, and in Heading 1 -0.18 × 22 is 3.96 downwards.
        QCOMPARE(AM::baselineOffset("Body", ScriptPosition::superscript), 0.35 * 13);
        QCOMPARE(AM::baselineOffset("Heading 1", ScriptPosition::subscript), -0.18 * 22);
        QVERIFY(AM::hasSmallCapsFeature(small));
        QVERIFY(small.property(AM::smallCapsAttribute.property).toBool());

        const QTextCharFormat quote = charFormatAt(*doc, doc->findBlockByNumber(2).position());
        QVERIFY(quote.fontItalic());
        QCOMPARE(quote.fontPointSize(), 13.0);

        // Separators carry the style of the paragraph they close; tables and pictures count as Body.
        QCOMPARE(styleProperty(doc->findBlockByNumber(1).charFormat()), QStringLiteral("Heading 1"));
        QCOMPARE(doc->findBlockByNumber(1).charFormat().fontPointSize(), 22.0);
        QCOMPARE(styleProperty(doc->findBlockByNumber(3).charFormat()), QStringLiteral("Quote"));
        QCOMPARE(doc->findBlockByNumber(0).blockFormat().bottomMargin(), 6.0);
        QCOMPARE(doc->findBlockByNumber(3).blockFormat().bottomMargin(), 8.0);
        const QTextCharFormat object = charFormatAt(*doc, doc->findBlockByNumber(3).position());
        QCOMPARE(styleProperty(object), QStringLiteral("Body"));
        QCOMPARE(object.objectType(), AM::blockObjectType);
    }

    // Texts close to black or white come back without a colour, so they follow the palette. The
    // rows fix both limits: grey 235 (EB) is dropped and 234 (EA) kept, grey 30 (1E) is dropped
    // and 31 (1F) kept.
    void colours_data() {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("back");  // empty: no colour
        QTest::newRow("black") << QStringLiteral("000000") << QString();
        QTest::newRow("white") << QStringLiteral("FFFFFF") << QString();
        QTest::newRow("red") << QStringLiteral("FF0000") << QStringLiteral("FF0000");
        QTest::newRow("lower case") << QStringLiteral("ff8000") << QStringLiteral("FF8000");
        QTest::newRow("near white") << QStringLiteral("EBEBEB") << QString();
        QTest::newRow("just below near white") << QStringLiteral("EAEAEA") << QStringLiteral("EAEAEA");
        QTest::newRow("near black") << QStringLiteral("1E1E1E") << QString();
        QTest::newRow("just above near black") << QStringLiteral("1F1F1F") << QStringLiteral("1F1F1F");
        // Two channels are 0 here, yet the colour stays: some low channels are not enough to count
        // as black.
        QTest::newRow("dark red is a colour") << QStringLiteral("800000") << QStringLiteral("800000");
        // Any length other than six gives no colour; the text is neither padded nor cut.
        QTest::newRow("too short") << QStringLiteral("FF00") << QString();
        QTest::newRow("too long") << QStringLiteral("FF00001") << QString();
        QTest::newRow("no hex digit") << QStringLiteral("GG0000") << QString();
        QTest::newRow("digits then junk") << QStringLiteral("80GGGG") << QStringLiteral("000080");  // read as 0x80
        // The leading hex digits are taken as one number and the rest is ignored: FFFF is
        // 0x00FFFF, so red is 0 and green and blue are 255. With no leading digit, as in GG0000,
        // there is no colour.
        QTest::newRow("digits then junk, a colour") << QStringLiteral("FFFFzz") << QStringLiteral("00FFFF");
    }
    void colours() {
        QFETCH(QString, hex);
        QFETCH(QString, back);
        TextRun r = run("c");
        r.colorHex = hex.toStdString();
        const Blocks result = roundTrip({paragraph("Body", {r})});
        const auto& got = result[0].paragraph()->runs[0].colorHex;
        // When no colour is expected, the message shows the one that came back. Otherwise a
        // missing colour is compared as "none", which fails cleanly where dereferencing the empty
        // optional would not.
        if (back.isEmpty()) QVERIFY2(!got, got ? got->c_str() : "");
        else QCOMPARE(QString::fromStdString(got.value_or("none")), back);
    }

    void colourParsing() {
        QVERIFY(!AM::color("").has_value());
        QVERIFY(!AM::color("12345").has_value());
        QCOMPARE(AM::color("00FF00")->green(), 255);
        QCOMPARE(AM::color("123456")->rgb(), QColor(0x12, 0x34, 0x56).rgb());
        QVERIFY(!AM::hex(QColor()).has_value());
        // Channels are cut off, not rounded: 0.5 × 255 is 127.5 and gives 7F, 0.25 × 255 is 63.75
        // and gives 3F. Rounding would give 80 and 40.
        QCOMPARE(*AM::hex(QColor::fromRgbF(0.5f, 0.25f, 1.0f)), std::string("7F3FFF"));
    }

    void footnoteRuns() {
        TextRun ref = run("1"), other = run("2");
        ref.footnoteID = 1;
        ref.colorHex = "00FF00";
        ref.script = ScriptPosition::superscript;
        other.footnoteID = 2;
        other.script = ScriptPosition::superscript;
        const Blocks blocks = {paragraph("Body", {run("text"), ref, other})};
        const auto doc = AM::attributedString(blocks);
        // Footnote marks are drawn orange whatever their colour says.
        QCOMPARE(charFormatAt(*doc, 4).foreground().color(), AM::footnoteColor);
        // The word "text" fills positions 0 to 3, so position 4 is the first mark.
        QCOMPARE(charFormatAt(*doc, 4).property(AM::footnoteAttribute.property).toInt(), 1);

        const Blocks back = AM::blocks(*doc, {});
        const auto& runs = back[0].paragraph()->runs;
        QCOMPARE(runs.size(), 3u);  // equal formats, but marks stay apart
        QVERIFY(runs[1].footnoteID == std::optional<int>(1));
        // The run's own 00FF00 is gone after the round trip: the document holds only the orange of
        // the mark, and that is not read back as a colour. Script and footnote number do survive.
        QVERIFY(!runs[1].colorHex);
        QVERIFY(runs[1].script == ScriptPosition::superscript);
        QVERIFY(runs[2].footnoteID == std::optional<int>(2));
    }

    void equalRunsMerge() {
        TextRun a = run("one "), b = run("two"), c = run(" three");
        a.bold = b.bold = true;  // equal formats, split in the model
        c.underline = true;
        const Blocks back = roundTrip({paragraph("Body", {a, b, c})});
        const auto& runs = back[0].paragraph()->runs;
        // The two bold runs come back as one. A comparison of runs before and after therefore
        // holds only when neighbours in the model differ in format.
        QCOMPARE(runs.size(), 2u);
        QCOMPARE(runs[0].text, std::string("one two"));
        QVERIFY(runs[0].bold);
        QCOMPARE(runs[1].text, std::string(" three"));

        // Different platform formats that read back alike merge too (a run with a foreign font).
        QTextDocument doc;
        QTextCursor cursor(&doc);
        cursor.insertText(QStringLiteral("ab"), AM::runAttributes("Body", run("")));
        QTextCharFormat foreign = AM::runAttributes("Body", run(""));
        // The model has no field for a font family, so the two pieces differ in the document but
        // not once read. Merging has to compare the runs as read, since comparing the Qt formats
        // would leave two.
        foreign.setFontFamilies({QStringLiteral("Serif")});
        cursor.insertText(QStringLiteral("cd"), foreign);
        const Blocks mergedBack = AM::blocks(doc, {});
        const auto& merged = mergedBack[0].paragraph()->runs;
        QCOMPARE(merged.size(), 1u);
        QCOMPARE(merged[0].text, std::string("abcd"));
    }

    void attachmentsNotInLookup() {
        const Block t = table({{"x"}}), pic = picture(10, 10);
        const auto doc = AM::attributedString({body("before"), t, pic});
        // Only the picture is known: the table's line becomes an empty paragraph.
        const Blocks back = AM::blocks(*doc, AM::makeLookup({pic}));
        QCOMPARE(back.size(), 3u);
        QCOMPARE(back[0].paragraph()->text(), std::string("before"));
        // The unknown object character is dropped, but its line remains and is read as a paragraph
        // without runs. The known picture on the next line makes no such paragraph.
        QVERIFY(back[1].paragraph() && back[1].paragraph()->runs.empty());
        QVERIFY(back[2] == pic);

        // A lone object character without an id, and a foreign image, are dropped; text around them stays.
        QTextDocument foreign;
        QTextCursor c(&foreign);
        c.insertText(QStringLiteral("a"), AM::runAttributes("Body", run("")));
        TextRun boldRun = run("");
        boldRun.bold = true;
        // The first of three strays: an object character with ordinary text attributes. The second
        // is a true attachment whose block id is removed, the third an image in Qt's own format.
        // None can be looked up, and none may leave a character or an extra run behind.
        c.insertText(QString(QChar::ObjectReplacementCharacter), AM::runAttributes("Body", boldRun));
        QTextCharFormat noID = AM::attachmentString(QImage(4, 4, QImage::Format_RGB32), Uuid::random());
        noID.clearProperty(AM::blockIDAttribute.property);
        c.insertText(QString(QChar::ObjectReplacementCharacter), noID);
        QTextImageFormat img;
        img.setName(QStringLiteral("x.png"));
        c.insertText(QString(QChar::ObjectReplacementCharacter), img);
        c.insertText(QStringLiteral("b"), AM::runAttributes("Body", run("")));
        const Blocks dropped = AM::blocks(foreign, {});
        // No line break was inserted, so once the strays are gone "a" and "b" form a single
        // paragraph.
        QCOMPARE(dropped.size(), 1u);
        QCOMPARE(dropped[0].paragraph()->text(), std::string("ab"));
    }

    void textAndPictureOnOneLine() {
        const Block pic = picture(20, 10);
        const auto doc = AM::attributedString({body("caption "), pic});
        // Join the two lines: the picture now sits at the end of the text line.
        QTextCursor c(doc.get());
        c.setPosition(doc->findBlockByNumber(0).length() - 1);
        c.deleteChar();
        QCOMPARE(doc->blockCount(), 1);
        const Blocks back = AM::blocks(*doc, AM::makeLookup({pic}));
        // One line can give several blocks: the text before the picture becomes a paragraph, and
        // the picture follows as its own block.
        QCOMPARE(back.size(), 2u);
        QCOMPARE(back[0].paragraph()->text(), std::string("caption "));
        QVERIFY(back[1] == pic);
        // Only pictures on a line: no paragraph for it.
        const Blocks onlyPictures = roundTrip({pic, picture(5, 5)});
        QCOMPARE(onlyPictures.size(), 2u);
        QVERIFY(onlyPictures[0].image() && onlyPictures[1].image());
    }

    void emptyParagraphs() {
        // The trailing empty paragraph takes the last separator's style.
        const auto doc = AM::attributedString({Block(Paragraph("Title", "a")), body("")});
        QCOMPARE(doc->toPlainText(), QStringLiteral("a\n"));
        const Blocks back = AM::blocks(*doc, {});
        QCOMPARE(back.size(), 2u);
        QCOMPARE(back[0].paragraph()->styleName, std::string("Title"));
        // The second paragraph went in as Body and comes back as Title. An empty last line has no
        // character and no closing separator to hold its style, so only the separator before it
        // can be asked.
        QCOMPARE(back[1].paragraph()->styleName, std::string("Title"));
        QVERIFY(back[1].paragraph()->runs.empty());

        // Empty paragraphs inside keep their own style (from the separator that closes them).
        const Blocks inner = roundTrip({body("x"), Block(Paragraph("Quote", "")), Block(Paragraph("Heading 2", "")), body("y")});
        QCOMPARE(inner.size(), 4u);
        QCOMPARE(inner[1].paragraph()->styleName, std::string("Quote"));
        QCOMPARE(inner[2].paragraph()->styleName, std::string("Heading 2"));

        // An empty text is one empty Body paragraph; so is an empty block list.
        for (const Blocks& source : {Blocks{}, Blocks{Block(Paragraph("Title", ""))}}) {
            // With a single empty paragraph there is not even a separator, so the Title style of
            // the second source is lost and Body is used.
            const Blocks one = roundTrip(source);
            QCOMPARE(one.size(), 1u);
            QCOMPARE(one[0].paragraph()->styleName, std::string("Body"));
            QVERIFY(one[0].paragraph()->runs.empty());
        }
    }

    // At most six rows and six columns are drawn, and more in either direction counts as
    // truncated. The height is 22 for the caption plus 22 for each drawn row: 8 rows give 22 + 6 ×
    // 22 = 154. The width for six columns is 6 × 96 + 2 = 578.
    void tablePreview_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("truncated");
        QTest::newRow("8x3") << 8 << 3 << QSize(0, 154) << true;
        QTest::newRow("2x2") << 2 << 2 << QSize(0, 66) << false;  // 0: as wide as its caption needs
        QTest::newRow("6x6") << 6 << 6 << QSize(578, 154) << false;
        QTest::newRow("1x9") << 1 << 9 << QSize(578, 44) << true;
        QTest::newRow("1x1") << 1 << 1 << QSize(0, 44) << false;
        QTest::newRow("empty") << 0 << 0 << QSize(0, 22) << false;
    }
    void tablePreview() {
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(QSize, size);
        QFETCH(bool, truncated);
        const Block t = tableOfSize(rows, columns);
        const QImage preview = AM::tablePreview(*t.table());
        if (size.width() > 0) {
            QCOMPARE(preview.deviceIndependentSize().toSize(), size);
        } else {
            // Wider than its columns, and the caption ends before the picture's right edge.
            size.setWidth(int(preview.deviceIndependentSize().width()));
            QCOMPARE(preview.deviceIndependentSize().toSize().height(), size.height());
            QVERIFY(size.width() > std::min(columns, 6) * 96 + 2);
            // The bottom right pixel serves as the background colour. The scan covers the top 20
            // units, inside the 22 of the caption band, and is multiplied by the pixel ratio
            // because pixelColor() counts device pixels.
            const QColor base = preview.pixelColor(preview.width() - 1, preview.height() - 1);
            int inkRight = 0;
            for (int y = 0; y < int(20 * preview.devicePixelRatio()); ++y)
                for (int x = 0; x < preview.width(); ++x)
                    if (preview.pixelColor(x, y) != base) inkRight = std::max(inkRight, x);
            // Some ink must be found, and it must stop short of the right edge; a caption that was
            // cut off would run up to it.
            QVERIFY2(inkRight > 0 && inkRight < preview.width() - 3, qPrintable(QString::number(inkRight)));
        }
        const QString caption = AM::tableCaption(*t.table());
        // The caption names the size of the whole table, not of the drawn part: 8×3 is announced
        // although six rows are shown.
        QVERIFY(caption.startsWith(QStringLiteral("\u229E Table %1\u00D7%2 \u2014 double-click to edit").arg(rows).arg(columns)));
        QCOMPARE(caption.endsWith(QStringLiteral(" (preview truncated)")), truncated);
        // The document shows the preview at its own size.
        const auto doc = AM::attributedString({t});
        const QTextCharFormat object = charFormatAt(*doc, 0);
        // Qt's layout draws a custom object type only through a handler registered for it, so the
        // mapper has to register one on each document it makes.
        QCOMPARE(doc->documentLayout()->handlerForObject(AM::blockObjectType) != nullptr, true);
        QCOMPARE(object.property(AM::attachmentImageProperty).value<QImage>().deviceIndependentSize().toSize(), size);
    }

    void tablePreviewDrawsCells() {
        const Block t = table({{"Product", "Price"}, {"Book\nnew", "24.99"}});
        const QImage image = AM::tablePreview(*t.table());
        // Some ink in each cell (the text) beyond the grid lines, and a caption band.
        auto inkIn = [&](QRect r) {
            int n = 0;
            const QColor base = image.pixelColor(r.center().x(), image.height() - 1);
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) n += image.pixelColor(x, y) != base;
            return n;
        };
        // The places follow from the preview's measures, 22 for the caption and each row and 96
        // for each column: the first cell begins near 0, 22 and the second cell of the second row
        // near 96, 44. Changed measures mean changed rectangles here.
        QVERIFY(inkIn(QRect(5, 23, 80, 15)) > 0);
        QVERIFY(inkIn(QRect(101, 45, 80, 15)) > 0);
        QVERIFY(inkIn(QRect(4, 2, 150, 15)) > 0);
    }

    void pictures() {
        const Block wide = picture(760, 200), small = picture(100, 50);
        Block broken(ImageBlock{Bytes(std::string("not an image")), "broken.png"});
        const auto doc = AM::attributedString({wide, small, broken});
        // The image travels in the format of the line's object character. Without the property, or
        // with an empty image, the result is a null QImage.
        auto shown = [&](int line) {
            return charFormatAt(*doc, doc->findBlockByNumber(line).position())
                .property(AM::attachmentImageProperty)
                .value<QImage>();
        };
        // Pictures wider than 380 are scaled down in proportion, so 760 × 200 is halved. Narrower
        // ones are not enlarged.
        QCOMPARE(shown(0).deviceIndependentSize().toSize(), QSize(380, 100));
        QCOMPARE(shown(0).pixelColor(190, 50), QColor(Qt::red));
        QCOMPARE(shown(1).deviceIndependentSize().toSize(), QSize(100, 50));
        // These bytes cannot be decoded, so there is nothing to show, but the object character
        // still carries the block's id. That is enough to get the original bytes back through the
        // lookup.
        QVERIFY(shown(2).isNull());
        // All three come back unchanged, the broken one too.
        const Blocks back = AM::blocks(*doc, AM::makeLookup({wide, small, broken}));
        QCOMPARE(back.size(), 3u);
        QVERIFY(back[0] == wide && back[1] == small && back[2] == broken);

        QCOMPARE(AM::scaled(QImage(760, 200, QImage::Format_RGB32), 380).size(), QSize(380, 100));
        QCOMPARE(AM::scaled(QImage(300, 200, QImage::Format_RGB32), 380).size(), QSize(300, 200));
    }

    void lineFeedsInsideRunsSplitParagraphs() {
        // A model text with a line feed becomes two lines, as it reads back.
        const Blocks back = roundTrip({Block(Paragraph("Heading 2", "one\ntwo"))});
        QCOMPARE(back.size(), 2u);
        QCOMPARE(back[1].paragraph()->text(), std::string("two"));
        // Both halves carry the heading's style, although the model had only one paragraph.
        QCOMPARE(back[1].paragraph()->styleName, std::string("Heading 2"));
    }

    // Characters a QTextDocument would turn into line breaks or frames stay text; only line feeds
    // split paragraphs. A CRLF text file's lines end in CR.
    void structuralCharactersStayText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("back");
        QTest::newRow("CRLF line") << QStringLiteral("line\r") << QStringList{QStringLiteral("line\r")};
        // Only the line feed splits; the carriage return stays as the last character of the first
        // line.
        QTest::newRow("CR LF inside") << QStringLiteral("a\r\nb") << QStringList{QStringLiteral("a\r"), QStringLiteral("b")};
        QTest::newRow("lone CR") << QStringLiteral("a\rb") << QStringList{QStringLiteral("a\rb")};
        QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringList{QStringLiteral("a\u2029b")};
        QTest::newRow("frame marks") << QStringLiteral("\uFDD0x\uFDD1") << QStringList{QStringLiteral("\uFDD0x\uFDD1")};
        QTest::newRow("only CRs") << QStringLiteral("\r\r") << QStringList{QStringLiteral("\r\r")};
    }
    void structuralCharactersStayText() {
        QFETCH(QString, text);
        QFETCH(QStringList, back);
        TextRun r = run(text.toStdString());
        // Bold marks the run, so a kept character that lost its format would show up as a separate
        // run or as a run without bold.
        r.bold = true;
        // The second paragraph puts a real separator behind the text, so a kept character at the
        // end of the line is tested next to it.
        const Blocks result = roundTrip({paragraph("Body", {r}), body("next")});
        QStringList got;
        for (const Block& b : result) got << QString::fromStdString(b.paragraph()->text());
        QCOMPARE(got, back << QStringLiteral("next"));
        // One run, formatted as written: the kept characters join the text around them.
        QCOMPARE(result[0].paragraph()->runs.size(), 1u);
        QVERIFY(result[0].paragraph()->runs[0].bold);
    }

    void unicodeText() {
        // The model holds UTF-8 and QString UTF-16. Characters of two, three and four bytes make
        // the lengths differ between the two, and the four-byte one takes a surrogate pair in Qt.
        const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x8F\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
        const Blocks back = roundTrip({body(text)});
        QCOMPARE(back[0].paragraph()->text(), text);
    }

    // The editor's cached reading must give what a fresh reading gives, after any kind of change.
    void cachedReadingMatchesFreshReading() {
        TextRun bold = run("bold"), note = run("1");
        bold.bold = true;
        note.footnoteID = 1;
        const Block t = table({{"a"}}), pic = picture(30, 30);
        const Blocks blocks = {Block(Paragraph("Title", "Title")), paragraph("Body", {run("plain "), bold, note}), t,
                               body(""), body("tail"), pic};
        // Made once for all steps: it goes by block ids, which editing the text does not change.
        const auto lookup = AM::makeLookup(blocks);
        const auto doc = AM::attributedString(blocks);
        ParagraphCache cache(*doc);
        auto same = [&](const char* step) {
            // Paragraphs get new ids at every reading, so the two results are compared through
            // kinds() and not directly. A failed check leaves only this lambda; the later steps
            // still run, each reporting under its own name.
            const Blocks cached = cache.read(lookup), fresh = AM::blocks(*doc, lookup);
            QVERIFY2(kinds(cached) == kinds(fresh), step);
        };
        same("initial");
        same("again, all from the cache");
        QTextCursor c(doc.get());
        // "Title" and its separator take positions 0 to 5, so 8 is two characters into the Body
        // line.
        c.setPosition(8);
        c.insertText(QStringLiteral("X"));
        same("typed");
        c.setPosition(doc->findBlockByNumber(1).position() + 2);
        c.setPosition(doc->findBlockByNumber(1).position() + 4, QTextCursor::KeepAnchor);
        QTextCharFormat italic;
        italic.setFontItalic(true);
        c.mergeCharFormat(italic);  // same text, new format
        same("formatted");
        c.setPosition(doc->findBlockByNumber(1).position() + 3);
        c.insertBlock();
        same("split");
        c.deletePreviousChar();
        same("joined");
        c.setPosition(doc->findBlockByNumber(3).position());
        c.insertText(QStringLiteral("no longer empty"));
        same("filled the empty line");
        c.setPosition(0);
        // characterCount() includes the final separator, which cannot be selected, so the last
        // valid position is one less.
        c.setPosition(doc->characterCount() - 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        same("everything deleted");
        // Fills the same document again, so the cache made at the start has to notice that its
        // lines were replaced.
        AM::fill(*doc, blocks);
        same("refilled");
        doc->setPlainText(QStringLiteral("plain\ntext"));  // a clear nobody told the cache about
        same("replaced behind the cache's back");
    }
};

// QTEST_MAIN creates the application object that fonts and text layout need before any test runs.
// The include below brings in the moc code for the Q_OBJECT class, which is needed because the
// class is declared in a source file.
QTEST_MAIN(AttributedMapperTest)
#include "attributed_mapper_test.moc"

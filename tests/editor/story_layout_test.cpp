// The editor's layout against Qt's own: the same text laid out at the same width puts every line
// in the same place, so the editor looks as it did, and edits anywhere keep that true.

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextLayout>
#include <QtTest>

#include "editor/attributed_mapper.h"
#include "editor/story_editor.h"
#include "editor/story_layout.h"
#include "import/docx_reader.h"
#include "support/blocks.h"

using namespace quillstead;
using namespace quillstead::testing;
namespace AM = quillstead::AttributedMapper;

namespace {

Blocks mixedStory() {
    return {paragraph("Title", {run("A title that is long enough to wrap over two lines at this width")}),
            body("A body paragraph with enough words in it to wrap over more than one line of the editor, "
                 "and then a little more so that it takes three."),
            paragraph("Body",
                      {run("Runs: "), bold("bold words in the middle of a line "), run("and a mark"), superscript("2")}),
            body(""),
            picture(800, 300),
            tableOfSize(3, 2),
            paragraph("Heading 2", {run("Supercalifragilisticexpialidociousandthenalotmorewithoutanyspaceatall")}),
            body("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 right to left"),
            paragraph("Quote", {run("a quote\twith a tab")}),
            body("")};
}

// Qt's layout over a copy of the editor's text, at the editor's width and margins.
struct Reference {
    // clone() is called without a parent, so this pointer is the copy's only owner, and the layout
    // Qt makes for the copy goes with it.
    std::unique_ptr<QTextDocument> document;
    explicit Reference(const StoryEditor& editor) : document(editor.document()->clone()) {
        // Handlers for inline objects belong to a layout and not to the text, so the clone needs
        // its own before pictures can be measured.
        AM::registerObjectHandler(*document);  // the default layout, made now
        // The copy may not carry every line's formats: take them over line by line.
        QTextBlock mine = editor.document()->begin();
        // The loop sets formats only and adds no lines, so the two blocks stay paired by number.
        // It ends with the shorter document; compareLayouts checks the block counts afterwards.
        for (QTextBlock theirs = document->begin(); theirs.isValid() && mine.isValid();
             theirs = theirs.next(), mine = mine.next()) {
            QTextCursor c(theirs);
            c.setBlockFormat(mine.blockFormat());
            // An empty line has no characters to take a font from, so its height comes from this
            // format.
            c.setBlockCharFormat(mine.charFormat());
        }
        // The root frame's format holds the margins, which are taken off the page width to give
        // the width lines wrap at.
        document->rootFrame()->setFrameFormat(editor.document()->rootFrame()->frameFormat());
        document->setDefaultTextOption(editor.document()->defaultTextOption());
        // The page size carries the text width. It is read when the reference is built, so a
        // reference is good only for the editor's size at that moment.
        document->setPageSize(editor.document()->pageSize());
    }
};

// Builds a fresh reference from the editor as it stands, then checks lines, hit tests, total size
// and pixels, in that order. A failing check returns from this function only, so a caller with
// more to do has to ask whether the test has failed. The document needs at least four lines for
// the drawing step; story only labels the messages.
void compareLayouts(StoryEditor& editor, const QString& story = {}) {
    Reference reference(editor);
    QTextDocument& ours = *editor.document();
    QTextDocument& theirs = *reference.document;
    // The walk below ends with the shorter document, so a missing line would go unnoticed without
    // this. The raw text is compared because it keeps special characters that plain text replaces.
    QCOMPARE(theirs.blockCount(), ours.blockCount());
    QCOMPARE(theirs.toRawText(), ours.toRawText());
    auto* layout = qobject_cast<StoryLayout*>(ours.documentLayout());
    QVERIFY(layout);
    // Lines still waiting for the event loop have no line count yet and would not match the
    // reference.
    layout->layoutAll();
    QTextBlock a = ours.begin(), b = theirs.begin();
    for (; a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
        const QString where = story + QStringLiteral(" line %1").arg(a.blockNumber());
        // The rectangle includes the y position, so a wrong height also shows in the lines after
        // it. The first line reported is where the layouts part.
        QVERIFY2(ours.documentLayout()->blockBoundingRect(a) == theirs.documentLayout()->blockBoundingRect(b),
                 qPrintable(where + QStringLiteral(": (%1, %2, %3, %4) against (%5, %6, %7, %8)")
                                        .arg(ours.documentLayout()->blockBoundingRect(a).x())
                                        .arg(ours.documentLayout()->blockBoundingRect(a).y())
                                        .arg(ours.documentLayout()->blockBoundingRect(a).width())
                                        .arg(ours.documentLayout()->blockBoundingRect(a).height())
                                        .arg(theirs.documentLayout()->blockBoundingRect(b).x())
                                        .arg(theirs.documentLayout()->blockBoundingRect(b).y())
                                        .arg(theirs.documentLayout()->blockBoundingRect(b).width())
                                        .arg(theirs.documentLayout()->blockBoundingRect(b).height())));
        QCOMPARE(a.layout()->lineCount(), b.layout()->lineCount());
        for (int i = 0; i < a.layout()->lineCount(); ++i) {
            const QTextLine x = a.layout()->lineAt(i), y = b.layout()->lineAt(i);
            // Line rectangles are relative to their block. Start and length are compared as well,
            // because two layouts could break the text at different characters and still give
            // equal rectangles.
            QVERIFY2(x.rect() == y.rect() && x.textStart() == y.textStart() && x.textLength() == y.textLength(),
                     qPrintable(where));
            // A click in the middle of the line finds the same character.
            const QPointF middle = a.layout()->position() + x.rect().center();
            // Hit tests take document coordinates, hence the block's position added above. A fuzzy
            // hit gives the nearest character where an exact one could give none.
            QCOMPARE(ours.documentLayout()->hitTest(middle, Qt::FuzzyHit),
                     theirs.documentLayout()->hitTest(middle, Qt::FuzzyHit));
        }
    }
    QCOMPARE(ours.documentLayout()->documentSize(), theirs.documentLayout()->documentSize());

    // Drawn the same, with a selection over two lines and the caret.
    auto render = [&](QTextDocument& document) {
        const QSize size = document.documentLayout()->documentSize().toSize();
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        QAbstractTextDocumentLayout::PaintContext context;
        QTextCursor selection(&document);
        selection.setPosition(document.findBlockByNumber(1).position() + 3);
        selection.setPosition(document.findBlockByNumber(2).position() + 4, QTextCursor::KeepAnchor);
        QTextCharFormat selected;
        selected.setBackground(Qt::blue);
        selected.setForeground(Qt::white);
        context.selections.append({selection, selected});
        // The layout draws the caret itself when the context has a position for it.
        context.cursorPosition = document.findBlockByNumber(3).position();
        context.clip = QRectF(0, 0, size.width(), size.height());
        document.documentLayout()->draw(&painter, context);
        return image;
    };
    const QImage drawn = render(ours);
    QImage blank(drawn.size(), drawn.format());
    blank.fill(Qt::white);
    // Two layouts that drew nothing would also be equal, so ours must first have put something on
    // the white page.
    QVERIFY(drawn != blank);
    QVERIFY(drawn == render(theirs));
}

} // namespace

// QtTest runs each private slot as a test. The class has no fields and each test makes its own
// editor, so they do not depend on their order.
class StoryLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void laysOutAsQtDoes() {
        StoryEditor editor;
        editor.resize(420, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.updateStory(mixedStory(), Uuid::random(), 0);
        compareLayouts(editor);
        // A narrower window wraps again.
        editor.resize(300, 400);
        // The reference copies the editor's page size, so pending events run first to let the text
        // take the new width.
        QCoreApplication::processEvents();
        compareLayouts(editor);
    }

    // Before any story: the empty text has its line, where the caret is drawn.
    void emptyEditor() {
        StoryEditor editor;
        editor.resize(420, 400);
        const QRectF line = editor.document()->documentLayout()->blockBoundingRect(editor.document()->begin());
        QVERIFY(line.height() > 0);
        // cursorRect is in whole pixels while the layout works in fractions, hence the rounding.
        QCOMPARE(editor.cursorRect().height(), qRound(line.height()));
    }

    void editsAnywhereKeepTheLayout() {
        StoryEditor editor;
        editor.resize(420, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        Blocks blocks;
        for (int i = 0; i < 300; ++i) blocks.push_back(body("Paragraph " + std::to_string(i) + " of a longer story"));
        editor.updateStory(blocks, Uuid::random(), 0);
        QTextCursor c(editor.document());
        auto at = [&](int line) {
            c.setPosition(editor.document()->findBlockByNumber(line).position());
            return c;
        };
        at(150).insertText(QStringLiteral("Words enough to make this line wrap over two lines of the window, at least. "));
        at(10).insertBlock();
        at(290).insertText(QStringLiteral("x"));
        QTextCursor join = at(40);
        join.deletePreviousChar();  // two lines become one
        QTextCursor many = at(5);
        many.setPosition(editor.document()->findBlockByNumber(200).position(), QTextCursor::KeepAnchor);
        many.removeSelectedText();
        // The picture is one placeholder character whose format carries the image. At 500 pixels
        // it is wider than the 420 of the editor.
        at(0).insertText(QString(QChar::ObjectReplacementCharacter),
                        AM::attachmentString(QImage(500, 120, QImage::Format_RGB32), Uuid::random()));
        compareLayouts(editor);
        // Undoing changes the text from within the document, and the layout must follow that as it
        // follows typing.
        editor.undo();
        editor.undo();
        compareLayouts(editor);
    }

    // Real documents (tables, pictures, notes, fonts of many sizes) look as they did.
    void realDocumentsLayOutAsQtDoes() {
        const QDir corpus(QStringLiteral(QS_CORPUS_DIR "/docx"));
        if (!corpus.exists()) QSKIP("corpus not present");
        int compared = 0;
        for (const char* name : {"d2p-example.docx", "dlg-docx_rich_cells.docx", "dlg-word_sample.docx",
                                 "d2p-has_pict.docx", "dlg-docx_grouped_images.docx", "d2p-run_styles.docx",
                                 "d2p-libreoffice_conversion.docx", "drs-footnotes.docx"}) {
            const QString path = corpus.filePath(QString::fromLatin1(name));
            if (!QFileInfo::exists(path)) continue;
            const ImportResult imported = DocxReader::read(path.toStdString(), {});
            StoryEditor editor;
            editor.resize(920, 610);
            editor.show();
            QVERIFY(QTest::qWaitForWindowExposed(&editor));
            editor.updateStory(imported.blocks, Uuid::random(), 0);
            QCoreApplication::processEvents();
            compareLayouts(editor, QString::fromLatin1(name));
            // compareLayouts returns only from itself on failure. Without this the loop would go
            // on and count the failed document as compared.
            if (QTest::currentTestFailed()) return;
            ++compared;
        }
        // Absent files are passed over, so this keeps the test from passing when none was found.
        QVERIFY(compared > 0);
    }

    void longStoriesAreLaidOutFromTheEventLoop() {
        StoryEditor editor;
        editor.resize(420, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        Blocks blocks;
        for (int i = 0; i < 3000; ++i) blocks.push_back(body("Paragraph " + std::to_string(i)));
        editor.updateStory(blocks, Uuid::random(), 0);
        editor.currentBlocks();  // the rest of the text at once, as an edit while loading brings it
        QCOMPARE(editor.document()->blockCount(), 3000);
        auto* layout = qobject_cast<StoryLayout*>(editor.document()->documentLayout());
        QVERIFY(layout);
        // Nothing since updateStory has run the event loop, so most lines are still waiting.
        // Processing events before this could finish them.
        QVERIFY(!layout->isComplete());
        // What is shown and what is asked for is laid out at once.
        const QTextBlock far = editor.document()->findBlockByNumber(2500);
        // This must come before the next check, because asking for the line's rectangle is what
        // lays it out.
        QVERIFY(far.layout()->lineCount() == 0);
        QVERIFY(layout->blockBoundingRect(far).height() > 0);
        QTRY_VERIFY(layout->isComplete());
        compareLayouts(editor);
    }

    // A line brought into view before the lines above it are laid out stays in view while they
    // are: their true heights move the view with it.
    void theLineShownStaysShown() {
        StoryEditor editor;
        editor.resize(420, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        Blocks blocks;
        for (int i = 0; i < 4000; ++i)
            blocks.push_back(paragraph(i % 10 ? "Body" : "Heading 1",
                                       {run("Paragraph " + std::to_string(i) + " with enough words to wrap over lines")}));
        editor.updateStory(blocks, Uuid::random(), 0);
        editor.currentBlocks();  // all lines in, few laid out
        auto* layout = qobject_cast<StoryLayout*>(editor.document()->documentLayout());
        QVERIFY(!layout->isComplete());
        QTextCursor c(editor.document()->findBlockByNumber(3000));
        editor.setTextCursor(c);
        editor.ensureCursorVisible();
        QVERIFY(editor.viewport()->rect().contains(editor.cursorRect()));
        QTRY_VERIFY(layout->isComplete());
        QCoreApplication::processEvents();
        QVERIFY(editor.viewport()->rect().contains(editor.cursorRect()));
        QCOMPARE(editor.cursorForPosition(editor.cursorRect().center()).blockNumber(), 3000);
    }

    // Scrolled to the end before the lines are laid out, the view stays at the end while they are.
    void theEndStaysShown() {
        StoryEditor editor;
        editor.resize(420, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        Blocks blocks;
        for (int i = 0; i < 4000; ++i)
            blocks.push_back(body("Paragraph " + std::to_string(i) +
                                  (i % 3 ? "" : " with enough words in it to wrap over two or three lines of the window")));
        editor.updateStory(blocks, Uuid::random(), 0);
        editor.currentBlocks();  // all lines in, few laid out
        auto* layout = qobject_cast<StoryLayout*>(editor.document()->documentLayout());
        QVERIFY(!layout->isComplete());
        QScrollBar* bar = editor.verticalScrollBar();
        // This maximum rests on the heights known so far. The later check reads the maximum again,
        // so the bar must have moved along with it.
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        QTRY_VERIFY(layout->isComplete());
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
        const QPoint bottom(editor.viewport()->width() / 2, editor.viewport()->height() - 25);
        // The last line is number 3999, which divides by three and so has the long text that
        // wraps. A point near the bottom edge should fall on it.
        QCOMPARE(editor.cursorForPosition(bottom).blockNumber(), editor.document()->blockCount() - 1);
        // Another story opens at its start.
        editor.updateStory(blocks, Uuid::random(), 0);
        // The blocks are the same but the id is new, which makes it another story. Loading the
        // text and laying it out end separately, so both are waited for; the bar was at its
        // maximum before this.
        QTRY_VERIFY(!editor.isLoading() && layout->isComplete());
        QCOMPARE(bar->value(), 0);
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output is included below, after the class it
// needs to see.
QTEST_MAIN(StoryLayoutTest)
#include "story_layout_test.moc"

// The story editor: binding and reload rules, write-backs, the commands, double-clicks.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "editor/command_center.h"
#include "editor/story_editor.h"
#include "support/blocks.h"
#include "support/temp_dir.h"

using namespace quillstead;
using namespace quillstead::testing;
namespace AM = quillstead::AttributedMapper;

// Blocks can only be held in a QVariant as a declared metatype, and signal spies store arguments
// that way. The macro specializes a Qt template, so it has to stand at global scope with the fully
// qualified name.
Q_DECLARE_METATYPE(quillstead::Blocks)

namespace {

// An editor bound the way the window binds it: write-backs replace the host's blocks and the host
// calls updateStory after each change of its state.
// The editor with the caret and line helpers of both hosts below.
struct EditorHost {
    StoryEditor editor;
    // Sets the anchor at from and the caret at to, so select(5, 5) is a bare caret without a
    // selection. Positions count characters of the whole document, with one for each line
    // separator.
    void select(int from, int to) {
        QTextCursor c = editor.textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        editor.setTextCursor(c);
    }
    // With the lines "first line" and "second", lineStart(1) is 11: ten characters and one
    // separator. Edits above a line move it, so tests ask again after typing instead of keeping
    // the number.
    int lineStart(int line) const { return editor.document()->findBlockByNumber(line).position(); }
};

// Takes the whole list from the blocksEdited signal and hands it straight back. Nothing in here
// changes the token, so that update repeats the story and token the editor already has and must
// leave text, caret and undo history alone.
struct Host : EditorHost {
    Blocks blocks;
    Uuid storyID = Uuid::random();
    qint64 token = 0;
    int writes = 0;

    // The signal is connected before the first updateStory, so a write-back caused by merely
    // loading would show up in writes. The handler captures this, which ties the connection to
    // this one object at this address.
    explicit Host(Blocks initial) : blocks(std::move(initial)) {
        QObject::connect(&editor, &StoryEditor::blocksEdited, [this](const Blocks& b) {
            ++writes;
            // The list is stored before updateStory runs, because the call passes the host's own
            // copy, as a window would after changing its state.
            blocks = b;
            editor.updateStory(blocks, storyID, token);
        });
        editor.resize(700, 500);
        editor.updateStory(blocks, storyID, token);
    }
    // Needed by tests that click at pixel positions or ask whether a child is visible. A failed
    // QVERIFY returns from this helper only: the test is marked as failed, but its body goes on.
    void show() {
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
    }
    // at() throws for an index past the end, but the result of paragraph() is dereferenced
    // unchecked. Callers must know that block i is neither a table nor a picture.
    const Paragraph& para(std::size_t i) const { return *blocks.at(i).paragraph(); }
};

// A host that takes write-backs one edit at a time, applying each splice to its own list as the
// application state does.
struct SpliceHost : EditorHost {
    Blocks blocks;
    Uuid storyID = Uuid::random();
    // writes counts every call, refused ones included, so a refused splice followed by the whole
    // list counts as two. refuseNext works once: the refusal clears it.
    int writes = 0, refused = 0;
    bool refuseNext = false;

    explicit SpliceHost(Blocks initial) : blocks(std::move(initial)) {
        // The return value tells the editor whether the splice was taken. After false it sends the
        // whole list, which comes back through this same callback.
        editor.setSpliceWriteBack([this](BlockSplice&& s) {
            ++writes;
            // A whole list depends on nothing the host held before, so it is taken without a size
            // check. That makes it the way back into step after a refusal.
            if (s.removed == BlockSplice::all) {
                blocks = std::move(s.inserted);
            } else {
                // first and removed are positions in the list as the editor last knew it. With
                // another number of blocks they would point at the wrong ones, so the splice is
                // refused before anything is changed.
                if (refuseNext || blocks.size() != s.sizeBefore) {
                    refuseNext = false;
                    ++refused;
                    return false;
                }
                const auto at = blocks.begin() + static_cast<std::ptrdiff_t>(s.first);
                // erase returns the place behind the removed blocks, and the new ones go in there.
                // With first 2, removed 1 and two blocks inserted, a list of 12 becomes 13 and the
                // old block 3 ends up at index 4. The iterator at is invalid once erase has run.
                blocks.insert(blocks.erase(at, at + static_cast<std::ptrdiff_t>(s.removed)), s.inserted.begin(),
                              s.inserted.end());
            }
            // Runs inside the editor's own callback, before it learns that the splice was taken.
            // The token stays 0, so this must not reload the text.
            editor.updateStory(blocks, storyID, 0);
            return true;
        });
        editor.resize(700, 500);
        editor.updateStory(blocks, storyID, 0);
    }
};

// Goes through the process-wide command centre instead of calling the editor, so the editor's
// subscription is tested along with the command. On the same thread delivery is immediate, and
// tests can check the result on the next line.
void post(QLatin1String name, const QVariant& payload) { CommandCenter::instance().post(QString(name), payload); }

} // namespace

class StoryEditorTest : public QObject {
    Q_OBJECT
private slots:
    void reloadsOnlyOnTokenOrStoryChange() {
        Host host({body("first line"), body("second")});
        QCOMPARE(host.editor.toPlainText(), QStringLiteral("first line\nsecond"));
        QCOMPARE(host.editor.reloadToken(), 0);

        host.editor.setFocus();
        host.select(5, 5);
        QTest::keyClicks(&host.editor, QStringLiteral("XY"));
        // One write-back for each key. The caret moves from 5 to 7 and has to stay there through
        // both of the host's updates, or the Y would land somewhere else.
        QCOMPARE(host.writes, 2);
        QCOMPARE(host.para(0).text(), std::string("firstXY line"));
        // The host's update after the write-back kept the text, the caret and the undo history.
        QCOMPARE(host.editor.textCursor().position(), 7);
        QVERIFY(host.editor.document()->isUndoAvailable());

        // Same story, same token, different blocks from the host: not shown (the editor trusts its text).
        host.editor.updateStory({body("ignored")}, host.storyID, host.token);
        QCOMPARE(host.editor.toPlainText(), QStringLiteral("firstXY line\nsecond"));

        // A new token reloads.
        host.editor.updateStory({body("merged")}, host.storyID, 1);
        QCOMPARE(host.editor.toPlainText(), QStringLiteral("merged"));
        QCOMPARE(host.editor.textCursor().position(), 0);
        // The old undo steps describe text the host has replaced. Kept across a reload, they could
        // write the earlier text back over the merged one.
        QVERIFY(!host.editor.document()->isUndoAvailable());

        // Another story with the same token reloads.
        const Uuid other = Uuid::random();
        host.editor.updateStory({body("other story")}, other, 1);
        QCOMPARE(host.editor.toPlainText(), QStringLiteral("other story"));
        QVERIFY(host.editor.storyID() == std::optional<Uuid>(other));
        QCOMPARE(host.writes, 2);  // reloads never write back
    }

    void everyEditWritesTheWholeList() {
        const Block t = table({{"a", "b"}}), pic = picture(40, 20);
        Host host({body("one"), t, body("two"), pic});
        const Uuid paragraphID = host.blocks[0].id;
        host.editor.setFocus();
        host.select(host.lineStart(2) + 3, host.lineStart(2) + 3);
        QTest::keyClick(&host.editor, Qt::Key_Exclam);
        QCOMPARE(host.blocks.size(), 4u);
        QCOMPARE(host.para(2).text(), std::string("two!"));
        QVERIFY(host.blocks[1] == t && host.blocks[3] == pic);  // same ids, same content
        // Paragraphs are read anew from the text on each whole write, even the untouched first
        // one. Their ids can't be used to recognise them across an edit, while tables and pictures
        // keep theirs.
        QVERIFY(host.blocks[0].id != paragraphID);              // paragraphs are new every time

        QTest::keyClick(&host.editor, Qt::Key_Return);
        QCOMPARE(host.blocks.size(), 5u);
        host.editor.undo();
        QCOMPARE(host.blocks.size(), 4u);
        host.editor.undo();
        QCOMPARE(host.para(2).text(), std::string("two"));
        // The exclamation mark, Return and two undos: undo changes the text and so writes back
        // like typing.
        QCOMPARE(host.writes, 4);

        // Deleting a table removes it from the list.
        host.select(host.lineStart(1), host.lineStart(1) + 1);
        QTest::keyClick(&host.editor, Qt::Key_Delete);
        QCOMPARE(host.blocks.size(), 4u);
        // Only the table's one character was selected, not the separator behind it. The line
        // stays, so the count is still 4 and an empty paragraph stands where the table was.
        QVERIFY(host.blocks[1].paragraph() && host.blocks[1].paragraph()->runs.empty());

        // Ctrl+B on a selection is an edit like any other.
        host.select(0, 3);
        QTest::keyClick(&host.editor, Qt::Key_B, Qt::ControlModifier);
        QVERIFY(host.para(0).runs.at(0).bold);
    }

    void toggleWithoutSelectionDoesNothing() {
        TextRun sup = superscript("x");
        Host host({paragraph("Body", {run("ab"), sup})});
        const QString html = host.editor.document()->toHtml();
        for (const char* format : {"strike", "smallcaps", "super", "sub", "bogus"}) {
            host.select(1, 1);
            post(toggleFormatNotification, QString::fromLatin1(format));
        }
        QCOMPARE(host.writes, 0);
        QCOMPARE(host.editor.document()->toHtml(), html);
    }

    void toggleReadsTheFirstSelectedCharacter() {
        Host host({paragraph("Body", {superscript("12"), run("34"), superscript("56")})});
        host.select(0, 6);
        post(toggleFormatNotification, QStringLiteral("super"));  // first is superscript: all off
        QCOMPARE(host.writes, 1);
        QCOMPARE(host.para(0).runs.size(), 1u);
        QVERIFY(host.para(0).runs[0].script == ScriptPosition::normal);
        QCOMPARE(host.editor.document()->begin().begin().fragment().charFormat().fontPointSize(), 13.0);
        QVERIFY(!host.editor.document()->begin().begin().fragment().charFormat().hasProperty(QTextFormat::TextBaselineOffset));

        host.select(2, 4);
        post(toggleFormatNotification, QStringLiteral("sub"));  // first is normal: on
        QCOMPARE(host.para(0).runs.size(), 3u);
        QVERIFY(host.para(0).runs[1].script == ScriptPosition::subscript);
        QCOMPARE(host.para(0).runs[1].text, std::string("34"));

        host.select(3, 6);  // starts in subscript, asks for superscript: all superscript
        post(toggleFormatNotification, QStringLiteral("super"));
        QVERIFY(host.para(0).runs.back().script == ScriptPosition::superscript);
        QCOMPARE(host.para(0).runs.back().text, std::string("456"));

        host.select(0, 6);
        post(toggleFormatNotification, QStringLiteral("strike"));
        post(toggleFormatNotification, QStringLiteral("smallcaps"));
        for (const TextRun& r : host.para(0).runs) QVERIFY(r.strikethrough && r.smallCaps);
        QVERIFY(AM::hasSmallCapsFeature(host.editor.document()->begin().begin().fragment().charFormat()));
        post(toggleFormatNotification, QStringLiteral("strike"));
        post(toggleFormatNotification, QStringLiteral("smallcaps"));
        for (const TextRun& r : host.para(0).runs) QVERIFY(!r.strikethrough && !r.smallCaps);

        const int before = host.writes;
        post(toggleFormatNotification, QStringLiteral("bogus"));  // unknown: no change, still written
        QCOMPARE(host.writes, before + 1);
        post(toggleFormatNotification, QVariant(42));  // not a string: ignored
        QCOMPARE(host.writes, before + 1);
    }

    void applyStyleToTheCaretsParagraph() {
        Host host({body("before"), paragraph("Body", {run("in "), run("the")}), body("after")});
        // The caret stands between the two runs "in " and "the", close to the first. Both must
        // take the style, because it belongs to the paragraph and not to the run at the caret.
        host.select(host.lineStart(1) + 2, host.lineStart(1) + 2);
        post(applyStyleNotification, QStringLiteral("Heading 1"));
        QCOMPARE(host.writes, 1);
        QCOMPARE(host.para(0).styleName, std::string("Body"));
        QCOMPARE(host.para(1).styleName, std::string("Heading 1"));
        QCOMPARE(host.para(1).text(), std::string("in the"));
        QVERIFY(!host.para(1).runs[0].bold);  // bold by its style, not by a flag
        QCOMPARE(host.para(2).styleName, std::string("Body"));

        // A reference to the live document, not a copy: the last check of this test reads the
        // formats after a later restyle through it.
        const QTextDocument& doc = *host.editor.document();
        const QTextCharFormat text = doc.findBlockByNumber(1).begin().fragment().charFormat();
        QVERIFY(text.fontWeight() >= QFont::Bold);
        QCOMPARE(text.fontPointSize(), 22.0);
        // The closing separator is restyled too; the one before the paragraph is not.
        const QTextCharFormat closing = doc.findBlockByNumber(2).charFormat();
        QCOMPARE(closing.property(AM::styleAttribute.property).toString(), QStringLiteral("Heading 1"));
        QCOMPARE(closing.fontPointSize(), 22.0);
        QCOMPARE(doc.findBlockByNumber(1).charFormat().property(AM::styleAttribute.property).toString(),
                 QStringLiteral("Body"));

        post(applyStyleNotification, QVariant(3));  // not a string: ignored
        QCOMPARE(host.writes, 1);

        // A selection over two lines restyles both, and only them.
        host.select(2, host.lineStart(1) + 1);
        // Calls the method directly, without the command centre. The selection covers only part of
        // each line, yet both paragraphs are restyled as a whole.
        host.editor.applyStyle(QStringLiteral("Quote"));
        QCOMPARE(host.para(0).styleName, std::string("Quote"));
        QCOMPARE(host.para(1).styleName, std::string("Quote"));
        QCOMPARE(host.para(2).styleName, std::string("Body"));
        QVERIFY(doc.findBlockByNumber(0).begin().fragment().charFormat().fontItalic());
    }

    // An empty last line has no character and no closing separator that could carry a style. The
    // editor has to keep the style for that line by other means, report it at once and give it to
    // the first text typed there.
    void applyStyleToAnEmptyLastLine() {
        Host host({body("text"), body("")});
        host.select(host.lineStart(1), host.lineStart(1));
        host.editor.applyStyle(QStringLiteral("Heading 2"));
        QCOMPARE(host.writes, 1);
        QCOMPARE(host.para(1).styleName, std::string("Heading 2"));  // stored before anything is typed
        QTest::keyClicks(&host.editor, QStringLiteral("new"));
        QCOMPARE(host.para(1).text(), std::string("new"));
        QCOMPARE(host.para(1).styleName, std::string("Heading 2"));
        QCOMPARE(host.para(0).styleName, std::string("Body"));
    }

    void restyledHeadingKeepsItsBold() {
        Host host({Block(Paragraph("Heading 1", "Chapter")), body("text")});
        host.select(3, 3);
        host.editor.applyStyle(QStringLiteral("Body"));
        QCOMPARE(host.para(0).styleName, std::string("Body"));
        // The bold came from the heading style, and no flag was stored for it. Body isn't bold, so
        // the look survives only if the restyle turns it into a flag of the run. The size is not
        // kept and falls back to Body's 13.
        QVERIFY(host.para(0).runs.at(0).bold);
        const QTextCharFormat f = host.editor.document()->begin().begin().fragment().charFormat();
        QCOMPARE(f.fontPointSize(), 13.0);
        QVERIFY(f.fontWeight() >= QFont::Bold);
        // Pictures keep their format through a restyle.
        Host withPicture({picture(30, 30)});
        withPicture.select(0, 0);
        withPicture.editor.applyStyle(QStringLiteral("Title"));
        QCOMPARE(withPicture.blocks.size(), 1u);
        // The picture lives in the format of its one character. A restyle that replaced this
        // format outright would leave a bare placeholder, read back as text or as nothing.
        QVERIFY(withPicture.blocks[0].image());
    }

    void doubleClickOnTableOrPicture() {
        const Block t = table({{"a", "b"}, {"c", "d"}}), pic = picture(120, 60);
        Host host({body("text"), t, pic});
        host.show();
        std::vector<QVariant> posted;
        // Declared after posted and so destroyed before it. The subscription ends with the
        // receiver, and the handler can't be called with a reference to a vector that is gone.
        QObject receiver;
        CommandCenter::instance().observe(QString(editTableNotification), &receiver,
                                          [&](const QVariant& v) { posted.push_back(v); });
        // A table or picture is one character, so the caret rectangles before and after it mark
        // its left and right edges. With x at 4 and 124 the click lands at 64. The coordinates are
        // those of the viewport, which is where the click is sent.
        auto centreOf = [&](int position) {
            QTextCursor c(host.editor.document());
            c.setPosition(position);
            const QRect left = host.editor.cursorRect(c);
            c.setPosition(position + 1);
            const QRect right = host.editor.cursorRect(c);
            return QPoint((left.x() + right.x()) / 2, left.center().y());
        };
        QTest::mouseDClick(host.editor.viewport(), Qt::LeftButton, {}, centreOf(host.lineStart(2)));
        QVERIFY(posted.empty());  // a picture posts nothing
        QTest::mouseDClick(host.editor.viewport(), Qt::LeftButton, {}, centreOf(host.lineStart(1)));
        QCOMPARE(posted.size(), 1u);
        QVERIFY(uuidPayload(posted[0]) == std::optional<Uuid>(t.id));
        QVERIFY(host.editor.doubleClickedOn(host.lineStart(2)));  // an attachment, but no table
        QCOMPARE(posted.size(), 1u);
        QVERIFY(!host.editor.doubleClickedOn(1));  // text
        QCOMPARE(host.writes, 0);
    }

    // Qt gives typed text the format of the character beside it; beside a table or picture that
    // must not make the text part of the object.
    void typingBesideTablesAndPictures() {
        const Block t = table({{"a"}}), pic = picture(20, 20);
        Host host({body("one"), t, pic});
        host.editor.setFocus();
        // Blocks are compared by id and content, so a table or picture changed by the typing shows
        // as [?] instead of passing as the old one.
        auto summary = [&] {
            QStringList out;
            for (const Block& b : host.blocks)
                out << (b.paragraph() ? QString::fromStdString(b.paragraph()->text()) : b == t ? QStringLiteral("[table]")
                                        : b == pic                                           ? QStringLiteral("[picture]")
                                                                                             : QStringLiteral("[?]"));
            return out;
        };
        host.select(host.lineStart(1) + 1, host.lineStart(1) + 1);  // after the table
        QTest::keyClicks(&host.editor, QStringLiteral("after"));
        host.select(host.lineStart(2), host.lineStart(2));  // before the picture
        QTest::keyClicks(&host.editor, QStringLiteral("before"));
        // A line that holds both text and an object is read as a paragraph followed by the object,
        // whichever side the text is on. That is why "after" comes before the table in the list
        // though it stands behind it on screen.
        QCOMPARE(summary(), (QStringList{QStringLiteral("one"), QStringLiteral("after"), QStringLiteral("[table]"),
                                         QStringLiteral("before"), QStringLiteral("[picture]")}));
        // The typed text looks like Body text, not like the object beside it.
        auto afterTable = host.editor.document()->findBlockByNumber(1).begin();
        // The first fragment of the line is the table's own character, so one step forward leads
        // to the typed text.
        QVERIFY(!(++afterTable).atEnd());
        const QTextCharFormat typed = afterTable.fragment().charFormat();
        QCOMPARE(afterTable.fragment().text(), QStringLiteral("after"));
        // Object type and block id are what mark a character as a table or picture. Inherited by
        // the typed text, they would make it read back as part of the table.
        QVERIFY(typed.objectType() == QTextFormat::NoObject && !typed.hasProperty(AM::blockIDAttribute.property));
        QCOMPARE(typed.fontPointSize(), 13.0);

        // Typing over a selected picture replaces it with the text.
        host.select(host.lineStart(2) + 6, host.lineStart(2) + 7);
        // "before" takes up six characters, so the picture is the character from 6 to 7 on its
        // line. The X replaces it and joins "before" as one paragraph.
        QTest::keyClicks(&host.editor, QStringLiteral("X"));
        QCOMPARE(summary(), (QStringList{QStringLiteral("one"), QStringLiteral("after"), QStringLiteral("[table]"),
                                         QStringLiteral("beforeX")}));

        // Return after a table starts a text line; plain text pasted beside a table is text.
        Host alone({t});
        alone.editor.setFocus();
        alone.select(1, 1);
        QTest::keyClick(&alone.editor, Qt::Key_Return);
        QTest::keyClicks(&alone.editor, QStringLiteral("new"));
        // Position 0 is in front of the table and so still on its line. The pasted text and the
        // table share that line, yet they come out as two blocks, with "new" as the third.
        alone.select(0, 0);
        QApplication::clipboard()->setText(QStringLiteral("pasted"));
        alone.editor.paste();
        QCOMPARE(alone.blocks.size(), 3u);
        QCOMPARE(alone.para(0).text(), std::string("pasted"));
        QVERIFY(alone.blocks[1] == t);
        QCOMPARE(alone.para(2).text(), std::string("new"));
    }

    // Text typed at either end of a footnote mark is text of its own (a Word file keeps only the
    // reference of a mark); typed inside the mark it edits the mark.
    void typingBesideFootnoteMarks() {
        // Builds a mark with its text and its id set separately, so the checks below can tell an
        // edited text from a changed reference.
        auto mark = [](int id) {
            TextRun r = run("[" + std::to_string(id) + "]");
            r.script = ScriptPosition::superscript;
            r.footnoteID = id;
            return r;
        };
        Host host({paragraph("Body", {run("See"), mark(1)}), paragraph("Body", {mark(2)})});
        host.editor.setFocus();
        host.select(6, 6);  // after [1], at the end of the line
        QTest::keyClicks(&host.editor, QStringLiteral(" then"));
        host.select(host.lineStart(1), host.lineStart(1));  // before [2], at the start of its line
        QTest::keyClicks(&host.editor, QStringLiteral("x"));
        // "See[" is four characters, so the caret stands between the bracket and the 1, and the 0
        // makes "[01]". The mark's id stays 1, because it is kept with the run and not read out of
        // the text.
        host.select(4, 4);  // inside [1]
        QTest::keyClicks(&host.editor, QStringLiteral("0"));

        const auto& first = host.para(0).runs;
        QCOMPARE(first.size(), 3u);
        QCOMPARE(first[1].text, std::string("[01]"));
        QVERIFY(first[1].footnoteID == std::optional<int>(1));
        QCOMPARE(first[2].text, std::string(" then"));
        QVERIFY(!first[2].footnoteID && first[2].script == ScriptPosition::normal && !first[2].colorHex);
        const auto& second = host.para(1).runs;
        QCOMPARE(second.size(), 2u);
        QCOMPARE(second[0].text, std::string("x"));
        // Without an id of its own the x is ordinary text. Had it taken over the 2, it would have
        // become part of the mark.
        QVERIFY(!second[0].footnoteID);
        QVERIFY(second[1].footnoteID == std::optional<int>(2));
        // Drawn as text: body size, no orange.
        const QTextCharFormat typed = host.editor.document()->findBlockByNumber(1).begin().fragment().charFormat();
        QCOMPARE(typed.fontPointSize(), 13.0);
        QVERIFY(!typed.hasProperty(QTextFormat::ForegroundBrush));
    }

    // A story read from a CRLF text file keeps its lines as they are through an edit elsewhere.
    void editingKeepsCarriageReturns() {
        Host host({body("a\r"), body("b\r"), body("")});
        host.editor.setFocus();
        host.select(host.lineStart(1) + 1, host.lineStart(1) + 1);
        QTest::keyClicks(&host.editor, QStringLiteral("X"));
        QCOMPARE(host.blocks.size(), 3u);
        QCOMPARE(host.para(0).text(), std::string("a\r"));
        QCOMPARE(host.para(1).text(), std::string("bX\r"));
        QVERIFY(host.para(2).runs.empty());
        // Typed right after the kept character: text in that run's format.
        host.select(host.lineStart(0) + 2, host.lineStart(0) + 2);
        QTest::keyClicks(&host.editor, QStringLiteral("z"));
        QCOMPARE(host.para(0).text(), std::string("a\rz"));
        QCOMPARE(host.para(0).runs.size(), 1u);
    }

    void tablesSurviveUndoCutAndPaste() {
        const Block t = table({{"keep", "me"}});
        Host host({body("one"), t, body("two")});
        // Collects the ids in list order, so the first id belongs to the table that comes first in
        // the text.
        auto tables = [&] {
            std::vector<Uuid> ids;
            for (const Block& b : host.blocks)
                if (b.table()) ids.push_back(b.id);
            return ids;
        };
        // Delete the table, then undo: it comes back, the same block.
        host.select(host.lineStart(1), host.lineStart(1) + 1);
        QTest::keyClick(&host.editor, Qt::Key_Delete);
        QVERIFY(tables().empty());
        host.editor.undo();
        QCOMPARE(tables(), std::vector<Uuid>{t.id});
        QVERIFY(host.blocks[1] == t);

        // Cut it and paste it at the end: moved, same id.
        host.select(host.lineStart(1), host.lineStart(1) + 1);
        // The cut takes the table out of the list before the paste, so its id is free again and
        // the pasted table can keep it.
        host.editor.cut();
        QVERIFY(tables().empty());
        // characterCount includes the final separator, so one less is the last position a caret
        // can have.
        host.select(host.editor.document()->characterCount() - 1, host.editor.document()->characterCount() - 1);
        host.editor.paste();
        QCOMPARE(tables(), std::vector<Uuid>{t.id});

        // Copy and paste: a second table with the same cells and an id of its own.
        const int at = host.editor.toPlainText().indexOf(QChar::ObjectReplacementCharacter);
        host.select(at, at + 1);
        host.editor.copy();
        host.select(0, 0);
        host.editor.paste();
        const auto ids = tables();
        QCOMPARE(ids.size(), 2u);
        // The original is still in the story when the copy goes in. Two tables with one id could
        // not be told apart by a double-click, which posts nothing but the id.
        QVERIFY(ids[0] != ids[1]);
        for (const Block& b : host.blocks)
            if (b.table()) QVERIFY(*b.table() == *t.table());
        // The copy is a table of this story now: a double-click opens it.
        std::vector<QVariant> posted;
        QObject receiver;
        CommandCenter::instance().observe(QString(editTableNotification), &receiver,
                                          [&](const QVariant& v) { posted.push_back(v); });
        QVERIFY(host.editor.doubleClickedOn(0));
        QCOMPARE(posted.size(), 1u);
        // The copy was pasted at position 0 and is the first table in the list, so ids[0] has to
        // be the one posted.
        QVERIFY(uuidPayload(posted[0]) == ids[0]);
    }

    void pasteFromAnotherStory() {
        const Block pic = picture(16, 16);
        Host source({body("a"), pic});
        // "a", a separator and the picture make positions 0 to 3. The selection ends behind the
        // picture and so includes its character.
        source.select(0, source.editor.document()->characterCount() - 1);
        source.editor.copy();
        Host target({body("b")});
        target.select(1, 1);
        target.editor.paste();
        QCOMPARE(target.blocks.size(), 2u);
        QCOMPARE(target.para(0).text(), std::string("ba"));
        // The target story has no block with this id yet, so the picture keeps it, unlike a table
        // copied within its own story.
        QVERIFY(target.blocks[1] == pic);
    }

    void pasteRichTextFromElsewhere() {
        Host host({Block(Paragraph("Heading 1", "Title")), body("x")});
        QMimeData data;
        data.setHtml(QStringLiteral("<p>plain <b>strong</b> <span style=\"color:#ff0000\">red</span>"
                                    "<img src=\"data:image/png;base64,AAAA\"></p><p>second</p>"));
        host.select(host.lineStart(1) + 1, host.lineStart(1) + 1);
        QApplication::clipboard()->setMimeData(new QMimeData);  // not ours
        // The clipboard takes ownership of the data it is given. It therefore gets a heap object
        // that is not deleted here, and data on the stack only lends its HTML.
        auto* mime = new QMimeData;
        mime->setHtml(data.html());
        QApplication::clipboard()->setMimeData(mime);
        host.editor.paste();
        QCOMPARE(host.blocks.size(), 3u);
        // The first pasted paragraph continues the line at the caret, and the next one starts a
        // line of its own. Two blocks become three, and the picture leaves no character behind.
        QCOMPARE(host.para(1).text(), std::string("xplain strong red"));
        QCOMPARE(host.para(2).text(), std::string("second"));
        bool strong = false, red = false;
        for (const TextRun& r : host.para(1).runs) {
            strong |= r.text == "strong" && r.bold;
            // Colours are stored as upper-case hex without the leading #, so #ff0000 comes back as
            // FF0000.
            red |= r.text == "red" && r.colorHex == std::optional<std::string>("FF0000");
        }
        QVERIFY(strong && red);
        // What the editor shows is what was stored: no stray picture characters.
        QVERIFY(!host.editor.toPlainText().contains(QChar::ObjectReplacementCharacter));
    }

    void pastedMarkupLoadsNoFiles() {
        const testing::TempDir dir;
        QVERIFY(std::filesystem::is_directory(dir.path));
        QFile css(QString::fromStdString((dir.path / "red.css").string()));
        QVERIFY(css.open(QIODevice::WriteOnly));
        css.write("p { color: #ff0000 }");
        css.close();
        Host host({body("x")});
        auto* mime = new QMimeData;
        mime->setHtml(QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\">"
                                     "</head><body><p>linked</p></body></html>")
                          .arg(css.fileName()));
        QApplication::clipboard()->setMimeData(mime);
        host.select(1, 1);
        host.editor.paste();
        QCOMPARE(host.para(0).text(), std::string("xlinked"));
        for (const TextRun& r : host.para(0).runs) QVERIFY(!r.colorHex);
    }

    // Edits of every kind, each written back as only the blocks of the lines it touched: the
    // host's list always reads as the whole text does, and lines no edit touched keep their blocks.
    void spliceWriteBacksKeepTheHostsListWhole() {
        const Block t = table({{"a", "b"}}), pic = picture(40, 20);
        Blocks initial;
        for (int i = 0; i < 12; ++i) initial.push_back(body("line " + std::to_string(i)));
        initial.insert(initial.begin() + 4, t);
        initial.insert(initial.begin() + 9, pic);
        // The host gets a copy, because initial is compared with the host's list again after the
        // last undo.
        SpliceHost host(initial);
        host.editor.setFocus();
        QApplication::clipboard()->setText(QStringLiteral("pasted\nover two lines"));

        struct Edit {
            const char* what;
            std::function<void()> run;
        };
        auto& e = host.editor;
        const std::vector<Edit> edits = {
            {"type inside a line", [&] { host.select(host.lineStart(6) + 2, host.lineStart(6) + 2); QTest::keyClicks(&e, QStringLiteral("xyz")); }},
            {"split a line", [&] { QTest::keyClick(&e, Qt::Key_Return); }},
            {"join two lines", [&] { QTest::keyClick(&e, Qt::Key_Backspace); }},
            {"type over two lines", [&] { host.select(host.lineStart(1) + 1, host.lineStart(2) + 2); QTest::keyClicks(&e, QStringLiteral("Q")); }},
            {"paste two lines", [&] { host.select(host.lineStart(7), host.lineStart(7)); e.paste(); }},
            {"undo", [&] { e.undo(); }},
            {"undo again", [&] { e.undo(); }},
            {"redo", [&] { e.redo(); }},
            {"style a paragraph", [&] { host.select(host.lineStart(10) + 1, host.lineStart(10) + 1); e.applyStyle(QStringLiteral("Heading 1")); }},
            {"superscript over lines", [&] { host.select(host.lineStart(2), host.lineStart(5) + 2); e.toggleFormat(QStringLiteral("super")); }},
            {"delete the table's line", [&] { host.select(host.lineStart(3), host.lineStart(4)); QTest::keyClick(&e, Qt::Key_Delete); }},
            {"type beside the picture", [&] { host.select(host.lineStart(8) + 1, host.lineStart(8) + 1); QTest::keyClicks(&e, QStringLiteral("cap")); }},
            {"empty last line", [&] { e.moveCursor(QTextCursor::End); QTest::keyClick(&e, Qt::Key_Return); }},
            {"style the empty last line", [&] { e.applyStyle(QStringLiteral("Quote")); }},
            {"delete everything", [&] { e.selectAll(); QTest::keyClick(&e, Qt::Key_Delete); }},
            {"type into the empty text", [&] { QTest::keyClicks(&e, QStringLiteral("new")); QTest::keyClick(&e, Qt::Key_Return); }},
            {"undo all the way", [&] { while (e.document()->isUndoAvailable()) e.undo(); }},
        };
        for (const Edit& edit : edits) {
            const int writesBefore = host.writes;
            // Copied before the edit, since a splice that touched the first line would put another
            // block in its place.
            const Uuid firstID = host.blocks.front().id;
            edit.run();
            QVERIFY2(host.writes > writesBefore, edit.what);
            // Compares with a fresh reading of the whole text after each step, so a wrong splice
            // is reported under the name of its edit. It goes through kinds because paragraphs
            // that are read again get new ids.
            QVERIFY2(kinds(host.blocks) == kinds(host.editor.currentBlocks()), edit.what);
            if (QLatin1String(edit.what) == QLatin1String("type inside a line"))
                QVERIFY2(host.blocks.front().id == firstID, "an untouched line was read again");
        }
        // A refused splice is followed by the whole list, which would make the two readings agree
        // again. Only this count shows that no splice was made for a list of the wrong size.
        QCOMPARE(host.refused, 0);
        QVERIFY(kinds(host.blocks) == kinds(initial));
    }

    // A host whose list is not the one the editor last wrote refuses the splice and gets the
    // whole list instead.
    void refusedSpliceSendsTheWholeList() {
        SpliceHost host({body("a"), body("b"), body("c")});
        host.editor.setFocus();
        host.select(1, 1);
        host.refuseNext = true;
        QTest::keyClicks(&host.editor, QStringLiteral("x"));
        QCOMPARE(host.refused, 1);
        // The refused splice and the whole list sent after it. The key is typed once, and its text
        // must arrive once.
        QCOMPARE(host.writes, 2);
        QVERIFY(kinds(host.blocks) == kinds({body("ax"), body("b"), body("c")}));
        QTest::keyClicks(&host.editor, QStringLiteral("y"));  // and edits go on one at a time
        QCOMPARE(host.writes, 3);
        QVERIFY(kinds(host.blocks) == kinds({body("axy"), body("b"), body("c")}));
    }

    void hostReloadingDuringAWriteBack() {
        Host host({body("text")});
        // A host that answers every write-back with a new token (it should not, but must not break us).
        QObject::disconnect(&host.editor, &StoryEditor::blocksEdited, nullptr, nullptr);
        // Takes the place of the handler from Host, which was just disconnected. Each write-back
        // now raises the token, so the editor is told to reload while it is still reporting an
        // edit.
        QObject::connect(&host.editor, &StoryEditor::blocksEdited, [&](const Blocks& b) {
            ++host.writes;
            host.blocks = b;
            host.editor.updateStory(host.blocks, host.storyID, ++host.token);
        });
        host.select(4, 4);
        QTest::keyClicks(&host.editor, QStringLiteral("ab"));
        // The reload may be finished only after control returns to the event loop, so the check is
        // repeated while events are processed.
        QTRY_COMPARE(host.editor.reloadToken(), host.token);
        // Asks only that both sides agree. A reload moves the caret, so where the b lands depends
        // on when the reload takes effect.
        QCOMPARE(host.editor.toPlainText(), QString::fromStdString(host.para(0).text()));
    }

    // A long story shows its first lines at once and loads the rest from the event loop, as if
    // it had been filled in one go.
    void longStoryLoadsInTheBackground() {
        std::vector<std::string> texts;
        for (int i = 0; i < 6000; ++i) texts.push_back("Paragraph " + std::to_string(i));
        const Blocks story = bodies(texts);
        SpliceHost host({body("shown first")});
        host.editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.editor));
        host.blocks = story;
        host.storyID = Uuid::random();
        host.editor.updateStory(host.blocks, host.storyID, 0);
        QVERIFY(host.editor.isLoading());
        const int first = host.editor.document()->blockCount();
        QVERIFY2(first >= 30 && first < 6000, qPrintable(QString::number(first)));  // more than a screen, less than all
        QCOMPARE(host.editor.document()->findBlockByNumber(0).text(), QStringLiteral("Paragraph 0"));
        // Moving the caret does not wait for the rest.
        QTest::keyClick(&host.editor, Qt::Key_Down);
        QTest::keyClick(&host.editor, Qt::Key_Control);
        QVERIFY(host.editor.isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!host.editor.isLoading(), 20000);
        QCOMPARE(host.editor.document()->blockCount(), 6000);
        QCOMPARE(blockTexts(host.editor.currentBlocks()), texts);
        QCOMPARE(host.writes, 0);  // loading writes nothing back
        QVERIFY(!host.editor.document()->isUndoAvailable());
        QCOMPARE(host.editor.textCursor().position(), host.lineStart(1));

        // Edits after the load go back one at a time, as for any story.
        host.select(host.lineStart(5000), host.lineStart(5000));
        QTest::keyClicks(&host.editor, QStringLiteral("x"));
        texts[5000] = "xParagraph 5000";
        QCOMPARE(blockTexts(host.blocks), texts);
        QCOMPARE(host.refused, 0);
    }

    // Whatever edits the text while it loads loads the rest first or is written back whole: the
    // host always ends with the whole story and the edit, and undo takes back just the edit.
    void editsWhileLoadingKeepTheWholeStory() {
        std::vector<std::string> texts;
        for (int i = 0; i < 5000; ++i) texts.push_back("Line " + std::to_string(i));
        struct Case {
            const char* what;
            std::function<void(SpliceHost&)> edit;
            std::function<void(std::vector<std::string>&)> expected;
            bool undoable;
        };
        const std::vector<Case> cases = {
            {"typing", [](SpliceHost& h) { h.select(h.lineStart(2) + 4, h.lineStart(2) + 4); QTest::keyClicks(&h.editor, QStringLiteral("!")); },
             [](std::vector<std::string>& t) { t[2] = "Line! 2"; }, true},
            {"a new line", [](SpliceHost& h) { h.select(h.lineStart(3), h.lineStart(3)); QTest::keyClick(&h.editor, Qt::Key_Return); },
             [](std::vector<std::string>& t) { t.insert(t.begin() + 3, ""); }, true},
            {"a style", [](SpliceHost& h) { h.select(h.lineStart(1), h.lineStart(1)); h.editor.applyStyle(QStringLiteral("Quote")); },
             [](std::vector<std::string>&) {}, true},
            {"paste", [](SpliceHost& h) { QApplication::clipboard()->setText(QStringLiteral("P")); h.select(0, 0); h.editor.paste(); },
             [](std::vector<std::string>& t) { t[0] = "PLine 0"; }, true},
            {"cut from the Edit menu",
             [](SpliceHost& h) { h.select(h.lineStart(1), h.lineStart(2)); QMetaObject::invokeMethod(&h.editor, "cut"); },
             [](std::vector<std::string>& t) { t.erase(t.begin() + 1); }, true},
            // Qt's own cut, as a drag taken to another program removes the text, goes by none
            // of the editor's paths.
            {"cut", [](SpliceHost& h) { h.select(h.lineStart(1), h.lineStart(2)); static_cast<QTextEdit&>(h.editor).cut(); },
             [](std::vector<std::string>& t) { t.erase(t.begin() + 1); }, false},
            // Text dragged within the editor: Qt's drop takes it from where it was and inserts it
            // where it is dropped, in one edit block (done here step by step, as a drop event
            // without a drag in progress names no source and moves nothing).
            {"a move by drag and drop",
             [](SpliceHost& h) {
                 h.select(h.lineStart(1), h.lineStart(2));
                 h.editor.copy();
                 QTextCursor insertion(h.editor.document());
                 insertion.beginEditBlock();
                 h.editor.textCursor().removeSelectedText();
                 h.editor.setTextCursor(insertion);
                 h.editor.paste();
                 insertion.endEditBlock();
             },
             [](std::vector<std::string>& t) { std::swap(t[0], t[1]); }, false},
        };
        for (const Case& c : cases) {
            SpliceHost host(bodies(texts));
            host.editor.setFocus();
            QVERIFY2(host.editor.isLoading(), c.what);
            c.edit(host);
            QVERIFY2(!host.editor.isLoading(), c.what);
            std::vector<std::string> expected = texts;
            c.expected(expected);
            QVERIFY2(blockTexts(host.blocks) == expected, c.what);
            QVERIFY2(blockTexts(host.editor.currentBlocks()) == expected, c.what);
            QCOMPARE(host.refused, 0);
            host.editor.undo();
            if (!c.undoable) {
                // Not in the history, so undo takes back nothing of it, nor anything else.
                QVERIFY2(blockTexts(host.blocks) == expected, c.what);
                continue;
            }
            QVERIFY2(blockTexts(host.blocks) == texts, c.what);
            QVERIFY2(!host.editor.document()->isUndoAvailable(), c.what);  // the load is not in the history
        }
    }

    // Select All from the Edit menu or from the text's own menu selects the whole story, not the
    // part loaded so far, and what the menu then cuts or deletes is the whole of it.
    void selectAllWhileLoading() {
        std::vector<std::string> texts;
        for (int i = 0; i < 5000; ++i) texts.push_back("Line " + std::to_string(i));
        {
            SpliceHost host(bodies(texts));
            QVERIFY(host.editor.isLoading());
            QVERIFY(QMetaObject::invokeMethod(&host.editor, "selectAll"));  // how the Edit menu calls it
            QVERIFY(!host.editor.isLoading());
            QCOMPARE(host.editor.textCursor().selectionStart(), 0);
            QCOMPARE(host.editor.textCursor().selectionEnd(), host.editor.document()->characterCount() - 1);
        }
        SpliceHost host({body("shown first")});
        host.editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.editor));
        host.blocks = bodies(texts);
        host.editor.updateStory(host.blocks, host.storyID = Uuid::random(), 0);
        QVERIFY(host.editor.isLoading());
        const QPoint at = host.editor.viewport()->rect().center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, host.editor.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(host.editor.viewport(), &menuEvent);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QVERIFY(!host.editor.isLoading());  // loaded as the menu opens
        for (QAction* action : menu->actions())
            if (action->text().remove(QLatin1Char('&')).startsWith(QStringLiteral("Select All"))) action->trigger();
        menu->close();
        QCOMPARE(host.editor.textCursor().selectionEnd(), host.editor.document()->characterCount() - 1);
        host.editor.cut();
        QCOMPARE(blockTexts(host.blocks), std::vector<std::string>{""});
        host.editor.undo();  // the menu's edits are in the history as any other
        QCOMPARE(blockTexts(host.blocks), texts);
    }

    // Another story, or the same one reloaded, replaces a load that is still going on.
    void switchingStoryWhileLoading() {
        std::vector<std::string> a, b;
        for (int i = 0; i < 5000; ++i) a.push_back("A " + std::to_string(i));
        for (int i = 0; i < 4000; ++i) b.push_back("B " + std::to_string(i));
        SpliceHost host(bodies(a));
        QVERIFY(host.editor.isLoading());
        QCoreApplication::processEvents();

        host.blocks = bodies({"short", "story"});
        host.storyID = Uuid::random();
        host.editor.updateStory(host.blocks, host.storyID, 0);
        QVERIFY(!host.editor.isLoading());
        QTest::qWait(50);  // no slice of the old load comes after
        QCOMPARE(host.editor.toPlainText(), QStringLiteral("short\nstory"));

        host.blocks = bodies(a);
        host.editor.updateStory(host.blocks, host.storyID, 1);
        QCoreApplication::processEvents();
        host.blocks = bodies(b);
        host.editor.updateStory(host.blocks, host.storyID, 2);  // reloaded mid-load
        QTRY_VERIFY_WITH_TIMEOUT(!host.editor.isLoading(), 20000);
        QCOMPARE(blockTexts(host.editor.currentBlocks()), b);
        QCOMPARE(host.writes, 0);

        // Stories long enough to be copied in slices and freed on a thread of their own.
        std::vector<std::string> c, d;
        for (int i = 0; i < 25000; ++i) c.push_back("C " + std::to_string(i));
        for (int i = 0; i < 21000; ++i) d.push_back("D " + std::to_string(i));
        host.blocks = bodies(c);
        host.editor.updateStory(host.blocks, host.storyID, 3);
        QCoreApplication::processEvents();
        host.blocks = bodies(d);
        host.editor.updateStory(host.blocks, host.storyID, 4);
        QTRY_VERIFY_WITH_TIMEOUT(!host.editor.isLoading(), 60000);
        QCOMPARE(blockTexts(host.editor.currentBlocks()), d);
        QCOMPARE(host.writes, 0);
    }

    void findField() {
        Host host({body("alpha beta"), body("gamma beta")});
        host.show();
        host.editor.setFocus();
        QTest::keyClick(&host.editor, Qt::Key_F, Qt::ControlModifier);
        // Looked up only after Ctrl+F, so the test holds whether the field exists from the start
        // or is made on first use.
        auto* field = host.editor.findChild<QLineEdit*>();
        QVERIFY(field && field->isVisible());
        QTest::keyClicks(field, QStringLiteral("beta"));
        QTest::keyClick(field, Qt::Key_Return);
        // "alpha " is six characters, so the first match starts at 6. The second is at 6 on the
        // next line, which is 17 in the document.
        QCOMPARE(host.editor.textCursor().selectionStart(), 6);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(host.editor.textCursor().selectionStart(), host.lineStart(1) + 6);
        QTest::keyClick(field, Qt::Key_Return);  // wraps around
        QCOMPARE(host.editor.textCursor().selectionStart(), 6);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!field->isVisible());
        // Searching moves the selection but changes no text, so nothing may reach the host.
        QCOMPARE(host.writes, 0);
    }

    void commandCentre() {
        auto& center = CommandCenter::instance();
        int calls = 0;
        QVariant last;
        {
            // The inner scope ends the owner's life before the last post. Both handlers capture
            // locals by reference and are tied to this object, so they are gone when it is.
            QObject owner;
            center.observe(QStringLiteral("quillstead.test"), &owner, [&](const QVariant& v) { ++calls; last = v; });
            center.post(QStringLiteral("quillstead.test"), QStringLiteral("payload"));
            center.post(QStringLiteral("quillstead.other"), QStringLiteral("not for us"));
            QCOMPARE(calls, 1);
            QVERIFY(stringPayload(last) == std::optional<QString>(QStringLiteral("payload")));
            // Each payload helper accepts only its own type and returns an empty optional for
            // anything else, so a handler can tell a wrong payload from a real one.
            QVERIFY(!uuidPayload(last));

            // A post from another thread arrives on the owner's (main) thread.
            QThread* deliveredOn = nullptr;
            center.observe(QStringLiteral("quillstead.thread"), &owner,
                           [&](const QVariant&) { deliveredOn = QThread::currentThread(); });
            std::unique_ptr<QThread> worker(QThread::create([&] {
                center.post(QStringLiteral("quillstead.thread"), QVariant::fromValue(Uuid::random()));
            }));
            worker->start();
            // The main thread is blocked here and can't run the handler, and the post must not
            // wait for it either. The call stays queued until QTRY_COMPARE processes events, and
            // the finished thread can then be deleted.
            worker->wait();
            QTRY_COMPARE(deliveredOn, QThread::currentThread());
        }
        center.post(QStringLiteral("quillstead.test"), QStringLiteral("after the owner is gone"));
        // Still 1: the subscription ended with its owner, without a call to remove it.
        QCOMPARE(calls, 1);
        QVERIFY(!stringPayload(QVariant(5)));
        QVERIFY(!uuidPayload(QVariant(QStringLiteral("00000000-0000-0000-0000-000000000000"))));
    }
};

// Supplies a main with a QApplication, which widgets and the clipboard need. The moc output is
// included behind it because the Q_OBJECT class is defined in this source file and has to be
// complete at that point.
QTEST_MAIN(StoryEditorTest)
#include "story_editor_test.moc"

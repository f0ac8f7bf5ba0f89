// The window at scale factor 2 on virtual screens, 1440×900 and 1600×1200 pixels (720×450 and
// 800×600 logical): its minimum size, and what its content needs, fit the screen it is on, also
// with every part of the story's detail shown.
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTextCursor>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include "editor/story_editor.h"
#include "state/app_state.h"
#include "ui/main_window.h"
#include "ui/window_harness.h"

using namespace quillstead;

class WindowScaleTest : public QObject {
    Q_OBJECT
private slots:
    void minimumSizeFitsEachScreen();
    void toolbarKeepsItsLabelsWithALargerFont();
};

void WindowScaleTest::minimumSizeFitsEachScreen() {
    QCOMPARE(QGuiApplication::screens().size(), 3);
    testing::WindowHarness h;
    const testing::TempDir& dir = h.dir;
    AppState& state = h.state;
    MainWindow& window = h.window;
    auto& answers = h.answers;

    // The fullest detail: a linked story with footnotes, a merge report and a conflict note.
    const std::filesystem::path file = dir.path / "Long story name for the list.docx";
    testing::WordContent content;
    content.paragraphs = {"Shared sentence.", "Second."};
    content.footnote = "A note.";
    testing::writeDocx(file, content);
    answers.push_back(file);
    state.placeWithQuillstead();
    QVERIFY(!state.lastError());
    QTextCursor cursor(window.editor()->document());
    cursor.insertText(QStringLiteral("Mine: "));
    content.paragraphs[0] = "Theirs: Shared sentence.";
    testing::writeDocx(file, content);
    state.refreshAllLinkStatuses();
    state.updateFromLinked(state.document().stories.front().id);
    QVERIFY(!state.document().stories.front().notes.empty());

    for (QScreen* screen : QGuiApplication::screens().mid(0, 2)) {
        window.windowHandle()->setScreen(screen);
        QTRY_COMPARE(window.screen(), screen);
        const QSize available = screen->availableGeometry().size();
        QCOMPARE(screen->devicePixelRatio(), 2.0);
        const QByteArray where = screen->name().toUtf8();
        QVERIFY2(window.minimumWidth() <= available.width() && window.minimumHeight() <= available.height(), where);
        QVERIFY2(window.width() <= available.width() && window.height() <= available.height(), where);
        const QSize needed = window.minimumSizeHint();
        QVERIFY2(needed.width() <= available.width() && needed.height() <= available.height(),
                 where + ' ' + QByteArray::number(needed.width()) + 'x' + QByteArray::number(needed.height()));
    }
    // Where the screen has room, the design's minimum holds.
    QCOMPARE(window.minimumSize().boundedTo(QSize(980, 620)), window.minimumSize());
}

void WindowScaleTest::toolbarKeepsItsLabelsWithALargerFont() {
    const QFont saved = QApplication::font();
    QFont large = saved;
    large.setPointSizeF(12);
    QApplication::setFont(large);
    AppState state;
    MainWindow window(state);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.windowHandle()->setScreen(QGuiApplication::screens().last());  // 1280×800, room for the default width
    QTRY_COMPARE(window.screen(), QGuiApplication::screens().last());
    window.resize(1200, 760);
    state.newStory();  // every story-bound item but the link ones shows
    auto* bar = window.findChild<QToolBar*>(QStringLiteral("toolbar"));
    QCOMPARE(window.width(), 1200);
    auto hidden = [&] {
        QStringList out;
        for (QAction* a : bar->actions()) {
            QWidget* button = bar->widgetForAction(a);
            if (a->isVisible() && !a->isSeparator() && !(button && button->isVisible() && bar->rect().contains(button->geometry())))
                out << a->text();
        }
        return out;
    };
    QTRY_COMPARE(hidden(), QStringList());
    QVERIFY(!bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))->isVisible());
    // At the window's own minimum width the labels go under their symbols, still all shown.
    window.resize(window.minimumWidth(), window.height());
    QTRY_COMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QTRY_COMPARE(hidden(), QStringList());
    QApplication::setFont(saved);
}

// The screens are set up before the application exists, as a desktop would have them.
int main(int argc, char** argv) {
    const quillstead::testing::TempDir config;
    const QString path = QString::fromStdString((config.path / "screens.json").string());
    QFile json(path);
    if (!json.open(QIODevice::WriteOnly)) return 2;
    json.write(R"({"screens": [
        {"name": "Screen1440x900", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "Screen1600x1200", "x": 1440, "y": 0, "width": 1600, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "Screen2560x1600", "x": 3040, "y": 0, "width": 2560, "height": 1600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    json.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    WindowScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_scale_test.moc"

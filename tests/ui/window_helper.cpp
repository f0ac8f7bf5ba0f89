// Helper of the Xvfb window test: writes the Word fixture, and grabs the screen as a PNG.
//   ui_window_helper fixture FILE.docx
//   ui_window_helper grab FILE.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

#include "ui/ui_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: ui_window_helper fixture FILE.docx | grab FILE.png\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "fixture") == 0) {
        // QImage's PNG writer needs no display, but a Gui application object for its plugins.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        quillstead::testing::WordContent content;
        content.paragraphs = {"Quarterly report", "Sales grew in every region this quarter, led by the north."};
        content.table = {{"Region", "Q1", "Q2"}, {"North", "120", "164"}, {"South", "98", "110"}};
        content.picture = true;
        content.footnote = "Figures are unaudited.";
        quillstead::testing::writeDocx(argv[2], content);
        return 0;
    }
    if (std::strcmp(argv[1], "grab") == 0) {
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return 1;
        const QPixmap shot = screen->grabWindow(0);
        return shot.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    }
    return 2;
}

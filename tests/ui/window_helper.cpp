// Helper of the Xvfb window test: writes the Word fixture, grabs the screen as a PNG, and waits
// until the screen has settled.
//   ui_window_helper fixture FILE.docx
//   ui_window_helper grab FILE.png
//   ui_window_helper settle
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstring>

#include "ui/ui_fixtures.h"

namespace {

int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) n += p[x] != q[x];
    }
    return n;
}

// Returns once three grabs in a row, 150 ms apart, differ in no more than a blinking caret's
// pixels: the application has drawn whatever the last action led to. Fails after 20 s.
int settle() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    constexpr int caretPixels = 200;
    QImage last = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    int still = 0;
    QElapsedTimer clock;
    clock.start();
    while (still < 2) {
        if (clock.elapsed() > 20000) {
            std::fputs("ui_window_helper: the screen did not settle\n", stderr);
            return 1;
        }
        QThread::msleep(150);
        QImage next = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        still = differingPixels(last, next) <= caretPixels ? still + 1 : 0;
        last = std::move(next);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "settle") == 0) {
        QGuiApplication app(argc, argv);
        return settle();
    }
    if (argc != 3) {
        std::fputs("usage: ui_window_helper fixture FILE.docx | grab FILE.png | settle\n", stderr);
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

/*
 * Builds document blocks from plain strings and numbers, so that a test can state its input in one
 * expression. The table builders end in one place: tableOfSize makes numbered texts and hands them
 * to table, which wraps them in Body paragraphs. Pictures are real PNG bytes, encoded in memory by
 * png.
 */
#pragma once
// Small block builders shared by the editor tests.

#include <QBuffer>
#include <QImage>

#include "model/document.h"

namespace quillstead::testing {

inline TextRun run(std::string text) { return TextRun(std::move(text)); }

inline Block paragraph(std::string style, std::vector<TextRun> runs) {
    Paragraph p;
    p.styleName = std::move(style);
    p.runs = std::move(runs);
    return Block(std::move(p));
}

inline Block body(std::string text) { return Block(Paragraph("Body", text)); }

inline Block table(std::vector<std::vector<std::string>> cells) {
    Table t;
    for (auto& row : cells) {
        std::vector<TableCell> r;
        for (auto& text : row) r.push_back(TableCell{{Paragraph("Body", text)}});
        t.rows.push_back(std::move(r));
    }
    return Block(std::move(t));
}

// Each text is row * 10 + column, so row 1, column 2 reads "12". Texts are unique up to ten
// columns; an eleventh in row 0 would read "10", like the start of row 1.
inline Block tableOfSize(int rows, int columns) {
    std::vector<std::vector<std::string>> cells(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) cells[static_cast<std::size_t>(r)].push_back(std::to_string(r * 10 + c));
    return table(std::move(cells));
}

inline Bytes png(int width, int height, QColor fill = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The size is passed because PNG data holds zero bytes, which would end a C string early.
    return Bytes(data.constData(), static_cast<std::size_t>(data.size()));
}

inline Block picture(int width, int height, std::string name = "pic.png") {
    return Block(ImageBlock{png(width, height), std::move(name)});
}

// Blocks without their ids, for comparing two readings of one text.
inline std::vector<Block::Kind> kinds(const Blocks& blocks) {
    std::vector<Block::Kind> out;
    for (const Block& b : blocks) out.push_back(b.kind);
    return out;
}

} // namespace quillstead::testing

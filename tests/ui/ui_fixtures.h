/*
 * Builds .docx packages in memory or on disk and stands in for the open and save dialogs. A
 * WordContent says what a document holds; docxMembers turns it into named package parts, and
 * writeDocx zips those to a path. A test that needs markup WordContent cannot express can take the
 * parts, edit one and zip them itself. ScriptedPanels logs each request and replies from a queue,
 * so the answers must be queued before the command that asks for a file.
 */
#pragma once
// Small Word and Excel packages written by the window tests, and a scripted file panel.

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/file_panels.h"
#include "support/xml_text.h"
#include "support/workbook_fixture.h"
#include "support/zip_fixture.h"

namespace quillstead::testing {

// What the test's file panel was asked, and the answers it gives in turn (nothing = cancelled).
struct ScriptedPanels : FilePanels {
    struct Call {
        std::string kind;  // "open" or "save"
        std::string title;
        std::vector<std::string> extensions;
        // // Stays empty for an open request, which proposes no name.
        std::string proposedName;
    };
    // // Both containers belong to the caller, who reads the log and adds answers while the panel
    // is in use. They are used without a null check and must outlive the panel.
    std::vector<Call>* calls;
    std::deque<std::optional<std::filesystem::path>>* answers;

    ScriptedPanels(std::vector<Call>* c, std::deque<std::optional<std::filesystem::path>>* a) : calls(c), answers(a) {}

    // // Open and save draw from one queue, so answers are used up in the order the panels are
    // asked, whatever their kind. An empty queue cancels, as does a queued nullopt, which is
    // consumed too.
    std::optional<std::filesystem::path> next() {
        if (answers->empty()) return std::nullopt;
        auto a = answers->front();
        answers->pop_front();
        return a;
    }
    std::optional<std::filesystem::path> open(const std::string& title, const std::vector<std::string>& exts) override {
        // // Logged before the answer is taken, so a cancelled request counts as a call as well.
        calls->push_back({"open", title, exts, {}});
        return next();
    }
    std::optional<std::filesystem::path> save(const std::string& title, const std::vector<std::string>& exts,
                                              const std::string& proposed) override {
        calls->push_back({"save", title, exts, proposed});
        return next();
    }
};

// A small bar chart, so a picture in a screenshot reads as one.
inline std::string pngBytes(int w = 160, int h = 90) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(0xF4, 0xF6, 0xFA));
    {
        // // The inner scope ends the painter before the image is encoded below.
        QPainter p(&image);
        const QColor bars[] = {QColor(0x30, 0x80, 0xD0), QColor(0xF5, 0x8A, 0x00), QColor(0x28, 0xA7, 0x45)};
        for (int i = 0; i < 3; ++i) {
            // // Integer steps: at the default 160 by 90 the bars are 36, 54 and 72 high, start at
            // x 12, 57 and 102, are 35 wide and all stand 8 pixels above the bottom edge.
            const int bh = h * (i + 2) / 5;
            p.fillRect(12 + i * (w - 24) / 3, h - 8 - bh, (w - 24) / 3 - 10, bh, bars[i]);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // // Copies by length, so the zero bytes inside the PNG data survive.
    return bytes.toStdString();
}

// // An empty table, a false picture or an unset footnote leaves that part out of the package.
struct WordContent {
    std::vector<std::string> paragraphs;
    // A table whose first row is bold: rows of cell texts.
    std::vector<std::vector<std::string>> table;
    bool picture = false;
    std::optional<std::string> footnote;  // referenced from the end of the first paragraph
};

// // Body paragraphs, table cells and the footnote all come from here. A test finds the footnote's
// paragraph in the finished part by calling this again with the same text, so equal arguments must
// give equal markup.
inline std::string paragraphXML(const std::string& text, bool bold = false, std::optional<int> footnoteRef = {}) {
    std::string x = "<w:p><w:r>";
    if (bold) x += "<w:rPr><w:b/></w:rPr>";
    // // Without the preserve attribute, spaces at either end of the text could be dropped by a
    // reader.
    x += "<w:t xml:space=\"preserve\">" + xmlEscape(text) + "</w:t></w:r>";
    // // The reference gets a run of its own after the text, so its superscript does not touch the
    // words.
    if (footnoteRef)
        x += "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteReference w:id=\"" +
             std::to_string(*footnoteRef) + "\"/></w:r>";
    return x + "</w:p>";
}

inline Members docxMembers(const WordContent& content) {
    const char* ns =
        "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
        "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";
    // // Paragraphs come first, then the table, then the picture. Tests rely on this: without a
    // picture the table is the story's last block, right after the last paragraph.
    std::string body;
    for (std::size_t i = 0; i < content.paragraphs.size(); ++i)
        body += paragraphXML(content.paragraphs[i], false, (i == 0 && content.footnote) ? std::optional<int>(1) : std::nullopt);
    if (!content.table.empty()) {
        body += "<w:tbl>";
        for (std::size_t r = 0; r < content.table.size(); ++r) {
            body += "<w:tr>";
            for (const std::string& cell : content.table[r]) body += "<w:tc>" + paragraphXML(cell, r == 0) + "</w:tc>";
            body += "</w:tr>";
        }
        body += "</w:tbl>";
    }
    // // The embed id must match the relationship added below, which leads to the image part.
    if (content.picture)
        body += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1828800\" cy=\"1097280\"/><a:graphic><a:graphicData>"
                "<pic:pic><pic:blipFill><a:blip r:embed=\"rIdImg1\"/></pic:blipFill></pic:pic>"
                "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    Members m;
    m.push_back({"[Content_Types].xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                 "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                 "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/>"
                 "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                 "</Types>"});
    m.push_back({"_rels/.rels",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                 "</Relationships>"});
    m.push_back({"word/document.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document ") + ns + "><w:body>" +
                                          body + "</w:body></w:document>"});
    // // Written even when it lists nothing; the picture and the footnotes each add an entry under
    // the same condition that adds their part.
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    if (content.picture)
        rels += "<Relationship Id=\"rIdImg1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                "Target=\"media/image1.png\"/>";
    if (content.footnote)
        rels += "<Relationship Id=\"rIdFn\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes\" "
                "Target=\"footnotes.xml\"/>";
    rels += "</Relationships>";
    m.push_back({"word/_rels/document.xml.rels", rels});
    if (content.picture) m.push_back({"word/media/image1.png", pngBytes()});
    // // The two separator notes take ids -1 and 0, so the real note is 1, the id passed for the
    // first paragraph's reference above.
    if (content.footnote)
        m.push_back({"word/footnotes.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:footnotes ") + ns + ">"
                                               "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
                                               "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>"
                                               "<w:footnote w:id=\"1\">" + paragraphXML(*content.footnote) + "</w:footnote></w:footnotes>"});
    return m;
}

inline void writeDocx(const std::filesystem::path& path, const WordContent& content) { writeZip(path, docxMembers(content)); }

} // namespace quillstead::testing

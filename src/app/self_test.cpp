// The built-in self-test suite behind --selftest: end-to-end checks of import, export, merge,
// the attributed-text mapping and the document file, on fixtures built here.

#include "app/self_test.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QImage>

#include "app/self_test_report.h"
#include "editor/attributed_mapper.h"
#include "export/docx_writer.h"
#include "import/docx_reader.h"
#include "import/xlsx_reader.h"
#include "import/zip_tool.h"
#include "merge/merge_engine.h"
#include "model/document_file.h"
#include "model/file_io.h"
#include "model/text.h"

namespace quillstead {

namespace fs = std::filesystem;

namespace {

// The working folder, removed on every path out of the suite.
class WorkingFolder {
public:
    WorkingFolder() {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. Taken as it is, it would give an empty base path, and
        // the folder would land in the current directory.
        fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
        // The random part of the name keeps two runs at the same time out of each other's
        // fixtures, so the destructor of one does not delete the files the other is still reading.
        path_ = base / ("quillstead-selftest-" + Uuid::random().toString());
        std::error_code ec;
        fs::create_directories(path_, ec);  // a failure shows up in the sections that write here
    }
    // The error-code overload is used because a filesystem_error thrown from a destructor would
    // end the program. A folder that was never created is no error here: there is simply nothing
    // to remove.
    ~WorkingFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Creates missing parents too, so one call is enough for a nested path, and a folder that already
// exists is not an error. Unlike the constructor above, a failure here throws, with the path and
// the system's reason in the error.
void makeFolder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw PlatformError::withReason("create the folder", path, ec.message());
}

Block body(std::string_view text) { return Block(Block::Kind(Paragraph("Body", text))); }

TableCell bodyCell(std::string_view text) {
    TableCell c;
    c.paragraphs.emplace_back("Body", text);
    return c;
}

// Builds a table with one "Body" paragraph per cell. Rows keep the lengths they are given, since
// nothing pads a short row.
Table tableOf(const std::vector<std::vector<std::string>>& rows) {
    Table t;
    for (const auto& row : rows) {
        std::vector<TableCell> cells;
        for (const auto& text : row) cells.push_back(bodyCell(text));
        t.rows.push_back(std::move(cells));
    }
    return t;
}

// The default `format` is an empty std::function, and calling an empty one throws
// std::bad_function_call, hence the test before the call.
TextRun run(std::string text, const std::function<void(TextRun&)>& format = {}) {
    TextRun r(std::move(text));
    if (format) format(r);
    return r;
}

// Two texts a and b come out as ["a", "b"], and an empty list as []. Quotes inside a text are not
// escaped, so the result suits a failed check's detail line but not parsing.
std::string quotedList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + texts[i] + "\"";
    }
    return out + "]";
}

// Gives one quoted entry per block. Each block goes to joined() as a span of one element, which
// avoids a copy and keeps neighbouring blocks from running together in one entry.
std::string summaries(const Blocks& blocks) {
    std::vector<std::string> texts;
    // A block's summary is its line in the merge report.
    for (const auto& b : blocks) texts.push_back(MergeEngine::joined(std::span(&b, 1)));
    return quotedList(texts);
}

// Tables and pictures are skipped, so a position in the result is not a block index: in
// attributedRoundTrip "after table" is block 3 but text 2.
std::vector<std::string> paragraphTexts(const Blocks& blocks) {
    std::vector<std::string> texts;
    for (const auto& b : blocks)
        if (const auto* p = b.paragraph()) texts.push_back(p->text());
    return texts;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
    for (const auto& x : list)
        if (x == s) return true;
    return false;
}

// Null stands both for an index past the end and for a block of another kind. Callers test the
// pointer inside the condition they check, so a missing block becomes a failed check instead of a
// crash.
const Paragraph* paragraphAt(const Blocks& blocks, std::size_t i) {
    return i < blocks.size() ? blocks[i].paragraph() : nullptr;
}

const Table* tableAt(const Blocks& blocks, std::size_t i) { return i < blocks.size() ? blocks[i].table() : nullptr; }

// Accepts a null table, so the result of tableAt can be passed straight in. The column is tested
// against the length of its own row, because rows may differ in length. The pointer refers into
// the table and lasts no longer than it does.
const TableCell* cellAt(const Table* t, std::size_t r, std::size_t c) {
    if (!t || r >= t->rows.size() || c >= t->rows[r].size()) return nullptr;
    return &t->rows[r][c];
}

// A cell that does not exist reads as an empty text, the same as an empty cell. A check that
// expects an empty cell must therefore ask cellAt as well.
std::string cellText(const Table* t, std::size_t r, std::size_t c) {
    const TableCell* cell = cellAt(t, r, c);
    return cell ? cell->text() : std::string();
}

bool hasRecord(const std::vector<ChangeRecord>& records, ChangeRecord::Kind kind) {
    for (const auto& r : records)
        if (r.kind == kind) return true;
    return false;
}

// One conflict prints as [{paragraphIndex 1, local "x", external "y"}]. It shows which notes were
// unexpected when a check wanted none.
std::string notesDump(const std::vector<ConflictNote>& notes) {
    std::string out = "[";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) out += ", ";
        out += "{paragraphIndex " + std::to_string(notes[i].paragraphIndex) + ", local \"" + notes[i].localText +
               "\", external \"" + notes[i].externalText + "\"}";
    }
    return out + "]";
}

std::string footnotesDump(const Footnotes& notes) {
    std::string out = "[";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(notes[i].id) + ": \"" + notes[i].text() + "\"";
    }
    return out + "]";
}

// A plain run followed by a bold one prints as ["plain ", "bold" bold]. Colour and footnote
// reference are not listed, so a difference in those does not show in this text.
std::string runsDump(const Paragraph* p) {
    if (!p) return "none";
    std::string out = "[";
    for (std::size_t i = 0; i < p->runs.size(); ++i) {
        const auto& r = p->runs[i];
        if (i) out += ", ";
        out += "\"" + r.text + "\"";
        if (r.bold) out += " bold";
        if (r.italic) out += " italic";
        if (r.underline) out += " underline";
        if (r.strikethrough) out += " strike";
        if (r.smallCaps) out += " smallcaps";
        if (r.script != ScriptPosition::normal) out += std::string(" ") + std::string(toString(r.script));
    }
    return out + "]";
}

// The picture is encoded afresh in memory, so the suite needs no image file. A new QImage holds
// undefined pixels until fill() sets them, and the buffer writes straight into `bytes`.
QByteArray redPNG() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// True as soon as one run of the paragraph at `index` satisfies `pred`, wherever in the paragraph
// it stands. A block that is missing or is not a paragraph gives false, so the check that asked
// fails.
bool anyRun(const Blocks& blocks, std::size_t index, const std::function<bool(const TextRun&)>& pred) {
    const Paragraph* p = paragraphAt(blocks, index);
    if (!p) return false;
    for (const auto& r : p->runs)
        if (pred(r)) return true;
    return false;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// The story the round trip writes: a title, a paragraph with every run format and a note
// reference, a table and a picture.
Blocks roundTripStory(const Bytes& picture) {
    Paragraph rich;
    rich.styleName = "Body";
    // Every format sits on a run of its own, so losing one fails the check named after it and
    // leaves the others meaningful. The last run refers to footnote 1, which must match the id of
    // the note docxRoundTrip writes beside this story.
    rich.runs = {
        run("plain "),
        run("bold", [](TextRun& r) { r.bold = true; }),
        run(" under", [](TextRun& r) { r.underline = true; }),
        run(" struck", [](TextRun& r) { r.strikethrough = true; }),
        run(" caps", [](TextRun& r) { r.smallCaps = true; }),
        run("sup", [](TextRun& r) { r.script = ScriptPosition::superscript; }),
        run("sub", [](TextRun& r) { r.script = ScriptPosition::subscript; }),
        run(" red", [](TextRun& r) { r.colorHex = "FF0000"; }),
        run("[1]", [](TextRun& r) { r.script = ScriptPosition::superscript; r.footnoteID = 1; }),
    };
    Blocks blocks;
    // The order is fixed: checkRunFormats reads block 1, and docxRoundTrip expects the title at 0,
    // the table at 2 and the picture at 3. A new block belongs at the end, and the expected count
    // of 4 changes with it.
    blocks.emplace_back(Block::Kind(Paragraph("Title", "My Book")));
    blocks.emplace_back(Block::Kind(rich));
    blocks.emplace_back(Block::Kind(tableOf({{"Product", "Price"}, {"Book", "24.99"}})));
    blocks.emplace_back(Block::Kind(ImageBlock{picture, "logo.png"}));
    return blocks;
}

// Every run format of the rich paragraph (block 1) as read back.
void checkRunFormats(SelfTestReport& report, const Blocks& R) {
    // Text and format must be found on the same run. The text is searched for as a part, so the
    // leading space some runs carry does not matter.
    report.check("bold", anyRun(R, 1, [](const TextRun& r) { return has(r.text, "bold") && r.bold; }));
    report.check("underline", anyRun(R, 1, [](const TextRun& r) { return has(r.text, "under") && r.underline; }));
    report.check("strikethrough",
                 anyRun(R, 1, [](const TextRun& r) { return has(r.text, "struck") && r.strikethrough; }));
    report.check("small caps", anyRun(R, 1, [](const TextRun& r) { return has(r.text, "caps") && r.smallCaps; }));
    // Here the whole text is compared, so the check also fails if "sup" comes back joined to a
    // neighbouring run.
    report.check("superscript", anyRun(R, 1, [](const TextRun& r) {
                     return r.text == "sup" && r.script == ScriptPosition::superscript;
                 }));
    report.check("subscript", anyRun(R, 1, [](const TextRun& r) {
                     return r.text == "sub" && r.script == ScriptPosition::subscript;
                 }));
    // The colour must come back in the form it was written, six upper-case digits without a number
    // sign. A run with no colour compares unequal.
    report.check("color", anyRun(R, 1, [](const TextRun& r) { return has(r.text, "red") && r.colorHex == "FF0000"; }));
    // Just the id is compared, so the visible text of the reference may differ from the "[1]" that
    // was written.
    report.check("footnote ref", anyRun(R, 1, [](const TextRun& r) { return r.footnoteID == 1; }));
}

// — Section 1 —
void docxRoundTrip(SelfTestReport& report, const fs::path& folder) {
    report.heading("\u2014 DOCX round-trip: rich formatting, tables, footnotes, images \u2014");
    // The story is written to a real file, read back and compared with the blocks still in memory.
    // A standard exception from either side becomes one failed check, and the suite goes on to its
    // next section.
    try {
        const QByteArray png = redPNG();
        // The length is passed explicitly because PNG data contains zero bytes, so it cannot be
        // treated as a zero-terminated string.
        const Bytes pngBytes(png.constData(), static_cast<std::size_t>(png.size()));
        const Blocks blocks = roundTripStory(pngBytes);
        // Block 2 is known to be the table that roundTripStory put there, so the pointer can be
        // followed without a test. The reference stays valid because `blocks` is const and
        // outlives it.
        const Table& table = *blocks[2].table();
        Footnote note;
        note.id = 1;
        note.paragraphs.emplace_back("Body", "A footnote body.");

        const fs::path file = folder / "roundtrip.docx";
        DocxWriter::write(blocks, {note}, file);
        const ImportResult result = DocxReader::readDocx(file, {});
        const Blocks& R = result.blocks;
        const Footnotes& F = result.footnotes;

        // A wrong count does not end the section. The lookups below check their bounds, so the
        // remaining checks still run and show which blocks were lost.
        report.check("block count", R.size() == 4, "got " + std::to_string(R.size()) + ": " + summaries(R));
        const Paragraph* title = paragraphAt(R, 0);
        report.check("title style", title && title->styleName == "Title");
        checkRunFormats(report, R);
        const Table* readTable = tableAt(R, 2);
        report.check("table content", readTable && text::canonicalEqual(readTable->contentKey(), table.contentKey()),
                     "got " + (readTable ? readTable->contentKey() : std::string("nil")));
        // Pictures have no bounds-checked lookup like paragraphAt, so the size is tested here. The
        // image must come back byte for byte, not merely as an image of the same size.
        const ImageBlock* image = R.size() > 3 ? R[3].image() : nullptr;
        report.check("image data", image && image->data == pngBytes);
        report.check("footnote round-trip", !F.empty() && F[0].id == 1 && has(F[0].text(), "A footnote body."),
                     "got " + footnotesDump(F));
    } catch (const std::exception& e) {
        report.check("docx round-trip", false, e.what());
    }
}

// — Section 2 —
void xlsxImport(SelfTestReport& report, const fs::path& folder) {
    report.heading("\u2014 XLSX import \u2014");
    try {
        // The workbook is laid out as a folder tree and then zipped. Folders come first, then the
        // parts, and zipDirectory last, since it can pack just what is already on disk.
        const fs::path staging = folder / "xlsx-staging";
        makeFolder(staging / "_rels");
        makeFolder(staging / "xl" / "worksheets");
        writeFileAtomically(staging / "[Content_Types].xml",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                            "<Override PartName=\"/xl/workbook.xml\" "
                            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                            "</Types>");
        writeFileAtomically(staging / "_rels" / ".rels",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
        // Cells of type "s" hold an index into this list, counted from zero: 0 is "Region" and 1
        // is "North". Reordering the entries changes what A1 and A2 of the sheet read as.
        writeFileAtomically(staging / "xl" / "sharedStrings.xml",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"2\" uniqueCount=\"2\">"
                            "<si><t>Region</t></si><si><t>North</t></si></sst>");
        // Row 1 fills A and B, while row 2 fills A and C and leaves out B2. The sheet is therefore
        // three columns wide because of C2 alone, and the reader has to supply an empty cell at
        // row 1, column 1, counted from zero.
        writeFileAtomically(staging / "xl" / "worksheets" / "sheet1.xml",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>Sales</t></is></c></row>"
                            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"C2\"><v>1234.5</v></c></row>"
                            "</sheetData></worksheet>");
        const fs::path file = folder / "test.xlsx";
        ZipTool::zipDirectory(staging, file);
        const Table T = XlsxReader::read(file);

        report.check("dimensions", T.rows.size() == 2 && T.columnCount() == 3,
                     "got " + std::to_string(T.rows.size()) + "\u00D7" + std::to_string(T.columnCount()));
        report.check("shared string", cellAt(&T, 0, 0) && cellText(&T, 0, 0) == "Region");
        report.check("inline string", cellAt(&T, 0, 1) && cellText(&T, 0, 1) == "Sales");
        // Both halves are needed: cellText alone would also be empty if the reader had left the
        // cell out and moved 1234.5 one column to the left.
        report.check("skipped column padded", cellAt(&T, 1, 1) && cellText(&T, 1, 1).empty());
        report.check("number cell", cellAt(&T, 1, 2) && cellText(&T, 1, 2) == "1234.5");

        // The same file now goes through the general entry point, which has to recognise a
        // workbook and wrap its table in a single block.
        const ImportResult imported = DocxReader::read(file, {});
        report.check("xlsx imports as one table block", imported.blocks.size() == 1 && imported.blocks[0].table());
        report.check("xlsx link kind is excel", DocxReader::linkKind(file) == LinkKind::excel);
    } catch (const std::exception& e) {
        report.check("xlsx import", false, e.what());
    }
}

// For paragraphs whose style or runs differ from plain "Body" text, which body() cannot express.
Block changed(Paragraph p) { return Block(Block::Kind(std::move(p))); }

// The two sides change different blocks: ours restyles block 0 and theirs rewrites block 1. Each
// change has one author, so both must survive without a conflict note.
void mergeExternalEdit(SelfTestReport& report) {
    report.heading("\u2014 Merge: external edit only, formatting preserved \u2014");
    const Blocks base = {body("Hello world"), body("Second para")};
    const Blocks ours = {changed(Paragraph("Heading 1", "Hello world")), base[1]};
    const Blocks theirs = {base[0], body("Second paragraph, revised")};
    const auto r = MergeEngine::merge(base, ours, theirs);
    report.check("no conflicts", r.notes.empty());
    const Paragraph* second = paragraphAt(r.blocks, 1);
    report.check("external content taken", second && second->text() == "Second paragraph, revised");
    const Paragraph* first = paragraphAt(r.blocks, 0);
    report.check("local formatting preserved", first && first->styleName == "Heading 1");
    report.check("change recorded", hasRecord(r.changes, ChangeRecord::Kind::externalEdit));
}

// Both sides touch the same paragraph, but ours changes style and runs while its text stays
// "Alpha", and theirs changes the text. The result must combine them: the words "Alpha revised" in
// the "Title" style, bold and underlined throughout.
void mergeRichFormatting(SelfTestReport& report) {
    report.heading("\u2014 Merge: local rich formatting survives external rewrite \u2014");
    const Blocks base = {body("Alpha")};
    Paragraph title;
    title.styleName = "Title";
    title.runs = {run("Alpha", [](TextRun& r) { r.bold = true; r.underline = true; })};
    const Blocks ours = {changed(title)};
    const Blocks theirs = {body("Alpha revised")};
    const auto r = MergeEngine::merge(base, ours, theirs);
    report.check("no conflicts", r.notes.empty());
    const Paragraph* p = paragraphAt(r.blocks, 0);
    report.check("external text", p && p->text() == "Alpha revised");
    report.check("local style kept", p && p->styleName == "Title");
    // Starts false when the paragraph is missing. A paragraph without runs would leave it true,
    // but that case already fails the "external text" check above, since its text would be empty.
    bool all = p != nullptr;
    if (p)
        for (const auto& x : p->runs) all = all && x.bold && x.underline;
    report.check("bold+underline kept", all);
}

// Both sides replace "Two" with different texts, so no combination is possible. The external text
// must stand in the document and the local one must be kept in the note, so that nothing typed
// locally is lost.
void mergeConflict(SelfTestReport& report) {
    report.heading("\u2014 Merge: both edited same paragraph \u2192 conflict note \u2014");
    const Blocks base = {body("One"), body("Two"), body("Three")};
    const Blocks ours = {base[0], body("Two (edited locally)"), base[2]};
    const Blocks theirs = {base[0], body("Two (edited externally)"), base[2]};
    const auto r = MergeEngine::merge(base, ours, theirs);
    report.check("one conflict", r.notes.size() == 1, "got " + std::to_string(r.notes.size()));
    const Paragraph* p = paragraphAt(r.blocks, 1);
    report.check("external content wins", p && p->text() == "Two (edited externally)");
    report.check("local text in note", !r.notes.empty() && r.notes[0].localText == "Two (edited locally)");
    report.check("conflict change recorded", hasRecord(r.changes, ChangeRecord::Kind::conflict));
}

// Ours is A, Local insert, B, C and theirs is A, C, External tail. The merge must keep both
// additions and drop B, which ours left unchanged. The checks test presence, not order.
void mergeInsertionsAndDeletions(SelfTestReport& report) {
    report.heading("\u2014 Merge: insertions and deletions on both sides \u2014");
    const Blocks base = {body("A"), body("B"), body("C")};
    const Blocks ours = {base[0], body("Local insert"), base[1], base[2]};
    const Blocks theirs = {body("A"), body("C"), body("External tail")};
    const auto r = MergeEngine::merge(base, ours, theirs);
    const auto texts = paragraphTexts(r.blocks);
    report.check("local insert kept", contains(texts, "Local insert"));
    report.check("external deletion applied", !contains(texts, "B"));
    report.check("external append kept", contains(texts, "External tail"));
}

// Comparing the whole list catches two mistakes at once: X left behind, and Y taken from both
// sides and so appearing twice.
void mergeIdenticalChange(SelfTestReport& report) {
    report.heading("\u2014 Merge: identical change on both sides \u2192 no conflict \u2014");
    const auto r = MergeEngine::merge({body("X")}, {body("Y")}, {body("Y")});
    report.check("no conflict", r.notes.empty());
    const auto texts = paragraphTexts(r.blocks);
    report.check("single Y", texts == std::vector<std::string>{"Y"});
}

// The first case edits different cells and expects both edits to survive. The second has both
// sides edit the same cell and expects a conflict note.
void mergeTablesSection(SelfTestReport& report) {
    report.heading("\u2014 Merge: tables cell-by-cell \u2014");
    const Table baseTable = tableOf({{"Region", "Sales"}, {"North", "100"}});
    {
        Table ours = baseTable;
        // The new cell holds the same word as before and differs in bold alone. The check on this
        // cell therefore shows whether a local formatting change survives when external data
        // changes another cell of the row.
        TableCell boldNorth;
        Paragraph p;
        p.styleName = "Body";
        p.runs = {run("North", [](TextRun& r) { r.bold = true; })};
        boldNorth.paragraphs.push_back(p);
        ours.rows[1][0] = boldNorth;
        Table theirs = baseTable;
        theirs.rows[1][1] = bodyCell("150");
        const auto r = MergeEngine::merge({Block(Block::Kind(baseTable))}, {Block(Block::Kind(ours))},
                                          {Block(Block::Kind(theirs))});
        report.check("no conflicts", r.notes.empty(), notesDump(r.notes));
        const Table* t = tableAt(r.blocks, 0);
        report.check("external data merged", t && cellAt(t, 1, 1) && cellText(t, 1, 1) == "150");
        const TableCell* c = cellAt(t, 1, 0);
        report.check("local cell formatting kept",
                     c && !c->paragraphs.empty() && !c->paragraphs[0].runs.empty() && c->paragraphs[0].runs[0].bold);
        report.check("table change recorded", hasRecord(r.changes, ChangeRecord::Kind::tableCells));
    }
    {
        // Cell (1,1) goes from 100 to 111 locally and to 222 externally. As with paragraphs, 222
        // must win and exactly one note must record the clash.
        Table ours = baseTable;
        ours.rows[1][1] = bodyCell("111");
        Table theirs = baseTable;
        theirs.rows[1][1] = bodyCell("222");
        const auto r = MergeEngine::merge({Block(Block::Kind(baseTable))}, {Block(Block::Kind(ours))},
                                          {Block(Block::Kind(theirs))});
        report.check("cell conflict noted", r.notes.size() == 1, "got " + std::to_string(r.notes.size()));
        const Table* t = tableAt(r.blocks, 0);
        report.check("cell external wins", t && cellAt(t, 1, 1) && cellText(t, 1, 1) == "222");
    }
}

Footnote footnote(int id, std::string_view text) {
    Footnote f;
    f.id = id;
    f.paragraphs.emplace_back("Body", text);
    return f;
}

// Notes are found by id because the checks assume no order in the merged list. Null means the id
// is absent, and a found pointer is valid as long as the list it came from.
const Footnote* footnoteWithID(const Footnotes& notes, int id) {
    for (const auto& f : notes)
        if (f.id == id) return &f;
    return nullptr;
}

// Both cases share `base` and `ours`, where just note 1 is edited, and differ in `theirs`. First
// the external side edits note 2 and adds note 3, which clashes with nothing; then it edits note 1
// as well, which must end as the external text plus one conflict note.
void mergeFootnotesSection(SelfTestReport& report) {
    report.heading("\u2014 Merge: footnotes \u2014");
    const Footnotes base = {footnote(1, "Original note."), footnote(2, "Stable note.")};
    const Footnotes ours = {footnote(1, "Locally edited note."), footnote(2, "Stable note.")};
    {
        const Footnotes theirs = {footnote(1, "Original note."), footnote(2, "Externally edited note."),
                                  footnote(3, "New external note.")};
        const auto r = MergeEngine::mergeFootnotes(base, ours, theirs);
        const Footnote* f1 = footnoteWithID(r.footnotes, 1);
        const Footnote* f2 = footnoteWithID(r.footnotes, 2);
        report.check("local footnote edit kept", f1 && f1->text() == "Locally edited note.");
        report.check("external footnote edit taken", f2 && f2->text() == "Externally edited note.");
        report.check("new external footnote added", footnoteWithID(r.footnotes, 3) != nullptr);
        report.check("no footnote conflicts", r.notes.empty());
    }
    {
        const Footnotes theirs = {footnote(1, "External clash."), footnote(2, "Stable note.")};
        const auto r = MergeEngine::mergeFootnotes(base, ours, theirs);
        const Footnote* f1 = footnoteWithID(r.footnotes, 1);
        report.check("footnote conflict \u2192 external wins + note",
                     f1 && f1->text() == "External clash." && r.notes.size() == 1);
    }
}

void attributedRoundTrip(SelfTestReport& report) {
    report.heading("\u2014 Attributed string round-trip \u2014");
    Paragraph mixed;
    mixed.styleName = "Body";
    mixed.runs = {
        run("plain "),
        run("bold", [](TextRun& r) { r.bold = true; }),
        run(" struck", [](TextRun& r) { r.strikethrough = true; }),
        run(" up", [](TextRun& r) { r.script = ScriptPosition::superscript; }),
    };
    const Table table = tableOf({{"a", "b"}});
    Blocks blocks;
    blocks.emplace_back(Block::Kind(Paragraph("Heading 1", "Chapter")));
    blocks.emplace_back(Block::Kind(mixed));
    blocks.emplace_back(Block::Kind(table));
    blocks.push_back(body("after table"));

    // The way back from attributed text is given the original blocks by id. The lookup has to be
    // filled from the same `blocks` that are mapped, or their ids would not be found in it.
    AttributedMapper::BlockLookup lookup;
    for (const auto& b : blocks) lookup.emplace(b.id, b);
    const auto attributed = AttributedMapper::attributedString(blocks);
    const Blocks B = AttributedMapper::blocks(*attributed, lookup);

    report.check("count", B.size() == 4, "got " + std::to_string(B.size()) + ": " + summaries(B));
    const auto texts = paragraphTexts(B);
    // Four blocks give three texts because the table is skipped. The four runs of the mixed
    // paragraph must join into "plain bold struck up" with no space lost or added at the format
    // changes.
    report.check("texts", texts == std::vector<std::string>{"Chapter", "plain bold struck up", "after table"},
                 "got " + quotedList(texts));
    const Paragraph* first = paragraphAt(B, 0);
    report.check("styles", first && first->styleName == "Heading 1");
    report.check("bold preserved", anyRun(B, 1, [](const TextRun& r) { return r.text == "bold" && r.bold; }),
                 "runs: " + runsDump(paragraphAt(B, 1)));
    report.check("strikethrough preserved",
                 anyRun(B, 1, [](const TextRun& r) { return has(r.text, "struck") && r.strikethrough; }));
    report.check("superscript preserved", anyRun(B, 1, [](const TextRun& r) {
                     return has(r.text, "up") && r.script == ScriptPosition::superscript;
                 }));
    const Table* t = tableAt(B, 2);
    report.check("table survives via attachment", t && text::canonicalEqual(t->contentKey(), table.contentKey()));
}

void legacyDecoding(SelfTestReport& report) {
    report.heading("\u2014 Legacy document decoding \u2014");
    // The story carries `paragraphs`, and its link carries a `baseSnapshot`. Decoding must turn
    // these into the story's blocks and the link's base blocks. The run is italic in the story and
    // not in the snapshot.
    const std::string json =
        "{\"stories\":[{\"id\":\"" + Uuid::random().toString() + "\",\"name\":\"Old Story\",\n"
        "\"paragraphs\":[{\"styleName\":\"Body\",\"runs\":[{\"text\":\"legacy text\",\"bold\":false,\"italic\":true}]}],\n"
        "\"notes\":[],\n"
        "\"link\":{\"path\":\"/tmp/x.docx\",\"baseSnapshot\":[{\"styleName\":\"Body\",\"runs\":[{\"text\":\"legacy text\","
        "\"bold\":false,\"italic\":false}]}],\"lastSync\":0}}]}";
    // Declared outside the try block so the checks after it can use the decoded document. When
    // decoding throws, the section stops after one failed check, as there is nothing left to
    // examine.
    TarnDocument doc;
    try {
        doc = DocumentFile::decode(json);
    } catch (const std::exception& e) {
        report.check("legacy decoding", false, e.what());
        return;
    }
    const Story* story = doc.stories.empty() ? nullptr : &doc.stories[0];
    const Paragraph* p = story ? paragraphAt(story->blocks, 0) : nullptr;
    report.check("legacy story decodes", p && p->text() == "legacy text");
    report.check("legacy italic run", p && !p->runs.empty() && p->runs[0].italic);
    // Story and link are both tested before the link is followed, so a document decoded without
    // either fails the check below instead of crashing.
    const Paragraph* base = story && story->link ? paragraphAt(story->link->baseBlocks, 0) : nullptr;
    report.check("legacy base snapshot", base && base->text() == "legacy text");
}

} // namespace

bool runSelfTests() {
    // The text-system section needs a GUI application; without a display it runs offscreen.
    std::unique_ptr<QGuiApplication> app;
    // Qt allows one application object per process, so an existing one is used and left alone.
    // Otherwise `app` owns a new one until this function returns.
    if (!QCoreApplication::instance()) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // The variable must be set before the QGuiApplication is built, because that is when Qt
        // picks its platform plugin. An empty DISPLAY counts as no display, while a
        // QT_QPA_PLATFORM that is already set is respected.
        if ((!display || !*display) && (!wayland || !*wayland) && !std::getenv("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QGuiApplication keeps referring to argc and argv for as long as it lives, so they are
        // static instead of locals of this block, which ends before the application does. The name
        // is an array because argv needs writable characters.
        static int argc = 1;
        static char name[] = "quillstead";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }

    SelfTestReport report(std::cout);
    // Declared outside the inner scope so the result outlives the working folder, which is removed
    // where that scope closes, before the function returns.
    bool passed = false;
    {
        WorkingFolder folder;
        // The first two sections share the folder but use different names in it, roundtrip.docx
        // against test.xlsx and xlsx-staging. No section depends on the result of an earlier one.
        docxRoundTrip(report, folder.path());
        xlsxImport(report, folder.path());
        mergeExternalEdit(report);
        mergeRichFormatting(report);
        mergeConflict(report);
        mergeInsertionsAndDeletions(report);
        mergeIdenticalChange(report);
        mergeTablesSection(report);
        mergeFootnotesSection(report);
        attributedRoundTrip(report);
        legacyDecoding(report);
        // Has to come after the last section, since its result is the verdict for the whole suite.
        // The module's entry point hands it to the executable as 1 or 0.
        passed = report.finish();
    }
    return passed;
}

} // namespace quillstead

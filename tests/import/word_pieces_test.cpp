// The main part read in pieces on several threads gives exactly what one parse of the whole
// gives: the same blocks and body places, the same errors and limit messages, whatever falls
// at a cut; and hostile cuts make the reader parse the whole again rather than differ.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import/document_xml_delegate.h"
#include "import/zip_tool.h"
#include "word_fixture.h"

namespace quillstead {
namespace {

using testing::drawingRun;
using testing::imageRel;
using testing::Members;
using testing::relsXML;
using testing::word::para;
using testing::word::run;

// The blocks and notes, the body elements' places, or the error, as one text.
std::string readAll(const std::string& packageBytes) {
    try {
        DocxReader::PackageLayout layout;
        const ImportResult r = DocxReader::readDocxPackage(ZipArchive::fromBytes(packageBytes), {}, &layout);
        std::string out = testing::describe(r);
        for (const auto& e : layout.body)
            out += std::to_string(e.begin) + "-" + std::to_string(e.end) + ":" + std::to_string(e.firstBlock) + "+" +
                   std::to_string(e.blockCount) + (e.joinsNext ? "j " : " ");
        return out;
    } catch (const DocxError& e) {
        return std::string("error: ") + e.what();
    }
}

struct Parsing {
    explicit Parsing(DocxReader::MainPartParsing p) { DocxReader::setMainPartParsingForTests(p); }
    ~Parsing() { DocxReader::setMainPartParsingForTests({}); }
};

std::string readWhole(const std::string& packageBytes) {
    Parsing whole({DocxReader::MainPartParsing::Mode::whole});
    return readAll(packageBytes);
}

// Reads the package in pieces of many sizes, so cuts fall everywhere; returns how many of those
// reads had to parse the whole again.
std::size_t expectPiecesReadAsTheWhole(const std::string& packageBytes) {
    const std::string expected = readWhole(packageBytes);
    const std::size_t before = DocxReader::mainPartParsedAgainForTests();
    for (std::size_t size : {1, 5, 17, 60, 250, 1000, 4000}) {
        SCOPED_TRACE("piece size " + std::to_string(size));
        Parsing pieces({DocxReader::MainPartParsing::Mode::pieces, size});
        EXPECT_EQ(readAll(packageBytes), expected);
    }
    return DocxReader::mainPartParsedAgainForTests() - before;
}

const Members extra = {
    {"word/_rels/document.xml.rels", relsXML(imageRel("rId1", "media/p.png"))},
    {"word/media/p.png", "picture"},
    {"word/footnotes.xml", testing::notesXML("footnotes", "<w:footnote w:id=\"1\">" + para(run("fn")) + "</w:footnote>")},
};

const std::string body =
    "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + run("Title &amp; more") + run(" bold", "<w:b/>") + "</w:p>" +
    para(run("a") + run("b") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>") + para(drawingRun("rId1")) +
    "<w:tbl><w:tr><w:tc>" + para(run("cell")) + para(run("second")) +
    "</w:tc><w:tc><w:tbl><w:tr><w:tc>" + para(run("inner")) + "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>" +
    "<w:p><w:pPr><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr>" + run("joined ") + "</w:p>" + para(run("next")) +
    para("<w:del><w:r><w:t>gone</w:t></w:r></w:del>" + run("kept \xC3\xA9"));

std::string packageOf(const std::string& documentXml) {
    Members members = {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", documentXml}};
    members.insert(members.end(), extra.begin(), extra.end());
    return testing::zipBytes(members);
}

TEST(WordPieces, AnOrdinaryPartReadsInPiecesWithoutReadingItAgain) {
    const std::string pkg = packageOf(testing::documentXML(body));
    EXPECT_NE(readWhole(pkg).find("[Heading 1] «Title & more» B« bold»"), std::string::npos);
    EXPECT_EQ(expectPiecesReadAsTheWhole(pkg), 0u);
}

TEST(WordPieces, HostileCutsGiveWhatTheWholeGives) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document" +
                             testing::wordNamespaces + "><w:body>";
    const std::string tail = "<w:sectPr/></w:body></w:document>";
    std::string nested;
    for (int i = 0; i < 70; ++i) nested += "<w:tbl><w:tr><w:tc>";
    struct Case {
        const char* what;
        std::string xml;
        bool readAgain;  // some cut must make the reader parse the whole again
    };
    const Case cases[] = {
        {"end tag in a comment", head + body + "<!-- </w:p></w:body> -->" + body + tail, true},
        {"end tag in CDATA", head + body + para("<w:r><w:t><![CDATA[x </w:t></w:p> y]]></w:t></w:r>") + body + tail, true},
        {"end tag in a processing instruction", head + body + "<?pi </w:p> ?>" + body + tail, true},
        {"markup-like text", head + body + para("<w:r><w:t>&lt;/w:p&gt; a=\"&lt;/w:t>\"</w:t></w:r>") + tail, false},
        {"entity from the DTD", "<!DOCTYPE w:document [<!ENTITY e \"entity text\">]>" + head.substr(head.find('<', 1)) +
                                    body + para(run("&e;")) + tail, true},
        {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + head.substr(head.find('<', 1)) + body +
                               para(run("caf\xE9")) + tail, true},
        {"mismatched tag in the middle", head + body + "<w:p><w:r></w:p></w:r>" + body + tail, true},
        {"undefined entity in the middle", head + body + para(run("&nope;")) + body + tail, true},
        {"junk after the root", head + body + tail + "junk", true},
        {"root left open", head + body + body, true},
        {"tables nested too deep", head + body + nested + body, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t again = expectPiecesReadAsTheWhole(packageOf(c.xml));
        if (c.readAgain) EXPECT_GT(again, 0u);
        else EXPECT_EQ(again, 0u);
    }
    // The limit's message survives the pieces.
    EXPECT_EQ(readWhole(packageOf(cases[10].xml)),
              "error: Could not parse the document (word/document.xml: tables nested more than 64 levels deep).");
}

TEST(WordPieces, ADamagedMainPartFailsAsWhenReadWhole) {
    const std::string pkg = testing::withBadCrc(packageOf(testing::documentXML(body + body + body)), "word/document.xml");
    EXPECT_EQ(readWhole(pkg).substr(0, 7), "error: ");
    EXPECT_GT(expectPiecesReadAsTheWhole(pkg), 0u);
}


// Real producers' documents and the fuzz regressions, in pieces small enough to cut everywhere
// that matters and in pieces of the size large parts get.
TEST(WordPieces, CorpusDocumentsReadInPiecesAsWhole) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const fs::path& dir : {fs::path(QS_CORPUS_DIR), fs::path(QS_TEST_DATA_DIR) / "fuzz-regressions"}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file() && it->path().extension() == ".docx") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::size_t readAgain = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string expected = readWhole(bytes);
        const std::size_t before = DocxReader::mainPartParsedAgainForTests();
        for (std::size_t size : {std::size_t{700}, DocxReader::MainPartParsing{}.pieceSize}) {
            Parsing pieces({DocxReader::MainPartParsing::Mode::pieces, size});
            EXPECT_EQ(readAll(bytes), expected) << "piece size " << size;
        }
        readAgain += DocxReader::mainPartParsedAgainForTests() != before;
    }
    // Real documents seldom hold what makes the pieces give up.
    if (files.size() > 20) {
        EXPECT_LT(readAgain * 10, files.size());
    }
}

} // namespace
} // namespace quillstead

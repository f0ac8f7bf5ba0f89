// The document file: exact output form, round trips, the reader's tolerance rules and older
// layout, and one error naming the member path for every kind of bad input.

#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>

#include "model/document_file.h"
#include "model/file_io.h"
#include "model/json_token_bound.h"
#include "support/blocks.h"
#include "support/temp_dir.h"

using namespace quillstead;
namespace fs = std::filesystem;

namespace {

using quillstead::testing::run;

// Only byte 15 varies, so two calls differ exactly when n differs, and the printed form ends in n:
// fixedId(0x0F) reads ABABABAB-ABAB-ABAB-ABAB-ABABABABAB0F. Byte 6 is 0xAB as well, whose upper
// half is 0xA and not 4, so such an id can't be mistaken for a random version 4 one.
Uuid fixedId(std::uint8_t n) {
    Uuid u;
    u.bytes.fill(0xAB);
    u.bytes[15] = n;
    return u;
}

// The generator is seeded by the caller and std::mt19937 is fully specified by the standard, so
// one seed gives the same bytes in every run. The cast keeps the low eight bits of each 32-bit
// draw, which reaches all byte values, zero included.
Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return Bytes(std::move(s));
}

// A document that uses every field, every enumeration value, every optional both ways, texts
// that need escaping, and pictures of every padding length.
TarnDocument richDocument() {
    // Several tests search the encoded text of this document for exact fragments, so a change to a
    // value here can break OptionalMembersAndValueForms as well as the round trips. Blocks added
    // without a fixedId get no id from here, so compare two results only when both come from the
    // same returned document.
    TarnDocument d;
    Story s;
    s.id = fixedId(1);
    s.name = "Chapter \"One\" \\ tab\there\nnew line \u00E9 e\u0301 \U0001F600 \x01";

    TextRun fancy = run("note");
    fancy.bold = fancy.italic = fancy.underline = fancy.strikethrough = fancy.smallCaps = true;
    fancy.script = ScriptPosition::superscript;
    fancy.colorHex = "C00000";
    fancy.footnoteID = 2;
    TextRun sub = run("sub");
    sub.script = ScriptPosition::subscript;
    TextRun empty = run("");
    // Neither -7 nor the 2 on the run above has a footnote in s.footnotes, whose ids are 1 and
    // 10001. The round trip therefore also shows that a mark without a matching footnote is read
    // and written unchanged.
    empty.footnoteID = -7;
    Paragraph p;
    p.styleName = "Heading 1";
    p.runs = {run("plain "), fancy, sub, empty};
    s.blocks.emplace_back(fixedId(2), p);
    s.blocks.emplace_back(fixedId(3), Paragraph("Body", ""));

    Table t;
    TableCell twoParagraphs;
    twoParagraphs.paragraphs = {Paragraph("Body", "a"), Paragraph("Quote", "b")};
    // The rows are ragged on purpose of coverage: three cells, then none, then one. A reader that
    // took the column count from the first row would not give this table back.
    t.rows = {{twoParagraphs, TableCell{}, TableCell{{Paragraph("Body", "c")}}}, {}, {TableCell{}}};
    s.blocks.emplace_back(fixedId(4), t);
    // Base64 works in groups of three bytes, so the remainder by three sets the padding: 0 and 3
    // bytes need none, 1, 4 and 1000 bytes leave one over and end in "==", and 2 bytes end in a
    // single "=". The length also serves as the seed.
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 1000u}) s.blocks.emplace_back(ImageBlock{randomBytes(n, n), "image.png"});

    s.footnotes = {Footnote{1, {Paragraph("Body", "A footnote."), Paragraph("Body", "")}}, Footnote{10001, {}}};
    StoryLink link;
    link.path = "/home/user/Documents/Caf\u00E9 report.docx";
    link.kind = LinkKind::excel;
    link.baseBlocks = {Block(fixedId(5), Paragraph("Body", "base"))};
    link.baseFootnotes = {Footnote{3, {Paragraph("Body", "old")}}};
    // The six decimals must survive as written; OptionalMembersAndValueForms looks for exactly
    // 693792000.123456 in the output.
    link.lastSync = Date{693792000.123456};
    s.link = link;
    // The indexes and dates are chosen for their written form: a negative integer, a negative
    // fraction, and 1e-7, which is small enough to come out in exponent notation.
    s.notes = {ConflictNote{fixedId(6), -1, "local", "external", Date{-0.5}},
               ConflictNote{fixedId(7), 12, "", "", Date{1e-7}}};
    using K = ChangeRecord::Kind;
    // The id uses i before the increment, while the two tests below use it after, so the six
    // records see 11 to 16. An odd value sets localText and one not divisible by three sets
    // externalText: 11 and 13 set both, 12 neither, 14 and 16 only the external text, 15 only the
    // local one. All four combinations occur.
    int i = 10;
    for (K k : {K::externalEdit, K::localKept, K::bothSame, K::structural, K::conflict, K::tableCells}) {
        ChangeRecord r;
        r.id = fixedId(static_cast<std::uint8_t>(i++));
        r.kind = k;
        r.summary = "summary";
        if (i % 2) r.localText = "mine";
        if (i % 3) r.externalText = "theirs";
        s.lastMergeReport.push_back(r);
    }
    d.stories.push_back(s);

    Story plain;
    plain.id = fixedId(20);
    plain.name = "Unlinked";
    // The first story's link has the kind excel, so these two complete the link kinds used by this
    // document. Their Date{0} gives the bare "0" that the output test looks for, and the id is
    // offset by the enumerator's value so the two copies differ.
    for (LinkKind k : {LinkKind::word, LinkKind::text}) {
        Story linked = plain;
        linked.id = fixedId(static_cast<std::uint8_t>(21 + static_cast<int>(k)));
        linked.link = StoryLink{"/tmp/x", k, {}, {}, Date{0}};
        d.stories.push_back(linked);
    }
    d.stories.push_back(plain);
    // The entries are not given in sorted order, and their names include an empty one, one with
    // quotes that need escaping and one that starts with a non-ASCII letter.
    d.styleMap = {{"Heading 3", "Heading 2"}, {"\u00C9tiquette \"x\"", "Quote"}, {"", "Body"}, {"Normal", "Caption"}};
    return d;
}

using quillstead::testing::TempDir;

} // namespace

TEST(DocumentFileWrite, EmptyDocumentIsPrettyAndSorted) {
    // "stories" sorts before "styleMap" because they first differ at the third letter, o before y.
    // Empty containers stay on one line, the indent is two spaces, and the text ends with a line
    // feed.
    EXPECT_EQ(DocumentFile::encode(TarnDocument{}), "{\n  \"stories\": [],\n  \"styleMap\": {}\n}\n");
}

// The whole text is compared byte for byte, so the raw string's indentation and its last line feed
// are part of the expectation; reformatting it would change the test. False flags and empty arrays
// are written out, while colorHex, footnoteID and link, which are unset, don't appear.
TEST(DocumentFileWrite, ExactFormOfAStory) {
    TarnDocument d;
    Story s;
    s.id = fixedId(0x0F);
    s.name = "S";
    s.blocks.emplace_back(fixedId(1), Paragraph("Body", "Hi"));
    d.stories.push_back(s);
    // "b" goes in before "A", so the expected order below can only come from sorting, not from the
    // order of insertion.
    d.styleMap["b"] = "Quote";
    d.styleMap["A"] = "Title";
    const std::string expected = R"({
  "stories": [
    {
      "blocks": [
        {
          "id": "ABABABAB-ABAB-ABAB-ABAB-ABABABABAB01",
          "kind": {
            "paragraph": {
              "_0": {
                "runs": [
                  {
                    "bold": false,
                    "italic": false,
                    "script": "normal",
                    "smallCaps": false,
                    "strikethrough": false,
                    "text": "Hi",
                    "underline": false
                  }
                ],
                "styleName": "Body"
              }
            }
          }
        }
      ],
      "footnotes": [],
      "id": "ABABABAB-ABAB-ABAB-ABAB-ABABABABAB0F",
      "lastMergeReport": [],
      "name": "S",
      "notes": []
    }
  ],
  "styleMap": {
    "A": "Title",
    "b": "Quote"
  }
}
)";
    EXPECT_EQ(DocumentFile::encode(d), expected);
}

// The fragments span several lines, so they check the order of members and the depth of nesting
// together. A run's members stand ten levels deep, hence 20 spaces; a link's stand four deep with
// 8, and a note's five deep with 10. Moving a member to another level breaks the match even if its
// value is right.
TEST(DocumentFileWrite, OptionalMembersAndValueForms) {
    TarnDocument d = richDocument();
    const std::string json = DocumentFile::encode(d);
    // Sorted members of a run with every optional present, and of a link and a note.
    EXPECT_NE(json.find(R"("bold": true,
                    "colorHex": "C00000",
                    "footnoteID": 2,
                    "italic": true,
                    "script": "superscript",
                    "smallCaps": true,
                    "strikethrough": true,
                    "text": "note",
                    "underline": true)"),
              std::string::npos);
    // Three neighbours are matched in one piece to show that nothing comes between them and that
    // the date keeps all its digits. The fragment stops before the path's value, which contains a
    // non-ASCII letter.
    EXPECT_NE(json.find(R"("kind": "excel",
        "lastSync": 693792000.123456,
        "path": )"),
              std::string::npos);
    EXPECT_NE(json.find(R"("date": -0.5,
          "externalText": "external",
          "id": "ABABABAB-ABAB-ABAB-ABAB-ABABABABAB06",
          "localText": "local",
          "paragraphIndex": -1)"),
              std::string::npos);
    // A whole number is written without a decimal point, and a small one with a two-digit
    // exponent, as 1e-07. The comma belongs to the fragment: it rules out longer numbers such as
    // 0.5, and it is there because another member follows in sorted order.
    EXPECT_NE(json.find(R"("lastSync": 0,)"), std::string::npos);
    EXPECT_NE(json.find(R"("date": 1e-07,)"), std::string::npos);
    // Escapes: quotes, backslash, tab, line feed, a control character; non-ASCII stays raw.
    EXPECT_NE(json.find(R"("Chapter \"One\" \\ tab\there\nnew line )" "\u00E9 e\u0301 \U0001F600 \\u0001\""),
              std::string::npos);
    EXPECT_NE(json.find(R"("data": "",)"), std::string::npos);  // the empty picture
    // The search runs over the whole text, Base64 included, so it holds only as long as no text of
    // richDocument contains these letters. The pictures have fixed seeds, which keeps their Base64
    // the same from run to run.
    EXPECT_EQ(json.find("null"), std::string::npos);
    // The link path is full of slashes, so the lack of a backslash before any of them shows that
    // they are written as they are. The reader takes both forms, see EscapedSlashesInPictureData.
    EXPECT_EQ(json.find("\\/"), std::string::npos);
}

// Each name is searched with its quotes, so that only a string of exactly that text counts. The
// story holds a plain run and a default record because those are the places where the run's and
// the record's optional members would turn up.
TEST(DocumentFileWrite, AbsentOptionalsAreLeftOut) {
    TarnDocument d;
    Story s;
    s.name = "x";
    s.blocks.emplace_back(Paragraph("Body", "plain"));
    ChangeRecord r;
    r.summary = "s";
    s.lastMergeReport.push_back(r);
    d.stories.push_back(s);
    const std::string json = DocumentFile::encode(d);
    for (const char* member : {"\"colorHex\"", "\"footnoteID\"", "\"link\"", "\"localText\"", "\"externalText\""})
        EXPECT_EQ(json.find(member), std::string::npos) << member;
}

// JSON has no way to write infinity or NaN, so encode has to throw instead of producing a text
// that no reader would take. DatesSurviveExactly skips such values for the same reason.
TEST(DocumentFileWrite, NonFiniteDateIsRefused) {
    TarnDocument d;
    Story s;
    s.name = "x";
    s.link = StoryLink{"/a", LinkKind::word, {}, {}, Date{std::numeric_limits<double>::infinity()}};
    d.stories.push_back(s);
    EXPECT_THROW(DocumentFile::encode(d), std::invalid_argument);
}

TEST(DocumentFileWrite, InvalidUTF8InTheModelStillGivesAReadableFile) {
    TarnDocument d;
    Story s;
    // 0xFF can't occur in UTF-8 at all, and 0xC3 opens a two-byte sequence but is followed by a
    // space. Each gives one U+FFFD and the space survives. The replacement has to happen when
    // writing, since decode refuses a file with invalid UTF-8.
    s.name = "bad \xFF\xC3 end";
    d.stories.push_back(s);
    const TarnDocument back = DocumentFile::decode(DocumentFile::encode(d));
    EXPECT_EQ(back.stories.at(0).name, "bad \uFFFD\uFFFD end");
}

TEST(DocumentFileRoundTrip, EncodeThenDecodeGivesAnEqualDocument) {
    const TarnDocument d = richDocument();
    const std::string json = DocumentFile::encode(d);
    const TarnDocument back = DocumentFile::decode(json);
    EXPECT_EQ(back, d);
    // Field by field where equality is lenient: exact bytes of texts and pictures survive.
    EXPECT_EQ(back.stories[0].name, d.stories[0].name);
    for (std::size_t i = 0; i < d.stories[0].blocks.size(); ++i) {
        // image() gives null for a block of another kind, so paragraphs and tables are passed over
        // here; they are covered by the comparison of the whole documents above.
        if (const auto* img = d.stories[0].blocks[i].image()) {
            EXPECT_EQ(back.stories[0].blocks[i].image()->data.view(), img->data.view()) << i;
        }
    }
    EXPECT_EQ(back.stories[0].link->lastSync, d.stories[0].link->lastSync);
    // And the output is stable.
    EXPECT_EQ(DocumentFile::encode(back), json);
}

TEST(DocumentFileRoundTrip, NoteIDsAre64Bit) {
    // 1 << 40 doesn't fit in 32 bits, and the other two are the ends of the 64-bit range. The
    // largest, 9223372036854775807, has no exact double: the nearest is one higher. An id that
    // passed through a double on its way would come back wrong or out of range.
    for (const NoteID id : {NoteID{1} << 40, std::numeric_limits<NoteID>::max(), std::numeric_limits<NoteID>::min()}) {
        TarnDocument d;
        Story s;
        s.name = "n";
        TextRun mark = run("[x]");
        mark.footnoteID = id;
        s.blocks.emplace_back(fixedId(1), Paragraph("Body", ""));
        s.blocks[0].paragraph()->runs = {mark};
        s.footnotes = {Footnote{id, {Paragraph("Body", "note")}}};
        d.stories = {s};
        const std::string json = DocumentFile::encode(d);
        // The digits must stand in the text in full, which rules out an exponent form that would
        // still decode to the right number for some ids.
        EXPECT_NE(json.find(std::to_string(id)), std::string::npos) << id;
        const TarnDocument back = DocumentFile::decode(json);
        EXPECT_EQ(back.stories[0].footnotes[0].id, id);
        EXPECT_EQ(back.stories[0].blocks[0].paragraph()->runs[0].footnoteID, id);
    }
}

// Random bit patterns reach values that ordinary dates don't, such as subnormals and magnitudes
// near 1e300. A writer that prints too few digits fails here, since each value must come back
// equal and not merely close.
TEST(DocumentFileRoundTrip, DatesSurviveExactly) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        double v;
        const auto bits = rng();
        // memcpy reinterprets the 64 random bits as a double without breaking the aliasing rules,
        // which a pointer cast would.
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaNs are the patterns whose eleven exponent bits are all ones, one in
        // 2048, so about one of the 2000 draws is skipped.
        if (!std::isfinite(v)) continue;
        TarnDocument d;
        Story s;
        s.name = "d";
        s.notes.push_back(ConflictNote{fixedId(1), 0, "", "", Date{v}});
        d.stories.push_back(s);
        ASSERT_EQ(DocumentFile::decode(DocumentFile::encode(d)).stories[0].notes[0].date.secondsSinceReferenceDate, v);
    }
}

TEST(DocumentFileRoundTrip, LargePictureThroughFiles) {
    TempDir dir;
    TarnDocument d = richDocument();
    // 3 MiB divides evenly by three, so the extra byte leaves a remainder of one and the Base64 of
    // this large picture ends in "==".
    d.stories[0].blocks.emplace_back(ImageBlock{randomBytes(3 * 1024 * 1024 + 1, 99), "big.jpg"});
    const fs::path file = dir.path / "doc.quillstead";
    DocumentFile::writeFile(d, file);
    // The file must hold the very bytes that encode gives, so writeFile and encode can't drift
    // apart in form even if they produce their text in different ways.
    EXPECT_EQ(readWholeFile(file), DocumentFile::encode(d));
    EXPECT_EQ(DocumentFile::readFile(file), d);
    // Replacing an existing file leaves no temporary file behind.
    DocumentFile::writeFile(TarnDocument{}, file);
    EXPECT_EQ(DocumentFile::readFile(file), TarnDocument{});
    // Counting the directory's entries finds a leftover under any name. One entry is the document
    // itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// The first save has to run before the limit is set, as it makes the file that must survive. The
// second can't fit in 100 bytes: its 1000-byte picture alone takes 1336 Base64 characters. After
// the failure both the old content and the directory listing must be as before.
TEST(DocumentFileRoundTrip, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir.path / "doc.quillstead";
    DocumentFile::writeFile(TarnDocument{}, file);
    const std::string before = readWholeFile(file);
    setAtomicWriteLimitForTesting(100);
    EXPECT_THROW(DocumentFile::writeFile(richDocument(), file), PlatformError);
    // The limit is set through a free function and outlives this test's objects, so it must be
    // lifted here or later writes in the same process would fail too. EXPECT_THROW lets the test
    // go on after a mismatch, which makes sure this line is reached.
    setAtomicWriteLimitForTesting(std::nullopt);
    EXPECT_EQ(readWholeFile(file), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(DocumentFileRead, FileErrorsNameTheFile) {
    TempDir dir;
    try {
        DocumentFile::readFile(dir.path / "absent.quillstead");
        FAIL();
    } catch (const PlatformError& e) {
        // The same wording as every other read of a file.
        EXPECT_EQ(std::string(e.what()),
                  "Could not read \u201C" + (dir.path / "absent.quillstead").string() + "\u201D: No such file or directory");
    }
    // The kind of exception tells the two failures apart: a path that can't be read as a file,
    // such as this directory, gives a PlatformError, while a file that was read but holds cut-off
    // JSON gives a DecodeError.
    EXPECT_THROW(DocumentFile::readFile(dir.path), PlatformError);
    writeFileAtomically(dir.path / "bad.quillstead", "{\"stories\": [");
    EXPECT_THROW(DocumentFile::readFile(dir.path / "bad.quillstead"), DecodeError);
}

// --- the reader's tolerance -----------------------------------------------------------------

TEST(DocumentFileRead, EmptyDocuments) {
    // Absent, null and empty all mean the same for the two top-level members. An unknown member is
    // skipped together with everything nested in its value, and white space around the document is
    // allowed.
    for (const char* json : {"{}", R"({"stories": []})", R"({"stories": null, "styleMap": null})",
                             " \n\t{ \"styleMap\" : { } } \n", R"({"unknown": [1, {"a": null}, "x", true, -2.5e3]})"}) {
        const TarnDocument d = DocumentFile::decode(json);
        EXPECT_TRUE(d.stories.empty()) << json;
        EXPECT_TRUE(d.styleMap.empty()) << json;
    }
}

// All three bytes EF BB BF are needed. A mark with nothing after it counts as an empty document,
// and two of its bytes are not taken for a mark but refused as bad input.
TEST(DocumentFileRead, ByteOrderMarkIsSkipped) {
    EXPECT_EQ(DocumentFile::decode("\xEF\xBB\xBF{\"stories\": [{\"name\": \"x\"}]}").stories.at(0).name, "x");
    EXPECT_THROW(DocumentFile::decode("\xEF\xBB\xBF"), DecodeError);
    EXPECT_THROW(DocumentFile::decode("\xEF\xBB{}"), DecodeError);
}

// Only the name is required of a story; the two documents show that leaving a member out and
// giving it as null have the same result. The ids are the exception to equality: each read makes a
// new one, so the two stories differ there.
TEST(DocumentFileRead, StoryWithOnlyAName) {
    const TarnDocument a = DocumentFile::decode(R"({"stories": [{"name": "Only"}]})");
    const TarnDocument b = DocumentFile::decode(R"({"stories": [{"name": "Only", "id": null, "blocks": null,
        "footnotes": null, "link": null, "notes": null, "lastMergeReport": null}]})");
    for (const TarnDocument* d : {&a, &b}) {
        ASSERT_EQ(d->stories.size(), 1u);
        const Story& s = d->stories[0];
        EXPECT_EQ(s.name, "Only");
        // The version is the upper half of byte 6, the first digit of the third group: in
        // 6F1C2E8A-4B3D-4E5F-... that byte is 0x4E, and 0x4E >> 4 is 4.
        EXPECT_EQ(s.id.bytes[6] >> 4, 4);  // a fresh random (version 4) id
        EXPECT_TRUE(s.blocks.empty());
        EXPECT_TRUE(s.footnotes.empty());
        EXPECT_FALSE(s.link);
        EXPECT_TRUE(s.notes.empty());
        EXPECT_TRUE(s.lastMergeReport.empty());
    }
    EXPECT_NE(a.stories[0].id, b.stories[0].id);
}

// The older-layout document of the self-test, character for character.
const std::string kLegacy =
    R"({"stories":[{"id":"6F1C2E8A-4B3D-4E5F-9A7B-1C2D3E4F5A6B","name":"Old Story",)"
    "\n"
    R"("paragraphs":[{"styleName":"Body","runs":[{"text":"legacy text","bold":false,"italic":true}]}],)"
    "\n"
    R"("notes":[],)"
    "\n"
    R"("link":{"path":"/tmp/x.docx","baseSnapshot":[{"styleName":"Body","runs":[{"text":"legacy text","bold":false,"italic":false}]}],"lastSync":0}}]})";

// The older layout keeps "paragraphs" where "blocks" now stands and "baseSnapshot" where
// "baseBlocks" does, and has no ids for either. Each paragraph becomes one block, a link without a
// kind is read as word, and members the old text lacks come out empty.
TEST(DocumentFileRead, OlderLayoutOfTheSelfTest) {
    const TarnDocument d = DocumentFile::decode(kLegacy);
    ASSERT_EQ(d.stories.size(), 1u);
    const Story& s = d.stories[0];
    EXPECT_EQ(s.id.toString(), "6F1C2E8A-4B3D-4E5F-9A7B-1C2D3E4F5A6B");
    EXPECT_EQ(s.name, "Old Story");
    ASSERT_EQ(s.blocks.size(), 1u);
    const Paragraph* p = s.blocks[0].paragraph();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->styleName, "Body");
    EXPECT_EQ(p->text(), "legacy text");
    ASSERT_EQ(p->runs.size(), 1u);
    TextRun expected = run("legacy text");
    expected.italic = true;
    EXPECT_EQ(p->runs[0], expected);
    EXPECT_TRUE(s.footnotes.empty());
    EXPECT_TRUE(s.notes.empty());
    EXPECT_TRUE(s.lastMergeReport.empty());
    ASSERT_TRUE(s.link);
    EXPECT_EQ(s.link->path, "/tmp/x.docx");
    EXPECT_EQ(s.link->kind, LinkKind::word);
    ASSERT_EQ(s.link->baseBlocks.size(), 1u);
    EXPECT_EQ(s.link->baseBlocks[0].paragraph()->text(), "legacy text");
    // The story's run is italic and the base's is not, although their text is the same. This
    // catches a reader that fills both lists from one of the two members.
    EXPECT_FALSE(s.link->baseBlocks[0].paragraph()->runs[0].italic);
    EXPECT_TRUE(s.link->baseFootnotes.empty());
    EXPECT_EQ(s.link->lastSync, Date{0});
    // Dates count from the start of 2001 and Unix time from 1970. Between them lie 31 years with 8
    // leap days, 11323 days, and 11323 * 86400 is 978307200.
    EXPECT_EQ(s.link->lastSync.unixSeconds(), 978307200.0);  // 2001-01-01T00:00:00Z
    EXPECT_TRUE(d.styleMap.empty());

    // Fresh block ids on every read of the older layout.
    const TarnDocument again = DocumentFile::decode(kLegacy);
    // The old layout stores no block ids, so two reads of one text are not equal as documents.
    // That is why the next line compares the blocks' kinds and not the blocks; only a save in the
    // current layout fixes the ids.
    EXPECT_NE(again.stories[0].blocks[0].id, s.blocks[0].id);
    EXPECT_EQ(again.stories[0].blocks[0].kind, s.blocks[0].kind);
    // Saved in the current layout, the ids are stable.
    const std::string saved = DocumentFile::encode(d);
    EXPECT_EQ(DocumentFile::decode(saved), d);
    EXPECT_EQ(saved.find("paragraphs\": [{"), std::string::npos);
}

TEST(DocumentFileRead, NewLayoutWinsOverTheOlder) {
    struct Case {
        const char* json;
        std::size_t blocks;
        // Null where no block is expected, which makes the loop below skip the look at blocks[0].
        const char* firstText;
    };
    const Case cases[] = {
        // "blocks" wins wherever it stands, and a malformed "paragraphs" beside it is ignored.
        {R"({"stories":[{"name":"s","paragraphs":5,"blocks":[]}]})", 0, nullptr},
        {R"({"stories":[{"name":"s","blocks":[{"id":"00000000-0000-4000-8000-000000000001","kind":{"paragraph":{"_0":{"styleName":"Body","runs":[{"text":"new"}]}}}}],
            "paragraphs":[{"styleName":"Body","runs":[{"text":"old"}]}]}]})", 1, "new"},
        // A null "blocks" falls back to the older member.
        {R"({"stories":[{"name":"s","blocks":null,"paragraphs":[{"styleName":"Body","runs":[{"text":"old"}]}]}]})", 1, "old"},
        {R"({"stories":[{"name":"s","paragraphs":null}]})", 0, nullptr},
    };
    for (const auto& c : cases) {
        const TarnDocument d = DocumentFile::decode(c.json);
        ASSERT_EQ(d.stories[0].blocks.size(), c.blocks) << c.json;
        if (c.firstText) {
            EXPECT_EQ(d.stories[0].blocks[0].paragraph()->text(), c.firstText) << c.json;
        }
    }
    // The base follows the same rule as the story's blocks: "baseBlocks" wins though it comes
    // second and is empty, so the paragraph in "baseSnapshot" must not show up. The explicit kind
    // replaces the default word.
    const TarnDocument linked = DocumentFile::decode(R"({"stories":[{"name":"s","link":{"path":"/p","lastSync":1.5,
        "baseSnapshot":[{"styleName":"Body","runs":[]}],"baseBlocks":[],"kind":"text"}}]})");
    EXPECT_TRUE(linked.stories[0].link->baseBlocks.empty());
    EXPECT_EQ(linked.stories[0].link->kind, LinkKind::text);
    EXPECT_EQ(linked.stories[0].link->lastSync, Date{1.5});
}

// An integer may be written as 3.0, since it has no fractional part, while 1.5 is refused in the
// error cases below. A lower-case UUID is read and printed in upper case. Null gives a run's
// member its default, and unknown members are skipped at each level, also beside "paragraph"
// inside "kind".
TEST(DocumentFileRead, RunDefaultsAndLenientForms) {
    const TarnDocument d = DocumentFile::decode(R"({"stories":[{"name":"s","id":"abababab-abab-abab-abab-abababababab",
        "footnotes":[{"id":3.0,"paragraphs":[]},{"id":-10001,"paragraphs":[]}],
        "lastMergeReport":[{"id":"ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB","kind":"tableCells","summary":"t","localText":null}],
        "blocks":[{"id":"00000000-0000-4000-8000-000000000001","extra":1,"kind":{"other":1,"paragraph":{"_0":{"styleName":"X","runs":[
            {"text":"a"},
            {"text":"b","bold":null,"script":null,"colorHex":null,"footnoteID":null,"smallCaps":true,"unknown":{}}]}}}}]}]})");
    const Story& s = d.stories[0];
    EXPECT_EQ(s.id.toString(), "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB");
    EXPECT_EQ(s.footnotes[0].id, 3);
    EXPECT_EQ(s.footnotes[1].id, -10001);
    EXPECT_FALSE(s.lastMergeReport[0].localText);
    EXPECT_FALSE(s.lastMergeReport[0].externalText);
    EXPECT_EQ(s.lastMergeReport[0].kind, ChangeRecord::Kind::tableCells);
    const auto& runs = s.blocks[0].paragraph()->runs;
    EXPECT_EQ(runs[0], run("a"));
    TextRun b = run("b");
    b.smallCaps = true;
    EXPECT_EQ(runs[1], b);
    EXPECT_EQ(s.blocks[0].paragraph()->styleName, "X");  // any style name stays as it is
}

TEST(DocumentFileRead, EscapedSlashesInPictureData) {
    // Writers that escape "/" (as some JSON encoders do by default) still give the same bytes.
    const TarnDocument d = DocumentFile::decode(R"({"stories":[{"name":"s","blocks":[{"id":"00000000-0000-4000-8000-000000000001",
        "kind":{"image":{"_0":{"name":"p.png","data":"\/\/\/\/AAEC"}}}}]}]})");
    // Each "/" stands for 63, so four of them are 24 one bits, FF FF FF. AAEC is 0, 0, 4, 2, which
    // packs to 00 01 02. The length 6 is given because the zero byte would otherwise end the
    // literal early.
    EXPECT_EQ(d.stories[0].blocks[0].image()->data.view(), std::string_view("\xFF\xFF\xFF\x00\x01\x02", 6));
}

TEST(DocumentFileRead, LargeFilesReadInPiecesWithPicturesDecodedOnThreads) {
    // Over 32 MiB, so the file is read in several pieces; pictures this large are decoded on
    // other threads while the parse goes on.
    TarnDocument d;
    Story s;
    s.name = "pictures";
    for (unsigned i = 0; i < 5; ++i) {
        s.blocks.emplace_back(Paragraph("Body", "before picture " + std::to_string(i)));
        // 6 MiB is a multiple of three, so adding i from 0 to 4 gives pictures with no padding,
        // with two "=" and with one. Each has its own seed, so a picture decoded into the wrong
        // block would be noticed.
        s.blocks.emplace_back(ImageBlock{randomBytes(6 * 1024 * 1024 + i, i), "p" + std::to_string(i) + ".png"});
        s.blocks.emplace_back(ImageBlock{randomBytes(1000 + i, 100 + i), "small.png"});
    }
    d.stories.push_back(s);
    const std::string text = DocumentFile::encode(d);
    // Five pictures of 6 MiB take 8 MiB each as Base64, 40 MiB together, and the rest of the text
    // lifts the total above that. The check guards the premise of the test: with smaller pictures
    // the file might be read in one piece and prove nothing about the seams.
    ASSERT_GT(text.size(), std::size_t{40} << 20);

    // As written; with every "/" escaped (as some encoders write them), so escapes are found all
    // through every piece; and with a few escaped in the last picture only.
    std::string allEscaped, fewEscaped = text;
    for (const char c : text) c == '/' ? allEscaped += "\\/" : allEscaped += c;
    // Members are sorted, so a picture's "data" comes before its "name". The inner search finds
    // the name of the last large picture, and the outer one goes backwards from there to the start
    // of that picture's data.
    const std::size_t last = fewEscaped.rfind("\"data\": \"", fewEscaped.rfind("p4.png"));
    // The inserted backslash pushes the slash to at + 1, so the next search starts at at + 2;
    // starting earlier would find the same slash again. At most three slashes are escaped.
    for (std::size_t at = last, n = 0; n < 3 && (at = fewEscaped.find('/', at)) != std::string::npos; at += 2, ++n)
        fewEscaped.insert(at, "\\");
    TempDir dir;
    const std::string* const forms[] = {&text, &allEscaped, &fewEscaped};
    for (const std::string* form : forms) {
        const fs::path file = dir.path / "large.quillstead";
        writeFileAtomically(file, *form);
        EXPECT_EQ(DocumentFile::readFile(file), d);
    }
}

// --- errors ---------------------------------------------------------------------------------

struct ErrorCase {
    std::string json;
    std::string path;    // expected DecodeError::path()
    std::string reason;  // a part of DecodeError::reason()
};

// The kind is pasted in unchecked, so callers can pass malformed values. The rest is valid and
// complete, which makes the kind at stories[0].blocks[0].kind the only possible source of an
// error.
std::string wrapBlock(const std::string& kind) {
    return R"({"stories":[{"name":"s","blocks":[{"id":"00000000-0000-4000-8000-000000000001","kind":)" + kind + "}]}]}";
}
// The text goes right behind "text":"t", so it must be empty or begin with a comma. The same holds
// for wrapStory below, whose members follow "name":"s".
std::string wrapRun(const std::string& runMembers) {
    return wrapBlock(R"({"paragraph":{"_0":{"styleName":"Body","runs":[{"text":"t")" + runMembers + "}]}}})");
}
std::string wrapStory(const std::string& members) { return R"({"stories":[{"name":"s")" + members + "}]}"; }

TEST(DocumentFileErrors, NameTheMemberAndTheFault) {
    const std::string kBlocks0 = "stories[0].blocks[0]";
    const std::string kRun0 = kBlocks0 + ".kind.paragraph._0.runs[0]";
    const std::string para = R"("paragraph":{"_0":{"styleName":"Body","runs":[]}})";
    // A syntax fault carries the path of the member whose value was being read, as "x" for the
    // number 01, and an empty path where no value was being read. Around the integer limits,
    // 9223372036854775808 is one above the largest id and -9.3e18 lies below the smallest, about
    // -9.22e18, so both must be refused and not wrapped or rounded.
    const ErrorCase cases[] = {
        // Not JSON at all, or not the right JSON.
        {"", "", "empty"},
        {"   ", "", "empty"},
        {"not json", "", "JSON"},
        {"[]", "", "expected an object, found an array"},
        {"\"text\"", "", "expected an object, found a string"},
        {"{} x", "", "JSON"},
        {"{}{}", "", "after the document"},
        {"{\"stories\": [],}", "", "JSON"},
        {R"({"stories": [], "x": tru})", "x", "JSON"},
        {R"({"stories": [], "x": 01})", "x", "JSON"},
        {R"({"stories": [], "x": "bad \q escape"})", "x", "JSON"},
        {"{\"stories\": [{\"name\": \"\xFF\"}]}", "", "UTF-8"},
        // Wrong types.
        {R"({"stories": {}})", "stories", "expected an array, found an object"},
        {R"({"stories": [5]})", "stories[0]", "expected an object, found a number"},
        {R"({"styleMap": {"Normal": 3}})", "styleMap.Normal", "expected a string, found a number"},
        {R"({"styleMap": []})", "styleMap", "expected an object, found an array"},
        {wrapStory(R"(,"id":7)"), "stories[0].id", "expected a string, found a number"},
        {wrapRun(R"(,"bold":"yes")"), kRun0 + ".bold", "expected a boolean, found a string"},
        {wrapRun(R"(,"footnoteID":1.5)"), kRun0 + ".footnoteID", "fractional"},
        {wrapRun(R"(,"footnoteID":1e20)"), kRun0 + ".footnoteID", "out of range"},
        {wrapRun(R"(,"footnoteID":9223372036854775808)"), kRun0 + ".footnoteID", "out of range"},
        {wrapRun(R"(,"footnoteID":-9.3e18)"), kRun0 + ".footnoteID", "out of range"},
        {wrapRun(R"(,"footnoteID":"1")"), kRun0 + ".footnoteID", "expected an integer, found a string"},
        {wrapRun(R"(,"colorHex":false)"), kRun0 + ".colorHex", "expected a string, found a boolean"},
        {wrapStory(R"(,"link":{"path":"/p","lastSync":"yesterday"})"), "stories[0].link.lastSync",
         "expected a number, found a string"},
        {wrapBlock(R"({"table":{"_0":{"rows":[[{"paragraphs":{}}]]}}})"), kBlocks0 + ".kind.table._0.rows[0][0].paragraphs",
         "expected an array, found an object"},
        // Missing or null required members.
        {R"({"stories": [{}]})", "stories[0].name", "required member is missing"},
        {R"({"stories": [{"name": null}]})", "stories[0].name", "required value is null"},
        {wrapBlock(R"({"paragraph":{"_0":{"runs":[]}}})"), kBlocks0 + ".kind.paragraph._0.styleName",
         "required member is missing"},
        {wrapBlock(R"({"paragraph":{"_0":{"styleName":"Body","runs":[{"bold":true}]}}})"), kRun0 + ".text",
         "required member is missing"},
        {wrapBlock(R"({"paragraph":{"zero":{}}})"), kBlocks0 + ".kind.paragraph._0", "required member is missing"},
        {wrapBlock(R"({"paragraph":{"_0":null}})"), kBlocks0 + ".kind.paragraph._0", "required value is null"},
        {wrapBlock(R"({"image":{"_0":{"name":"a.png"}}})"), kBlocks0 + ".kind.image._0.data", "required member is missing"},
        {wrapBlock(R"({"table":{"_0":{}}})"), kBlocks0 + ".kind.table._0.rows", "required member is missing"},
        {R"({"stories":[{"name":"s","blocks":[{"kind":{)" + para + "}}]}]}", kBlocks0 + ".id", "required member is missing"},
        {R"({"stories":[{"name":"s","blocks":[{"id":"00000000-0000-4000-8000-000000000001"}]}]})", kBlocks0 + ".kind",
         "required member is missing"},
        {wrapStory(R"(,"link":{"lastSync":0})"), "stories[0].link.path", "required member is missing"},
        {wrapStory(R"(,"link":{"path":"/p"})"), "stories[0].link.lastSync", "required member is missing"},
        {wrapStory(R"(,"footnotes":[{"paragraphs":[]}])"), "stories[0].footnotes[0].id", "required member is missing"},
        {wrapStory(R"(,"notes":[{"id":"00000000-0000-4000-8000-000000000001","paragraphIndex":0,"localText":"","externalText":""}])"),
         "stories[0].notes[0].date", "required member is missing"},
        {wrapStory(R"(,"lastMergeReport":[{"id":"00000000-0000-4000-8000-000000000001","kind":"conflict"}])"),
         "stories[0].lastMergeReport[0].summary", "required member is missing"},
        // Unknown enumeration texts never fall back to a default.
        {wrapRun(R"(,"script":"Superscript")"), kRun0 + ".script", "unknown value \u201CSuperscript\u201D"},
        {wrapStory(R"(,"link":{"path":"/p","lastSync":0,"kind":"pdf"})"), "stories[0].link.kind", "unknown value \u201Cpdf\u201D"},
        {wrapStory(R"(,"lastMergeReport":[{"id":"00000000-0000-4000-8000-000000000001","kind":"merged","summary":""}])"),
         "stories[0].lastMergeReport[0].kind", "unknown value \u201Cmerged\u201D"},
        // Bad UUIDs.
        {wrapStory(R"(,"id":"xyz")"), "stories[0].id", "\u201Cxyz\u201D is not a UUID"},
        {wrapStory(R"(,"id":"000000000-000-4000-8000-000000000001")"), "stories[0].id", "is not a UUID"},
        {wrapStory(R"(,"id":"0000000g-0000-4000-8000-000000000001")"), "stories[0].id", "is not a UUID"},
        {wrapStory(R"(,"id":"{00000000-0000-4000-8000-000000000001}")"), "stories[0].id", "is not a UUID"},
    };
    // The path must match in full and the reason only in part, so the wording around the key
    // phrase may change. what() is built from the two as "path: reason", or the reason alone for a
    // fault at the top level, where a leading colon would be left over.
    for (const auto& c : cases) {
        try {
            DocumentFile::decode(c.json);
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.path(), c.path) << c.json << "\n" << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.json << "\n" << e.what();
            EXPECT_EQ(std::string(e.what()), c.path.empty() ? e.reason() : c.path + ": " + e.reason());
        }
    }
}

TEST(DocumentFileErrors, KindObjectNeedsExactlyOneOfTheThree) {
    const std::string para = R"("paragraph":{"_0":{"styleName":"Body","runs":[]}})";
    const std::string table = R"("table":{"_0":{"rows":[]}})";
    // Only "paragraph", "table" and "image" count. Two of them are an error in either order, and
    // so is none, as in {} or with the similar name "paragraphs". The unknown "x" in the last case
    // adds nothing: the paragraph and the image already make two.
    const std::string bad[] = {
        "{" + para + "," + table + "}",
        "{" + table + "," + para + "}",
        R"({"table": 5,)" + para + "}",  // the count is decided before any payload is read
        "{}",
        R"({"paragraphs": {}, "_0": {}})",
        "{" + para + "," + R"("image":{"_0":{"data":"","name":""}}, "x": 1})",
    };
    for (const auto& kind : bad) {
        // Two plain stories come first so that the expected path has the index 2, which a path
        // that failed to count array elements wouldn't show.
        const std::string json = R"({"stories":[{"name":"a"},{"name":"b"},{"name":"s","blocks":[{"id":"00000000-0000-4000-8000-000000000001","kind":)" +
                                 kind + "}]}]}";
        try {
            DocumentFile::decode(json);
            ADD_FAILURE() << kind;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.reason(), "Invalid number of keys found, expected one.") << kind;
            // This message stands alone, without the "path: " in front that other errors have; the
            // place is still available from path(). Code that shows what() to the user depends on
            // this exact sentence.
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
            EXPECT_EQ(e.path(), "stories[2].blocks[0].kind");
        }
    }
    // Other members beside the one are not counted.
    EXPECT_NO_THROW(DocumentFile::decode(wrapBlock("{" + para + R"(, "note": {"table": 1}})")));
}

// Strict decoding also checks the bits that padding leaves unused. "YQ==" is valid because Q is
// 16, binary 010000, with its last four bits zero; in "YR==" R is 17 and its last bit is set.
// "YWJ=" fails likewise, as J is 9, binary 001001, and its last two bits must be zero.
TEST(DocumentFileErrors, BadBase64) {
    const std::string kPath = "stories[0].blocks[0].kind.image._0.data";
    std::string longValid(4000, 'A');
    std::string longBad = longValid;
    longBad[2001] = '*';
    for (const std::string data : {"abc", "ab=c", "YQ", "YR==", "YWJ=", "YW Jj", "YWJj\\n", "=AAA", "AA==AAAA",
                                   "\xC3\xA9\xC3\xA9", "AB\\u0000=", longBad.c_str()}) {
        try {
            DocumentFile::decode(wrapBlock(R"({"image":{"_0":{"name":"p","data":")" + data + "\"}}}"));
            ADD_FAILURE() << data;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.path(), kPath) << data;
            EXPECT_EQ(e.reason(), "not valid Base64") << data;
        }
    }
    // The control for longBad: the same 4000 characters without the star are accepted and give
    // 4000 / 4 * 3 = 3000 bytes.
    EXPECT_EQ(DocumentFile::decode(wrapBlock(R"({"image":{"_0":{"name":"p","data":")" + longValid + "\"}}}"))
                  .stories[0].blocks[0].image()->data.size(),
              3000u);
    try {
        DocumentFile::decode(wrapBlock(R"({"image":{"_0":{"name":"p","data":[]}}})"));
        ADD_FAILURE();
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.what(), kPath + ": expected a string, found an array");
    }
}

TEST(DocumentFileErrors, BadBase64OfLargePicturesIsReportedInFileOrder) {
    // Large pictures are decoded on other threads after they are met; the fault reported is
    // still the first in the file, whatever comes after it.
    const auto image = [](const std::string& data) {
        // The id comes first and is the same for every picture made here, so nothing but the data
        // can be at fault in such a block. The blocks written out by hand in the cases below lack
        // an id, which gives a second kind of fault to compete with.
        return R"({"id":"00000000-0000-4000-8000-000000000001","kind":{"image":{"_0":{"name":"p","data":")" + data +
               "\"}}}}";
    };
    const std::string big(120'000, 'A'), small(4000, 'A');
    std::string bigBad = big, smallBad = small;
    // One wrong character near the middle leaves the length a multiple of four, so the fault can't
    // be found from the size alone but only by decoding up to it.
    bigBad[60'001] = '*';
    smallBad[2001] = '*';
    const auto story = [](std::initializer_list<std::string> blocks) {
        std::string json = R"({"stories":[{"name":"s","blocks":[)";
        // Only the first block follows directly on the opening bracket; each later one follows a
        // "}" and gets a comma.
        for (const auto& b : blocks) json += (json.back() == '[' ? "" : ",") + b;
        return json + "]}]}";
    };
    const std::string blocks = "stories[0].blocks";
    // The first two cases swap a large and a small bad picture, and block 1 is reported both
    // times, whichever is decoded first. In the third, a bad picture wins over the missing id
    // after it. In the fourth the pictures are good, so the missing id itself must be reported and
    // not be lost while they are decoded.
    const struct {
        std::string json;
        std::string what;
    } cases[] = {
        {story({image(big), image(bigBad), image(smallBad)}), blocks + "[1].kind.image._0.data: not valid Base64"},
        {story({image(big), image(smallBad), image(bigBad)}), blocks + "[1].kind.image._0.data: not valid Base64"},
        {story({image(bigBad), R"({"kind":{"paragraph":{"_0":{"styleName":"Body","runs":[]}}}})"}),
         blocks + "[0].kind.image._0.data: not valid Base64"},
        {story({image(big), image(big), R"({"kind":{"paragraph":{"_0":{"styleName":"Body","runs":[]}}}})"}),
         blocks + "[2].id: required member is missing"},
        {story({image(big), image(bigBad + "=")}), blocks + "[1].kind.image._0.data: not valid Base64"},
    };
    for (const auto& c : cases) {
        try {
            DocumentFile::decode(c.json);
            ADD_FAILURE() << c.what;
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.what(), c.what);
        }
    }
    // "A" stands for six zero bits, so 120,000 of them give 90,000 zero bytes. The small picture
    // between the two large ones checks that mixed sizes still end up in their own blocks.
    EXPECT_EQ(DocumentFile::decode(story({image(big), image(small), image(big)})).stories[0].blocks[2].image()->data,
              Bytes(std::string(90'000, '\0')));
}

TEST(DocumentFileRead, TokenBoundCountedInPiecesEqualsOnePass) {
    // The reading threads count the tokens of their pieces apart; with the seams accounted for,
    // the sum is what one pass over the whole text gives, wherever the seams fall (no piece that
    // counts is empty).
    std::string text = R"({"stories":[{"name":"Chapter one","blocks":[1.5e3,true,null,"a \"quoted\" word"]}],)"
                       "\n\t \"styleMap\":{\"k\":\"v\"},\"x\":[-12,0.25,\f\x1A]}";
    while (text.size() < 300) text += R"( "words in a text" ,[1,22,333], {"k":"vv"} )";
    // The cut goes through every position, both ends included, so it falls inside words, numbers,
    // escapes and runs of white space. Where it splits something that one pass counts once, the
    // two halves together count too much, and the seam's value takes that off again.
    for (std::size_t a = 0; a <= text.size(); ++a) {
        const std::string_view t(text), first = t.substr(0, a), second = t.substr(a);
        EXPECT_EQ(detail::jsonTokenBound(first) + detail::jsonTokenBound(second) - detail::jsonTokenBoundSeam(t, a),
                  detail::jsonTokenBound(t))
            << a;
        // b starts one past a and stops before the end, so the middle and last pieces hold at
        // least one byte. With three pieces there are two seams, each corrected on its own against
        // the whole text.
        for (std::size_t b = a + 1; b < text.size(); b += 37) {
            const std::uint64_t pieces = detail::jsonTokenBound(t.substr(0, a)) + detail::jsonTokenBound(t.substr(a, b - a)) +
                                         detail::jsonTokenBound(t.substr(b)) - detail::jsonTokenBoundSeam(t, a) -
                                         detail::jsonTokenBoundSeam(t, b);
            EXPECT_EQ(pieces, detail::jsonTokenBound(t)) << a << " " << b;
        }
    }
}

TEST(DocumentFileErrors, EveryTruncationFails) {
    const std::string json = DocumentFile::encode(richDocument());
    // The last "}" closes the top-level object, so each prefix up to and including length end
    // lacks it and must fail. One byte more makes the document whole; only the final line feed is
    // then missing, and that isn't required.
    const std::size_t end = json.rfind('}');
    for (std::size_t n = 0; n <= end; ++n) {
        try {
            DocumentFile::decode(std::string_view(json).substr(0, n));
            ADD_FAILURE() << "a prefix of " << n << " bytes decoded";
            // One failure is enough to show the fault, and going on could add thousands of
            // messages.
            break;
        } catch (const DecodeError&) {
        }
    }
    EXPECT_NO_THROW(DocumentFile::decode(std::string_view(json).substr(0, end + 1)));
}

TEST(DocumentFileErrors, NestingLimit) {
    // The arrays stand under an unknown member, so the limit must hold for values that are skipped
    // as well as for those that are read into the model.
    auto nested = [](std::size_t levels) {
        return R"({"stories": [], "deep": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // The top-level object is the first level.
    EXPECT_NO_THROW(DocumentFile::decode(nested(DocumentFile::maxNestingDepth - 1)));
    // The first count is one level too many, as the top-level object adds one to the arrays. The
    // second is far beyond it: a reader that recursed through all levels before checking could run
    // out of stack.
    for (std::size_t levels : {DocumentFile::maxNestingDepth, std::size_t{100000}}) {
        try {
            DocumentFile::decode(nested(levels));
            ADD_FAILURE() << levels;
        } catch (const DecodeError& e) {
            EXPECT_NE(e.reason().find("nests too deeply"), std::string::npos) << e.what();
        }
    }
}

TEST(DocumentFileErrors, SizeLimit) {
    TempDir dir;
    const fs::path huge = dir.path / "huge.quillstead";
    { std::ofstream(huge).put('{'); }
    // The file must exist before it can be resized, so the line above creates it. 4294967295 in
    // the expected message is 2^32 - 1, and this file is one byte larger than the limit.
    fs::resize_file(huge, DocumentFile::maxFileSize + 1);  // sparse: nothing is written or read
    try {
        DocumentFile::readFile(huge);
        FAIL();
    } catch (const PlatformError& e) {
        // The figure the reader enforces: the parser's own limit, one byte under 4 GiB.
        EXPECT_EQ(std::string(e.what()), "Could not read \u201C" + huge.string() +
                                             "\u201D: the document is too large (more than 4294967295 bytes)");
    }
}

TEST(DocumentFileErrors, CorruptedBytesNeverCrash) {
    // Flip bytes all over a valid file: every outcome is a document or a DecodeError.
    const std::string json = DocumentFile::encode(richDocument());
    std::mt19937 rng(3);
    const char noise[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', 'n', '\xFF', ' '};
    // Each round changes one byte of a fresh copy, so damage doesn't add up. The assignment
    // evaluates its right side first, so the noise byte is drawn before the position; with the
    // fixed seed, a failing round comes back in each run. An exception of another type isn't
    // caught and fails the test.
    for (int i = 0; i < 3000; ++i) {
        std::string bad = json;
        bad[rng() % bad.size()] = noise[rng() % sizeof noise];
        try {
            DocumentFile::decode(bad);
        } catch (const DecodeError&) {
        }
    }
}

// ---- hostile documents: inputs generated here, never stored

namespace {

// Turns the outcome into a text, so that a test can compare it in one line: the error's message,
// or "decoded" if there was none. Exceptions other than DecodeError pass through to the test.
std::string decodeError(std::string_view json) {
    try {
        DocumentFile::decode(json);
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "decoded";
}

// Joins the pieces with commas between head and tail: repeated("1", 3, "[", "]") gives [1,1,1].
// Inputs of many megabytes are built this way while the test runs.
std::string repeated(std::string_view piece, std::size_t times, std::string_view head, std::string_view tail) {
    std::string out(head);
    out.reserve(head.size() + piece.size() * times + tail.size());
    for (std::size_t i = 0; i < times; ++i) {
        if (i) out += ',';
        out += piece;
    }
    return out += tail;
}

} // namespace

TEST(DocumentFileHostile, MessagesQuoteOnlyAClippedPieceOfTheInput) {
    const std::string big(8 << 20, 'x');
    std::string deepKeys;
    const std::string key(64 << 10, 'k');
    // Each of the 513 keys is 64 KiB long, so the path to the innermost value would take about 32
    // MiB if it were spelled out. The message must be cut without losing its beginning, "x.kkkk".
    for (int i = 0; i < 513; ++i) deepKeys += "{\"" + key + "\":";
    deepKeys += "0" + std::string(513, '}');
    const struct {
        const char* what;
        std::string json;
        std::string start;  // what the message begins with
    } cases[] = {
        {"long id", wrapStory(",\"id\":\"" + big + "\""), "stories[0].id: \u201Cxxxx"},
        {"long enumeration text", wrapRun(",\"script\":\"" + big + "\""), "stories[0].blocks[0]"},
        {"long style map name", "{\"styleMap\":{\"" + big + "\":3}}", "styleMap.xxxx"},
        {"513 levels of long keys", "{\"stories\":[],\"x\":" + deepKeys + "}", "x.kkkk"},
        {"control characters", wrapStory(",\"id\":\"a\\nb\\u0001" + big + "\""), "stories[0].id: \u201Ca\\nb\\u0001x"},
    };
    // A message must stay under 300 bytes, begin with the place of the fault, and carry the
    // ellipsis U+2026 that marks the cut. Control characters from the input appear as escapes, so
    // a quoted value can't break the message into several lines.
    for (const auto& c : cases) {
        const std::string message = decodeError(c.json);
        EXPECT_LT(message.size(), 300u) << c.what;
        EXPECT_EQ(message.rfind(c.start, 0), 0u) << c.what << ": " << message;
        EXPECT_NE(message.find("\u2026"), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << c.what;
    }
}

TEST(DocumentFileHostile, DenseOrOversizedModelsAreRefusedBeforeTheyExhaustMemory) {
    // Each story takes 12 bytes with its comma, about 120 million in all. The allowance is then
    // 120,000,000 / 8 * 3 + 16,777,216, some 61.8 million tokens or about 6 per story, and the
    // stories exceed it. The runs below have the same size and density but sit deep inside one
    // paragraph.
    const std::string manyStories = repeated(R"({"name":""})", 10'000'000, R"({"stories":[)", "]}");
    const std::string manyRuns = repeated(R"({"text":""})", 10'000'000,
                                          R"({"stories":[{"name":"","blocks":[{"id":"00000000-0000-4000-8000-000000000001","kind":{"paragraph":{"_0":{"styleName":"","runs":[)",
                                          "]}}}}]}]}");
    for (const auto* json : {&manyStories, &manyRuns})
        EXPECT_NE(decodeError(*json).find("too many JSON tokens for its size (more than 3 per 8 bytes, plus 16777216)"),
                  std::string::npos);
    // Spaced out, the same stories pass the token limit, but not the model's memory budget.
    const std::string spaced = repeated(R"({"name":""}                                )", 1'000'000, R"({"stories":[)", "]}");
    EXPECT_EQ(decodeError(spaced), "the document would need too much memory to open (more than its size plus 64 MiB)");
    // A real document of the same size is far from both.
    TarnDocument d;
    Story s;
    s.name = "s";
    for (int i = 0; i < 2000; ++i) s.blocks.emplace_back(Paragraph("Body", "Paragraph " + std::to_string(i) + " of a story"));
    // Twenty copies of 2000 paragraphs make 40,000 blocks. The copies share their story and block
    // ids, and the document must still come back equal, so repeated ids are not refused.
    d.stories.assign(20, s);
    EXPECT_EQ(DocumentFile::decode(DocumentFile::encode(d)), d);
}

TEST(DocumentFileHostile, TokenLimitHoldsExactlyForFilesReadInPieces) {
    // Text at the token limit and one token past it, large enough to be read in several pieces,
    // with a word across every 4096th byte (where the pieces start): both outcomes are those of
    // one pass over the text.
    using namespace DocumentFile;
    const std::string prefix = R"({"stories":[],"x":")", suffix = "\"}";
    std::string dense;
    // p starts at the prefix's length and so equals the byte's offset in the finished text.
    // Letters fill the 100 bytes before and after each multiple of 4096, and commas the rest. All
    // of it lies inside the string value of "x", so the document is valid JSON and decodes to an
    // empty model however many tokens the bound counts.
    for (std::size_t p = prefix.size(); p < prefix.size() + 31'800'000; ++p)
        dense += p % 4096 < 100 || p % 4096 >= 3996 ? 'a' : ',';
    const auto make = [&](std::size_t spaces) { return prefix + dense + std::string(spaces, ' ') + suffix; };
    // Adds at most two commas, until the tokens beyond the fixed allowance divide evenly by three.
    // Without that the size below would be rounded and the text couldn't sit exactly at the limit.
    std::uint64_t tokens = detail::jsonTokenBound(make(1));
    // Commas count one token each; spaces only make the allowance grow, by three per eight bytes.
    while ((tokens - tokenAllowance) % maxTokensPerEightBytes != 0) dense += ',', ++tokens;
    // Solves tokens = size / 8 * 3 + allowance for the size. The text is then padded to it with
    // spaces, and the assertions below confirm that the padding left the count unchanged and that
    // the file is over 32 MiB.
    const std::size_t size = (tokens - tokenAllowance) / maxTokensPerEightBytes * 8;
    const std::string atLimit = make(size - prefix.size() - dense.size() - suffix.size());
    ASSERT_EQ(atLimit.size(), size);
    ASSERT_GT(size, std::size_t{32} << 20);
    ASSERT_EQ(detail::jsonTokenBound(atLimit), tokens);
    std::string pastLimit = atLimit;
    // The size stays the same while the count rises by one: offset 3996 held the first letter of
    // the word that runs to offset 4195, and that word now starts at 3997.
    pastLimit[3996] = ',';  // a word's first letter: the comma counts, the word still starts after it
    ASSERT_EQ(detail::jsonTokenBound(pastLimit), tokens + 1);

    TempDir dir;
    const fs::path file = dir.path / "tokens.quillstead";
    writeFileAtomically(file, atLimit);
    EXPECT_EQ(readFile(file), TarnDocument{});
    writeFileAtomically(file, pastLimit);
    try {
        readFile(file);
        ADD_FAILURE() << "a document past the token limit was opened";
    } catch (const DecodeError& e) {
        EXPECT_NE(e.reason().find("too many JSON tokens"), std::string::npos) << e.what();
    }
}

TEST(DocumentFileHostile, DevicesAndFifosAreRefusedBeforeReading) {
    TempDir dir;
    // /dev/zero has no end, so reading it would go on until memory ran out. The symbolic link
    // shows that the check applies to what the path leads to and not to the link itself.
    fs::create_symlink("/dev/zero", dir.path / "zero.quillstead");
    ASSERT_EQ(mkfifo((dir.path / "fifo.quillstead").c_str(), 0600), 0);  // no writer: opening would block
    for (const char* name : {"zero.quillstead", "fifo.quillstead"}) {
        try {
            DocumentFile::readFile(dir.path / name);
            ADD_FAILURE() << name;
        } catch (const PlatformError& e) {
            EXPECT_NE(std::string(e.what()).find("it is not a regular file"), std::string::npos) << e.what();
        }
    }
}

TEST(DocumentFileHostile, EscapedKindKeyDecodesLikeAnyOtherName) {
    const std::string json =
        wrapBlock(R"({"p\u0061ragraph":{"\u005f0":{"styleName":"Body","runs":[{"t\u0065xt":"a"}]}}})");
    const TarnDocument d = DocumentFile::decode(json);
    ASSERT_NE(d.stories.at(0).blocks.at(0).paragraph(), nullptr);
    EXPECT_EQ(d.stories[0].blocks[0].paragraph()->text(), "a");
    // Escaped or not, two alternatives are still two.
    EXPECT_EQ(decodeError(wrapBlock(R"({"p\u0061ragraph":{"_0":{"styleName":"","runs":[]}},"table":{"_0":{"rows":[]}}})")),
              "Invalid number of keys found, expected one.");
}

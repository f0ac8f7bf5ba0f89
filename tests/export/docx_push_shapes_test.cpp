// A push into a package as odd producers write it either writes a package that readers other
// than ours read in full, whose text is the story and whose other members are unchanged, or it
// refuses with a message and leaves the file as it was. Checked for each package shape with the
// edit at the start, in the middle, at the end of the main part, scattered, and with no edit.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>

#include "export/docx_push.h"
#include "export/push_shapes_fixture.h"
#include "export/push_fixture.h"
#include "import/zip_tool.h"
#include "model/file_io.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

class PushShapes : public ::testing::Test {
protected:
    TempDir tmp_;
};

TEST_F(PushShapes, EveryShapeIsWrittenSoundOrRefusedUntouched) {
    for (const auto& shape : shapes()) {
        const std::string original = shapeBytes(shape.archive);
        const fs::path reference = tmp_.path / "reference.docx";
        writeFileAtomically(reference, original);
        for (const auto& edit : edits) {
            SCOPED_TRACE(shape.name + ", " + edit.name);
            const fs::path file = tmp_.path / "linked.docx";
            writeFileAtomically(file, shape.replacesPlaced ? shapeBytes(plain()) : original);
            ImportResult placed;
            try {
                placed = DocxPush::readLinked(file, {});
            } catch (const std::exception& e) {
                ADD_FAILURE() << shape.name << ": not placed (" << e.what() << ")";
                break;
            }
            if (shape.replacesPlaced) writeFileAtomically(file, original);
            const Blocks story = edited(placed.blocks, edit);
            const DocxPush::Base base{placed.blocks, placed.footnotes};
            std::string outcome;
            try {
                const auto pushed = DocxPush::push(story, placed.footnotes, file, {}, &base);
                // With a base, only a missing file may be written afresh.
                if (!pushed) outcome = "not a package to push into: would be replaced by a fresh one";
                else if (!pushed->written) outcome = readWholeFile(file) == original ? "" : "untouched, yet changed";
                else outcome = pushedFault(file, reference, story);
                if (!pushed || !pushed->written) {
                    EXPECT_TRUE(edit.at.empty()) << "an edit was not written";
                }
            } catch (const std::exception& e) {
                EXPECT_EQ(readWholeFile(file), original) << "refused (" << e.what() << "), yet the file changed";
                EXPECT_NE(std::string(e.what()), "");
                outcome = std::string("refused: ") + e.what();
                std::cout << shape.name << ", " << edit.name << ": " << outcome << "\n";
                continue;
            }
            EXPECT_EQ(outcome, "");
        }
    }
}

// The readings a push remembers are of exact bytes: the same package at two places, a package
// replaced by another of the same size and time, and one changed and changed back are each pushed
// as what the file holds at the time.
TEST_F(PushShapes, RememberedReadingsFollowTheBytes) {
    std::vector<std::string> texts = paragraphTexts();
    texts.resize(200);
    ShapeArchive shape = plain();
    shape.members[2].data = documentXML(texts);
    const std::string first = shapeBytes(shape);
    texts[100][5] = texts[100][5] == 'x' ? 'y' : 'x';  // same size, other text
    shape.members[2].data = documentXML(texts);
    const std::string second = shapeBytes(shape);
    ASSERT_EQ(first.size(), second.size());
    const fs::path a = tmp_.path / "a.docx", b = tmp_.path / "b.docx", reference = tmp_.path / "reference.docx";
    writeFileAtomically(reference, first);
    writeFileAtomically(a, first);
    writeFileAtomically(b, first);
    const auto edit = [](Blocks blocks, std::size_t k) {
        blocks[k].paragraph()->runs.back().text += " (edited)";
        return blocks;
    };

    // Placed twice: each story pushes into its own file only, with its own ids.
    const ImportResult atA = DocxPush::readLinked(a, {}), atB = DocxPush::readLinked(b, {});
    ASSERT_EQ(atA.blocks.size(), 200u);
    EXPECT_NE(atA.blocks[0].id, atB.blocks[0].id);
    const Blocks storyA = edit(atA.blocks, 10), storyB = edit(atB.blocks, 150);
    const DocxPush::Base baseA{atA.blocks, atA.footnotes}, baseB{atB.blocks, atB.footnotes};
    ASSERT_TRUE(DocxPush::push(storyA, {}, a, {}, &baseA)->written);
    EXPECT_EQ(readWholeFile(b), first);
    ASSERT_TRUE(DocxPush::push(storyB, {}, b, {}, &baseB)->written);
    EXPECT_EQ(pushedFault(a, reference, storyA), "");
    EXPECT_EQ(pushedFault(b, reference, storyB), "");

    // Replaced by a package of the same size and modification time: refused, left as it is.
    writeFileAtomically(a, first);
    const ImportResult placed = DocxPush::readLinked(a, {});
    const auto time = fs::last_write_time(a);
    writeFileAtomically(a, second);
    fs::last_write_time(a, time);
    const DocxPush::Base base{placed.blocks, placed.footnotes};
    EXPECT_THROW(DocxPush::push(edit(placed.blocks, 3), {}, a, {}, &base), std::runtime_error);
    EXPECT_EQ(readWholeFile(a), second);

    // Changed and changed back (read in between, as the status check does): pushed as the first.
    (void)DocxPush::readLinkedPackage(a, {});
    writeFileAtomically(a, first);
    const Blocks story = edit(placed.blocks, 199);
    ASSERT_TRUE(DocxPush::push(story, {}, a, {}, &base)->written);
    EXPECT_EQ(pushedFault(a, reference, story), "");
}

// The same picture shown twice is one media member; an edit elsewhere keeps it and both
// elements that show it, rather than writing the pictures again as new members.
TEST_F(PushShapes, PictureShownTwiceKeepsItsMember) {
    const std::string png = readWholeFile(fs::path(QS_TEST_DATA_DIR) / "export" / "red-8x8.png");
    const std::string body = "<w:p><w:r><w:t>Above</w:t></w:r></w:p>" + pushPicture +
                             "<w:p><w:r><w:t>Between</w:t></w:r></w:p>" + pushPicture +
                             "<w:p><w:r><w:t>Below</w:t></w:r></w:p><w:sectPr/>";
    const fs::path file = tmp_.path / "twice.docx", reference = tmp_.path / "reference.docx";
    writeFileAtomically(reference, zipBytes(pushMembers(png, body)));
    fs::copy_file(reference, file);
    const ImportResult placed = DocxPush::readLinked(file, {});
    for (const std::string edited : {"Above", "Between", "Below"}) {
        SCOPED_TRACE(edited);
        Blocks story = placed.blocks;
        paragraphWith(story, edited).runs.back().text += " (edited)";
        fs::copy_file(reference, file, fs::copy_options::overwrite_existing);
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        ASSERT_TRUE(DocxPush::push(story, placed.footnotes, file, {}, &base));
        const std::string was = pythonReading(reference), is = pythonReading(file);
        std::vector<std::string> members = lines(was, 'M'), now = lines(is, 'M');
        ASSERT_EQ(members.size(), now.size());
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].rfind("word/document.xml ", 0) != 0) {
                EXPECT_EQ(now[i], members[i]);
            }
        const std::string document = *ZipArchive::open(file).read("word/document.xml");
        std::size_t shown = 0;
        for (std::size_t k = document.find(pushPicture); k != std::string::npos; k = document.find(pushPicture, k + 1)) ++shown;
        EXPECT_EQ(shown, 2u) << "both picture elements kept as they were";
    }
}

} // namespace
} // namespace quillstead

// Every package shape the push writes into, opened by LibreOffice after a push of scattered
// edits: its text export is the story's text, paragraph for paragraph.
// The peer is installed by the set-up; when that is impossible the test is skipped with the reason.

#include <gtest/gtest.h>

#include <filesystem>

#include "export/push_shapes_fixture.h"
#include "model/file_io.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using namespace quillstead::testing;

TEST(PushShapesInterop, LibreOfficeReadsTheStoryFromEveryPushedShape) {
    const TempDir tmp;
    const fs::path& dir = tmp.path;
    if (!onPath("soffice")) runTool({std::string(QS_SOURCE_DIR) + "/scripts/install-deps", "interop"}, dir / "log", dir / "log");
    if (!onPath("soffice")) GTEST_SKIP() << "soffice is not installed and could not be installed: " << readWholeFile(dir / "log");
    const Edit& scattered = edits.back();
    std::vector<std::string> files;
    std::vector<std::pair<fs::path, Blocks>> expected;
    int n = 0;
    for (const auto& shape : shapes()) {
        if (shape.replacesPlaced) continue;  // refused
        const fs::path file = dir / ("shape" + std::to_string(++n) + ".docx");
        writeFileAtomically(file, shapeBytes(shape.archive));
        const ImportResult placed = DocxPush::readLinked(file, {});
        const Blocks story = edited(placed.blocks, scattered);
        const DocxPush::Base base{placed.blocks, placed.footnotes};
        try {
            if (!DocxPush::push(story, placed.footnotes, file, {}, &base)) continue;
        } catch (const std::exception&) {
            continue;  // refused, as the shapes test checks
        }
        files.push_back(file.string());
        expected.emplace_back(dir / "out" / ("shape" + std::to_string(n) + ".txt"), story);
    }
    ASSERT_GT(files.size(), 15u);
    std::vector<std::string> args = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(),
                                      "--headless", "--norestore", "--nologo", "--convert-to", "txt:Text (encoded):UTF8",
                                      "--outdir", (dir / "out").string()};
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(runTool(args, dir / "soffice.out", dir / "soffice.err"), 0) << readWholeFile(dir / "soffice.err");
    for (const auto& [txt, story] : expected) {
        SCOPED_TRACE(txt.filename().string());
        ASSERT_TRUE(fs::exists(txt)) << readWholeFile(dir / "soffice.err");
        std::string want;
        for (const auto& b : story) want += b.paragraph()->text() + "\n";
        std::string text = readWholeFile(txt);
        if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        std::erase(text, '\r');
        EXPECT_EQ(text, want);
    }
}

} // namespace
} // namespace quillstead

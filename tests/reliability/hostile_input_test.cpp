// Small files that once made the readers exhaust memory, each refused with a clear message
// before the costly part is built. The files live in tests/data/fuzz-regressions/.

#include <gtest/gtest.h>

#include <string>

#include "import/docx_reader.h"

using namespace quillstead;

TEST(HostileInput, SmallPackagesThatUnfoldAreRefused) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        // 4 KB: one shared string of 1 MiB named by 1025 cells.
        {"shared-string-named-by-every-cell.xlsx",
         "Could not parse the document (xl/worksheets/sheet1.xml has more than 1073741824 bytes of cell text)."},
        // 2 KB: one picture of 1 MiB named by 1025 paragraphs; export and save write every copy.
        {"picture-named-by-every-paragraph.docx",
         "Could not parse the document (word/document.xml: pictures add up to more than 1073741824 bytes)."},
        // 44 KB: five million and one runs; empty ones, so the test itself stays small.
        {"runs-past-the-limit.docx",
         "Could not parse the document (word/document.xml: more than 5000000 paragraphs, runs and table cells)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(QS_TEST_DATA_DIR) + "/fuzz-regressions/" + c.file;
        try {
            DocxReader::read(path, {});
            ADD_FAILURE() << "read without an error";
        } catch (const DocxError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Archive access: exact member names, absence versus damage, the member size limit and lying
// directory entries, and packing a folder onto an existing destination.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "import/zip_tool.h"
#include "support/zip_fixture.h"
#include "support/temp_dir.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;
using testing::Field;
using testing::Members;
using testing::patchOnlyMember;
using testing::zipBytes;

// A fresh folder under the system's temporary folder, removed afterwards.
using quillstead::testing::TempDir;

// Reads four bytes, least significant first, by starting at the highest: 01 02 00 00 gives 0x0201,
// or 513. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended. There is no
// bounds check, so at + 3 must lie inside the string.
std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Runs f and returns the message of the DocxError it must throw, checking the error kind on the
// way. If nothing is thrown, the test is marked failed but continues with an empty string.
// Exceptions of other types pass through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DocxError& e) {
        EXPECT_EQ(e.kind(), DocxError::Case::unzipFailed);
        return e.what();
    }
    ADD_FAILURE() << "no DocxError";
    return {};
}

// Several names would mean something else to a wildcard matcher or a command line: brackets, a
// star, a leading dash. Here they have to be plain characters, both when they exist as members and
// when they are only asked for.
TEST(ZipArchive, MembersAreSelectedByTheirExactNameOnly) {
    const auto archive = ZipArchive::fromBytes(zipBytes({
        {"[Content_Types].xml", "types"},
        {"C", "not the content types"},
        {"*", "star"},
        {"a.xml", "a"},
        {"-p", "dash"},
        {"word/document.xml", "doc"},
        {"empty", ""},
    }));
    ASSERT_TRUE(archive.isOpen());
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"[Content_Types].xml", "types"},
        {"*", "star"},
        {"-p", "dash"},
        {"a.xml", "a"},
        {"?.xml", std::nullopt},
        {"*.xml", std::nullopt},
        {"[a].xml", std::nullopt},
        {"A.XML", std::nullopt},      // case-sensitive
        {"document.xml", std::nullopt},  // no match on the last path component
        {"word/document.xml", "doc"},
        {"empty", ""},                // present and empty, not absent
        {"", std::nullopt},
    };
    // Comparing optionals keeps an empty member, which is "", apart from a missing one, which is
    // nullopt.
    for (const auto& [entry, expected] : cases) EXPECT_EQ(archive.read(entry), expected) << entry;
}

TEST(ZipArchive, AnythingThatIsNotAPackageReadsAsAbsence) {
    TempDir dir;
    testing::writeFile(dir.path / "notes.txt", "just some text\n");
    testing::writeFile(dir.path / "empty.docx", "");
    // A folder with a document's name, to show that a path which exists but is no file also counts
    // as absent.
    fs::create_directories(dir.path / "x.docx");
    const std::string whole = zipBytes({{"word/document.xml", std::string(4000, 'x')}});
    // A zip keeps its directory at the end, so the first half has lost it and cannot be opened,
    // even though it begins like an archive.
    testing::writeFile(dir.path / "truncated.docx", whole.substr(0, whole.size() / 2));
    for (const char* name : {"missing.docx", "notes.txt", "empty.docx", "x.docx", "truncated.docx"}) {
        EXPECT_EQ(ZipTool::run(dir.path / name, "word/document.xml"), std::nullopt) << name;
        EXPECT_FALSE(ZipArchive::open(dir.path / name).isOpen()) << name;
    }
    EXPECT_FALSE(ZipArchive::fromBytes("").isOpen());
    // Starts with the signature of a member header, but no directory follows.
    EXPECT_FALSE(ZipArchive::fromBytes("PK\x03\x04 garbage").isOpen());
}

TEST(ZipArchive, OpenFromFileReadsLikeFromBytes) {
    TempDir dir;
    testing::writeZip(dir.path / "a.docx", {{"word/document.xml", "<w:document/>"}});
    EXPECT_EQ(ZipTool::run(dir.path / "a.docx", "word/document.xml"), "<w:document/>");
    EXPECT_EQ(ZipTool::run(dir.path / "a.docx", "word/styles.xml"), std::nullopt);
}

TEST(ZipArchive, DamagedMembersFailWithTheirName) {
    const std::string body(5000, 'q');
    const std::string good = zipBytes({{"word/document.xml", body}});
    const std::uint32_t size = static_cast<std::uint32_t>(body.size());
    // The signature of a central directory entry. The archive has a single member, so there is one
    // entry to find.
    const std::size_t central = good.find("PK\x01\x02");
    // The CRC field sits 16 bytes into a central directory entry.
    const std::uint32_t crc = le32(good, central + 16);

    // The member's data stays intact in all three cases and only what is declared about it
    // changes: one flipped CRC bit, 10 bytes declared for 5000, and 5100 declared for 5000.
    const std::pair<std::string, std::string> cases[] = {
        {patchOnlyMember(good, Field::crc, crc ^ 1u),
         "Could not open archive: the member word/document.xml is damaged (CRC error)"},
        {patchOnlyMember(good, Field::uncompressedSize, 10),
         "Could not open archive: the member word/document.xml is damaged (it holds more data than its "
         "directory entry declares)"},
        {patchOnlyMember(good, Field::uncompressedSize, size + 100),
         "Could not open archive: the member word/document.xml is damaged (its data ends before the size its "
         "directory entry declares)"},
    };
    for (const auto& [zip, message] : cases) {
        const auto archive = ZipArchive::fromBytes(zip);
        // The archive itself still opens; the damage comes to light only when the member is read.
        ASSERT_TRUE(archive.isOpen());
        EXPECT_EQ(errorOf([&] { (void)archive.read("word/document.xml"); }), message);
    }
}

// A member that libzip cannot open (here: encrypted) is reported as unreadable, not as absent.
TEST(ZipArchive, AnEncryptedMemberCannotBeRead) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // zip_close gives up the archive's reference to the source. This extra one keeps the buffer
    // alive so that the finished bytes can be read back, and it is released by zip_source_free on
    // both paths.
    zip_source_keep(src);
    // libzip reads the buffer only when the archive is closed, so the data must live until then.
    // The size passed below leaves out the terminating null.
    static const char secret[] = "<w:document/>";
    const zip_int64_t index = zip_file_add(za, "word/document.xml", zip_source_buffer(za, secret, sizeof secret - 1, 0), 0);
    ASSERT_GE(index, 0);
    if (zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "pw") != 0) {
        // Discarding drops the archive without writing it; the extra reference to the source still
        // has to be freed separately.
        zip_discard(za);
        zip_source_free(src);
        GTEST_SKIP() << "this libzip cannot encrypt";
    }
    ASSERT_EQ(zip_close(za), 0);
    std::string bytes;
    ASSERT_EQ(zip_source_open(src), 0);
    // Seeking to the end and asking for the position gives the archive's length, which sizes the
    // string before the read from the start.
    zip_source_seek(src, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(src)));
    zip_source_seek(src, 0, SEEK_SET);
    zip_source_read(src, bytes.data(), bytes.size());
    zip_source_close(src);
    zip_source_free(src);

    const auto archive = ZipArchive::fromBytes(bytes);
    // The directory is not encrypted, so the member is found, and the failure comes from opening
    // its data without a password. The part in parentheses is libzip's own reason.
    EXPECT_EQ(errorOf([&] { (void)archive.read("word/document.xml"); }),
              "Could not open archive: the member word/document.xml cannot be read (No password provided)");
}

TEST(ZipArchive, TheMemberSizeLimitIsCheckedBeforeInflating) {
    const std::string good = zipBytes({{"word/document.xml", std::string(1000, 'z')}});
    // Exactly at the limit the entry is accepted (and then found to lie); one byte past it is
    // refused from the directory alone.
    const auto atLimit = ZipArchive::fromBytes(
        patchOnlyMember(good, Field::uncompressedSize, static_cast<std::uint32_t>(ZipArchive::memberSizeLimit)));
    // The member really holds 1000 bytes, so getting as far as this message proves that the size
    // check let it through.
    EXPECT_NE(errorOf([&] { (void)atLimit.read("word/document.xml"); }).find("data ends before"), std::string::npos);

    const auto bomb = ZipArchive::fromBytes(
        patchOnlyMember(good, Field::uncompressedSize, static_cast<std::uint32_t>(ZipArchive::memberSizeLimit + 1)));
    // openMember is called without any read, so the refusal must come at opening.
    EXPECT_EQ(errorOf([&] { (void)bomb.openMember("word/document.xml"); }),
              "Could not open archive: the member word/document.xml is too large (1073741825 bytes uncompressed; "
              "the limit is 1073741824 bytes, 1 GiB)");
}

TEST(ZipArchive, StreamingDeliversTheWholeMemberInPieces) {
    std::string body;
    // Consecutive numbers make every stretch of the body different, so a lost, repeated or swapped
    // piece would show. The body comes to 1,288,890 bytes, which takes at least 166 reads with the
    // buffer below.
    for (int i = 0; i < 200000; ++i) body += std::to_string(i) + ',';
    const auto archive = ZipArchive::fromBytes(zipBytes({{"big", body}}));
    auto stream = archive.openMember("big");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->declaredSize(), body.size());
    std::string got;
    char buf[7777];
    // A read may return less than the buffer holds, so only n bytes are appended; 0 marks the end.
    for (std::size_t n; (n = stream->read(buf, sizeof buf)) > 0;) got.append(buf, n);
    EXPECT_EQ(got, body);
    // Reading again after the end keeps returning 0.
    EXPECT_EQ(stream->read(buf, sizeof buf), 0u);
}

TEST(ZipDirectory, PacksMembersRelativeToTheFolder) {
    TempDir dir;
    const fs::path folder = dir.path / "pkg";
    const Members members = {
        {"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", "<Relationships/>"}, {"word/document.xml", "<w:document/>"}};
    for (const auto& [name, data] : members) {
        // Creates the parent folders a member name implies; for "[Content_Types].xml" that is just
        // the package folder.
        fs::create_directories((folder / name).parent_path());
        testing::writeFile(folder / name, data);
    }
    ZipTool::zipDirectory(folder, dir.path / "out.docx");
    const auto archive = ZipArchive::open(dir.path / "out.docx");
    for (const auto& [name, data] : members) EXPECT_EQ(archive.read(name), data) << name;
    // The folder's own name must not become part of the member names.
    EXPECT_EQ(archive.read("pkg/word/document.xml"), std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "word/document.xml"));  // the folder is left alone
}

TEST(ZipDirectory, ReplacesAnExistingDestinationAndLeavesNothingBesideIt) {
    TempDir dir;
    const fs::path folder = dir.path / "pkg";
    fs::create_directories(folder / "word");
    testing::writeFile(folder / "word/document.xml", "new");
    const fs::path out = dir.path / "dest" / "report.docx";
    fs::create_directories(out.parent_path());
    // The old archive has a member the new folder lacks, so adding to it instead of replacing it
    // would leave "stale" behind.
    testing::writeZip(out, {{"word/document.xml", "old"}, {"stale", "x"}});

    ZipTool::zipDirectory(folder, out);
    EXPECT_EQ(ZipTool::run(out, "word/document.xml"), "new");
    EXPECT_EQ(ZipTool::run(out, "stale"), std::nullopt);
    // One entry means that report.docx is alone in its folder, with no temporary file left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
    // Nothing may be left next to the source folder either.
    EXPECT_FALSE(fs::exists(dir.path / "pkg.zip"));
}

TEST(ZipDirectory, AMissingFolderFailsAndKeepsTheDestination) {
    TempDir dir;
    const fs::path out = dir.path / "keep.docx";
    testing::writeZip(out, {{"word/document.xml", "old"}});
    const std::string message = errorOf([&] { ZipTool::zipDirectory(dir.path / "nope", out); });
    // Only the start is compared, since the rest depends on the underlying error.
    EXPECT_EQ(message.rfind("Could not open archive: zip failed: ", 0), 0u) << message;
    // The old content must survive, so a failed packing may not have touched the destination.
    EXPECT_EQ(ZipTool::run(out, "word/document.xml"), "old");
}

} // namespace
} // namespace quillstead

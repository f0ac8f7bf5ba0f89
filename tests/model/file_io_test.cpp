// Whole-file reads and the atomic replacement of files.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "model/file_io.h"
#include "support/temp_dir.h"

using namespace quillstead;
namespace fs = std::filesystem;

namespace {

using quillstead::testing::TempDir;

// Counts only the folder's direct entries, hidden ones included. The tests use it to find
// leftovers: a temporary file still in the folder raises the count above the expected one.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Turns a failure into its message so that tests can compare text. Only PlatformError is caught;
// an exception of another type passes through and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PlatformError& e) {
        return e.what();
    }
    // Returned when f did not throw. It matches none of the expected messages, so a call that
    // wrongly succeeds fails the comparison.
    return "(no error)";
}

} // namespace

TEST(FileIO, ReadsWholeFiles) {
    TempDir dir;
    // The last two are read in pieces by several threads; each byte tells where it belongs.
    for (std::size_t n : {0u, 1u, 65536u, 65537u, 3000000u, 33554432u, 50331653u}) {
        std::string bytes(n, 'q');
        // The term i * 7 alone repeats every 256 bytes, so blocks swapped at a power-of-two offset
        // would look the same. Adding i / 4099 breaks that: byte 0 is 0, while byte 65536 is 15,
        // because 7 * 65536 is a multiple of 256 and 65536 / 4099 gives 15.
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4099);
        writeFileAtomically(dir.path / "f", bytes);
        EXPECT_EQ(readWholeFile(dir.path / "f"), bytes);
    }
}

TEST(FileIO, ReadFailuresNameTheFileAndTheReason) {
    TempDir dir;
    const fs::path missing = dir.path / "missing.txt";
    // The whole message is compared, including the curly quotes around the path, so a change of
    // wording in the reader has to be made here too.
    EXPECT_EQ(errorOf([&] { readWholeFile(missing); }),
              "Could not read \u201C" + missing.string() + "\u201D: No such file or directory");
    EXPECT_EQ(errorOf([&] { readWholeFile(dir.path); }),
              "Could not read \u201C" + dir.path.string() + "\u201D: it is a folder, not a file");
    // In UTF-8 the byte E9 opens a three-byte sequence, and here the text ends right after it. The
    // write takes any bytes; only readUTF8File objects.
    writeFileAtomically(dir.path / "latin1.txt", "caf\xE9");
    EXPECT_EQ(errorOf([&] { readUTF8File(dir.path / "latin1.txt"); }),
              "Could not read \u201C" + (dir.path / "latin1.txt").string() + "\u201D: the file is not valid UTF-8 text");
    // The comma operator writes the file first and then yields its path, so the read is sure to
    // find it.
    EXPECT_EQ(readUTF8File((writeFileAtomically(dir.path / "ok.txt", "caf\u00E9"), dir.path / "ok.txt")), "caf\u00E9");
}

TEST(FileIO, SizeLimit) {
    TempDir dir;
    writeFileAtomically(dir.path / "f", std::string(1000, 'x'));
    // The limit is inclusive: a file of 1000 bytes passes a limit of 1000 and fails one of 999.
    EXPECT_EQ(readWholeFile(dir.path / "f", 1000).size(), 1000u);
    EXPECT_EQ(errorOf([&] { readWholeFile(dir.path / "f", 999); }),
              "Could not read \u201C" + (dir.path / "f").string() + "\u201D: the file is too large (more than 999 bytes)");
    // An endless device stops at the limit instead of filling memory.
    if (fs::exists("/dev/zero")) {
        // A device reports no useful size up front, so the limit has to hold for the bytes read
        // and not just for the size the file system gives.
        EXPECT_NE(errorOf([] { readWholeFile("/dev/zero", std::size_t{1} << 20); }).find("more than 1 MiB"), std::string::npos);
    }
}

TEST(FileIO, UnreadableFile) {
    // Permission bits do not stop root from reading, so the expected failure could not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const fs::path locked = dir.path / "locked.txt";
    writeFileAtomically(locked, "secret");
    fs::permissions(locked, fs::perms::none);
    EXPECT_NE(errorOf([&] { readWholeFile(locked); }).find("Permission denied"), std::string::npos);
}

TEST(FileIO, AtomicReplacement) {
    TempDir dir;
    const fs::path file = dir.path / "doc";
    writeFileAtomically(file, "old");
    {
        // The inner scope makes the destructor run before the checks that follow, which is how an
        // abandoned write is played out.
        AtomicFile f(file);
        f.write("new");
        EXPECT_EQ(readWholeFile(file), "old");  // nothing visible before the commit
        // destroyed without commit
    }
    EXPECT_EQ(readWholeFile(file), "old");
    // One entry means that the abandoned write took its temporary file with it.
    EXPECT_EQ(entries(dir.path), 1u);

    AtomicFile f(file);
    // Successive writes append, so the two pieces must come out as "new text".
    f.write("new ");
    f.write("text");
    f.commit();
    EXPECT_EQ(readWholeFile(file), "new text");
    // f is still alive here, so the folder must be tidy after commit itself, without help from the
    // destructor.
    EXPECT_EQ(entries(dir.path), 1u);
}

TEST(FileIO, FullDiskLeavesTheOldFile) {
    TempDir dir;
    const fs::path file = dir.path / "doc";
    writeFileAtomically(file, "old");
    // Room for 10 bytes against a write of 100, so the write fails partway through.
    setAtomicWriteLimitForTesting(10);
    const std::string msg = errorOf([&] { writeFileAtomically(file, std::string(100, 'x')); });
    // The limit belongs to no single AtomicFile, so it is lifted before the checks and before
    // later tests write.
    setAtomicWriteLimitForTesting(std::nullopt);
    EXPECT_NE(msg.find("No space left on device"), std::string::npos) << msg;
    EXPECT_EQ(readWholeFile(file), "old");
    EXPECT_EQ(entries(dir.path), 1u);
}

TEST(FileIO, WriteIntoMissingFolderOrOverAFolder) {
    TempDir dir;
    // Missing parent folders are not created on the way; the write reports the error instead.
    EXPECT_NE(errorOf([&] { writeFileAtomically(dir.path / "no" / "doc", "x"); }).find("No such file or directory"),
              std::string::npos);
    fs::create_directory(dir.path / "sub");
    EXPECT_NE(errorOf([&] { writeFileAtomically(dir.path / "sub", "x"); }).find("folder"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir.path / "sub"));
    // The one entry is "sub" itself, so neither failed write left a temporary file behind.
    EXPECT_EQ(entries(dir.path), 1u);
}

// Saving through a symbolic link replaces the file it points to and leaves the link a link:
// absolute, relative, chained and dangling links alike.
TEST(FileIO, ReplacementFollowsSymbolicLinks) {
    TempDir dir;
    fs::create_directory(dir.path / "real");
    const fs::path target = dir.path / "real" / "doc.txt";
    writeFileAtomically(target, "old");

    const fs::path absolute = dir.path / "absolute.txt";
    // A link's own path must still be a link afterwards. Renaming a new file onto the link's path
    // would turn it into a regular file and leave the target with its old text.
    fs::create_symlink(target, absolute);
    writeFileAtomically(absolute, "through an absolute link");
    EXPECT_TRUE(fs::is_symlink(absolute));
    EXPECT_EQ(readWholeFile(target), "through an absolute link");

    const fs::path relative = dir.path / "relative.txt";
    // A relative link is resolved against the folder that holds the link, not the working
    // directory, so this one means real/doc.txt below dir.
    fs::create_symlink("real/doc.txt", relative);
    const fs::path chained = dir.path / "chained.txt";
    fs::create_symlink("relative.txt", chained);
    // Two steps are followed here, chained.txt to relative.txt to real/doc.txt, and both links
    // must survive.
    writeFileAtomically(chained, "through two links");
    EXPECT_TRUE(fs::is_symlink(chained) && fs::is_symlink(relative));
    EXPECT_EQ(readWholeFile(target), "through two links");
    EXPECT_EQ(entries(dir.path / "real"), 1u);  // the temporary file was made beside the target

    const fs::path dangling = dir.path / "dangling.txt";
    // The target does not exist yet, so the write has to create real/new.txt rather than replace
    // the link or fail.
    fs::create_symlink("real/new.txt", dangling);
    writeFileAtomically(dangling, "created");
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readWholeFile(dir.path / "real" / "new.txt"), "created");

    const fs::path loop = dir.path / "loop.txt";
    // The link points to itself, so following it never reaches a file. The write must give up with
    // an error and leave the link in place.
    fs::create_symlink("loop.txt", loop);
    EXPECT_NE(errorOf([&] { writeFileAtomically(loop, "x"); }).find("Too many levels of symbolic links"),
              std::string::npos);
    EXPECT_TRUE(fs::is_symlink(loop));
}

// The replacement keeps the permission bits of the file it replaces, but never setuid, setgid or sticky.
TEST(FileIO, ReplacementKeepsPermissionsWithoutSpecialBits) {
    TempDir dir;
    const fs::path file = dir.path / "doc";
    writeFileAtomically(file, "old");
    // Sets setuid, setgid and sticky (07000) on top of 0640, so there is something to drop as well
    // as something to keep.
    ASSERT_EQ(::chmod(file.c_str(), 07640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    writeFileAtomically(file, "new");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // The masks differ on purpose: 07777 on the new file lets a surviving special bit show, while
    // 0777 on the old one keeps just the bits that should carry over.
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 0777) << std::oct << (after.st_mode & 07777);
    // Pins the actual value, since the comparison above would also pass if the chmod had not given
    // the old file 0640.
    EXPECT_EQ(after.st_mode & 0777, 0640u);
}

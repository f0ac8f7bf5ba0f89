// The picture size reader against Qt's decoders: on pictures Qt encodes, on the pictures inside
// the real-file corpus, and on every truncation and many corruptions of those headers.

#include "export/picture_size.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <filesystem>
#include <random>

#include "support/blocks.h"

namespace quillstead {
namespace {

namespace fs = std::filesystem;

// Encodes a single-colour image in memory. The result is empty when the writer cannot encode the
// format, which samples() takes as a reason to leave that format out rather than to fail.
std::string encoded(int w, int h, const char* format) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(img)) return {};
    return bytes.toStdString();
}

// The reference answer for the reader under test. An invalid size means Qt could not tell, and
// isEmpty() also catches a zero side; both become nullopt.
std::optional<PixelSize> qtSize(const std::string& bytes) {
    QByteArray data = QByteArray::fromStdString(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize s = reader.size();
    if (!s.isValid() || s.isEmpty()) return std::nullopt;
    return PixelSize{static_cast<std::uint32_t>(s.width()), static_cast<std::uint32_t>(s.height())};
}

// Low byte first; v must fit in 16 bits. For example 300 is 0x012C and gives the bytes 2C 01.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Headers Qt does not write, or not in these forms.
std::string gif(unsigned w, unsigned h) { return "GIF89a" + le16(w) + le16(h) + std::string("\xF7\0\0", 3); }
// A BMP with the 12-byte header, whose sides are 16-bit. The pixel offset of 26 is the 14-byte
// file header plus those 12 bytes.
std::string bmpCore(unsigned w, unsigned h) {
    return "BM" + le32(0) + le32(0) + le32(26) + le32(12) + le16(w) + le16(h) + le16(1) + le16(24);
}
// The 40-byte header has signed 32-bit sides. A negative height marks rows stored from the top, so
// -17 goes out as 0xFFFFFFEF and must be read as 17. The 24 zeros fill the header up to its 40
// bytes.
std::string bmpTopDown(std::int32_t w, std::int32_t h) {
    return "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(static_cast<std::uint32_t>(w)) +
           le32(static_cast<std::uint32_t>(h)) + le16(1) + le16(24) + std::string(24, '\0');
}
// One directory at offset 8 with two entries, tag 256 for the width and 257 for the height, both
// of the 32-bit type 4. A width of 70000 would not fit the 16-bit type.
std::string tiffBigEndianLong(std::uint32_t w, std::uint32_t h) {
    auto be16 = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
    auto be32 = [&](std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); };
    return std::string("MM\0*", 4) + be32(8) + be16(2) + be16(256) + be16(4) + be32(1) + be32(w) + be16(257) +
           be16(4) + be32(1) + be32(h) + be32(0);
}
// A progressive JPEG header behind an APP segment and fill bytes, as cameras write them.
std::string jpegProgressive(unsigned w, unsigned h) {
    auto be16 = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; };
    // Segment lengths count their own two bytes: 8 is 2 plus the six Exif bytes, and 17 is 2 plus
    // precision, height, width, component count and nine component bytes. Height comes before
    // width.
    return std::string("\xFF\xD8\xFF\xE1", 4) + be16(8) + std::string("Exif\0\0", 6) + "\xFF\xFF\xC2" + be16(17) + "\x08" + be16(h) +
           be16(w) + "\x03" + std::string(9, '\x11') + "\xFF\xDA";
}

struct Sample {
    std::string name;
    std::string bytes;
    PixelSize size;
};

std::vector<Sample> samples() {
    std::vector<Sample> out = {
        {"png 1152x864", testing::pngHeader(1152, 864), {1152, 864}},
        {"gif", gif(300, 20), {300, 20}},
        {"bmp core", bmpCore(640, 480), {640, 480}},
        {"bmp top-down", bmpTopDown(33, -17), {33, 17}},
        {"tiff MM long", tiffBigEndianLong(70000, 3), {70000, 3}},
        {"jpeg progressive", jpegProgressive(1024, 768), {1024, 768}},
    };
    // Which of these are added depends on the encoders Qt finds at run time. The hand-built
    // headers above already cover the five formats that ReadsEachFormat expects, and it picks
    // these out by their "qt " prefix.
    for (const char* format : {"png", "jpeg", "bmp", "tiff", "gif"}) {
        std::string bytes = encoded(123, 45, format);
        if (!bytes.empty()) out.push_back({std::string("qt ") + format, bytes, {123, 45}});
    }
    return out;
}

TEST(PictureSize, ReadsEachFormat) {
    const auto all = samples();
    std::set<PictureFormat> formats;
    for (const auto& s : all) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(readPixelSize(s.bytes), s.size);
        formats.insert(pictureFormat(s.bytes));
    }
    EXPECT_EQ(formats, (std::set<PictureFormat>{PictureFormat::png, PictureFormat::jpeg, PictureFormat::gif,
                                                PictureFormat::bmp, PictureFormat::tiff}));
    for (const auto& s : all)
        if (s.name.rfind("qt ", 0) == 0) {
            EXPECT_EQ(qtSize(s.bytes), s.size) << s.name;  // the encoder agrees
        }
}

TEST(PictureSize, AnythingElseIsFourHundredByThreeHundred) {
    const std::string cases[] = {
        "",
        "not a picture",
        "RIFF\x10\0\0\0WEBPVP8 ",
        std::string("\0\0\x01\0", 4),           // an icon
        testing::pngHeader(0, 10),              // zero width
        std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIDAT", 16) + std::string(8, 'x'),  // IHDR missing
        gif(0, 0),
        bmpTopDown(-5, 5),
        std::string("\xFF\xD8\xFF\xD9", 4),     // ends before any frame
        std::string("\xFF\xD8\xFF\xDA", 4),     // scan before any frame
        std::string("\xFF\xD8\xFF\xE0\0\x01", 6),  // segment length shorter than its own field
        std::string("II*\0\xFF\xFF\xFF\xFF", 8),   // directory far past the end
    };
    for (const auto& c : cases) EXPECT_EQ(pictureSize(c), fallbackPictureSize) << c;
}

// Every prefix of every header gives either the right size or the fallback, and every flipped
// byte gives some answer: never a read past the end (run under the sanitizers in CI).
TEST(PictureSize, TruncatedAndCorruptedHeaders) {
    // The fixed seed makes a failing corruption repeatable.
    std::mt19937 random(20261218);
    for (const auto& s : samples()) {
        SCOPED_TRACE(s.name);
        const std::size_t limit = std::min<std::size_t>(s.bytes.size(), 4096);
        for (std::size_t n = 0; n < limit; ++n) {
            // A copy, not a view into s.bytes: a read past n would otherwise land on the sample's
            // own following bytes and go unnoticed.
            const std::string prefix = s.bytes.substr(0, n);
            const PixelSize got = pictureSize(std::string_view(prefix));
            EXPECT_TRUE(got == s.size || got == fallbackPictureSize) << n;
        }
        for (int i = 0; i < 2000; ++i) {
            std::string bytes = s.bytes.substr(0, std::min<std::size_t>(s.bytes.size(), 512));
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f)
                bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
            // Cutting comes after the overwrites because the index above is taken modulo the size,
            // which must not be zero. The new length runs from 0 to the full size.
            bytes.resize(random() % (bytes.size() + 1));
            const PixelSize got = pictureSize(bytes);
            // A corrupted header may well state another size, so the test asks only that neither
            // side is zero.
            EXPECT_GT(got.width, 0u);
            EXPECT_GT(got.height, 0u);
        }
    }
}

// The pictures real office programs put into the corpus files, compared with Qt's decoders.
TEST(PictureSize, CorpusPicturesAgreeWithQt) {
    const fs::path corpus = QS_CORPUS_DIR;
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus not present at " << corpus;
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".docx" && ext != ".xlsx") continue;
        int err = 0;
        zip_t* za = zip_open(entry.path().c_str(), ZIP_RDONLY, &err);
        if (!za) continue;
        for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; ++i) {
            zip_stat_t st;
            if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
            // The 64 MiB limit is checked before a buffer of the stated size is allocated.
            if (std::string(st.name).find("media/") == std::string::npos || st.size > (64u << 20)) continue;
            std::string bytes(static_cast<std::size_t>(st.size), '\0');
            zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
            if (!f) continue;
            const bool ok = zip_fread(f, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size);
            zip_fclose(f);
            // A short read or an unrecognised format is passed over, so the comparison covers
            // formats the reader claims to know.
            if (!ok || pictureFormat(bytes) == PictureFormat::unknown) continue;
            const auto expected = qtSize(bytes);
            if (!expected) continue;  // Qt cannot read it either
            EXPECT_EQ(readPixelSize(bytes), expected) << entry.path().filename() << " " << st.name;
            ++compared;
        }
        zip_close(za);
    }
    // Archives and pictures are skipped quietly above, so without this count the test could pass
    // having compared nothing.
    EXPECT_GT(compared, 0) << "no pictures found in the corpus";
}

} // namespace
} // namespace quillstead

// Reading ahead on a second thread: the caller sees the very bytes, pieces and failures a
// direct read gives, and stopping early never hangs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "import/read_ahead.h"
#include "import/zip_tool.h"
#include "support/zip_fixture.h"

namespace quillstead {
namespace {

// A source of `size` patterned bytes handed out a few at a time; it throws once `failAt` bytes
// have gone out, when that is set.
struct Source {
    std::size_t size;
    std::size_t failAt = std::string::npos;
    std::size_t offset = 0;
    std::size_t calls = 0;
    std::size_t operator()(char* buffer, std::size_t capacity) {
        if (offset == failAt) throw std::runtime_error("damaged at " + std::to_string(offset));
        std::size_t n = std::min({capacity, size - offset, 1000 + (calls++ * 7919) % 300000});
        if (failAt != std::string::npos) n = std::min(n, failAt - offset);
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((offset + i) * 31 % 251);
        offset += n;
        return n;
    }
};

std::string expected(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 31 % 251);
    return out;
}

std::string readAll(ReadAhead& ahead, std::size_t piece) {
    std::string out, buffer(piece, '\0');
    while (const std::size_t n = ahead.read(buffer.data(), buffer.size())) out.append(buffer.data(), n);
    return out;
}

TEST(ReadAhead, DeliversEveryByteInOrderOnEitherPath) {
    // Below the threshold the read is direct; above it blocks fill on the reading thread. Sizes
    // on and around block boundaries, read in pieces smaller and larger than a block.
    for (const std::size_t size : {std::size_t(0), std::size_t(5000), std::size_t(ReadAhead::threadedFrom),
                                   std::size_t(256 * 1024 * 8), std::size_t(256 * 1024 * 8 + 1), std::size_t(9'999'991)})
        for (const std::size_t piece : {std::size_t(4096), std::size_t(1 << 20)}) {
            Source source{size};
            ReadAhead ahead(std::ref(source), size);
            EXPECT_EQ(readAll(ahead, piece), expected(size)) << size << " in pieces of " << piece;
            EXPECT_EQ(ahead.read(nullptr, 0), 0u);
        }
}

TEST(ReadAhead, AFailureArrivesAfterEveryByteBeforeIt) {
    for (const std::size_t failAt : {std::size_t(0), std::size_t(300'000), std::size_t(256 * 1024 * 3)}) {
        Source source{5'000'000, failAt};
        ReadAhead ahead(std::ref(source), source.size);
        std::string got, buffer(65536, '\0');
        try {
            while (const std::size_t n = ahead.read(buffer.data(), buffer.size())) got.append(buffer.data(), n);
            ADD_FAILURE() << "no failure at " << failAt;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "damaged at " + std::to_string(failAt));
        }
        EXPECT_EQ(got, expected(failAt));
    }
}

TEST(ReadAhead, StoppingEarlyEndsTheReadingThread) {
    Source source{200'000'000};
    {
        ReadAhead ahead(std::ref(source), source.size);
        char buffer[100];
        EXPECT_EQ(ahead.read(buffer, sizeof buffer), 100u);
    }
    // The thread stopped with the ring full instead of reading the rest.
    EXPECT_LT(source.offset, 200'000'000u / 10);
}

TEST(ReadAhead, AMemberIsReadAheadWhilePicturesOfTheSamePackageAreRead) {
    // The reading thread and the caller share one archive: a picture read in the middle of the
    // member must not disturb either.
    const std::string big = expected(6'000'000), picture = expected(70'000).substr(1000);
    const auto archive = ZipArchive::fromBytes(testing::zipBytes({{"word/document.xml", big}, {"word/media/p.png", picture}}));
    auto member = archive.openMember("word/document.xml");
    ASSERT_TRUE(member);
    ReadAhead ahead(*member);
    std::string got, buffer(300'000, '\0');
    while (const std::size_t n = ahead.read(buffer.data(), buffer.size())) {
        got.append(buffer.data(), n);
        EXPECT_EQ(archive.read("word/media/p.png"), picture);
    }
    EXPECT_EQ(got, big);
}

} // namespace
} // namespace quillstead

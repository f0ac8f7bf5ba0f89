// SHA-256 and strict Base64, checked against published vectors and against Nettle's decoder.

#include <gtest/gtest.h>

#include <nettle/base64.h>

#include <random>

#include "model/digest.h"

using namespace quillstead;

namespace {

std::string randomString(std::size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// An independent decoder (Nettle's, which is lenient, so only for valid input).
std::string nettleDecode(const std::string& text) {
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
    std::size_t len = out.size();
    EXPECT_TRUE(base64_decode_update(&ctx, &len, reinterpret_cast<std::uint8_t*>(out.data()), text.size(), text.data()));
    EXPECT_TRUE(base64_decode_final(&ctx));
    out.resize(len);
    return out;
}

} // namespace

TEST(Digest, Sha256Vectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
    }
    EXPECT_EQ(base64Encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

TEST(Base64, RoundTripAgainstAnIndependentDecoder) {
    std::mt19937 rng(11);
    // Lengths around every boundary of the vector and scalar paths, then some large ones.
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n < 200; ++n) sizes.push_back(n);
    for (std::size_t n : {1000u, 4095u, 4096u, 65537u, 1u << 20, (3u << 20) + 2}) sizes.push_back(n);
    for (std::size_t n : sizes) {
        const std::string bytes = randomString(n, rng);
        const std::string text = base64Encode(bytes);
        ASSERT_EQ(text.size(), base64EncodedSize(n));
        ASSERT_EQ(nettleDecode(text), bytes) << n;
        ASSERT_EQ(base64Decode(text), bytes) << n;
    }
}

TEST(Base64, StrictDecoding) {
    for (const char* bad : {"A", "AB", "ABC", "ABCDE", "A===", "AB=C", "=ABC", "Zg=", "Zg", "Zh==", "Zm9=", "Zm8=Zm8=",
                            "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v====", "Zm-v", "Zm_v", "Zm9v\xC3\xA9\xC3\xA9", "Zm\0v"})
        EXPECT_FALSE(base64Decode(bad)) << bad;
    // One bad character anywhere in a long text is found, by the vector path or the tail.
    std::mt19937 rng(5);
    const std::string valid = base64Encode(randomString(3000, rng));
    for (std::size_t at = 0; at < valid.size(); at += 7) {
        for (char c : {'*', '=', '\n', '\x80', '-'}) {
            std::string bad = valid;
            bad[at] = c;
            ASSERT_FALSE(base64Decode(bad)) << at << " " << int(c);
        }
    }
    EXPECT_TRUE(base64Decode(valid));
}

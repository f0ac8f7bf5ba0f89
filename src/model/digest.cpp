#include "model/digest.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <nettle/sha2.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QS_BASE64_AVX2 1
#include <immintrin.h>
#endif

namespace quillstead {

std::string sha256Hex(std::string_view bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(2 * SHA256_DIGEST_SIZE, '0');
    for (int i = 0; i < SHA256_DIGEST_SIZE; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encoding: every 12 input bits become two output characters in one lookup.
struct PairTable {
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            chars[2 * i] = kAlphabet[i >> 6];
            chars[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

// Decoding: one table per position in a 4-character group, each holding the character's six
// bits already shifted into place. Characters outside the alphabet set bits above the 24 data
// bits, so one OR of four lookups both assembles and validates a group.
constexpr std::uint32_t kInvalid = 0xFF000000u;
struct DecodeTables {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    constexpr DecodeTables() {
        for (auto& table : t)
            for (auto& v : table) v = kInvalid;
        for (std::uint32_t v = 0; v < 64; ++v) {
            const auto c = static_cast<unsigned char>(kAlphabet[v]);
            t[0][c] = v << 18;
            t[1][c] = v << 12;
            t[2][c] = v << 6;
            t[3][c] = v;
        }
    }
};
constexpr DecodeTables kDecode;

inline std::uint32_t decodeGroup(const unsigned char* s) {
    return kDecode.t[0][s[0]] | kDecode.t[1][s[1]] | kDecode.t[2][s[2]] | kDecode.t[3][s[3]];
}

#ifdef QS_BASE64_AVX2
// 32 characters to 24 bytes per step, validating all of them (the nibble-lookup method of
// Muła and Lemire). Stops early, leaving the rest to the scalar loop, which then reports the
// invalid character. Writes 32 bytes per step, so the caller keeps 8 bytes of room past the end.
__attribute__((target("avx2"))) std::size_t decodeAVX2(const unsigned char* s, std::size_t groups32,
                                                          unsigned char* out) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i pack1 = _mm256_set1_epi32(0x01400140);
    const __m256i pack2 = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t done = 0;
    for (; done < groups32; ++done) {
        __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * done));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(str, mask2F);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        if (!_mm256_testz_si256(lo, hi)) break;
        const __m256i eq2F = _mm256_cmpeq_epi8(str, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
        str = _mm256_add_epi8(str, roll);
        __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(str, pack1), pack2);
        merged = _mm256_shuffle_epi8(merged, order);
        merged = _mm256_permutevar8x32_epi32(merged, lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24 * done), merged);
    }
    return done;
}

bool haveAVX2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

} // namespace

void base64EncodeTo(std::string_view bytes, char* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const std::uint32_t v = (std::uint32_t(s[i]) << 16) | (std::uint32_t(s[i + 1]) << 8) | s[i + 2];
        std::memcpy(out, &kPairs.chars[2 * (v >> 12)], 2);
        std::memcpy(out + 2, &kPairs.chars[2 * (v & 0xFFF)], 2);
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t(s[i]) << 16;
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = '=';
        out[3] = '=';
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t(s[i]) << 16) | (std::uint32_t(s[i + 1]) << 8);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = kAlphabet[(v >> 6) & 63];
        out[3] = '=';
    }
}

std::string base64Encode(std::string_view bytes) {
    std::string out(base64EncodedSize(bytes.size()), '\0');
    base64EncodeTo(bytes, out.data());
    return out;
}

std::optional<std::size_t> base64DecodedSize(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    return text.size() / 4 * 3 - pad;
}

// Our own strict decoder: the file format requires that whitespace, stray or missing padding,
// characters outside the alphabet and non-canonical final groups are all decoding errors.
bool base64DecodeTo(std::string_view text, char* outChars) {
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    auto* out = reinterpret_cast<unsigned char*>(outChars);
    const std::size_t groups = text.size() / 4;
    std::size_t g = 0;  // groups done
#ifdef QS_BASE64_AVX2
    // Keep the last 16 characters (padding included) for the scalar loop; that also leaves the
    // vector stores 8 bytes of room.
    if (groups > 12 && haveAVX2()) {
        const std::size_t blocks = (groups - 4) / 8;
        const std::size_t done = decodeAVX2(s, blocks, out);
        g = done * 8;
    }
#endif
    for (; g + 1 < groups; ++g) {
        const std::uint32_t v = decodeGroup(s + 4 * g);
        if (v & kInvalid) return false;
        out[3 * g] = static_cast<unsigned char>(v >> 16);
        out[3 * g + 1] = static_cast<unsigned char>(v >> 8);
        out[3 * g + 2] = static_cast<unsigned char>(v);
    }
    // The last group may carry padding; its unused bits must be zero (canonical form).
    const unsigned char* last = s + 4 * g;
    unsigned char* o = out + 3 * g;
    if (last[3] != '=') {
        const std::uint32_t v = decodeGroup(last);
        if (v & kInvalid) return false;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
    } else if (last[2] != '=') {
        const std::uint32_t v = kDecode.t[0][last[0]] | kDecode.t[1][last[1]] | kDecode.t[2][last[2]];
        if ((v & kInvalid) || (v & 0xFF)) return false;
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
    } else {
        const std::uint32_t v = kDecode.t[0][last[0]] | kDecode.t[1][last[1]];
        if ((v & kInvalid) || (v & 0xFFFF)) return false;
        o[0] = static_cast<unsigned char>(v >> 16);
    }
    return true;
}

std::optional<std::string> base64Decode(std::string_view text) {
    const auto size = base64DecodedSize(text);
    if (!size) return std::nullopt;
    std::string out(*size, '\0');
    if (!base64DecodeTo(text, out.data())) return std::nullopt;
    return out;
}

} // namespace quillstead

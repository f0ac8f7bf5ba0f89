#include "model/json_token_bound.h"

#include <array>
#include <bit>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QS_TOKENS_AVX2 1
#include <immintrin.h>
#endif

namespace quillstead::detail {

namespace {

// The parser's own classes: white space (space, tab, line feed, carriage return), operators
// ({ } [ ] : , and the control bytes 0x0C and 0x1A, which its lookup also takes for operators),
// and everything else (a "scalar" byte). A token starts at every operator and at every scalar
// byte that does not follow a scalar byte other than a quote.
enum : std::uint8_t { kScalar = 0, kSpace = 1, kOperator = 2, kQuote = 3 };

constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kSpace;
    for (unsigned char c : {'{', '}', '[', ']', ':', ',', '\x0C', '\x1A'}) t[c] = kOperator;
    t['"'] = kQuote;
    return t;
}();

// From the masks of one stretch of 64 bytes; `prevScalar` carries whether the byte before the
// stretch was a scalar byte other than a quote.
inline std::uint64_t countStarts(std::uint64_t space, std::uint64_t op, std::uint64_t quote, bool& prevScalar) {
    const std::uint64_t scalar = ~(space | op);
    const std::uint64_t plainScalar = scalar & ~quote;
    const std::uint64_t follows = (plainScalar << 1) | (prevScalar ? 1 : 0);
    prevScalar = plainScalar >> 63;
    return static_cast<std::uint64_t>(std::popcount(op) + std::popcount(scalar & ~follows));
}

std::uint64_t boundScalar(const unsigned char* p, std::size_t n, bool& prevScalar) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = kClasses[p[i]];
        const bool scalar = c == kScalar || c == kQuote;
        count += c == kOperator || (scalar && !prevScalar);
        prevScalar = c == kScalar;
    }
    return count;
}

#ifdef QS_TOKENS_AVX2
// The parser's nibble lookups, 64 bytes per step.
__attribute__((target("avx2,popcnt"))) std::uint64_t boundAVX2(const unsigned char* p, std::size_t blocks,
                                                               bool& prevScalar) {
    const __m256i spaceTable = _mm256_setr_epi8(' ', 100, 100, 100, 17, 100, 113, 2, 100, '\t', '\n', 112, 100, '\r',
                                                100, 100, ' ', 100, 100, 100, 17, 100, 113, 2, 100, '\t', '\n', 112,
                                                100, '\r', 100, 100);
    const __m256i opTable = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, ':', '{', ',', '}', 0, 0);
    const __m256i lower = _mm256_set1_epi8(0x20), quoteByte = _mm256_set1_epi8('"');
    std::uint64_t count = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint64_t masks[3] = {0, 0, 0};
        for (int half = 0; half < 2; ++half) {
            const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * b + 32 * half));
            const __m256i eq[3] = {
                _mm256_cmpeq_epi8(in, _mm256_shuffle_epi8(spaceTable, in)),
                _mm256_cmpeq_epi8(_mm256_or_si256(in, lower), _mm256_shuffle_epi8(opTable, in)),
                _mm256_cmpeq_epi8(in, quoteByte)};
            for (int k = 0; k < 3; ++k)
                masks[k] |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(eq[k])))
                            << (32 * half);
        }
        count += countStarts(masks[0], masks[1], masks[2], prevScalar);
    }
    return count;
}
#endif

} // namespace

std::uint64_t jsonTokenBoundSeam(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size()) return 0;
    const std::uint8_t before = kClasses[static_cast<unsigned char>(text[at - 1])];
    const std::uint8_t first = kClasses[static_cast<unsigned char>(text[at])];
    // Alone, the piece counts its first scalar byte as a start; after a plain scalar byte it is not.
    return before == kScalar && (first == kScalar || first == kQuote) ? 1 : 0;
}

std::uint64_t jsonTokenBound(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t done = 0;
    bool prevScalar = false;
    std::uint64_t count = 0;
#ifdef QS_TOKENS_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        count = boundAVX2(p, bytes.size() / 64, prevScalar);
        done = bytes.size() / 64 * 64;
    }
#endif
    return count + boundScalar(p + done, bytes.size() - done, prevScalar);
}

} // namespace quillstead::detail

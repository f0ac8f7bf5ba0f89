#include "model/uuid.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include <uuid/uuid.h>

namespace quillstead {

namespace {

// Kernel randomness drawn a page at a time: an import makes one id per block, and libuuid costs
// several system calls per id. The pool is per thread and dropped in a forked child, so no two
// processes or threads ever hand out the same bytes.
std::atomic<unsigned> forkGeneration{0};
[[maybe_unused]] const int forkHandler = pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });

struct RandomPool {
    unsigned char bytes[4096];
    std::size_t used = sizeof bytes;
    unsigned generation = 0;

    bool take(unsigned char* out, std::size_t n) {
        if (const unsigned g = forkGeneration.load(std::memory_order_relaxed); g != generation) {
            generation = g;
            used = sizeof bytes;
        }
        if (used + n > sizeof bytes) {
            if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
            used = 0;
        }
        std::memcpy(out, bytes + used, n);
        std::memset(bytes + used, 0, n);
        used += n;
        return true;
    }
};

} // namespace

Uuid Uuid::random() {
    Uuid u;
    thread_local RandomPool pool;
    if (!pool.take(u.bytes.data(), u.bytes.size())) {
        uuid_generate_random(u.bytes.data());
        return u;
    }
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

namespace {

// Hexadecimal digit values, 255 for anything else: every story, block and note id of a document
// goes through parse when it is opened.
constexpr std::array<std::uint8_t, 256> kNibbles = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(255);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<std::uint8_t>(10 + c);
    return t;
}();

} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    static constexpr std::uint8_t kStarts[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    Uuid u;
    unsigned invalid = 0;
    for (std::size_t b = 0; b < 16; ++b) {
        const std::uint8_t hi = kNibbles[static_cast<unsigned char>(text[kStarts[b]])];
        const std::uint8_t lo = kNibbles[static_cast<unsigned char>(text[kStarts[b] + 1u])];
        invalid |= hi | lo;
        u.bytes[b] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (invalid & 0xF0) return std::nullopt;
    return u;
}

std::string Uuid::toString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

} // namespace quillstead

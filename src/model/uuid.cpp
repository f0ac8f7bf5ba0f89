#include "model/uuid.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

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

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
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

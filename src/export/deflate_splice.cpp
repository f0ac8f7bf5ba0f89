// Bits, not bytes: deflate blocks begin anywhere within a byte (least significant bit first),
// so the reused prefix hands its last few bits to the new stream (deflatePrime), and the reused
// suffix is shifted to follow the new stretch, which a sync flush leaves on a byte boundary.

#include "export/deflate_splice.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace quillstead::DeflateSplice {

namespace {

constexpr std::uint64_t window = 32768;             // the farthest a deflate block refers back
constexpr std::uint64_t boundarySpacing = 16 * 1024; // boundaries kept at least this far apart

std::uint32_t crcOf(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::uint32_t combined(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    return static_cast<std::uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

// Deflates `bytes`, primed with the bits left over from a reused prefix and with the output
// before it as dictionary; the stream is finished, or flushed to a byte boundary for more blocks.
void deflateStretch(std::string& out, std::string_view dictionary, int primeBits, int primeValue,
                    std::string_view bytes, bool finish, int level) {
    if (bytes.size() > UINT_MAX || dictionary.size() > UINT_MAX) throw std::length_error("part too large to deflate");
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate could not start");
    struct End {
        z_stream* s;
        ~End() { deflateEnd(s); }
    } end{&s};
    if (!dictionary.empty() &&
        deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size())) != Z_OK)
        throw std::runtime_error("deflate refused its dictionary");
    if (primeBits > 0 && deflatePrime(&s, primeBits, primeValue) != Z_OK)
        throw std::runtime_error("deflate refused the leftover bits");
    const std::size_t start = out.size();
    std::size_t used = 0;
    out.resize(start + deflateBound(&s, bytes.size()) + 64);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    const int flush = finish ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (out.size() - start == used) out.resize(out.size() + (1 << 16));
        const std::size_t room = std::min<std::size_t>(out.size() - start - used, UINT_MAX);
        s.next_out = reinterpret_cast<Bytef*>(out.data() + start + used);
        s.avail_out = static_cast<uInt>(room);
        const int rc = ::deflate(&s, flush);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        used += room - s.avail_out;
        if (finish ? rc == Z_STREAM_END : (s.avail_in == 0 && s.avail_out > 0)) break;
    }
    out.resize(start + used);
}

// How many bytes `a` and `b` share at their start, and then at their end (not overlapping).
std::size_t sharedFront(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t chunk = 4096;
    std::size_t k = 0;
    while (k + chunk <= n && std::memcmp(a.data() + k, b.data() + k, chunk) == 0) k += chunk;
    while (k < n && a[k] == b[k]) ++k;
    return k;
}

std::size_t sharedBack(std::string_view a, std::string_view b, std::size_t limit) {
    constexpr std::size_t chunk = 4096;
    std::size_t k = 0;
    while (k + chunk <= limit &&
           std::memcmp(a.data() + a.size() - k - chunk, b.data() + b.size() - k - chunk, chunk) == 0)
        k += chunk;
    while (k < limit && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
    return k;
}

// The bits [from, to) of `compressed` appended from a byte boundary of `out`, then, when asked,
// an empty final block (fixed codes: the final flag, type 01 and the end-of-block code 0000000).
void appendBits(std::string& out, std::string_view compressed, std::uint64_t from, std::uint64_t to,
                bool closeStream) {
    const auto* in = reinterpret_cast<const unsigned char*>(compressed.data());
    const std::size_t first = static_cast<std::size_t>(from / 8);
    const int shift = static_cast<int>(from % 8);
    const std::size_t whole = static_cast<std::size_t>((to - from) / 8);
    const std::size_t start = out.size();
    out.resize(start + whole);
    auto* o = reinterpret_cast<unsigned char*>(out.data()) + start;
    if (shift == 0) std::memcpy(o, in + first, whole);
    else
        for (std::size_t k = 0; k < whole; ++k)
            o[k] = static_cast<unsigned char>((in[first + k] >> shift) | (in[first + k + 1] << (8 - shift)));
    std::uint32_t pending = 0;
    int count = 0;
    const int rest = static_cast<int>((to - from) % 8);
    if (rest) {
        const std::uint64_t at = from + 8 * whole;
        const std::size_t k = static_cast<std::size_t>(at / 8);
        const unsigned two = in[k] | (k + 1 < compressed.size() ? in[k + 1] << 8 : 0u);
        pending = (two >> (at % 8)) & ((1u << rest) - 1);
        count = rest;
    }
    if (closeStream) {
        pending |= 3u << count;  // final, fixed codes; the seven zero bits of end-of-block follow
        count += 10;
    }
    for (; count > 0; count -= 8, pending >>= 8) out.push_back(static_cast<char>(pending & 0xff));
}

} // namespace

std::optional<Inflated> inflate(std::string_view compressed, std::uint64_t size) {
    Inflated r;
    r.data.resize(static_cast<std::size_t>(size));
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return std::nullopt;
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&s};
    const char* in = compressed.data();
    std::size_t inLeft = compressed.size();
    std::size_t outDone = 0;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t crcDone = 0, lastBoundary = 0;
    // The block that begins at `bit`: stored ones are noted. Its header is the three bits there.
    std::uint64_t blockOut = 0;
    std::optional<std::uint64_t> lastStored;
    const auto noteBlockAt = [&](std::uint64_t bit) {
        const auto byte = [&](std::uint64_t k) {
            return k < compressed.size() ? static_cast<unsigned>(static_cast<unsigned char>(compressed[k])) : 0u;
        };
        const unsigned bits = (byte(bit / 8) | byte(bit / 8 + 1) << 8) >> (bit % 8);
        if (((bits >> 1) & 3) == 0) lastStored = bit;
        blockOut = outDone;
    };
    noteBlockAt(0);
    std::optional<std::uint64_t> lastStoredBeforeData;
    std::uint64_t dataEnd = 0;
    for (;;) {
        if (s.avail_in == 0 && inLeft > 0) {
            const uInt piece = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT_MAX));
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            s.avail_in = piece;
            in += piece;
            inLeft -= piece;
        }
        const std::size_t room = std::min<std::size_t>(r.data.size() - outDone, UINT_MAX);
        s.next_out = reinterpret_cast<Bytef*>(r.data.data() + outDone);
        s.avail_out = static_cast<uInt>(room);
        const int rc = ::inflate(&s, Z_BLOCK);
        outDone += room - s.avail_out;
        if (rc == Z_STREAM_END) {
            if (outDone > blockOut) {
                r.dataEndBit.reset();  // the final block carries data
                r.lastStoredBit = lastStored;
            } else {
                r.dataEndBit = dataEnd;
                r.lastStoredBit = lastStoredBeforeData;
            }
            break;
        }
        if (rc != Z_OK) return std::nullopt;  // damaged, cut short, or more data than declared
        if (!(s.data_type & 128) || (s.data_type & 64)) continue;
        const std::uint64_t consumed = compressed.size() - inLeft - s.avail_in;
        const std::uint64_t bit = consumed * 8 - static_cast<std::uint64_t>(s.data_type & 7);
        if (outDone > blockOut) {  // the block that ended here carried data
            dataEnd = bit;
            lastStoredBeforeData = lastStored;
        }
        noteBlockAt(bit);
        if (outDone - lastBoundary >= boundarySpacing) {
            crc = static_cast<std::uint32_t>(
                crc32_z(crc, reinterpret_cast<const Bytef*>(r.data.data() + crcDone), outDone - crcDone));
            crcDone = outDone;
            lastBoundary = outDone;
            r.boundaries.push_back({outDone, bit, crc});
        }
    }
    if (outDone != size) return std::nullopt;
    r.crc = static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(r.data.data() + crcDone), outDone - crcDone));
    return r;
}

Deflated deflate(std::string_view compressed, const Inflated& before, std::string_view now, int level) {
    const std::string_view old = before.data;
    const std::size_t prefix = sharedFront(old, now);
    const std::size_t suffix = sharedBack(old, now, std::min(old.size(), now.size()) - prefix);

    // Reused from the front: everything up to the last block boundary at or before the change.
    const Boundary* front = nullptr;
    for (const auto& b : before.boundaries) {
        if (b.out > prefix) break;
        front = &b;
    }
    // Reused from the back: the first block that refers back no further than the shared end. It
    // follows the new stretch on a byte boundary, so it may move by a fraction of a byte: only
    // when no stored block comes after it (those are aligned to the stream's bytes).
    const Boundary* back = nullptr;
    const std::uint64_t sharedEnd = old.size() - suffix;
    const std::uint64_t frontOut = front ? front->out : 0;
    for (const auto& b : before.boundaries) {
        if (b.out < sharedEnd + window || b.out + now.size() - old.size() <= frontOut) continue;
        const bool movable = (!before.lastStoredBit || *before.lastStoredBit < b.bit) &&
                             (!before.dataEndBit || *before.dataEndBit >= b.bit);
        if (b.bit % 8 == 0 || movable) {
            back = &b;
            break;
        }
    }

    Deflated r;
    int primeBits = 0, primeValue = 0;
    if (front) {
        r.data.assign(compressed.substr(0, static_cast<std::size_t>(front->bit / 8)));
        primeBits = static_cast<int>(front->bit % 8);
        if (primeBits) primeValue = static_cast<unsigned char>(compressed[front->bit / 8]) & ((1 << primeBits) - 1);
    }
    const std::uint64_t middleEnd = back ? back->out + now.size() - old.size() : now.size();
    const std::string_view middle = now.substr(frontOut, middleEnd - frontOut);
    const std::uint64_t dictionaryStart = frontOut > window ? frontOut - window : 0;
    deflateStretch(r.data, now.substr(dictionaryStart, frontOut - dictionaryStart), primeBits, primeValue, middle,
                   back == nullptr, level);
    r.crc = combined(front ? front->crc : static_cast<std::uint32_t>(crc32(0, nullptr, 0)), crcOf(middle),
                     middle.size());
    if (back) {
        // Whole bytes go across as they are, trailing blocks and all; moved ones end at the last
        // block with data, and an empty final block of our own closes the stream.
        const bool moved = back->bit % 8 != 0 && before.dataEndBit;
        appendBits(r.data, compressed, back->bit, moved ? *before.dataEndBit : compressed.size() * 8ull, moved);
        const std::uint64_t tail = old.size() - back->out;
        const std::uint32_t tailCRC = before.crc ^ combined(back->crc, 0, tail);
        r.crc = combined(r.crc, tailCRC, tail);
    }
    return r;
}

bool inflatesTo(std::string_view compressed, std::string_view expected, std::uint32_t crc) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return false;
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&s};
    std::string piece(std::size_t{1} << 16, '\0');
    std::size_t done = 0, inDone = 0;
    for (;;) {
        const std::size_t inPiece = std::min<std::size_t>(compressed.size() - inDone, UINT_MAX);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + inDone));
        s.avail_in = static_cast<uInt>(inPiece);
        s.next_out = reinterpret_cast<Bytef*>(piece.data());
        s.avail_out = static_cast<uInt>(piece.size());
        const int rc = ::inflate(&s, Z_NO_FLUSH);
        inDone += inPiece - s.avail_in;
        const std::size_t got = piece.size() - s.avail_out;
        if (got > expected.size() - done || std::memcmp(piece.data(), expected.data() + done, got) != 0) return false;
        done += got;
        if (rc == Z_STREAM_END) break;
        // A stream that needs more than there is, or stalls, is damaged.
        if (rc != Z_OK || (got == 0 && inPiece == 0)) return false;
    }
    // Only the bits that pad the last byte may follow the final block.
    return done == expected.size() && inDone == compressed.size() && crcOf(expected) == crc;
}

} // namespace quillstead::DeflateSplice

#pragma once
// Compressing a part again of which only one stretch changed: the compressed bits before the
// change and after it are reused as they are, and only the stretch between (with a margin) is
// deflated again. A deflate block refers back at most 32 KiB and carries its own codes, so an
// original block that begins 32 KiB past the change decodes in the new part just as it did.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillstead::DeflateSplice {

// Where one deflate block begins: the output before it, the input bits before it, and the
// CRC-32 of the output before it.
struct Boundary {
    std::uint64_t out = 0;
    std::uint64_t bit = 0;
    std::uint32_t crc = 0;
};

struct Inflated {
    std::string data;
    std::uint32_t crc = 0;
    std::vector<Boundary> boundaries;  // increasing, some kilobytes apart; never the stream's end
    // Where the blocks that carry data end, when only empty blocks follow (the final one among
    // them); nothing when the final block carries data itself.
    std::optional<std::uint64_t> dataEndBit;
    // Where the last stored block before that end begins. A stored block is aligned to a byte of
    // the stream, so from before it the blocks cannot be moved by a fraction of a byte.
    std::optional<std::uint64_t> lastStoredBit;
};

// A raw deflate stream inflated, its block boundaries recorded on the way. Nothing when the
// stream is damaged or does not inflate to exactly `size` bytes.
std::optional<Inflated> inflate(std::string_view compressed, std::uint64_t size);

struct Deflated {
    std::string data;  // a raw deflate stream
    std::uint32_t crc = 0;
};

// `now` as a raw deflate stream at `level`, reusing what it shares with `before`, which is what
// `compressed` inflated to.
Deflated deflate(std::string_view compressed, const Inflated& before, std::string_view now, int level);

// Whether the raw deflate stream `compressed` is sound and inflates to exactly `expected`, with
// nothing after its end, and `crc` is the CRC-32 of it: the check a spliced stream passes before
// it is written, since its bits were put together here rather than by zlib.
bool inflatesTo(std::string_view compressed, std::string_view expected, std::uint32_t crc);

} // namespace quillstead::DeflateSplice

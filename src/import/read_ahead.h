#pragma once
// Reading ahead on a thread of its own: inflating a zip member and parsing its XML take about
// the same time, so a member is inflated into a few blocks while the caller parses the blocks
// before them. The bytes, their order and any failure reach the caller exactly as a direct read
// would give them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "import/zip_tool.h"

namespace quillstead {

class ReadAhead {
public:
    // Up to `capacity` bytes into `buffer`, 0 at the end; may throw.
    using Read = std::function<std::size_t(char* buffer, std::size_t capacity)>;

    // Inputs smaller than this are read directly on the caller's thread.
    static constexpr std::uint64_t threadedFrom = 1u << 20;

    // `expectedSize` (what the input says it holds) decides whether a thread pays off.
    ReadAhead(Read read, std::uint64_t expectedSize);
    // A zip member, by the size its directory entry declares. The stream must outlive this.
    explicit ReadAhead(ZipMemberStream& member)
        : ReadAhead([&member](char* buffer, std::size_t capacity) { return member.read(buffer, capacity); },
                    member.declaredSize()) {}
    ~ReadAhead();  // stops the reading thread and waits for it
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next bytes, as `read` gave them; an exception of `read` is rethrown here, after every
    // byte read before it.
    std::size_t read(char* buffer, std::size_t capacity);
    // Reads to the end, so damage after the point a parse stopped still counts (and throws).
    void drain();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };
    void produce();
    void fillBlock(Block& block);

    Read read_;
    std::vector<Block> ring_;
    std::size_t head_ = 0;      // next block for the caller
    std::size_t filled_ = 0;    // blocks ready for the caller
    std::size_t consumed_ = 0;  // bytes of ring_[head_] already handed over
    bool ended_ = false;        // the reader met the end or an error; nothing follows the filled blocks
    bool stop_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::thread thread_;
};

} // namespace quillstead

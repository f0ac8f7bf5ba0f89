#include "import/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace quillstead {

namespace {
// Eight blocks of 256 KiB: enough to ride over the jitter of either side, small enough to stay
// in cache and to keep memory flat whatever the member's size.
constexpr std::size_t blockSize = 256 * 1024;
constexpr std::size_t blockCount = 8;
} // namespace

ReadAhead::ReadAhead(Read read, std::uint64_t expectedSize) : read_(std::move(read)) {
    if (expectedSize < threadedFrom) return;
    ring_.resize(blockCount);
    for (auto& block : ring_) block.bytes = std::make_unique<char[]>(blockSize);
    thread_ = std::thread([this] { produce(); });
}

ReadAhead::~ReadAhead() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    thread_.join();
}

// Full blocks, so the caller's pieces keep their size; a short block only at the end. When the
// read throws, the bytes before it stay in the block.
void ReadAhead::fillBlock(Block& block) {
    block.size = 0;
    while (block.size < blockSize) {
        const std::size_t n = read_(block.bytes.get() + block.size, blockSize - block.size);
        if (n == 0) break;
        block.size += n;
    }
}

void ReadAhead::produce() {
    std::size_t tail = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return stop_ || filled_ < ring_.size(); });
            if (stop_) return;
        }
        // The block at the tail belongs to this thread until it is counted as filled.
        Block& block = ring_[tail];
        std::exception_ptr error;
        try {
            fillBlock(block);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            if (error) error_ = error;
            if (block.size > 0) ++filled_;
            if (error || block.size < blockSize) ended_ = true;
        }
        ready_.notify_one();
        if (error || block.size < blockSize) return;
        tail = (tail + 1) % ring_.size();
    }
}

std::size_t ReadAhead::read(char* buffer, std::size_t capacity) {
    if (!thread_.joinable()) return read_(buffer, capacity);
    if (capacity == 0) return 0;
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return filled_ > 0 || ended_; });
    if (filled_ == 0) {
        if (error_) std::rethrow_exception(error_);
        return 0;
    }
    const Block& block = ring_[head_];
    lock.unlock();
    // The head block is the caller's while it is counted as filled.
    const std::size_t n = std::min(capacity, block.size - consumed_);
    std::memcpy(buffer, block.bytes.get() + consumed_, n);
    consumed_ += n;
    if (consumed_ == block.size) {
        consumed_ = 0;
        head_ = (head_ + 1) % ring_.size();
        lock.lock();
        --filled_;
        lock.unlock();
        room_.notify_one();
    }
    return n;
}

void ReadAhead::drain() {
    std::vector<char> sink(64 * 1024);
    while (read(sink.data(), sink.size()) > 0) {
    }
}

} // namespace quillstead

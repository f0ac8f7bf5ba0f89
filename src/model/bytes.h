#pragma once
// An immutable, shared byte buffer: copying a story, a base snapshot or a merge result must never
// copy picture data, so copies share one buffer and compare by content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quillstead {

namespace detail {
// How a large buffer is backed. `huge`: placed so the kernel can back it with huge pages and
// faulted in at once, for a buffer written once from start to end by one thread (a picture): far
// fewer page faults. `small`: ordinary pages, faulted in one by one as they are first written, so
// threads that each write a part of the buffer share that work. When the kernel has no huge
// pages ready, making them costs far more than faulting in small pages: reading a 1 GB document
// into huge pages took 0.35 to 0.7 s, into small pages 0.08 to 0.14 s (fresh processes, the
// memory of the one before just freed).
enum class Pages { huge, small };
// Uninitialised storage for `size` bytes.
std::shared_ptr<char[]> allocateBytes(std::size_t size, Pages pages = Pages::huge);
} // namespace detail

class Bytes {
public:
    Bytes() = default;
    // Takes the string over without copying its bytes.
    explicit Bytes(std::string data) {
        auto owned = std::make_shared<const std::string>(std::move(data));
        data_ = owned->data();
        size_ = owned->size();
        owner_ = std::move(owned);
    }
    Bytes(const void* data, std::size_t size)
        : Bytes(filled(size, [&](char* out) {
              if (size) std::char_traits<char>::copy(out, static_cast<const char*>(data), size);
          })) {}

    // A buffer of `size` bytes written once by `fill(char* out)` and immutable afterwards. The
    // buffer is not zeroed first: decoding a large picture should touch its memory only once.
    template <class Fill>
    static Bytes filled(std::size_t size, Fill&& fill) {
        Bytes b;
        if (size == 0) return b;
        std::shared_ptr<char[]> buffer = detail::allocateBytes(size);
        std::forward<Fill>(fill)(buffer.get());
        b.data_ = buffer.get();
        b.size_ = size;
        b.owner_ = std::move(buffer);
        return b;
    }

    // `size` bytes at `data` inside a buffer that `owner` keeps alive (a picture decoded in place
    // inside the document file's buffer).
    static Bytes sharing(std::shared_ptr<const void> owner, const char* data, std::size_t size) {
        Bytes b;
        if (size == 0) return b;
        b.data_ = data;
        b.size_ = size;
        b.owner_ = std::move(owner);
        return b;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* data() const { return size_ ? data_ : ""; }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(data()); }
    std::string_view view() const { return std::string_view(data(), size_); }

    friend bool operator==(const Bytes& a, const Bytes& b) {
        return (a.data_ == b.data_ && a.size_ == b.size_) || a.view() == b.view();
    }

private:
    std::shared_ptr<const void> owner_;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace quillstead

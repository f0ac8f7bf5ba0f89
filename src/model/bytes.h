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
// Uninitialised storage for `size` bytes. Large buffers (pictures, a document being read) are
// placed so the kernel can back them with huge pages: far fewer page faults when they are
// written once from start to end. With `populate`, they are faulted in at once; without, page by
// page as they are first written (so threads writing parts of a buffer share that work).
std::shared_ptr<char[]> allocateBytes(std::size_t size, bool populate = true);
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

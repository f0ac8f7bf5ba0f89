#pragma once
// An immutable, shared byte buffer: copying a story, a base snapshot or a merge result must never
// copy picture data, so copies share one buffer and compare by content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillstead {

class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string data) : data_(std::make_shared<const std::string>(std::move(data))) {}
    Bytes(const void* data, std::size_t size)
        : Bytes(std::string(static_cast<const char*>(data), size)) {}

    std::size_t size() const { return data_ ? data_->size() : 0; }
    bool empty() const { return size() == 0; }
    const char* data() const { return data_ ? data_->data() : ""; }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(data()); }
    std::string_view view() const { return data_ ? std::string_view(*data_) : std::string_view(); }

    friend bool operator==(const Bytes& a, const Bytes& b) {
        return a.data_ == b.data_ || a.view() == b.view();
    }

private:
    std::shared_ptr<const std::string> data_;
};

} // namespace quillstead

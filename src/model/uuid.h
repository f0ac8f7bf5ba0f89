#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillstead {

// 128-bit identifier; new values are random (version 4). Text form is 8-4-4-4-12 hexadecimal,
// written upper-case, read in either case.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);
    std::string toString() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

} // namespace quillstead

template <>
struct std::hash<quillstead::Uuid> {
    std::size_t operator()(const quillstead::Uuid& u) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillstead {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);
// Strict: anything that is not canonical padded Base64 yields nothing.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace quillstead

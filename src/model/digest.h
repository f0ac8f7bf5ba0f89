#pragma once
#include <cstddef>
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

// The building blocks of the two above, for callers that place the result themselves (the
// document file writes and reads pictures without an intermediate copy).
constexpr std::size_t base64EncodedSize(std::size_t byteCount) { return (byteCount + 2) / 3 * 4; }
// Writes exactly base64EncodedSize(bytes.size()) characters to `out`.
void base64EncodeTo(std::string_view bytes, char* out);
// The decoded size of `text`, or nothing when its length or padding cannot be Base64.
std::optional<std::size_t> base64DecodedSize(std::string_view text);
// Decodes into `out` (room for base64DecodedSize(text) bytes); false on any invalid input. `out`
// may be text.data() itself: every byte is read before the output reaches it (on failure the
// text is then partly overwritten).
bool base64DecodeTo(std::string_view text, char* out);

} // namespace quillstead

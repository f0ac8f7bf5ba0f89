#pragma once
// Text helpers shared by every layer. Texts are UTF-8 std::strings; they are never normalised in
// storage, only compared by canonical equivalence.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillstead::text {

// Unicode canonical equivalence, case-sensitive: equal bytes are equal; otherwise the NFC forms
// are compared. The one helper for every text comparison the model makes.
bool canonicalEqual(std::string_view a, std::string_view b);

// NFC form of a text (invalid UTF-8 sequences become U+FFFD).
std::string nfc(std::string_view s);
// True when `s` is already in NFC (quick check, falls back to a full check when unsure).
bool isNFC(std::string_view s);

// Full Unicode lower-casing (not per-character simple mapping: "İ" becomes "i̇").
std::string lowercased(std::string_view s);

// Strict UTF-8 validation (no overlongs, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(std::string_view s);

// Outside text fit to quote in a one-line message: control characters (line breaks, tabs, U+2028
// and U+2029 included) shown as escapes ("\n", "\u0001"), bytes that are not UTF-8 as "\xFF",
// and text past `maxChars` characters cut off and ended with "…".
std::string forMessage(std::string_view s, std::size_t maxChars = 80);
// The same without a length cap: the whole text on one line.
inline std::string oneLine(std::string_view s) { return forMessage(s, static_cast<std::size_t>(-1)); }

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view s);
// The first `count` user-perceived characters of `s` (all of it when shorter).
std::string graphemePrefix(std::string_view s, std::size_t count);

} // namespace quillstead::text

#pragma once
// An upper bound, from one quick pass over the bytes, on the number of tokens the JSON parser
// indexes in its first stage (brackets, colons, commas, and the start of every name and value,
// counting each word inside a text too). The index costs four bytes per token, so the document
// reader checks this bound before letting the parser build an index larger than the file.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillstead::detail {

std::uint64_t jsonTokenBound(std::string_view bytes);

// For a text counted in pieces (jsonTokenBound of each on its own): what the piece starting at
// `at` counted that one pass over `text` does not (1 when a word runs across the seam, else 0).
// The bound of the whole is the sum of the pieces' less this at every seam.
std::uint64_t jsonTokenBoundSeam(std::string_view text, std::size_t at);

} // namespace quillstead::detail

#pragma once
// An upper bound, from one quick pass over the bytes, on the number of tokens the JSON parser
// indexes in its first stage (brackets, colons, commas, and the start of every name and value,
// counting each word inside a text too). The index costs four bytes per token, so the document
// reader checks this bound before letting the parser build an index larger than the file.

#include <cstdint>
#include <string_view>

namespace quillstead::detail {

std::uint64_t jsonTokenBound(std::string_view bytes);

} // namespace quillstead::detail

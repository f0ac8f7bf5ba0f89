#pragma once
// The .quillstead document file: one JSON object holding a TarnDocument.

#include <stdexcept>
#include <string>
#include <string_view>

#include "model/document.h"

namespace quillstead {

// A document that could not be decoded; what() says what was wrong and where
// (for example "stories[2].blocks[0].kind: Invalid number of keys found, expected one.").
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace DocumentFile {

// Pretty-printed UTF-8 JSON, members of every object sorted by name.
std::string encode(const TarnDocument& document);
// Fails with DecodeError; never returns a partly filled document.
TarnDocument decode(std::string_view bytes);

} // namespace DocumentFile

} // namespace quillstead

// encode -> decode -> encode of any decodable document gives the same bytes twice, and the
// document decoded back equals the one encoded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/document_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quillstead::TarnDocument doc;
    try {
        doc = quillstead::DocumentFile::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const quillstead::DecodeError&) {
        // Undecodable input leaves nothing to compare, so the run ends normally; an exception of
        // another type escapes and counts as a crash.
        return 0;
    }
    const std::string first = quillstead::DocumentFile::encode(doc);
    quillstead::TarnDocument again;
    try {
        // These bytes come from encode itself, so here a DecodeError is a failure and aborts.
        again = quillstead::DocumentFile::decode(first);
    } catch (const quillstead::DecodeError& e) {
        std::fprintf(stderr, "an encoded document does not decode: %s\n", e.what());
        std::abort();
    }
    if (!(again == doc)) {
        std::fputs("decode(encode(doc)) differs from doc\n", stderr);
        std::abort();
    }
    // Equal documents could still encode differently, so the bytes are compared too, with first
    // and not with data, which may decode without being in the form encode writes.
    if (quillstead::DocumentFile::encode(again) != first) {
        std::fputs("encode is not stable across a decode\n", stderr);
        std::abort();
    }
    return 0;
}

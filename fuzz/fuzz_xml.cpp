// XML event source: any input parses or reports an error; events stay balanced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/xml_event_source.h"

namespace {
struct Balance : quillstead::XmlEventHandler {
    long depth = 0;
    // The two lookups drop their results; they are called to run that code on fuzzed names.
    void startElement(std::string_view qname, const quillstead::XmlAttributes& atts) override {
        ++depth;
        (void)atts.getPrefixedOrBare("w:val");
        (void)quillstead::localName(qname);
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view) override {
        // Start, end, end takes depth to 1, 0, -1 and aborts at once, whatever the parse reports.
        if (--depth < 0) std::abort();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Balance h;
    auto r = quillstead::parseXml(std::string_view(reinterpret_cast<const char*>(data), size), h);
    // A parse stopped by an error may leave elements open, so depth must be zero only after
    // well-formed input.
    if (r.wellFormed && h.depth != 0) std::abort();
    return 0;
}

// XML event source: any input parses or reports an error; events stay balanced; and a parse in
// pieces either is refused or gives exactly the events, spans and outcome of the parse of the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "import/xml_event_source.h"

namespace {
struct Balance : quillstead::XmlEventHandler {
    long depth = 0;
    std::vector<std::string> events;  // adjacent character data joined, as pieces may split it elsewhere
    std::vector<std::uint64_t> spans;
    void startElement(std::string_view qname, const quillstead::XmlAttributes& atts) override {
        ++depth;
        (void)atts.getPrefixedOrBare("w:val");
        (void)quillstead::localName(qname);
        std::string e = "<" + std::string(qname);
        for (const char** a = atts.raw(); a[0]; a += 2) e += std::string(" ") + a[0] + "=" + a[1];
        note(std::move(e));
    }
    void characters(std::string_view data) override {
        if (events.empty() || events.back()[0] != 't') events.push_back("t");
        events.back() += data;
    }
    void endElement(std::string_view qname) override {
        if (--depth < 0) std::abort();
        note("/" + std::string(qname));
    }
    void note(std::string e) {
        events.push_back(std::move(e));
        spans.push_back(eventSpan().offset);
        spans.push_back(eventSpan().length);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    Balance h;
    auto r = quillstead::parseXml(xml, h);
    if (r.wellFormed && h.depth != 0) std::abort();

    std::size_t offset = 0;
    const quillstead::XmlChunkSource source = [&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({capacity, xml.size() - offset, std::size_t{7}});
        std::memcpy(buffer, xml.data() + offset, n);
        offset += n;
        return n;
    };
    Balance pieces;
    const std::size_t pieceSize = size ? 1 + data[0] % 64 : 1;
    if (const auto p = quillstead::parseXmlFromInPieces(source, pieces, 3, pieceSize)) {
        if (p->wellFormed != r.wellFormed || p->message != r.message || pieces.events != h.events ||
            pieces.spans != h.spans)
            std::abort();
    }
    return 0;
}

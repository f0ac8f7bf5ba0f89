// The XML event source on expat. Namespace processing is off (XML_ParserCreate), so names arrive
// as written. Expat's billion-laughs protection is on by default and stays on; no external
// entity handler is installed and parameter entities are never parsed, so nothing outside the
// member is ever loaded. Handlers stop a parse with abort(): exceptions must not unwind through
// expat's C frames, so none are thrown from inside the callbacks.

#include "import/xml_event_source.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quillstead {

namespace {
// Attribute names compared without measuring them first (this runs for every attribute lookup).
bool nameIs(const char* name, std::string_view wanted) {
    return std::strncmp(name, wanted.data(), wanted.size()) == 0 && name[wanted.size()] == '\0';
}
} // namespace

const char* XmlAttributes::get(std::string_view qname) const {
    if (!atts_) return nullptr;
    for (const char** a = atts_; a[0]; a += 2)
        if (nameIs(a[0], qname)) return a[1];
    return nullptr;
}

const char* XmlAttributes::getPrefixedOrBare(std::string_view prefixedName) const {
    if (!atts_) return nullptr;
    const std::string_view bare = localName(prefixedName);
    const char* bareValue = nullptr;
    for (const char** a = atts_; a[0]; a += 2) {
        if (nameIs(a[0], prefixedName)) return a[1];
        if (!bareValue && nameIs(a[0], bare)) bareValue = a[1];
    }
    return bareValue;
}

namespace {

// Owns one expat parser and forwards its events to the handler.
class ExpatParser {
public:
    explicit ExpatParser(XmlEventHandler& handler) : handler_(handler), parser_(XML_ParserCreate(nullptr)) {
        if (!parser_) return;
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &ExpatParser::onStart, &ExpatParser::onEnd);
        XML_SetCharacterDataHandler(parser_, &ExpatParser::onCharacters);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        handler_.setSpanSource(&ExpatParser::spanOf, this);
    }
    ~ExpatParser() {
        handler_.setSpanSource(nullptr, nullptr);
        if (parser_) XML_ParserFree(parser_);
    }
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;

    bool valid() const { return parser_ != nullptr; }
    XML_Parser get() const { return parser_; }
    // Events delivered so far; unchanged across a feed means the parser sits inside one token.
    std::uint64_t events() const { return events_; }

    // Turns a non-OK status into the result the caller sees.
    XmlParseResult failure() const {
        XmlParseResult r;
        if (handler_.aborted()) {
            r.message = handler_.abortReason();
        } else {
            r.message = std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
                        std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                        std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
        }
        return r;
    }

private:
    static XmlEventHandler::Span spanOf(const void* data) {
        const auto* self = static_cast<const ExpatParser*>(data);
        const XML_Index offset = XML_GetCurrentByteIndex(self->parser_);
        const int length = XML_GetCurrentByteCount(self->parser_);
        return {offset < 0 ? 0 : static_cast<std::uint64_t>(offset), length < 0 ? 0 : static_cast<std::uint64_t>(length)};
    }
    static void stopIfAborted(ExpatParser* self) {
        if (self->handler_.aborted()) XML_StopParser(self->parser_, XML_FALSE);
    }
    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<ExpatParser*>(data);
        ++self->events_;
        if (self->handler_.aborted()) return;
        self->handler_.startElement(name, XmlAttributes(atts));
        stopIfAborted(self);
    }
    static void XMLCALL onEnd(void* data, const XML_Char* name) {
        auto* self = static_cast<ExpatParser*>(data);
        ++self->events_;
        if (self->handler_.aborted()) return;
        self->handler_.endElement(name);
        stopIfAborted(self);
    }
    static void XMLCALL onCharacters(void* data, const XML_Char* s, int len) {
        auto* self = static_cast<ExpatParser*>(data);
        ++self->events_;
        if (self->handler_.aborted()) return;
        self->handler_.characters(std::string_view(s, static_cast<std::size_t>(len)));
        stopIfAborted(self);
    }

    XmlEventHandler& handler_;
    XML_Parser parser_;
    std::uint64_t events_ = 0;
};

// Fills `buffer` completely unless the document ends first; the count, and whether it ended.
std::pair<std::size_t, bool> fill(const XmlChunkSource& source, char* buffer, std::size_t capacity) {
    std::size_t filled = 0;
    while (filled < capacity) {
        const std::size_t n = source(buffer + filled, capacity - filled);
        if (n == 0) return {filled, true};
        filled += n;
    }
    return {filled, false};
}

XmlParseResult outOfMemory() {
    XmlParseResult r;
    r.message = "out of memory";
    return r;
}

} // namespace

XmlParseResult parseXml(std::string_view bytes, XmlEventHandler& handler) {
    std::size_t offset = 0;
    return parseXmlFrom(
        [&](char* buffer, std::size_t capacity) {
            const std::size_t n = std::min(capacity, bytes.size() - offset);
            std::memcpy(buffer, bytes.data() + offset, n);
            offset += n;
            return n;
        },
        handler);
}

XmlParseResult parseXmlFrom(const XmlChunkSource& source, XmlEventHandler& handler) {
    // Large enough that the per-call overhead vanishes, small enough to stay in cache.
    constexpr std::size_t baseChunk = 256 * 1024;
    // Expat (2.5) scans an unfinished token again from its start on every feed, so a feed that
    // ends inside one token (a huge attribute, comment or tag) makes the next feed twice as
    // large: one token of N bytes then costs O(N) instead of O(N^2 / chunk). The bound keeps the
    // feed within expat's int sizes for any member the archive lets through.
    constexpr std::size_t maxChunk = 256u << 20;
    ExpatParser parser(handler);
    if (!parser.valid()) return outOfMemory();
    std::size_t chunk = baseChunk;
    for (;;) {
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(chunk));
        if (!buffer) return outOfMemory();
        const auto [n, last] = fill(source, static_cast<char*>(buffer), chunk);
        const std::uint64_t before = parser.events();
        if (XML_ParseBuffer(parser.get(), static_cast<int>(n), last) != XML_STATUS_OK) return parser.failure();
        if (handler.aborted()) return parser.failure();
        if (last) break;
        chunk = parser.events() == before ? std::min(chunk * 2, maxChunk) : baseChunk;
    }
    XmlParseResult ok;
    ok.wellFormed = true;
    return ok;
}

} // namespace quillstead

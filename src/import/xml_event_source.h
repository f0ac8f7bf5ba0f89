#pragma once
// Streaming XML on expat, namespace processing off: element names and attribute names arrive
// as written ("w:p", "r:embed"), character and entity references already decoded. Events stop
// at the first error; what was delivered before it has been handled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillstead {

// The attributes of one element start, as expat hands them over (valid during the callback only).
class XmlAttributes {
public:
    explicit XmlAttributes(const char** atts) : atts_(atts) {}
    // Value of the attribute whose qualified name is exactly `qname`, or nullptr.
    const char* get(std::string_view qname) const;
    // Value by prefixed name first ("w:val"), then by bare name ("val"); nullptr when neither.
    const char* getPrefixedOrBare(std::string_view prefixedName) const;
    const char** raw() const { return atts_; }

private:
    const char** atts_;
};

// Local part of a qualified name (after the last ':').
inline std::string_view localName(std::string_view qname) {
    const auto colon = qname.rfind(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

class XmlEventHandler {
public:
    virtual ~XmlEventHandler() = default;
    virtual void startElement(std::string_view qname, const XmlAttributes& attributes) = 0;
    virtual void characters(std::string_view data) = 0;
    virtual void endElement(std::string_view qname) = 0;

    // A handler that meets a limit or a fatal rule calls this; the parse ends, reporting failure,
    // with `reason` kept for the caller. (Exceptions must not cross expat's C frames.)
    void abort(std::string reason) {
        aborted_ = true;
        abortReason_ = std::move(reason);
    }
    bool aborted() const { return aborted_; }
    const std::string& abortReason() const { return abortReason_; }

    // Where the markup of the event being handled lies in the document: its byte offset and
    // length (length 0 for the end of an empty-element tag, whose offset is then its start tag's).
    // Meaningful during a callback only; {0, 0} when the source keeps no positions.
    struct Span {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    Span eventSpan() const { return spanOf_ ? spanOf_(spanSource_) : Span{}; }
    void setSpanSource(Span (*spanOf)(const void*), const void* source) {
        spanOf_ = spanOf;
        spanSource_ = source;
    }

private:
    bool aborted_ = false;
    std::string abortReason_;
    Span (*spanOf_)(const void*) = nullptr;
    const void* spanSource_ = nullptr;
};

struct XmlParseResult {
    bool wellFormed = false;  // the whole member parsed and no handler abort
    std::string message;      // expat's error text with line and column, or the abort reason
};

// Parses `bytes` to the end (or the first error / abort), delivering events to `handler`.
// Billion-laughs protection stays on and external entities are never loaded.
XmlParseResult parseXml(std::string_view bytes, XmlEventHandler& handler);

// Fills `buffer` with up to `capacity` further bytes of the document and returns how many; 0 at
// the end. It may throw (for example a damaged zip member); the exception leaves parseXmlFrom
// unchanged, after the parser has been released.
using XmlChunkSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// The same as parseXml, pulling the document in pieces, straight into the parser's own buffer,
// so a large member never has to be held in memory whole.
XmlParseResult parseXmlFrom(const XmlChunkSource& source, XmlEventHandler& handler);

// The same as parseXmlFrom, with expat running on a thread of its own: the events are recorded
// there and handed to `handler` on the calling thread, in order, so parsing and handling overlap.
// Events, results, failures, aborts and exceptions of `source` are exactly those of parseXmlFrom;
// `source` is called on the other thread. Spans are kept only when `spans` is true (they cost
// time on the parsing thread); otherwise eventSpan() gives {0, 0}. Pays off for large documents.
XmlParseResult parseXmlFromOnTwoThreads(const XmlChunkSource& source, XmlEventHandler& handler, bool spans = true);

// The same as parseXmlFrom, with expat running on `threads` threads at once over pieces of about
// `pieceSize` bytes, cut after end tags; the events are handed to `handler` on the calling thread,
// in document order (with their spans only when `spans` is true). The first piece is parsed by a
// parser that sees the prolog; each further one by a parser of its own, whose events count only
// once the piece proves to be content that starts and ends where a parser reading the whole
// document would be between two tokens. Character data may arrive split at other places than with
// parseXmlFrom. `source` is called on the parsing threads, one call at a time.
// Returns nothing when the pieces cannot stand for one parse of the whole (a DOCTYPE, an encoding
// other than UTF-8, a cut inside a comment or CDATA section, malformed XML, damage in `source`,
// out of memory, a piece too large), and also after a handler abort or exception when `source`
// fails further on: `handler` has then seen events that must not count, and the caller parses
// again from the start with a fresh handler and source. Whatever it returns, aborts and handler
// exceptions included, is exactly what parseXmlFrom gives on the same document.
std::optional<XmlParseResult> parseXmlFromInPieces(const XmlChunkSource& source, XmlEventHandler& handler,
                                                   unsigned threads, std::size_t pieceSize = 128 * 1024,
                                                   bool spans = true);

} // namespace quillstead

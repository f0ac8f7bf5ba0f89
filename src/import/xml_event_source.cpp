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
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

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

std::string expatError(XML_Parser parser);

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

    bool stopped() const { return handler_.aborted(); }

    // Turns a non-OK status into the result the caller sees.
    XmlParseResult failure() const {
        XmlParseResult r;
        r.message = handler_.aborted() ? handler_.abortReason() : expatError(parser_);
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

// Expat's error text with the position where the parse stopped.
std::string expatError(XML_Parser parser) {
    return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
           std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser) + 1);
}

// Feeds the whole of `source` to `parser` (ExpatParser or TapeRecorder): parser.get(), events(),
// stopped() and failure(). The chunk policy lives here, so every way of parsing sees the same feeds.
template <class Parser>
XmlParseResult feedAll(Parser& parser, const XmlChunkSource& source) {
    // Large enough that the per-call overhead vanishes, small enough to stay in cache.
    constexpr std::size_t baseChunk = 256 * 1024;
    // Expat (2.5) scans an unfinished token again from its start on every feed, so a feed that
    // ends inside one token (a huge attribute, comment or tag) makes the next feed twice as
    // large: one token of N bytes then costs O(N) instead of O(N^2 / chunk). The bound keeps the
    // feed within expat's int sizes for any member the archive lets through.
    constexpr std::size_t maxChunk = 256u << 20;
    std::size_t chunk = baseChunk;
    for (;;) {
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(chunk));
        if (!buffer) return outOfMemory();
        const auto [n, last] = fill(source, static_cast<char*>(buffer), chunk);
        const std::uint64_t before = parser.events();
        if (XML_ParseBuffer(parser.get(), static_cast<int>(n), last) != XML_STATUS_OK) return parser.failure();
        if (parser.stopped()) return parser.failure();
        if (last) break;
        chunk = parser.events() == before ? std::min(chunk * 2, maxChunk) : baseChunk;
    }
    XmlParseResult ok;
    ok.wellFormed = true;
    return ok;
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
    ExpatParser parser(handler);
    if (!parser.valid()) return outOfMemory();
    return feedAll(parser, source);
}

// --- parsing on a thread of its own ----------------------------------------------------------

namespace {

// The events of one parse as bytes, in blocks handed from the parsing thread to the handling one
// through a ring of a few blocks, so memory stays flat whatever the document's size. A record is
// its kind (1 byte), with spans the span's offset (8) and length (4), then
//   start: name length (4), name, NUL, attribute count (4), and each attribute's name and value
//          as length (4), bytes, NUL: C strings, as expat hands them over;
//   end:   nothing (the name is the open element's, as expat checks);
//   text:  length (4), bytes;
//   shared start, shared text: for an event too large for a block (a huge attribute or text),
//          expat's own strings as pointers (the name and the attribute array, or the text and
//          its length, 8 each). The parsing thread then waits in its callback, where they stay
//          valid, until the event was handled: a huge token is never copied.
// A record never straddles blocks.
enum class Record : char { start, end, text, sharedStart, sharedText };

class EventTape {
public:
    static constexpr std::size_t blockSize = 256 * 1024;

    struct Block {
        std::unique_ptr<char[]> bytes;  // blockSize bytes, allocated on first use
        std::size_t size = 0;
        // False when memory runs out.
        bool allocate() {
            if (!bytes) bytes.reset(new (std::nothrow) char[blockSize]);
            return bytes != nullptr;
        }
    };

    EventTape() : ring_(8) {}
    EventTape(const EventTape&) = delete;
    EventTape& operator=(const EventTape&) = delete;

    // Parsing thread: the next block to write (emptied), once the handling thread has room for
    // it; nullptr once the handling thread has stopped reading.
    Block* acquire() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stop_ || filled_ < ring_.size(); });
        if (stop_) return nullptr;
        Block& block = ring_[tail_];
        block.size = 0;
        return &block;
    }
    // Parsing thread: the block from acquire() is complete.
    void publish() {
        {
            std::lock_guard lock(mutex_);
            ++filled_;
        }
        tail_ = (tail_ + 1) % ring_.size();
        ready_.notify_one();
    }
    // Parsing thread: waits until every published block was handled; false when the handling
    // thread stopped reading first.
    bool waitUntilHandled() {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stop_ || filled_ == 0; });
        return !stop_;
    }
    // Parsing thread: nothing follows the published blocks.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_one();
    }

    // Handling thread: the oldest complete block, or nullptr when the parse has finished and
    // every block was read.
    const Block* next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return filled_ > 0 || ended_; });
        return filled_ > 0 ? &ring_[head_] : nullptr;
    }
    // Handling thread: done with the block from next().
    void release() {
        head_ = (head_ + 1) % ring_.size();
        {
            std::lock_guard lock(mutex_);
            --filled_;
        }
        room_.notify_one();
    }
    // Handling thread: no more blocks are wanted; the parsing thread stops at its next block.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_one();
    }

private:
    std::vector<Block> ring_;
    std::size_t head_ = 0;    // handling thread's
    std::size_t tail_ = 0;    // parsing thread's
    std::size_t filled_ = 0;  // complete blocks not yet released
    bool ended_ = false;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
};

template <class T>
void put(char*& out, T value) {
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
}
void putString(char*& out, const char* s, std::uint32_t length, bool terminate) {
    put(out, length);
    std::memcpy(out, s, length);
    out += length;
    if (terminate) *out++ = '\0';
}
template <class T>
T get(const char*& in) {
    T value;
    std::memcpy(&value, in, sizeof value);
    in += sizeof value;
    return value;
}

// Runs expat on the parsing thread and writes its events to the tape. Lengths are 32-bit: a
// feed, and so any one token, stays within expat's int sizes.
class TapeRecorder {
public:
    TapeRecorder(EventTape& tape, bool spans)
        : tape_(tape), parser_(XML_ParserCreate(nullptr)), header_(spans ? 13 : 1), spans_(spans) {
        if (!parser_) return;
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &TapeRecorder::onStart, &TapeRecorder::onEnd);
        XML_SetCharacterDataHandler(parser_, &TapeRecorder::onCharacters);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~TapeRecorder() {
        if (parser_) XML_ParserFree(parser_);
    }
    TapeRecorder(const TapeRecorder&) = delete;
    TapeRecorder& operator=(const TapeRecorder&) = delete;

    bool valid() const { return parser_ != nullptr; }
    XML_Parser get() const { return parser_; }
    std::uint64_t events() const { return events_; }
    bool stopped() const { return stopped_ || outOfMemory_; }
    // When the handling thread stopped the parse, its own result is the one that counts.
    XmlParseResult failure() const {
        XmlParseResult r;
        if (outOfMemory_) r.message = "out of memory";
        else if (!stopped_) r.message = expatError(parser_);
        return r;
    }
    // Hands over the last, partly filled block.
    void flush() {
        if (block_ && block_->size > 0 && !stopped()) tape_.publish();
        block_ = nullptr;
    }

private:
    // Room for a record of `n` bytes (at most a block), or nullptr (and the parse stopped) when
    // there is none.
    char* reserve(std::size_t n) {
        if (block_ && block_->size + n <= EventTape::blockSize) return block_->bytes.get() + block_->size;
        return nextBlock();
    }
    char* nextBlock() {
        if (block_ && block_->size > 0) {
            tape_.publish();
            block_ = nullptr;
        }
        if (!block_) block_ = tape_.acquire();
        if (!block_) {
            stopped_ = true;
        } else if (!block_->allocate()) {
            outOfMemory_ = true;
            block_ = nullptr;
        }
        if (!block_) {
            XML_StopParser(parser_, XML_FALSE);
            return nullptr;
        }
        return block_->bytes.get();
    }
    // The kind and, when kept, the span; `out` has room for header_ bytes.
    void putHeader(char*& out, Record kind) {
        *out++ = static_cast<char>(kind);
        if (!spans_) return;
        const XML_Index offset = XML_GetCurrentByteIndex(parser_);
        const int length = XML_GetCurrentByteCount(parser_);
        put(out, static_cast<std::uint64_t>(offset < 0 ? 0 : offset));
        put(out, static_cast<std::uint32_t>(length < 0 ? 0 : length));
    }
    // An event too large for a block, by expat's own pointers: handed over with everything before
    // it and handled before this callback returns, while they are valid.
    void putShared(Record kind, const void* first, std::uint64_t second) {
        char* out = reserve(header_ + 16);
        if (!out) return;
        block_->size += header_ + 16;
        putHeader(out, kind);
        put(out, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(first)));
        put(out, second);
        tape_.publish();
        block_ = nullptr;
        if (tape_.waitUntilHandled()) return;
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }
    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<TapeRecorder*>(data);
        ++self->events_;
        if (self->stopped()) return;
        // The lengths are measured once; elements with more attributes than this are rare.
        constexpr std::size_t measured = 16;
        std::uint32_t lengths[2 * measured];
        const auto nameLength = static_cast<std::uint32_t>(std::strlen(name));
        std::size_t n = self->header_ + 4 + nameLength + 1 + 4;
        std::uint32_t count = 0;
        for (const char** a = atts; a[0]; a += 2, ++count) {
            const auto nameSize = static_cast<std::uint32_t>(std::strlen(a[0]));
            const auto valueSize = static_cast<std::uint32_t>(std::strlen(a[1]));
            if (count < measured) {
                lengths[2 * count] = nameSize;
                lengths[2 * count + 1] = valueSize;
            }
            n += 10 + std::size_t{nameSize} + valueSize;
        }
        if (n > EventTape::blockSize)
            return self->putShared(Record::sharedStart, name, reinterpret_cast<std::uintptr_t>(atts));
        char* out = self->reserve(n);
        if (!out) return;
        self->block_->size += n;
        self->putHeader(out, Record::start);
        putString(out, name, nameLength, true);
        put(out, count);
        for (std::uint32_t i = 0; i < 2 * count; ++i) {
            const char* s = atts[i];
            putString(out, s, i < 2 * measured ? lengths[i] : static_cast<std::uint32_t>(std::strlen(s)), true);
        }
    }
    static void XMLCALL onEnd(void* data, const XML_Char*) {
        auto* self = static_cast<TapeRecorder*>(data);
        ++self->events_;
        if (self->stopped()) return;
        char* out = self->reserve(self->header_);
        if (!out) return;
        self->block_->size += self->header_;
        self->putHeader(out, Record::end);
    }
    static void XMLCALL onCharacters(void* data, const XML_Char* s, int len) {
        auto* self = static_cast<TapeRecorder*>(data);
        ++self->events_;
        if (self->stopped()) return;
        const auto length = static_cast<std::uint32_t>(len);
        if (self->header_ + 4 + length > EventTape::blockSize) return self->putShared(Record::sharedText, s, length);
        char* out = self->reserve(self->header_ + 4 + length);
        if (!out) return;
        self->block_->size += self->header_ + 4 + length;
        self->putHeader(out, Record::text);
        putString(out, s, length, false);
    }

    EventTape& tape_;
    XML_Parser parser_;
    EventTape::Block* block_ = nullptr;  // the block being written
    const std::size_t header_;           // bytes of a record's kind and span
    const bool spans_;
    std::uint64_t events_ = 0;
    bool stopped_ = false;      // the handling thread wants no more events
    bool outOfMemory_ = false;  // a record found no room
};

// Where the record being handled lies, for the handler's eventSpan().
XmlEventHandler::Span replayedSpan(const void* span) { return *static_cast<const XmlEventHandler::Span*>(span); }

// The names of the open elements, for their end events.
class OpenElements {
public:
    void push(std::string_view name) {
        ends_.push_back(names_.size());
        names_.append(name);
    }
    // The innermost open element's name, valid until the next push or pop.
    std::string_view top() const { return std::string_view(names_).substr(ends_.back()); }
    void pop() {
        names_.resize(ends_.back());
        ends_.pop_back();
    }

private:
    std::string names_;               // every open element's name, outermost first
    std::vector<std::size_t> ends_;   // where each one starts in names_
};

// Hands one recorded event (its kind already read) to the handler; returns where the next starts.
const char* replayRecord(Record kind, const char* in, XmlEventHandler& handler, OpenElements& open,
                         std::vector<const char*>& atts) {
    switch (kind) {
    case Record::start: {
        const auto length = get<std::uint32_t>(in);
        const std::string_view name(in, length);
        in += length + 1;
        const auto count = get<std::uint32_t>(in);
        atts.clear();
        for (std::uint32_t i = 0; i < 2 * count; ++i) {
            const auto size = get<std::uint32_t>(in);
            atts.push_back(in);
            in += size + 1;
        }
        atts.push_back(nullptr);
        open.push(name);
        handler.startElement(name, XmlAttributes(atts.data()));
        break;
    }
    case Record::sharedStart: {
        const auto* name = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(get<std::uint64_t>(in)));
        const auto** shared = reinterpret_cast<const char**>(static_cast<std::uintptr_t>(get<std::uint64_t>(in)));
        open.push(name);
        handler.startElement(name, XmlAttributes(shared));
        break;
    }
    case Record::sharedText: {
        const auto* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(get<std::uint64_t>(in)));
        handler.characters(std::string_view(text, get<std::uint64_t>(in)));
        break;
    }
    case Record::end:
        handler.endElement(open.top());
        open.pop();
        break;
    case Record::text: {
        const auto length = get<std::uint32_t>(in);
        handler.characters(std::string_view(in, length));
        in += length;
        break;
    }
    }
    return in;
}

} // namespace

XmlParseResult parseXmlFromOnTwoThreads(const XmlChunkSource& source, XmlEventHandler& handler, bool spans) {
    EventTape tape;
    XmlParseResult produced;
    std::exception_ptr error;
    std::thread parsing([&] {
        TapeRecorder recorder(tape, spans);
        try {
            produced = recorder.valid() ? feedAll(recorder, source) : outOfMemory();
        } catch (...) {
            error = std::current_exception();  // after the events of every complete feed
        }
        recorder.flush();
        tape.finish();
    });
    // However this function is left, the parsing thread is stopped and waited for first.
    struct Join {
        EventTape& tape;
        std::thread& thread;
        XmlEventHandler& handler;
        ~Join() {
            tape.stop();
            thread.join();
            handler.setSpanSource(nullptr, nullptr);
        }
    } join{tape, parsing, handler};

    XmlEventHandler::Span span;
    if (spans) handler.setSpanSource(&replayedSpan, &span);
    OpenElements open;
    std::vector<const char*> atts;
    auto aborted = [&handler] {
        XmlParseResult r;
        r.message = handler.abortReason();
        return r;
    };
    if (handler.aborted()) return aborted();
    while (const EventTape::Block* block = tape.next()) {
        const char* in = block->bytes.get();
        const char* const end = in + block->size;
        while (in < end) {
            const auto kind = static_cast<Record>(*in++);
            if (spans) {
                span.offset = get<std::uint64_t>(in);
                span.length = get<std::uint32_t>(in);
            }
            in = replayRecord(kind, in, handler, open, atts);
            if (handler.aborted()) return aborted();
        }
        tape.release();
    }
    // The parsing thread has finished: next() saw the end it set after its result.
    if (error) std::rethrow_exception(error);
    return produced;
}

} // namespace quillstead

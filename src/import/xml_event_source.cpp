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
#include <optional>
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
//   pop:   (pieces only) the end tag of an element opened before the piece: length (4), name.
enum class Record : char { start, end, text, sharedStart, sharedText, pop };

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
// The body of a start record (see EventTape): the name, then the attributes, each measured once.
// Elements with more attributes than `measured` are rare; theirs are measured again when written.
class StartRecord {
public:
    StartRecord(const char* name, const char** atts) : name_(name), atts_(atts) {
        nameLength_ = static_cast<std::uint32_t>(std::strlen(name));
        size_ = 4 + std::size_t{nameLength_} + 1 + 4;
        for (const char** a = atts; a[0]; a += 2, ++count_) {
            const auto nameSize = static_cast<std::uint32_t>(std::strlen(a[0]));
            const auto valueSize = static_cast<std::uint32_t>(std::strlen(a[1]));
            if (count_ < measured) {
                lengths_[2 * count_] = nameSize;
                lengths_[2 * count_ + 1] = valueSize;
            }
            size_ += 10 + std::size_t{nameSize} + valueSize;
        }
    }
    // Bytes of the body, without the record's header.
    std::size_t size() const { return size_; }
    void write(char*& out) const {
        putString(out, name_, nameLength_, true);
        put(out, count_);
        for (std::uint32_t i = 0; i < 2 * count_; ++i) {
            const char* s = atts_[i];
            putString(out, s, i < 2 * measured ? lengths_[i] : static_cast<std::uint32_t>(std::strlen(s)), true);
        }
    }

private:
    static constexpr std::size_t measured = 16;
    const char* name_;
    const char** atts_;
    std::uint32_t nameLength_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t lengths_[2 * measured];
    std::size_t size_ = 0;
};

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
        const StartRecord record(name, atts);
        const std::size_t n = self->header_ + record.size();
        if (n > EventTape::blockSize)
            return self->putShared(Record::sharedStart, name, reinterpret_cast<std::uintptr_t>(atts));
        char* out = self->reserve(n);
        if (!out) return;
        self->block_->size += n;
        self->putHeader(out, Record::start);
        record.write(out);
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
    bool empty() const { return ends_.empty(); }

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
    case Record::pop: break;  // replayed by the pieces' own loop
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


// --- parsing in pieces on several threads ----------------------------------------------------
//
// Why the pieces' events are those of one parse of the whole: the first piece, the head, is
// parsed by a parser that sees the prolog, and counts only when its last event is an end tag
// whose markup ends exactly where the piece does, inside the root element: there a parser of the
// whole stands between two tokens of content. Every further piece starts at such a place, and is
// parsed as content by a parser of its own behind a start tag of its own ("<r>"), so it reads the
// same tokens a parser of the whole would. An end tag that closes an element opened before the
// piece is recorded as a pop and the piece parsed on from after it; the replay checks each pop's
// name against the element it closes. A piece again counts only when it ends after an end tag,
// and the last one only when what follows the root's end tag may follow it. No DTD may come
// before (it could declare entities or default attributes), and the encoding must be UTF-8.

namespace {

// A byte buffer that keeps its memory when emptied and leaves new bytes unset.
class ByteBuffer {
public:
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void resize(std::size_t n) {
        reserve(n);
        size_ = n;
    }
    // `n` more bytes at the end, to be written by the caller.
    char* extend(std::size_t n) {
        reserve(size_ + n);
        char* out = bytes_.get() + size_;
        size_ += n;
        return out;
    }
    void append(const char* s, std::size_t n) {
        if (n) std::memcpy(extend(n), s, n);
    }

private:
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        const std::size_t capacity = std::max({n, capacity_ * 2, std::size_t{4096}});
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (size_) std::memcpy(bytes.get(), bytes_.get(), size_);
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

constexpr std::size_t wrapperSize = 3;  // "<r>"

struct Piece {
    std::size_t index = 0;
    ByteBuffer input;          // room for the wrapper's start tag, then the piece's bytes
    std::uint64_t begin = 0;   // document offset of the piece's first byte
    ByteBuffer tape;           // its events as records, spans in document offsets
    bool last = false;         // it runs to the end of the document
    bool ready = false;        // parsed: from then on the replaying thread's
    bool verified = false;     // it stands for the same bytes of a parse of the whole
    bool epilog = false;       // the last piece: ends with an end tag and what may follow the root
    std::optional<XmlParseResult> result;  // a head that holds the whole document: its parse's own

    void reset(std::size_t i) {
        index = i;
        input.clear();
        tape.clear();
        last = ready = verified = epilog = false;
        result.reset();
    }
};

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether `bytes` may follow the root element's end tag (white space, comments, processing
// instructions) and the document end there.
bool mayFollowTheRoot(const char* bytes, std::size_t size) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return false;
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const bool ok = XML_Parse(parser, "<r/>", 4, XML_FALSE) == XML_STATUS_OK &&
                    XML_Parse(parser, bytes, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// Parses one piece into its tape and finds out whether it may count.
class PieceRecorder {
public:
    PieceRecorder(Piece& piece, bool spans) : piece_(piece), header_(spans ? 13 : 1), spans_(spans) {}
    ~PieceRecorder() {
        if (parser_) XML_ParserFree(parser_);
    }
    PieceRecorder(const PieceRecorder&) = delete;
    PieceRecorder& operator=(const PieceRecorder&) = delete;

    void run() {
        if (piece_.index == 0) runHead();
        else runContent();
    }

private:
    enum class Last { none, start, end, text };

    bool start(const char* encoding) {
        if (!parser_) parser_ = XML_ParserCreate(encoding);
        else if (!XML_ParserReset(parser_, encoding)) return false;
        if (!parser_) return false;
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &PieceRecorder::onStart, &PieceRecorder::onEnd);
        XML_SetCharacterDataHandler(parser_, &PieceRecorder::onCharacters);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        rootSeen_ = popped_ = false;
        depth_ = 0;
        last_ = Last::none;
        lastEnd_ = 0;
        return true;
    }

    // The head: the real parser over the document's first bytes, one feed.
    void runHead() {
        const char* bytes = piece_.input.data() + wrapperSize;
        const std::size_t size = piece_.input.size() - wrapperSize;
        if (!start(nullptr)) return;
        wrapped_ = false;
        base_ = 0;
        XML_SetXmlDeclHandler(parser_, &PieceRecorder::onXmlDecl);
        XML_SetStartDoctypeDeclHandler(parser_, &PieceRecorder::onDoctype);
        const bool ok = XML_Parse(parser_, bytes, static_cast<int>(size), piece_.last) == XML_STATUS_OK;
        if (piece_.last) {
            // The whole document in one parser: its events and its outcome are the parse's own.
            if (!ok && XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY) return;
            XmlParseResult r;
            r.wellFormed = ok;
            if (!ok) r.message = expatError(parser_);
            piece_.result = std::move(r);
            piece_.verified = true;
            return;
        }
        // ASCII-compatible from the first byte: a byte order mark other than UTF-8's, or UTF-16
        // without one, is not.
        const auto first = static_cast<unsigned char>(size ? bytes[0] : 0);
        const bool asciiStart = first == '<' || isXmlSpace(static_cast<char>(first)) || first == 0xEF;
        // (The root may have ended there: the replay then refuses whatever follows but the end.)
        piece_.verified = ok && asciiStart && !doctype_ && !otherEncoding_ && last_ == Last::end && lastEnd_ == size;
    }

    // A further piece, as content behind a start tag of its own, parsed on after every end tag
    // that closes an element opened before it.
    void runContent() {
        char* const input = piece_.input.data();
        const std::size_t end = piece_.input.size();
        wrapped_ = true;
        std::size_t pos = wrapperSize;  // where the bytes still to parse start in `input`
        for (;;) {
            // The last piece may hold no more than what follows the root's end tag.
            if (piece_.last && mayFollowTheRoot(input + pos, end - pos)) {
                piece_.epilog = true;
                break;
            }
            if (pos >= end) break;
            char* const fed = input + pos - wrapperSize;
            std::memcpy(fed, "<r>", wrapperSize);  // over bytes already parsed, or the room for it
            if (!start("UTF-8")) return;
            base_ = static_cast<std::int64_t>(piece_.begin + pos) - 2 * static_cast<std::int64_t>(wrapperSize);
            const std::size_t size = end - pos + wrapperSize;
            if (XML_Parse(parser_, fed, static_cast<int>(size), XML_FALSE) == XML_STATUS_OK) {
                piece_.verified = last_ == Last::end && lastEnd_ == size;
                return;
            }
            std::size_t next = 0;  // in `fed`, after the end tag that closed an outer element
            if (popped_) {
                next = static_cast<std::size_t>(resumeAt_);
            } else if (XML_GetErrorCode(parser_) == XML_ERROR_TAG_MISMATCH && depth_ == 0) {
                next = popMismatched(fed, size);
                if (!next) return;
            } else {
                return;
            }
            pos += next - wrapperSize;
        }
        piece_.verified = true;
    }

    // Expat stopped at an end tag whose name is not the wrapper's: recorded as a pop. Returns
    // where the bytes after it start in `fed`, 0 when the tag cannot be read.
    std::size_t popMismatched(const char* fed, std::size_t size) {
        const XML_Index index = XML_GetCurrentByteIndex(parser_);
        if (index < 0 || static_cast<std::size_t>(index) >= size) return 0;
        std::size_t at = static_cast<std::size_t>(index);
        if (!(at + 1 < size && fed[at] == '<' && fed[at + 1] == '/')) {
            if (at < 2 || fed[at - 2] != '<' || fed[at - 1] != '/') return 0;
            at -= 2;  // pointing at the name
        }
        std::size_t nameEnd = at + 2;
        while (nameEnd < size && fed[nameEnd] != '>' && !isXmlSpace(fed[nameEnd])) ++nameEnd;
        std::size_t close = nameEnd;
        while (close < size && isXmlSpace(fed[close])) ++close;
        if (close >= size || fed[close] != '>' || nameEnd == at + 2) return 0;
        putPop(std::string_view(fed + at + 2, nameEnd - at - 2), at, close + 1 - at);
        return close + 1;
    }

    void putPop(std::string_view name, std::uint64_t index, std::uint64_t length) {
        char* out = piece_.tape.extend(header_ + 4 + name.size());
        *out++ = static_cast<char>(Record::pop);
        if (spans_) {
            put(out, static_cast<std::uint64_t>(base_ + static_cast<std::int64_t>(index)));
            put(out, static_cast<std::uint32_t>(length));
        }
        putString(out, name.data(), static_cast<std::uint32_t>(name.size()), false);
    }

    // The kind and, when kept, the span in document offsets; for an end tag, remembers where its
    // markup ends (whether a piece ends right after one).
    void putHeader(char*& out, Record kind, Last last) {
        *out++ = static_cast<char>(kind);
        last_ = last;
        if (!spans_ && last != Last::end) return;
        const XML_Index index = XML_GetCurrentByteIndex(parser_);
        const int count = XML_GetCurrentByteCount(parser_);
        const std::uint64_t offset = index < 0 ? 0 : static_cast<std::uint64_t>(index);
        const std::uint64_t length = count < 0 ? 0 : static_cast<std::uint64_t>(count);
        lastEnd_ = offset + length;
        if (!spans_) return;
        put(out, static_cast<std::uint64_t>(base_ + static_cast<std::int64_t>(offset)));
        put(out, static_cast<std::uint32_t>(length));
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<PieceRecorder*>(data);
        if (self->wrapped_ && !self->rootSeen_) {
            self->rootSeen_ = true;
            return;
        }
        ++self->depth_;
        const StartRecord record(name, atts);
        char* out = self->piece_.tape.extend(self->header_ + record.size());
        self->putHeader(out, Record::start, Last::start);
        record.write(out);
    }
    static void XMLCALL onEnd(void* data, const XML_Char* name) {
        auto* self = static_cast<PieceRecorder*>(data);
        if (self->wrapped_ && self->depth_ == 0) {
            // An outer element named like the wrapper closes: a pop, then parsing goes on after it.
            const XML_Index index = XML_GetCurrentByteIndex(self->parser_);
            const int count = XML_GetCurrentByteCount(self->parser_);
            self->putPop(name, static_cast<std::uint64_t>(index), static_cast<std::uint64_t>(count));
            self->popped_ = true;
            self->resumeAt_ = static_cast<std::uint64_t>(index) + static_cast<std::uint64_t>(count);
            XML_StopParser(self->parser_, XML_FALSE);
            return;
        }
        if (self->depth_ > 0) --self->depth_;
        char* out = self->piece_.tape.extend(self->header_);
        self->putHeader(out, Record::end, Last::end);
    }
    static void XMLCALL onCharacters(void* data, const XML_Char* s, int len) {
        auto* self = static_cast<PieceRecorder*>(data);
        const auto length = static_cast<std::uint32_t>(len);
        char* out = self->piece_.tape.extend(self->header_ + 4 + length);
        self->putHeader(out, Record::text, Last::text);
        putString(out, s, length, false);
    }
    static void XMLCALL onXmlDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
        auto* self = static_cast<PieceRecorder*>(data);
        if (!encoding) return;
        const std::string_view e(encoding);
        self->otherEncoding_ = !(e.size() == 5 && (e[0] | 0x20) == 'u' && (e[1] | 0x20) == 't' &&
                                 (e[2] | 0x20) == 'f' && e[3] == '-' && e[4] == '8');
    }
    static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<PieceRecorder*>(data)->doctype_ = true;
    }

    Piece& piece_;
    const std::size_t header_;  // bytes of a record's kind and span
    const bool spans_;
    XML_Parser parser_ = nullptr;
    bool wrapped_ = false;
    std::int64_t base_ = 0;      // document offset of the parser's first byte
    bool rootSeen_ = false;      // the wrapper's start tag was met
    std::size_t depth_ = 0;      // elements opened in this parse and still open
    Last last_ = Last::none;     // the kind of the last event
    std::uint64_t lastEnd_ = 0;  // where its markup ends, in the parser's bytes
    bool popped_ = false;        // stopped after an outer element named like the wrapper closed
    std::uint64_t resumeAt_ = 0;
    bool doctype_ = false;
    bool otherEncoding_ = false;
};

// Cuts the document into pieces and parses them on a few threads; pieces in flight are bounded.
class PieceParse {
public:
    PieceParse(const XmlChunkSource& source, unsigned threads, std::size_t pieceSize, bool spans)
        : source_(source), spans_(spans), pieceSize_(pieceSize), step_(std::min<std::size_t>(pieceSize, 64 * 1024)),
          maxPiece_(32 * pieceSize + 64 * 1024), slots_(threads + 2) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~PieceParse() { stop(); }
    PieceParse(const PieceParse&) = delete;
    PieceParse& operator=(const PieceParse&) = delete;

    // Replaying thread: piece `k` once parsed; nullptr when the parse in pieces has failed.
    const Piece* wait(std::size_t k) {
        std::unique_lock lock(mutex_);
        Piece& piece = slots_[k % slots_.size()];
        ready_.wait(lock, [&] { return failed_ || (piece.ready && piece.index == k); });
        return failed_ ? nullptr : &piece;
    }
    // Replaying thread: done with piece `k`; its slot takes a later one.
    void release(std::size_t k) {
        {
            std::lock_guard lock(mutex_);
            released_ = k + 1;
        }
        room_.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (auto& worker : workers_)
            if (worker.joinable()) worker.join();
    }
    // After stop(): whether a parse of the whole would get past piece `piece` without meeting
    // damage first. It feeds expat at most a few times the largest token of a piece beyond the
    // place it stops at, so damage any further on comes too late; that much more is read here.
    bool undamagedAfter(const Piece& piece) {
        if (sourceFailed_) return false;
        if (eof_) return true;
        const std::uint64_t upTo = piece.begin + piece.input.size() + 4 * maxPiece_ + (1u << 20);
        try {
            std::vector<char> sink(64 * 1024);
            for (std::uint64_t read = offset_ + carry_.size(); read < upTo;) {
                const std::size_t n = source_(sink.data(), sink.size());
                if (n == 0) break;
                read += n;
            }
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    void fail(bool sourceFailed) {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
            if (sourceFailed) sourceFailed_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
    }

    void work() {
        for (;;) {
            Piece* piece = nullptr;
            {
                // Pieces are cut one after the other, in order, by whichever worker is free.
                std::unique_lock cutting(cutMutex_);
                {
                    std::unique_lock lock(mutex_);
                    room_.wait(lock, [&] { return stop_ || failed_ || cutDone_ || next_ < released_ + slots_.size(); });
                    if (stop_ || failed_ || cutDone_) return;
                    piece = &slots_[next_ % slots_.size()];
                    piece->reset(next_++);
                }
                bool cut = false;
                try {
                    cut = cutPiece(*piece);
                } catch (...) {
                    return fail(true);  // damage, or no memory: unknown how far a parse of the whole gets
                }
                if (!cut) return fail(false);
                if (piece->last) {
                    std::lock_guard lock(mutex_);
                    cutDone_ = true;
                }
            }
            try {
                PieceRecorder(*piece, spans_).run();
            } catch (...) {
                return fail(false);  // no memory for the tape
            }
            {
                std::lock_guard lock(mutex_);
                piece->ready = true;
            }
            ready_.notify_all();
        }
    }

    // Where the first end tag at or after `from` ends (after its '>'), 0 when none is complete yet;
    // `from` moves on past what was searched.
    static std::size_t findCut(const ByteBuffer& input, std::size_t& from) {
        const char* bytes = input.data();
        const std::size_t size = input.size();
        while (from + 1 < size) {
            const auto* lt = static_cast<const char*>(std::memchr(bytes + from, '<', size - 1 - from));
            if (!lt) {
                from = size - 1;
                return 0;
            }
            const std::size_t at = static_cast<std::size_t>(lt - bytes);
            if (bytes[at + 1] != '/') {
                from = at + 1;
                continue;
            }
            const auto* gt = static_cast<const char*>(std::memchr(bytes + at + 2, '>', size - at - 2));
            if (!gt) {
                from = at;
                return 0;
            }
            return static_cast<std::size_t>(gt - bytes) + 1;
        }
        return 0;
    }

    // The next piece's bytes: up to the end of the first end tag past pieceSize, or to the end of
    // the document. False when no end tag comes within the largest piece.
    bool cutPiece(Piece& piece) {
        piece.input.append("<r>", wrapperSize);
        piece.input.append(carry_.data(), carry_.size());
        carry_.clear();
        piece.begin = offset_;
        std::size_t from = wrapperSize + pieceSize_;
        for (;;) {
            if (const std::size_t cut = findCut(piece.input, from)) {
                carry_.append(piece.input.data() + cut, piece.input.size() - cut);
                piece.input.resize(cut);
                break;
            }
            if (eof_) {
                piece.last = true;
                break;
            }
            if (piece.input.size() > maxPiece_) return false;
            const std::size_t before = piece.input.size();
            char* out = piece.input.extend(step_);
            std::size_t got = 0;
            while (got < step_) {
                const std::size_t n = source_(out + got, step_ - got);
                if (n == 0) {
                    eof_ = true;
                    break;
                }
                got += n;
            }
            piece.input.resize(before + got);
        }
        offset_ += piece.input.size() - wrapperSize;
        return true;
    }

    const XmlChunkSource& source_;
    const bool spans_;
    const std::size_t pieceSize_, step_, maxPiece_;
    // The cutting worker's (under cutMutex_), and the replaying thread's after stop().
    ByteBuffer carry_;         // bytes read past the last cut
    std::uint64_t offset_ = 0; // document offset of carry_'s first byte
    bool eof_ = false;         // the source has ended
    std::mutex cutMutex_;
    // Under mutex_.
    std::vector<Piece> slots_;
    std::size_t next_ = 0;      // the next piece to cut
    std::size_t released_ = 0;  // pieces replayed
    bool cutDone_ = false, failed_ = false, sourceFailed_ = false, stop_ = false;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::vector<std::thread> workers_;
};

} // namespace

std::optional<XmlParseResult> parseXmlFromInPieces(const XmlChunkSource& source, XmlEventHandler& handler,
                                                   unsigned threads, std::size_t pieceSize, bool spans) {
    PieceParse parse(source, std::max(threads, 1u), std::max<std::size_t>(pieceSize, 1), spans);
    struct Reset {
        XmlEventHandler& handler;
        ~Reset() { handler.setSpanSource(nullptr, nullptr); }
    } reset{handler};
    XmlEventHandler::Span span;
    if (spans) handler.setSpanSource(&replayedSpan, &span);
    auto aborted = [&handler] {
        XmlParseResult r;
        r.message = handler.abortReason();
        return r;
    };
    if (handler.aborted()) return aborted();
    // A handler abort or exception stands only when no damage follows close behind: a parse of
    // the whole might have met that before.
    const Piece* piece = nullptr;
    auto confirmed = [&parse, &piece] {
        parse.stop();
        return parse.undamagedAfter(*piece);
    };
    OpenElements open;
    std::vector<const char*> atts;
    bool rootClosed = false;
    for (std::size_t k = 0;; ++k) {
        piece = parse.wait(k);
        if (!piece || !piece->verified) return std::nullopt;
        const char* in = piece->tape.data();
        const char* const end = in + piece->tape.size();
        try {
            while (in < end) {
                if (rootClosed) return std::nullopt;  // a parse of the whole fails after the root
                const auto kind = static_cast<Record>(*in++);
                if (spans) {
                    span.offset = get<std::uint64_t>(in);
                    span.length = get<std::uint32_t>(in);
                }
                if (kind == Record::pop) {
                    const auto length = get<std::uint32_t>(in);
                    const std::string_view name(in, length);
                    in += length;
                    if (open.empty() || open.top() != name) return std::nullopt;
                    handler.endElement(open.top());
                    open.pop();
                } else {
                    if (kind == Record::end && open.empty()) return std::nullopt;
                    in = replayRecord(kind, in, handler, open, atts);
                }
                // No events come before the root's start tag, so no element open means it ended.
                rootClosed = open.empty();
                if (handler.aborted()) return confirmed() ? std::optional(aborted()) : std::nullopt;
            }
        } catch (...) {
            if (!confirmed()) return std::nullopt;
            throw;
        }
        if (piece->result) return piece->result;
        if (piece->last) {
            if (!rootClosed || !piece->epilog) return std::nullopt;
            XmlParseResult ok;
            ok.wellFormed = true;
            return ok;
        }
        parse.release(k);
    }
}

} // namespace quillstead

// Why cutting at a row end is exact. The real parser reads the head (up to the first cut) and the
// tail (after the last cut) as one stream. Each piece between is parsed alone inside a stand-in
// root, "<r>" + piece + "</r>"; if that is well-formed, the piece is a balanced run of complete
// tokens. The first cut is proven by the real parser: the last event before it must be an end tag
// ending exactly there, two elements deep, with no cell open. From a token boundary in content,
// a parser reads a balanced run of complete tokens the same way at any depth (no DOCTYPE, so no
// entities of the document's own; UTF-8, as the pieces' parsers assume), so every further cut is
// a boundary at the same depth and the tail continues where the head left off. The sheet reader
// looks at element names only, and a piece is accepted only when it holds nothing but whole rows,
// so its rows are the ones one parser would have made. Anything else is left to the plain read.

#include "import/sheet_pieces.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "import/xml_event_source.h"

namespace quillstead::XlsxReader {

namespace {

// Where the last row end tag in `markup` ends ("</row>", or with a prefix, "</x:row>"), at or
// after `from`; npos when there is none.
std::size_t lastRowEnd(std::string_view markup, std::size_t from) {
    constexpr std::string_view name = "row>";
    auto nameChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80; };
    for (std::size_t at = markup.rfind(name); at != std::string_view::npos && at >= from + 2;
         at = at == 0 ? std::string_view::npos : markup.rfind(name, at - 1)) {
        std::size_t p = at;
        if (markup[p - 1] == ':') {
            --p;
            while (p > from && nameChar(static_cast<unsigned char>(markup[p - 1]))) --p;
            if (p == at - 1) continue;  // an empty prefix
        }
        if (p >= from + 2 && markup[p - 1] == '/' && markup[p - 2] == '<') return at + name.size();
    }
    return std::string_view::npos;
}
constexpr std::string_view pieceOpen = "<r>";
constexpr std::string_view pieceClose = "</r>";

// Thrown through the parser's source when the pieces cannot stand for the member.
struct PiecesFailed {};

// A piece's own parser: whole rows only, none inside another, at the top of the stand-in root.
class PieceDelegate : public SheetDelegate {
public:
    PieceDelegate() : SheetDelegate(std::numeric_limits<std::uint32_t>::max()) {}
    void startElement(std::string_view qname, const XmlAttributes& attributes) override {
        ++depth_;
        if (depth_ == 1) return;  // the stand-in root
        const bool row = localName(qname) == "row";
        if (row != (depth_ == 2)) return abort("not whole rows");
        SheetDelegate::startElement(qname, attributes);
    }
    void characters(std::string_view data) override {
        if (depth_ > 1) SheetDelegate::characters(data);
    }
    void endElement(std::string_view qname) override {
        if (depth_-- > 1) SheetDelegate::endElement(qname);
    }

private:
    int depth_ = 0;
};

struct Piece {
    std::string markup;  // "<r>" + rows + "</r>", freed once parsed
    SheetCells rows;
    std::size_t column = 0;
    bool done = false;
    bool ok = false;
};

void parsePiece(Piece& piece) {
    try {
        PieceDelegate delegate;
        const bool ok = parseXml(piece.markup, delegate).wellFormed;
        std::string().swap(piece.markup);
        if (!ok) return;
        piece.column = delegate.currentColumn();
        piece.rows = std::move(delegate.sheet);
        piece.ok = true;
    } catch (...) {
        // Out of memory: the plain read reports it.
    }
}

// A few threads parsing pieces in the order they were handed in. Pieces live in a deque owned by
// the caller, which outlives this pool.
class PieceParsers {
public:
    explicit PieceParsers(std::size_t threads) {
        try {
            for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) throw PiecesFailed{};
        }
    }
    ~PieceParsers() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_) t.join();
    }
    PieceParsers(const PieceParsers&) = delete;
    PieceParsers& operator=(const PieceParsers&) = delete;

    std::size_t threads() const { return threads_.size(); }
    void submit(Piece& piece) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&piece);
        }
        work_.notify_one();
    }
    void waitFor(const Piece& piece) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return piece.done; });
    }

private:
    void run() {
        for (;;) {
            Piece* piece;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return closing_ || !queue_.empty(); });
                if (closing_) return;
                piece = queue_.front();
                queue_.pop_front();
            }
            parsePiece(*piece);
            {
                std::lock_guard lock(mutex_);
                piece->done = true;
            }
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Piece*> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

std::size_t readFully(ReadAhead& in, char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t k = in.read(out + got, n - got);
        if (k == 0) break;
        got += k;
    }
    return got;
}

// Markup the pieces' parsers read the same way as the real one: ASCII-compatible, UTF-8, and no
// DOCTYPE that could declare entities.
bool plainPrologue(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    if (!head.starts_with('<') || head.find("<!DOCTYPE") != std::string_view::npos) return false;
    if (!head.starts_with("<?xml")) return true;
    const auto close = head.find("?>");
    if (close == std::string_view::npos) return false;
    const std::string_view declaration = head.substr(0, close);
    const auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    const auto quote = declaration.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return false;
    const auto end = declaration.find(declaration[quote], quote + 1);
    if (end == std::string_view::npos) return false;
    std::string name(declaration.substr(quote + 1, end - quote - 1));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "utf-8";
}

// What the real parser reads (head, then tail), and the pieces cut out between them.
class PieceCutter {
public:
    PieceCutter(ReadAhead& inflated, std::size_t pieceBytes) : inflated_(inflated), pieceBytes_(pieceBytes) {}

    std::size_t read(char* buffer, std::size_t capacity) {
        if (!started_) start();
        if (headAt_ < head_.size()) return take(head_, headAt_, buffer, capacity);
        if (cut_ && !cutDone_) cutPieces();
        if (tailAt_ < tail_.size()) return take(tail_, tailAt_, buffer, capacity);
        return streaming_ ? inflated_.read(buffer, capacity) : 0;
    }

    // The offset, in what the real parser reads, where the head ends and the tail begins; none
    // when the member is read as it is.
    std::optional<std::uint64_t> cut() const { return cut_; }
    bool hasPieces() const { return !pieces_.empty(); }

    // Hands the pieces' rows to `delegate`, in order.
    void spliceInto(SheetDelegate& delegate) {
        std::size_t cells = delegate.sheet.cells.size(), rows = delegate.sheet.rows.size(),
                    text = delegate.sheet.arena.size();
        for (const auto& piece : pieces_) {
            cells += piece.rows.cells.size();
            rows += piece.rows.rows.size();
            text += piece.rows.arena.size();
        }
        delegate.sheet.cells.reserve(cells);
        delegate.sheet.rows.reserve(rows);
        delegate.sheet.arena.reserve(text);
        for (auto& piece : pieces_) {
            delegate.continueWith(std::move(piece.rows), piece.column);
            if (delegate.aborted()) return;
        }
        pieces_.clear();
    }

private:
    static std::size_t take(const std::string& from, std::size_t& at, char* buffer, std::size_t capacity) {
        const std::size_t n = std::min(capacity, from.size() - at);
        std::memcpy(buffer, from.data() + at, n);
        at += n;
        return n;
    }

    void start() {
        started_ = true;
        head_.resize(pieceBytes_);
        head_.resize(readFully(inflated_, head_.data(), pieceBytes_));
        streaming_ = head_.size() == pieceBytes_;
        const auto end = lastRowEnd(head_, 0);
        if (!streaming_ || end == std::string::npos || !plainPrologue(head_)) return;
        cut_ = end;
        carry_ = head_.substr(*cut_);
        head_.resize(*cut_);
    }

    // Reads the rest of the member, cutting it into pieces at row ends for the parsers; what
    // follows the last cut is the tail. A run of more than a few pieces' worth without a row end
    // (one huge cell) ends the cutting: the rest is read by the real parser as it streams in.
    void cutPieces() {
        cutDone_ = true;
        const std::size_t hardware = std::thread::hardware_concurrency();
        PieceParsers parsers(std::clamp<std::size_t>(hardware > 2 ? hardware - 2 : 1, 1, 4));
        const std::size_t inFlight = 2 * parsers.threads() + 2;
        std::uint64_t rows = 0, width = 0;
        std::size_t next = 0;  // the oldest piece not yet checked
        auto check = [&] {
            Piece& piece = pieces_[next++];
            parsers.waitFor(piece);
            if (!piece.ok) throw PiecesFailed{};
            rows += piece.rows.rows.size();
            width = std::max<std::uint64_t>(width, piece.rows.width);
            // Past the limit whatever came before: one parser would refuse the sheet.
            if (std::max<std::uint64_t>(width, 1) * rows > maxTableCells) throw PiecesFailed{};
        };
        std::string markup(pieceOpen);
        markup += carry_;
        std::string().swap(carry_);
        for (;;) {
            const std::size_t old = markup.size();
            markup.resize(old + pieceBytes_);
            markup.resize(old + readFully(inflated_, markup.data() + old, pieceBytes_));
            if (markup.size() == old) {
                streaming_ = false;
                break;
            }
            const auto end = lastRowEnd(markup, pieceOpen.size());
            if (end == std::string::npos) {
                if (markup.size() > 8 * pieceBytes_) break;
                continue;
            }
            std::string rest = markup.substr(end);
            markup.resize(end);
            markup += pieceClose;
            while (pieces_.size() - next >= inFlight) check();
            Piece& piece = pieces_.emplace_back();
            piece.markup = std::move(markup);
            parsers.submit(piece);
            markup = pieceOpen;
            markup += rest;
        }
        while (next < pieces_.size()) check();
        tail_ = markup.substr(pieceOpen.size());
    }

    ReadAhead& inflated_;
    const std::size_t pieceBytes_;
    bool started_ = false;
    bool streaming_ = false;  // the rest after head and tail still comes from inflated_
    std::string head_, carry_, tail_;
    std::size_t headAt_ = 0, tailAt_ = 0;
    std::optional<std::uint64_t> cut_;
    bool cutDone_ = false;
    std::deque<Piece> pieces_;
};

// The real parser's handler: the sheet's own delegate, with the pieces' rows handed to it where
// the head ends, once the head is proven to end at a row end.
class CutGuard : public XmlEventHandler {
public:
    CutGuard(SheetDelegate& sheet, PieceCutter& cutter) : sheet_(sheet), cutter_(cutter) {}

    // Every piece handed over and nothing amiss.
    bool fitted() const { return !failed_ && (passed_ || !cutter_.hasPieces()); }

    void startElement(std::string_view qname, const XmlAttributes& attributes) override {
        if (!passed() && !cross(false)) return;
        ++depth_;
        sheet_.startElement(qname, attributes);
        follow();
    }
    void characters(std::string_view data) override {
        if (!passed() && !cross(false)) return;
        sheet_.characters(data);
        follow();
    }
    void endElement(std::string_view qname) override {
        if (!passed() && !cross(true)) return;
        --depth_;
        sheet_.endElement(qname);
        follow();
    }

private:
    bool passed() const { return passed_; }
    // Before the cut: keeps track of the last event; at the first event past it, checks that the
    // head ended at a row end and hands the pieces' rows over. False when the event must not be
    // handled.
    bool cross(bool end) {
        const auto cut = cutter_.cut();
        if (!cut) {
            passed_ = true;
            return true;
        }
        const Span span = eventSpan();
        if (span.offset < *cut) {
            lastEnd_ = span.offset + span.length;
            lastWasEndTag_ = end && span.length > 0;
            return lastEnd_ <= *cut || fail();
        }
        // With nothing cut out, head and tail are the member itself.
        passed_ = true;
        if (!cutter_.hasPieces()) return true;
        if (lastEnd_ != *cut || !lastWasEndTag_ || depth_ != 2 || !sheet_.betweenRows()) return fail();
        cutter_.spliceInto(sheet_);
        follow();
        return !aborted();
    }
    bool fail() {
        failed_ = true;
        abort("the pieces do not fit");
        return false;
    }
    void follow() {
        if (sheet_.aborted() && !aborted()) abort(sheet_.abortReason());
    }

    SheetDelegate& sheet_;
    PieceCutter& cutter_;
    int depth_ = 0;
    std::uint64_t lastEnd_ = 0;
    bool lastWasEndTag_ = false;
    bool passed_ = false;
    bool failed_ = false;
};

} // namespace

bool parseWorksheetInPieces(ReadAhead& inflated, SheetDelegate& delegate, std::size_t pieceBytes) {
    try {
        PieceCutter cutter(inflated, pieceBytes);
        CutGuard guard(delegate, cutter);
        const XmlParseResult parsed =
            parseXmlFrom([&](char* buffer, std::size_t capacity) { return cutter.read(buffer, capacity); }, guard);
        return parsed.wellFormed && guard.fitted() && !delegate.aborted();
    } catch (...) {
        return false;
    }
}

} // namespace quillstead::XlsxReader

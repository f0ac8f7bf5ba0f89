// The document file. Writing is our own pretty printer over the fixed member order of each type
// (already sorted by name), streaming into the destination in chunks so a save never holds a
// second copy of the document. Reading is simdjson's on-demand parser: it indexes the whole
// text once and lets us take each picture's Base64 straight from the input, so an open holds the
// file once plus the decoded pictures, never a third copy of the strings.
//
// Tolerance follows the format's rules: listed optional members may be missing or null, the
// older layout ("paragraphs", "baseSnapshot") is read when the new member is absent, unknown
// members are ignored (but must still be valid JSON), and everything else is an error that names
// the member path.

#include "model/document_file.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "model/digest.h"
#include "model/file_io.h"
#include "model/json_token_bound.h"
#include "model/limits.h"
#include "model/text.h"

namespace quillstead::DocumentFile {

namespace {

namespace od = simdjson::ondemand;

// ---------------------------------------------------------------------------------------------
// Writing

// Save streams through a buffer of this size; bigger buys nothing, smaller costs system calls.
constexpr std::size_t kWriteChunk = 1 << 20;

class JsonWriter {
public:
    explicit JsonWriter(AtomicFile* file, std::size_t expectedSize) : file_(file) {
        buf_.reserve(file ? kWriteChunk + 64 * 1024 : expectedSize);
    }

    std::string take() { return std::move(buf_); }

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // A member whose name is one of ours (plain ASCII, nothing to escape).
    void key(std::string_view name) {
        separator();
        buf_ += '"';
        buf_ += name;
        buf_ += "\": ";
    }
    // A member whose name comes from the user (the style map).
    void escapedKey(std::string_view name) {
        separator();
        string(name);
        buf_ += ": ";
    }
    void element() { separator(); }

    void boolean(bool b) { buf_ += b ? "true" : "false"; }

    void integer(long long v) {
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }

    void number(double v, std::string_view what) {
        if (!std::isfinite(v)) throw std::invalid_argument(std::string(what) + " is not a finite number");
        char tmp[32];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);  // shortest form that reads back exactly
        buf_.append(tmp, r.ptr);
    }

    void string(std::string_view s) {
        if (!text::isValidUTF8(s)) {
            // The model should only ever hold UTF-8; if it does not, write U+FFFD rather than a
            // file that no reader (ours included) can open again.
            const std::string repaired = repairUTF8(s);
            string(repaired);
            return;
        }
        buf_ += '"';
        std::size_t start = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            buf_.append(s.data() + start, i - start);
            start = i + 1;
            switch (c) {
            case '"': buf_ += "\\\""; break;
            case '\\': buf_ += "\\\\"; break;
            case '\n': buf_ += "\\n"; break;
            case '\r': buf_ += "\\r"; break;
            case '\t': buf_ += "\\t"; break;
            case '\b': buf_ += "\\b"; break;
            case '\f': buf_ += "\\f"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                buf_.append(esc, 6);
            }
            }
        }
        buf_.append(s.data() + start, s.size() - start);
        buf_ += '"';
        flushIfFull();
    }

    void base64(const Bytes& bytes) {
        buf_ += '"';
        std::string_view rest = bytes.view();
        // Whole groups of three per piece, so the pieces concatenate to one valid encoding.
        const std::size_t piece = file_ ? kWriteChunk / 4 * 3 : rest.size();
        while (!rest.empty()) {
            const std::string_view part = rest.substr(0, piece);
            rest.remove_prefix(part.size());
            const std::size_t at = buf_.size();
            buf_.resize(at + base64EncodedSize(part.size()));
            base64EncodeTo(part, buf_.data() + at);
            flushIfFull();
        }
        buf_ += '"';
    }

    void uuid(const Uuid& id) {
        buf_ += '"';
        buf_ += id.toString();
        buf_ += '"';
    }

    void finish() {
        buf_ += '\n';
        if (file_) {
            file_->write(buf_);
            buf_.clear();
        }
    }

    void flushIfFull() {
        if (file_ && buf_.size() >= kWriteChunk) {
            file_->write(buf_);
            buf_.clear();
        }
    }

private:
    static std::string repairUTF8(std::string_view s) {
        std::string out;
        out.reserve(s.size() + 8);
        std::size_t i = 0;
        while (i < s.size()) {
            // Longest valid prefix of at most four bytes starting here.
            std::size_t len = 0;
            for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n)
                if (text::isValidUTF8(s.substr(i, n))) { len = n; break; }
            if (len) {
                out.append(s.substr(i, len));
                i += len;
            } else {
                out += "\xEF\xBF\xBD";
                ++i;
            }
        }
        return out;
    }

    void open(char c) {
        buf_ += c;
        empty_.push_back(true);
    }
    void close(char c) {
        const bool wasEmpty = empty_.back();
        empty_.pop_back();
        if (!wasEmpty) newline();
        buf_ += c;
    }
    void separator() {
        if (!empty_.back()) buf_ += ',';
        empty_.back() = false;
        newline();
    }
    void newline() {
        buf_ += '\n';
        buf_.append(2 * empty_.size(), ' ');
    }

    AtomicFile* file_;
    std::string buf_;
    std::vector<bool> empty_;  // per open container: nothing written into it yet
};

// Every writer below lists its members in sorted order (byte order of the names).

void writeParagraph(JsonWriter& w, const Paragraph& p);

void writeRun(JsonWriter& w, const TextRun& r) {
    w.beginObject();
    w.key("bold"), w.boolean(r.bold);
    if (r.colorHex) w.key("colorHex"), w.string(*r.colorHex);
    if (r.footnoteID) w.key("footnoteID"), w.integer(*r.footnoteID);
    w.key("italic"), w.boolean(r.italic);
    w.key("script"), w.string(toString(r.script));
    w.key("smallCaps"), w.boolean(r.smallCaps);
    w.key("strikethrough"), w.boolean(r.strikethrough);
    w.key("text"), w.string(r.text);
    w.key("underline"), w.boolean(r.underline);
    w.endObject();
}

void writeParagraph(JsonWriter& w, const Paragraph& p) {
    w.beginObject();
    w.key("runs");
    w.beginArray();
    for (const auto& r : p.runs) w.element(), writeRun(w, r);
    w.endArray();
    w.key("styleName"), w.string(p.styleName);
    w.endObject();
}

// Footnote paragraphs and the paragraphs of a table cell alike.
template <class Paragraphs>
void writeParagraphs(JsonWriter& w, const Paragraphs& ps) {
    w.beginArray();
    for (const auto& p : ps) w.element(), writeParagraph(w, p);
    w.endArray();
}

void writeTable(JsonWriter& w, const Table& t) {
    w.beginObject();
    w.key("rows");
    w.beginArray();
    for (const auto& row : t.rows) {
        w.element();
        w.beginArray();
        for (const auto& cell : row) {
            w.element();
            w.beginObject();
            w.key("paragraphs"), writeParagraphs(w, cell.paragraphs);
            w.endObject();
        }
        w.endArray();
    }
    w.endArray();
    w.endObject();
}

void writeImage(JsonWriter& w, const ImageBlock& img) {
    w.beginObject();
    w.key("data"), w.base64(img.data);
    w.key("name"), w.string(img.name);
    w.endObject();
}

void writeBlock(JsonWriter& w, const Block& b) {
    w.beginObject();
    w.key("id"), w.uuid(b.id);
    w.key("kind");
    w.beginObject();
    if (const auto* p = b.paragraph()) {
        w.key("paragraph"), w.beginObject(), w.key("_0"), writeParagraph(w, *p), w.endObject();
    } else if (const auto* t = b.table()) {
        w.key("table"), w.beginObject(), w.key("_0"), writeTable(w, *t), w.endObject();
    } else if (const auto* img = b.image()) {
        w.key("image"), w.beginObject(), w.key("_0"), writeImage(w, *img), w.endObject();
    }
    w.endObject();
    w.endObject();
    w.flushIfFull();
}

void writeBlocks(JsonWriter& w, const Blocks& blocks) {
    w.beginArray();
    for (const auto& b : blocks) w.element(), writeBlock(w, b);
    w.endArray();
}

void writeFootnotes(JsonWriter& w, const Footnotes& fns) {
    w.beginArray();
    for (const auto& f : fns) {
        w.element();
        w.beginObject();
        w.key("id"), w.integer(f.id);
        w.key("paragraphs"), writeParagraphs(w, f.paragraphs);
        w.endObject();
    }
    w.endArray();
}

void writeLink(JsonWriter& w, const StoryLink& l) {
    w.beginObject();
    w.key("baseBlocks"), writeBlocks(w, l.baseBlocks);
    w.key("baseFootnotes"), writeFootnotes(w, l.baseFootnotes);
    w.key("kind"), w.string(toString(l.kind));
    w.key("lastSync"), w.number(l.lastSync.secondsSinceReferenceDate, "A link's last synchronisation time");
    w.key("path"), w.string(l.path);
    w.endObject();
}

void writeNote(JsonWriter& w, const ConflictNote& n) {
    w.beginObject();
    w.key("date"), w.number(n.date.secondsSinceReferenceDate, "A story note's date");
    w.key("externalText"), w.string(n.externalText);
    w.key("id"), w.uuid(n.id);
    w.key("localText"), w.string(n.localText);
    w.key("paragraphIndex"), w.integer(n.paragraphIndex);
    w.endObject();
}

void writeRecord(JsonWriter& w, const ChangeRecord& r) {
    w.beginObject();
    if (r.externalText) w.key("externalText"), w.string(*r.externalText);
    w.key("id"), w.uuid(r.id);
    w.key("kind"), w.string(toString(r.kind));
    if (r.localText) w.key("localText"), w.string(*r.localText);
    w.key("summary"), w.string(r.summary);
    w.endObject();
}

void writeStory(JsonWriter& w, const Story& s) {
    w.beginObject();
    w.key("blocks"), writeBlocks(w, s.blocks);
    w.key("footnotes"), writeFootnotes(w, s.footnotes);
    w.key("id"), w.uuid(s.id);
    w.key("lastMergeReport");
    w.beginArray();
    for (const auto& r : s.lastMergeReport) w.element(), writeRecord(w, r);
    w.endArray();
    if (s.link) w.key("link"), writeLink(w, *s.link);
    w.key("name"), w.string(s.name);
    w.key("notes");
    w.beginArray();
    for (const auto& n : s.notes) w.element(), writeNote(w, n);
    w.endArray();
    w.endObject();
}

void writeDocument(JsonWriter& w, const TarnDocument& d) {
    w.beginObject();
    w.key("stories");
    w.beginArray();
    for (const auto& s : d.stories) w.element(), writeStory(w, s);
    w.endArray();
    w.key("styleMap");
    w.beginObject();
    // std::map orders its keys by byte, which is the order the file wants.
    for (const auto& [k, v] : d.styleMap) w.escapedKey(k), w.string(v);
    w.endObject();
    w.endObject();
    w.finish();
}

// A generous guess of the encoded size, so encoding to memory allocates once.
template <class Paragraphs>
std::size_t estimateParagraphs(const Paragraphs& ps) {
    std::size_t n = 64 * ps.size();
    for (const auto& p : ps) {
        n += p.styleName.size();
        for (const auto& r : p.runs) n += 320 + r.text.size() + r.text.size() / 8;
    }
    return n;
}

std::size_t estimateBlocks(const Blocks& blocks) {
    std::size_t n = 0;
    for (const auto& b : blocks) {
        n += 160;
        if (const auto* p = b.paragraph()) n += estimateParagraphs(std::vector<Paragraph>{*p});
        else if (const auto* t = b.table())
            for (const auto& row : t->rows)
                for (const auto& c : row) n += 64 + estimateParagraphs(c.paragraphs);
        else if (const auto* img = b.image()) n += base64EncodedSize(img->data.size()) + img->name.size() + 64;
    }
    return n;
}

std::size_t estimateSize(const TarnDocument& d) {
    std::size_t n = 256;
    for (const auto& s : d.stories) {
        n += 512 + s.name.size() + estimateBlocks(s.blocks);
        for (const auto& f : s.footnotes) n += 64 + estimateParagraphs(f.paragraphs);
        if (s.link) n += 256 + s.link->path.size() + estimateBlocks(s.link->baseBlocks);
        for (const auto& note : s.notes) n += 256 + note.localText.size() + note.externalText.size();
        for (const auto& r : s.lastMergeReport)
            n += 256 + r.summary.size() + (r.localText ? r.localText->size() : 0) +
                 (r.externalText ? r.externalText->size() : 0);
    }
    for (const auto& [k, v] : d.styleMap) n += 16 + k.size() + v.size();
    return n;
}

// ---------------------------------------------------------------------------------------------
// Reading

const char* typeName(od::json_type t) {
    switch (t) {
    case od::json_type::array: return "an array";
    case od::json_type::object: return "an object";
    case od::json_type::number: return "a number";
    case od::json_type::string: return "a string";
    case od::json_type::boolean: return "a boolean";
    case od::json_type::null: return "null";
    }
    return "an unknown value";
}

std::string tooLargeReason() {
    return "the document is too large (more than " + limitText(maxFileSize, LimitUnit::size) + ")";
}

// The one place a parser error code becomes words.
std::string reasonFor(simdjson::error_code e) {
    switch (e) {
    case simdjson::DEPTH_ERROR:
        return "the document nests too deeply (more than " + limitText(maxNestingDepth, LimitUnit::count) + " levels)";
    case simdjson::CAPACITY: return tooLargeReason();
    case simdjson::UTF8_ERROR: return "the document is not valid UTF-8 text";
    case simdjson::EMPTY: return "the document is empty (not valid JSON)";
    default: return std::string("not valid JSON (") + simdjson::error_message(e) + ")";
    }
}

// A member path fit for a message: hostile keys are clipped one by one as the path is built, and
// a path deeper than a message can hold keeps its start and its end.
std::string clippedPath(std::string_view path) {
    constexpr std::size_t head = 40, tail = 110;
    if (path.size() <= head + tail + 8) return std::string(path);
    const auto boundary = [&](std::size_t i) {
        while (i > 0 && i < path.size() && (static_cast<unsigned char>(path[i]) & 0xC0) == 0x80) --i;
        return i;
    };
    const std::size_t tailStart = boundary(path.size() - tail);
    return std::string(path.substr(0, boundary(head))) + "\u2026" + std::string(path.substr(tailStart));
}

// Where a text holds backslashes, noted piece by piece by the threads that read it, so that a
// picture's Base64 (megabytes, escaped only by writers that escape "/") need not be searched for
// one on the parsing thread. A piece full of escapes keeps no list and is searched where needed.
class Escapes {
public:
    // Called once for each piece text[at, at + length), from any thread.
    void note(std::string_view text, std::size_t at, std::size_t length) {
        constexpr std::size_t kMaxListed = 4096;
        Piece p{at, at + length, false, {}};
        for (const char *c = text.data() + at, *end = c + length;
             (c = static_cast<const char*>(std::memchr(c, '\\', static_cast<std::size_t>(end - c)))); ++c) {
            if (p.positions.size() == kMaxListed) {
                p.dense = true;
                p.positions.clear();
                break;
            }
            p.positions.push_back(static_cast<std::size_t>(c - text.data()));
        }
        const std::lock_guard guard(lock_);
        pieces_.push_back(std::move(p));
    }

    // Whether text[at, at + length) holds a backslash.
    bool within(std::string_view text, std::size_t at, std::size_t length) const {
        const std::size_t end = at + length;
        for (const Piece& p : pieces_) {
            const std::size_t from = std::max(at, p.at), to = std::min(end, p.end);
            if (from >= to) continue;
            if (p.dense) {
                if (std::memchr(text.data() + from, '\\', to - from)) return true;
            } else if (const auto i = std::lower_bound(p.positions.begin(), p.positions.end(), from);
                       i != p.positions.end() && *i < to) {
                return true;
            }
        }
        return false;
    }

private:
    struct Piece {
        std::size_t at, end;
        bool dense;                          // too many to list
        std::vector<std::size_t> positions;  // in order
    };
    std::mutex lock_;
    std::vector<Piece> pieces_;
};

class Decoder {
public:
    // `buffer` holds the document's text; pictures are decoded in place inside it. `escapes`,
    // when there, tells where its text holds backslashes.
    Decoder(std::shared_ptr<char[]> buffer, std::size_t size, std::uint64_t modelBudget, const Escapes* escapes)
        : buffer_(std::move(buffer)), size_(size), escapes_(escapes), budget_(modelBudget) {}

    TarnDocument document(od::document& doc) {
        od::json_type t;
        if (auto e = doc.type().get(t)) syntax(e);
        if (t != od::json_type::object) {
            // A scalar that does not even parse ("not json" starts like null) is not JSON at all.
            bool b = false;
            double n = 0;
            std::string_view str;
            simdjson::error_code e = simdjson::SUCCESS;
            switch (t) {
            case od::json_type::null:
                e = doc.is_null().get(b);
                if (!e && !b) e = simdjson::N_ATOM_ERROR;
                break;
            case od::json_type::boolean: e = doc.get_bool().get(b); break;
            case od::json_type::number: e = doc.get_double().get(n); break;
            case od::json_type::string: e = doc.get_string().get(str); break;
            default: break;
            }
            if (e) syntax(e);
            fail(std::string("expected an object, found ") + typeName(t));
        }
        od::object root;
        if (auto e = doc.get_object().get(root)) syntax(e);

        TarnDocument out;
        forEachMember(root, [&](std::string_view key, od::value& v) {
            if (key == "stories") {
                if (!isNull(v)) {
                    out.stories.clear();
                    forEachElement(v, [&](od::value& s) { append(out.stories, story(s)); });
                }
                return true;
            }
            if (key == "styleMap") {
                if (!isNull(v)) {
                    out.styleMap.clear();
                    forEachMember(object(v), [&](std::string_view name, od::value& value) {
                        charge(sizeof(std::string) * 2 + 48 + heapOf(name));
                        out.styleMap.insert_or_assign(std::string(name), string(value));
                        return true;
                    });
                }
                return true;
            }
            return false;
        });
        // Anything after the top-level object makes the file something other than one JSON text.
        const char* rest = nullptr;
        if (!doc.current_location().get(rest)) fail("unexpected content after the document (not valid JSON)");
        return out;
    }

    // Waits for the pictures document() left to other threads (see base64). Invalid Base64
    // fails with the first such picture in the file, which is also what decoding each as it was
    // met would have reported, before any fault after it.
    void decodePictures() {
        {
            const std::lock_guard guard(lock_);
            closed_ = true;
        }
        queued_.notify_all();
        decodeQueued();
        helpers_.clear();  // joins them
        if (firstBad_ < pictures_.size()) throw DecodeError(pictures_[firstBad_].path, "not valid Base64");
    }

    ~Decoder() {
        {
            const std::lock_guard guard(lock_);
            closed_ = true;
        }
        queued_.notify_all();
    }

private:
    // Path bookkeeping: a scope appends ".name" or "[index]" and takes it off again.
    class Scope {
    public:
        Scope(std::string& path, std::string_view key) : path_(path), len_(path.size()) {
            if (!path_.empty()) path_ += '.';
            // Hostile keys are clipped and escaped; the usual short plain ones go in as they are.
            if (key.size() <= 64 && std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
                path_ += key;
            else
                path_ += text::forMessage(key);
        }
        Scope(std::string& path, std::size_t index) : path_(path), len_(path.size()) {
            char tmp[24];
            auto r = std::to_chars(tmp, tmp + sizeof tmp, index);
            path_ += '[';
            path_.append(tmp, r.ptr);
            path_ += ']';
        }
        ~Scope() { path_.resize(len_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::string& path_;
        std::size_t len_;
    };

    [[noreturn]] void fail(std::string reason) const { throw DecodeError(clippedPath(path_), std::move(reason)); }
    // The kind object's fault has one fixed description of its own.
    [[noreturn]] void failKeyCount() const {
        throw DecodeError::exactly(clippedPath(path_), "Invalid number of keys found, expected one.");
    }

    [[noreturn]] void syntax(simdjson::error_code e) const { fail(reasonFor(e)); }

    // Memory the model takes, counted as it is built: a document whose model would outgrow its
    // budget is refused before it exhausts memory.
    void charge(std::size_t bytes) {
        charged_ += bytes;
        if (charged_ > budget_)
            throw DecodeError("", "the document would need too much memory to open (more than its size plus " +
                                      limitText(modelAllowance, LimitUnit::size) + ")");
    }
    static std::size_t heapOf(std::string_view s) { return s.size() > 15 ? s.size() + 1 : 0; }
    // push_back, counting what the vector's growth allocates.
    template <class T>
    void append(std::vector<T>& v, T&& item) {
        const std::size_t before = v.capacity();
        v.push_back(std::move(item));
        if (v.capacity() != before) charge((v.capacity() - before) * sizeof(T));
    }

    od::json_type type(od::value& v) {
        od::json_type t;
        if (auto e = v.type().get(t)) syntax(e);
        return t;
    }

    // A failed typed read: either the value has another type, or it is malformed JSON.
    [[noreturn]] void typeFault(od::value& v, simdjson::error_code e, od::json_type expected, const char* name) {
        if (e == simdjson::INCORRECT_TYPE) {
            const od::json_type t = type(v);
            if (t != expected) fail(std::string("expected ") + name + ", found " + typeName(t));
        }
        syntax(e);
    }

    bool isNull(od::value& v) {
        bool null = false;
        if (auto e = v.is_null().get(null)) syntax(e);
        return null;
    }

    od::object object(od::value& v) {
        od::object o;
        if (auto e = v.get_object().get(o)) typeFault(v, e, od::json_type::object, "an object");
        return o;
    }

    // A member's name. One without escapes (all of ours) is what stands between its quotes, and
    // is taken from there rather than copied out; only escaped names are unescaped.
    std::string_view keyOf(od::field& field) {
        const char* const raw = field.key().raw();
        const char* end = raw;
        while (*end != '"' && *end != '\\') ++end;
        if (*end == '"') return std::string_view(raw, static_cast<std::size_t>(end - raw));
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) syntax(e);
        return key;
    }

    // Calls `f(key, value)` for each member, in file order; a member it does not take (returns
    // false) is checked for valid JSON and skipped.
    template <class F>
    void forEachMember(od::object obj, F&& f) {
        if (++depth_ > maxNestingDepth) syntax(simdjson::DEPTH_ERROR);
        for (auto member : obj) {
            od::field field;
            if (auto e = std::move(member).get(field)) syntax(e);
            const std::string_view key = keyOf(field);
            Scope scope(path_, key);
            od::value& value = field.value();
            if (!f(key, value)) skip(value);
        }
        --depth_;
    }

    template <class F>
    void forEachElement(od::value& v, F&& f) {
        od::array arr;
        if (auto e = v.get_array().get(arr)) typeFault(v, e, od::json_type::array, "an array");
        if (++depth_ > maxNestingDepth) syntax(simdjson::DEPTH_ERROR);
        std::size_t index = 0;
        for (auto element : arr) {
            od::value value;
            if (auto e = std::move(element).get(value)) syntax(e);
            Scope scope(path_, index++);
            f(value);
        }
        --depth_;
    }

    // Reads an ignored value through, so a file is never accepted with broken JSON inside.
    void skip(od::value& v) {
        switch (type(v)) {
        case od::json_type::object:
            forEachMember(object(v), [](std::string_view, od::value&) { return false; });
            break;
        case od::json_type::array: forEachElement(v, [&](od::value& e) { skip(e); }); break;
        case od::json_type::number: {
            od::number n;
            if (auto e = v.get_number().get(n)) syntax(e);
            break;
        }
        case od::json_type::string: {
            std::string_view s;
            if (auto e = v.get_string().get(s)) syntax(e);
            break;
        }
        case od::json_type::boolean: boolean(v); break;
        case od::json_type::null:
            if (!isNull(v)) syntax(simdjson::N_ATOM_ERROR);
            break;
        }
    }

    // Names a required member that the object lacks (or holds as null).
    [[noreturn]] void missing(std::string_view member) {
        Scope scope(path_, member);
        fail("required member is missing");
    }
    void requireNotNull(od::value& v) {
        if (isNull(v)) fail("required value is null");
    }

    std::string_view stringView(od::value& v) {
        requireNotNull(v);
        std::string_view s;
        if (auto e = v.get_string().get(s)) typeFault(v, e, od::json_type::string, "a string");
        return s;
    }
    std::string string(od::value& v) {
        const std::string_view s = stringView(v);
        charge(heapOf(s));
        return std::string(s);
    }

    bool boolean(od::value& v) {
        bool b = false;
        if (auto e = v.get_bool().get(b)) typeFault(v, e, od::json_type::boolean, "a boolean");
        return b;
    }

    template <typename Int = int>
    Int integer(od::value& v) {
        requireNotNull(v);
        std::int64_t i = 0;
        auto e = v.get_int64().get(i);
        if (e) {
            // 3.0 or 3e0 still name an integer; 3.5 does not.
            double d = 0;
            if (type(v) != od::json_type::number) typeFault(v, e, od::json_type::number, "an integer");
            if (auto e2 = v.get_double().get(d)) syntax(e2);
            if (d != std::floor(d)) fail("expected an integer, found a fractional number");
            // [min, -min): both bounds are exact doubles, unlike max for 64 bits.
            constexpr double low = static_cast<double>(std::numeric_limits<Int>::min());
            if (!(d >= low && d < -low)) fail("the integer is out of range");
            return static_cast<Int>(d);
        }
        if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
            fail("the integer is out of range");
        return static_cast<Int>(i);
    }

    Date date(od::value& v) {
        requireNotNull(v);
        double d = 0;
        if (auto e = v.get_double().get(d)) typeFault(v, e, od::json_type::number, "a number");
        if (!std::isfinite(d)) fail("the date is out of range");
        return Date{d};
    }

    Uuid uuid(od::value& v) {
        const std::string_view s = stringView(v);
        auto u = Uuid::parse(s);
        if (!u) fail("\u201C" + text::forMessage(s) + "\u201D is not a UUID");
        return *u;
    }

    template <class E>
    E enumeration(od::value& v, const char* expectedForms) {
        const std::string_view s = stringView(v);
        auto e = fromString<E>(s);
        if (!e) fail("unknown value \u201C" + text::forMessage(s) + "\u201D (expected " + expectedForms + ")");
        return *e;
    }

    // Picture data: Base64 needs no escapes, so the text between the quotes is decoded in place,
    // inside the document's buffer, which the picture then shares. A new process opening a
    // picture-heavy document so writes no fresh memory for its pictures (each new page costs a
    // fault and a clearing). Only a writer that escapes "/" anyway costs an unescaped copy.
    // In-place pictures are decoded after the parse, several at once (decodePictures); until then
    // their bytes are still the Base64 text.
    Bytes base64(od::value& v) {
        requireNotNull(v);
        if (type(v) != od::json_type::string) fail(std::string("expected a string, found ") + typeName(type(v)));
        const std::string_view token = v.raw_json_token();
        // The token runs from the opening quote to the next structural character.
        std::size_t end = token.size();
        while (end > 1 && (token[end - 1] == ' ' || token[end - 1] == '\n' || token[end - 1] == '\r' ||
                           token[end - 1] == '\t'))
            --end;
        std::string_view content;
        if (end >= 2 && token[0] == '"' && token[end - 1] == '"') content = token.substr(1, end - 2);
        if (content.data() && !escaped(content)) {
            const auto size = base64DecodedSize(content);
            // The parser never reads a string's text again once it is taken.
            char* at = buffer_.get() + (content.data() - buffer_.get());
            if (size && *size >= kHandedOverFrom) {
                handOver({content, at, clippedPath(path_)});
            } else if (!size || !base64DecodeTo(content, at)) {
                fail("not valid Base64");
            }
            return Bytes::sharing(buffer_, at, *size);
        }
        if (auto e = v.get_string().get(content)) syntax(e);
        const auto size = base64DecodedSize(content);
        bool ok = size.has_value();
        Bytes bytes = ok ? Bytes::filled(*size, [&](char* out) { ok = base64DecodeTo(content, out); }) : Bytes();
        if (!ok) fail("not valid Base64");
        charge(bytes.size());
        return bytes;
    }

    TextRun run(od::value& v) {
        TextRun r;
        bool haveText = false;
        forEachMember(object(v), [&](std::string_view key, od::value& m) {
            if (key == "text") {
                r.text = string(m);
                haveText = true;
            } else if (key == "bold" || key == "italic" || key == "underline" || key == "strikethrough" ||
                       key == "smallCaps") {
                const bool b = isNull(m) ? false : boolean(m);
                if (key == "bold") r.bold = b;
                else if (key == "italic") r.italic = b;
                else if (key == "underline") r.underline = b;
                else if (key == "strikethrough") r.strikethrough = b;
                else r.smallCaps = b;
            } else if (key == "script") {
                r.script = isNull(m) ? ScriptPosition::normal
                                     : enumeration<ScriptPosition>(m, "normal, superscript or subscript");
            } else if (key == "colorHex") {
                if (isNull(m)) r.colorHex.reset();
                else r.colorHex = string(m);
            } else if (key == "footnoteID") {
                if (isNull(m)) r.footnoteID.reset();
                else r.footnoteID = integer<NoteID>(m);
            } else {
                return false;
            }
            return true;
        });
        if (!haveText) missing("text");
        return r;
    }

    Paragraph paragraph(od::value& v) {
        Paragraph p;
        bool haveStyle = false, haveRuns = false;
        forEachMember(object(v), [&](std::string_view key, od::value& m) {
            if (key == "styleName") {
                p.styleName = string(m);
                haveStyle = true;
            } else if (key == "runs") {
                requireNotNull(m);
                p.runs.clear();
                forEachElement(m, [&](od::value& r) { append(p.runs, run(r)); });
                haveRuns = true;
            } else {
                return false;
            }
            return true;
        });
        if (!haveStyle) missing("styleName");
        if (!haveRuns) missing("runs");
        return p;
    }

    std::vector<Paragraph> paragraphs(od::value& v) {
        requireNotNull(v);
        std::vector<Paragraph> ps;
        forEachElement(v, [&](od::value& p) { append(ps, paragraph(p)); });
        return ps;
    }

    Table table(od::value& v) {
        Table t;
        bool haveRows = false;
        forEachMember(object(v), [&](std::string_view key, od::value& m) {
            if (key != "rows") return false;
            requireNotNull(m);
            t.rows.clear();
            forEachElement(m, [&](od::value& row) {
                requireNotNull(row);
                append(t.rows, std::vector<TableCell>{});
                auto& cells = t.rows.back();
                forEachElement(row, [&](od::value& cell) {
                    TableCell c;
                    bool haveParagraphs = false;
                    forEachMember(object(cell), [&](std::string_view k, od::value& cm) {
                        if (k != "paragraphs") return false;
                        c.paragraphs = paragraphs(cm);
                        haveParagraphs = true;
                        return true;
                    });
                    if (!haveParagraphs) missing("paragraphs");
                    append(cells, std::move(c));
                });
            });
            haveRows = true;
            return true;
        });
        if (!haveRows) missing("rows");
        return t;
    }

    ImageBlock image(od::value& v) {
        ImageBlock img;
        bool haveData = false, haveName = false;
        forEachMember(object(v), [&](std::string_view key, od::value& m) {
            if (key == "data") {
                img.data = base64(m);
                haveData = true;
            } else if (key == "name") {
                img.name = string(m);
                haveName = true;
            } else {
                return false;
            }
            return true;
        });
        if (!haveData) missing("data");
        if (!haveName) missing("name");
        return img;
    }

    static bool isKindKey(std::string_view k) { return k == "paragraph" || k == "table" || k == "image"; }

    Block::Kind kind(od::value& v) {
        requireNotNull(v);
        od::object obj = object(v);
        // The member count decides before any payload is read: with none or several of the
        // three, the payloads do not matter.
        std::size_t found = 0;
        bool seen[3] = {false, false, false};
        for (auto member : obj) {
            od::field field;
            if (auto e = std::move(member).get(field)) syntax(e);
            const std::string_view key = keyOf(field);
            const int which = key == "paragraph" ? 0 : key == "table" ? 1 : key == "image" ? 2 : -1;
            if (which >= 0 && !seen[which]) seen[which] = true, ++found;
        }
        if (found != 1) failKeyCount();
        if (auto e = obj.reset().error()) syntax(e);

        std::optional<Block::Kind> out;
        forEachMember(obj, [&](std::string_view key, od::value& m) {
            if (!isKindKey(key)) return false;
            if (out) failKeyCount();
            requireNotNull(m);
            bool haveZero = false;
            forEachMember(object(m), [&](std::string_view k, od::value& payload) {
                if (k != "_0") return false;
                requireNotNull(payload);
                if (key == "paragraph") out = paragraph(payload);
                else if (key == "table") out = table(payload);
                else out = image(payload);
                haveZero = true;
                return true;
            });
            if (!haveZero) missing("_0");
            return true;
        });
        return std::move(*out);
    }

    Block block(od::value& v) {
        std::optional<Uuid> id;
        std::optional<Block::Kind> k;
        forEachMember(object(v), [&](std::string_view key, od::value& m) {
            if (key == "id") id = uuid(m);
            else if (key == "kind") k = kind(m);
            else return false;
            return true;
        });
        if (!id) missing("id");
        if (!k) missing("kind");
        return Block(*id, std::move(*k));
    }

    Blocks blocks(od::value& v) {
        Blocks out;
        forEachElement(v, [&](od::value& b) { append(out, block(b)); });
        return out;
    }

    // The older layout's plain paragraph list, as blocks with fresh ids.
    static Blocks blocksFromParagraphs(std::vector<Paragraph> ps) {
        Blocks out;
        out.reserve(ps.size());
        for (auto& p : ps) out.emplace_back(Block::Kind(std::move(p)));
        return out;
    }

    Footnotes footnotes(od::value& v) {
        Footnotes out;
        forEachElement(v, [&](od::value& f) {
            Footnote fn;
            bool haveId = false, haveParagraphs = false;
            forEachMember(object(f), [&](std::string_view key, od::value& m) {
                if (key == "id") fn.id = integer<NoteID>(m), haveId = true;
                else if (key == "paragraphs") fn.paragraphs = paragraphs(m), haveParagraphs = true;
                else return false;
                return true;
            });
            if (!haveId) missing("id");
            if (!haveParagraphs) missing("paragraphs");
            append(out, std::move(fn));
        });
        return out;
    }

    // Whether the object holds `name` with a value other than null. Looks at the raw member
    // names and reads no values, so the object can be walked again afterwards.
    bool hasNonNull(od::object& obj, std::string_view name) {
        bool found = false;
        for (auto member : obj) {
            od::field field;
            if (auto e = std::move(member).get(field)) syntax(e);
            const std::string_view key = keyOf(field);
            if (key == name) {
                bool null = false;
                if (auto e = field.value().is_null().get(null)) syntax(e);
                if (!null) found = true;
            }
        }
        if (auto e = obj.reset().error()) syntax(e);
        return found;
    }

    StoryLink link(od::value& v) {
        od::object obj = object(v);
        const bool hasBaseBlocks = hasNonNull(obj, "baseBlocks");
        StoryLink l;
        bool havePath = false, haveSync = false;
        std::optional<Blocks> base;
        std::optional<std::vector<Paragraph>> snapshot;
        forEachMember(obj, [&](std::string_view key, od::value& m) {
            if (key == "path") l.path = string(m), havePath = true;
            else if (key == "kind") l.kind = isNull(m) ? LinkKind::word : enumeration<LinkKind>(m, "word, text or excel");
            else if (key == "baseFootnotes") l.baseFootnotes = isNull(m) ? Footnotes{} : footnotes(m);
            else if (key == "lastSync") l.lastSync = date(m), haveSync = true;
            else if (key == "baseBlocks") { if (!isNull(m)) base = blocks(m); }
            else if (key == "baseSnapshot" && !hasBaseBlocks) { if (!isNull(m)) snapshot = paragraphs(m); }
            else return false;
            return true;
        });
        if (!havePath) missing("path");
        if (!haveSync) missing("lastSync");
        if (base) l.baseBlocks = std::move(*base);
        else if (snapshot) l.baseBlocks = blocksFromParagraphs(std::move(*snapshot));
        return l;
    }

    ConflictNote note(od::value& v) {
        ConflictNote n;
        bool have[5] = {false, false, false, false, false};
        forEachMember(object(v), [&](std::string_view key, od::value& m) {
            if (key == "id") n.id = uuid(m), have[0] = true;
            else if (key == "paragraphIndex") n.paragraphIndex = integer(m), have[1] = true;
            else if (key == "localText") n.localText = string(m), have[2] = true;
            else if (key == "externalText") n.externalText = string(m), have[3] = true;
            else if (key == "date") n.date = date(m), have[4] = true;
            else return false;
            return true;
        });
        static constexpr const char* names[5] = {"id", "paragraphIndex", "localText", "externalText", "date"};
        for (int i = 0; i < 5; ++i)
            if (!have[i]) missing(names[i]);
        return n;
    }

    ChangeRecord record(od::value& v) {
        ChangeRecord r;
        bool haveId = false, haveKind = false, haveSummary = false;
        forEachMember(object(v), [&](std::string_view key, od::value& m) {
            if (key == "id") r.id = uuid(m), haveId = true;
            else if (key == "kind")
                r.kind = enumeration<ChangeRecord::Kind>(
                             m, "externalEdit, localKept, bothSame, structural, conflict or tableCells"),
                haveKind = true;
            else if (key == "summary") r.summary = string(m), haveSummary = true;
            else if (key == "localText") {
                if (isNull(m)) r.localText.reset();
                else r.localText = string(m);
            } else if (key == "externalText") {
                if (isNull(m)) r.externalText.reset();
                else r.externalText = string(m);
            } else return false;
            return true;
        });
        if (!haveId) missing("id");
        if (!haveKind) missing("kind");
        if (!haveSummary) missing("summary");
        return r;
    }

    Story story(od::value& v) {
        od::object obj = object(v);
        // "blocks" wins over the older "paragraphs" wherever the two stand in the object.
        const bool hasBlocks = hasNonNull(obj, "blocks");
        Story s;
        bool haveName = false;
        std::optional<Blocks> newBlocks;
        std::optional<std::vector<Paragraph>> legacy;
        forEachMember(obj, [&](std::string_view key, od::value& m) {
            if (key == "id") { if (!isNull(m)) s.id = uuid(m); }
            else if (key == "name") s.name = string(m), haveName = true;
            else if (key == "blocks") { if (!isNull(m)) newBlocks = blocks(m); }
            else if (key == "paragraphs" && !hasBlocks) { if (!isNull(m)) legacy = paragraphs(m); }
            else if (key == "footnotes") s.footnotes = isNull(m) ? Footnotes{} : footnotes(m);
            else if (key == "link") {
                if (isNull(m)) s.link.reset();
                else s.link = link(m);
            } else if (key == "notes") {
                s.notes.clear();
                if (!isNull(m)) forEachElement(m, [&](od::value& n) { append(s.notes, note(n)); });
            } else if (key == "lastMergeReport") {
                s.lastMergeReport.clear();
                if (!isNull(m)) forEachElement(m, [&](od::value& r) { append(s.lastMergeReport, record(r)); });
            } else return false;
            return true;
        });
        if (!haveName) missing("name");
        if (newBlocks) s.blocks = std::move(*newBlocks);
        else if (legacy) s.blocks = blocksFromParagraphs(std::move(*legacy));
        return s;
    }

    // A picture whose Base64 `text` decodes to `out`, inside the document's buffer.
    struct Picture {
        std::string_view text;
        char* out;
        std::string path;
    };

    // Pictures at least this large are decoded on other threads while the parse goes on: no two
    // share a byte, and the parser only reads on past them. Smaller ones are not worth the
    // hand-over.
    static constexpr std::size_t kHandedOverFrom = 64 * 1024;

    bool escaped(std::string_view content) const {
        if (!escapes_) return content.find('\\') != std::string_view::npos;
        return escapes_->within(std::string_view(buffer_.get(), size_),
                                static_cast<std::size_t>(content.data() - buffer_.get()), content.size());
    }

    void handOver(Picture picture) {
        {
            const std::lock_guard guard(lock_);
            pictures_.push_back(std::move(picture));
        }
        queued_.notify_one();
        if (!helpers_.empty()) return;
        // Memory-bound work: a few threads, started with the first picture.
        const std::size_t threads = std::min<std::size_t>(std::max(2u, std::thread::hardware_concurrency()), 8) - 1;
        try {
            for (std::size_t t = 0; t < threads; ++t) helpers_.emplace_back([this] { decodeQueued(); });
        } catch (const std::system_error&) {
            // No threads to be had: decodePictures does what is left.
        }
    }

    // Decodes queued pictures until the queue is closed and empty.
    void decodeQueued() {
        std::unique_lock guard(lock_);
        for (;;) {
            queued_.wait(guard, [&] { return next_ < pictures_.size() || closed_; });
            if (next_ == pictures_.size()) return;
            const std::size_t i = next_++;
            const std::string_view text = pictures_[i].text;
            char* const out = pictures_[i].out;
            guard.unlock();
            const bool ok = base64DecodeTo(text, out);
            guard.lock();
            if (!ok) firstBad_ = std::min(firstBad_, i);
        }
    }

    std::string path_;
    std::size_t depth_ = 0;
    std::shared_ptr<char[]> buffer_;
    std::size_t size_;  // of the whole text, a byte order mark included
    const Escapes* escapes_;
    std::vector<Picture> pictures_;  // in file order
    std::size_t next_ = 0;           // first picture no thread has taken yet
    std::size_t firstBad_ = static_cast<std::size_t>(-1);
    bool closed_ = false;  // no more pictures come
    std::mutex lock_;
    std::condition_variable queued_;
    std::uint64_t budget_;
    std::uint64_t charged_ = 0;
    std::vector<std::jthread> helpers_;  // last: joined before the queue they wait on goes
};

// Refuses, before the parser indexes anything, a document whose index would outgrow its budget.
void checkTokens(std::string_view text, std::optional<std::uint64_t> tokens) {
    const std::uint64_t allowed = text.size() / 8 * maxTokensPerEightBytes + tokenAllowance;
    if ((tokens ? *tokens : detail::jsonTokenBound(text)) > allowed)
        throw DecodeError("", "the document holds too many JSON tokens for its size (more than " +
                                  limitText(maxTokensPerEightBytes, LimitUnit::count) + " per 8 bytes, plus " +
                                  limitText(tokenAllowance, LimitUnit::count) + ")");
}

// Pictures decoded in place keep the whole buffer alive. When they are less than half of it, they
// move to buffers of their own, so the memory of the document's text is given back.
void detachPictures(TarnDocument& d, const char* buffer, std::size_t size) {
    const auto forEachShared = [&](auto&& f) {
        for (Story& s : d.stories)
            for (Blocks* blocks : {&s.blocks, s.link ? &s.link->baseBlocks : nullptr}) {
                if (!blocks) continue;
                for (Block& b : *blocks)
                    if (ImageBlock* img = b.image(); img && img->data.data() >= buffer && img->data.data() < buffer + size)
                        f(img->data);
            }
    };
    std::size_t shared = 0;
    forEachShared([&](Bytes& b) { shared += b.size(); });
    if (shared < size / 2) forEachShared([](Bytes& b) { b = Bytes(b.data(), b.size()); });
}

// A byte order mark, as some editors write at the start of UTF-8 files, is not content.
std::size_t byteOrderMarkLength(std::string_view text) {
    return text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

// `buffer` holds `size` bytes of text followed by the parser's padding; the decoder writes into it.
// `tokens` is the text's jsonTokenBound when the caller already has it.
TarnDocument decodePadded(std::shared_ptr<char[]> buffer, std::size_t size, std::optional<std::uint64_t> tokens = {},
                          const Escapes* escapes = nullptr) {
    const std::size_t whole = size;
    const char* data = buffer.get();
    const std::size_t mark = byteOrderMarkLength(std::string_view(data, size));
    data += mark, size -= mark;
    if (size > maxFileSize) throw DecodeError("", tooLargeReason());
    checkTokens(std::string_view(data, size), tokens);
    od::parser parser(maxFileSize);
    od::document doc;
    if (auto e = parser.iterate(data, size, size + simdjson::SIMDJSON_PADDING).get(doc)) throw DecodeError("", reasonFor(e));
    Decoder decoder(buffer, whole, size + modelAllowance, escapes);
    TarnDocument out;
    try {
        out = decoder.document(doc);
    } catch (...) {
        // A picture before the fault may hold bad Base64, which is then the first fault.
        decoder.decodePictures();
        throw;
    }
    decoder.decodePictures();
    detachPictures(out, data, size);
    return out;
}

} // namespace

std::string encode(const TarnDocument& document) {
    JsonWriter w(nullptr, estimateSize(document));
    writeDocument(w, document);
    return w.take();
}

TarnDocument decode(std::string_view bytes) {
    // The parser reads a little past the end of its input, so it gets a padded copy.
    if (bytes.size() > maxFileSize) throw DecodeError("", tooLargeReason());
    const std::shared_ptr<char[]> padded = detail::allocateBytes(bytes.size() + simdjson::SIMDJSON_PADDING);
    if (!bytes.empty()) std::memcpy(padded.get(), bytes.data(), bytes.size());
    std::memset(padded.get() + bytes.size(), 0, simdjson::SIMDJSON_PADDING);
    return decodePadded(padded, bytes.size());
}

TarnDocument readFile(const std::filesystem::path& path) {
    // A device, FIFO or folder is refused before a byte is read: /dev/zero behind a link would
    // otherwise be read up to the size limit.
    InputFile file(path, InputFile::Kind::regularOnly);
    const std::uint64_t fileSize = file.size().value_or(0);
    if (fileSize > maxFileSize) throw PlatformError::withReason("read", path, tooLargeReason());
    const auto size = static_cast<std::size_t>(fileSize);
    // Read straight into the parser's padded buffer: one copy of the file in memory. A file that
    // shrank while being read is decoded as far as it goes.
    // Faulted in by the threads that read into it, not all at once here.
    const std::shared_ptr<char[]> buffer = detail::allocateBytes(size + simdjson::SIMDJSON_PADDING, detail::Pages::small);
    // Each reading thread counts the tokens of its piece and notes its backslashes while the
    // bytes are fresh in its cache.
    std::mutex lock;
    std::vector<std::pair<std::size_t, std::uint64_t>> pieceTokens;  // offset, tokens
    Escapes escapes;
    bool noted = true;  // false when memory ran out for the notes: the parsing thread does it all
    const std::size_t got = file.read(buffer.get(), size, [&](std::size_t at, std::size_t n) {
        const std::string_view piece(buffer.get() + at, n);
        const std::size_t skip = at == 0 ? byteOrderMarkLength(piece) : 0;
        const std::uint64_t tokens = detail::jsonTokenBound(piece.substr(skip));
        try {
            escapes.note(std::string_view(buffer.get(), size), at, n);
            const std::lock_guard guard(lock);
            pieceTokens.emplace_back(at, tokens);
        } catch (const std::bad_alloc&) {
            const std::lock_guard guard(lock);
            noted = false;
        }
    });
    std::memset(buffer.get() + got, 0, simdjson::SIMDJSON_PADDING);
    if (!noted) return decodePadded(buffer, got);
    const std::string_view text(buffer.get(), got);
    std::uint64_t tokens = 0;
    for (const auto& [at, count] : pieceTokens)
        if (at < got || at == 0) tokens += count - detail::jsonTokenBoundSeam(text, at);
    return decodePadded(buffer, got, tokens, &escapes);
}

void writeFile(const TarnDocument& document, const std::filesystem::path& path) {
    AtomicFile file(path);
    JsonWriter w(&file, 0);
    writeDocument(w, document);
    file.commit();
}

} // namespace quillstead::DocumentFile

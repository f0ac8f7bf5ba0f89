// The one escaping rule for every story text the Word writer places in XML.

#include <array>

#include "export/docx_part_writers.h"

namespace quillstead::DocxWriter {

namespace {

// Bytes the copy loop has to stop at: the four escaped characters, the carriage return (written
// raw, a parser reads it as a line feed), the other C0 controls but tab and line feed, and the
// lead bytes of the only multi-byte sequences XML 1.0 forbids (ED A0..BF: a UTF-16 surrogate;
// EF BF BE / EF BF BF: U+FFFE / U+FFFF).
constexpr std::array<bool, 256> stopBytes = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n';
    t['&'] = t['<'] = t['>'] = t['"'] = true;
    t[0xED] = t[0xEF] = true;
    return t;
}();

inline unsigned char at(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

inline bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

void appendEscaped(std::string& out, std::string_view text) {
    std::size_t copied = 0;  // text[copied, i) is waiting to be appended as it is
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!stopBytes[c]) {
            ++i;
            continue;
        }
        std::size_t skip = 1;
        const char* entity = nullptr;
        bool drop = false;
        switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\r': entity = "&#13;"; break;
        case 0xED:
            // A surrogate code point is never a character of its own; written, it would make the
            // part ill-formed. Dropped with its continuation bytes.
            if (at(text, i + 1) >= 0xA0 && at(text, i + 1) <= 0xBF) {
                drop = true;
                skip = continuation(at(text, i + 2)) ? 3 : 2;
            }
            break;
        case 0xEF:
            // U+FFFE and U+FFFF are outside XML 1.0's Char production: dropped.
            if (at(text, i + 1) == 0xBF && (at(text, i + 2) == 0xBE || at(text, i + 2) == 0xBF)) {
                drop = true;
                skip = 3;
            }
            break;
        default:
            // C0 controls other than tab, line feed and carriage return are not allowed in XML 1.0,
            // not even as character references: dropped so every part stays well-formed.
            drop = true;
            break;
        }
        if (!entity && !drop) {  // an ordinary ED or EF lead byte
            ++i;
            continue;
        }
        out.append(text.data() + copied, i - copied);
        if (entity) out.append(entity);
        i += skip;
        copied = i;
    }
    out.append(text.data() + copied, text.size() - copied);
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendEscaped(out, text);
    return out;
}

} // namespace quillstead::DocxWriter

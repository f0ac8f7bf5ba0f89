/*
 * Validates, escapes, compares, lower-cases and cuts UTF-8 text, leaving normalisation, case
 * mapping and character boundaries to ICU. Pure ASCII takes a shortcut past ICU in the
 * normalisation and lower-casing functions. Comparison tries equal bytes, then a cheap check for
 * normalised input, and builds NFC copies last. When ICU reports an error the functions do not
 * throw; they fall back to a plain result such as the unchanged text.
 */
#include "model/text.h"

#include <cstdio>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace quillstead::text {

namespace {

// ICU owns the shared instance, so nothing here may delete it. The pointer is fetched on the first
// call only.
const icu::Normalizer2* nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return n;
}

bool isASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

} // namespace

bool isValidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) { ++p; continue; }
        int len;
        std::uint32_t cp;
        // C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF, so no
        // branch accepts them.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (end - p < len) return false;
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, an overlong, and ED A0
        // 80 to D800, a surrogate.
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        p += len;
    }
    return true;
}

namespace {

// Length of the UTF-8 sequence at the start of `s`, 0 when it is not a valid one.
std::size_t sequenceLength(std::string_view s) {
    // Needs a non-empty text. The length is a guess from the lead byte; a stray continuation byte
    // is guessed as 2 and then rejected by the validation.
    const auto c = static_cast<unsigned char>(s[0]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return len <= s.size() && isValidUTF8(s.substr(0, len)) ? len : 0;
}

void appendEscape(std::string& out, const char* form, unsigned value) {
    char tmp[8];
    std::snprintf(tmp, sizeof tmp, form, value);
    out += tmp;
}

} // namespace

std::string forMessage(std::string_view s, std::size_t maxChars) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        // Tested before the next piece is added, so a text of exactly maxChars code points gets no
        // ellipsis. An escape counts as one, so the output can be longer than maxChars.
        if (chars == maxChars) return out + "\u2026";
        const std::size_t len = sequenceLength(s.substr(i));
        const auto c = static_cast<unsigned char>(s[i]);
        if (len == 0) {
            appendEscape(out, "\\x%02X", c);
            // Advancing by a single byte lets decoding resume at the next valid character; a
            // cut-off E2 82 at the end becomes "\xE2\x82".
            ++i;
            continue;
        }
        const std::string_view piece = s.substr(i, len);
        i += len;
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7F) appendEscape(out, "\\u%04X", c);
        else if (piece.size() == 2 && c == 0xC2 && static_cast<unsigned char>(piece[1]) < 0xA0)
            appendEscape(out, "\\u%04X", static_cast<unsigned char>(piece[1]));  // C1 controls
        else if (piece == "\u2028" || piece == "\u2029") out += piece == "\u2028" ? "\\u2028" : "\\u2029";
        else out += piece;
    }
    return out;
}

std::string nfc(std::string_view s) {
    if (isASCII(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
    nfcNormalizer()->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

bool isNFC(std::string_view s) {
    if (isASCII(s)) return true;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    UNormalizationCheckResult r = nfcNormalizer()->quickCheck(u, status);
    if (U_FAILURE(status)) return false;
    // The quick check can also answer "maybe", which only the full check below settles.
    if (r == UNORM_YES) return true;
    if (r == UNORM_NO) return false;
    return nfcNormalizer()->isNormalized(u, status) && U_SUCCESS(status);
}

namespace {
// Quick check only (no full normalisation): true when `s` is certainly in NFC already.
bool certainlyNFC(std::string_view s) {
    if (isASCII(s)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const bool yes = nfcNormalizer()->isNormalizedUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), status);
    // Malformed text never counts as certain, so canonicalEqual goes on to compare the NFC forms.
    return U_SUCCESS(status) && yes && isValidUTF8(s);
}
} // namespace

bool canonicalEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Two different texts that are both already normalised can never be equivalent; this
    // spares the allocation of two NFC copies on nearly every comparison.
    if (certainlyNFC(a) && certainlyNFC(b)) return false;
    return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(s);
    return out;
}

namespace {

// Calls `f(boundaryByteOffset)` for every grapheme boundary after the start; stops when f returns false.
template <class F>
void forEachGraphemeBoundary(std::string_view s, F f) {
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the bytes of `s` in place, so boundaries come back as UTF-8 byte offsets. It
    // must be closed on every path after this succeeds.
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status)) return;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) { utext_close(ut); return; }
    it->setText(ut, status);
    if (U_SUCCESS(status)) {
        it->first();
        // The first next() skips offset 0, and the last boundary is the end of the text. Empty
        // text gives no calls.
        for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next())
            if (!f(static_cast<std::size_t>(pos))) break;
    }
    utext_close(ut);
}

} // namespace

std::size_t graphemeCount(std::string_view s) {
    std::size_t n = 0;
    // One boundary ends each character, so counting boundaries counts characters; an ICU failure
    // gives 0.
    forEachGraphemeBoundary(s, [&](std::size_t) { ++n; return true; });
    return n;
}

std::string graphemePrefix(std::string_view s, std::size_t count) {
    // The callback increments before comparing, so a count of 0 would never match and the whole
    // text would be returned.
    if (count == 0) return {};
    // The cut starts at the full size, which covers texts with fewer characters. For "a", "e" plus
    // a combining acute, "x" and a count of 2, the boundaries are 1, 4 and 5, so the cut is 4 and
    // the accent stays with its letter.
    std::size_t n = 0, cut = s.size();
    forEachGraphemeBoundary(s, [&](std::size_t pos) {
        if (++n == count) { cut = pos; return false; }
        return true;
    });
    return std::string(s.substr(0, cut));
}

} // namespace quillstead::text

/*
 * Answers questions about a style by exact, case-sensitive name, and maps a Word name to a
 * built-in one. The mapping tries the caller's custom table first, then substring rules on the
 * lower-cased name, and ends at "Body".
 */
#include "model/style_sheet.h"

#include <algorithm>

#include "model/text.h"

namespace quillstead::StyleSheet {

bool isBuiltIn(std::string_view name) {
    return std::find(styles.begin(), styles.end(), name) != styles.end();
}

bool isHeading(std::string_view name) { return name == "Title" || name == "Heading 1" || name == "Heading 2"; }

bool isItalicStyle(std::string_view name) { return name == "Quote"; }

double fontSize(std::string_view name) {
    if (name == "Title") return 28;
    if (name == "Heading 1") return 22;
    if (name == "Heading 2") return 17;
    return 13;
}

std::string mapWordStyle(std::string_view wordName, const std::map<std::string, std::string>& custom) {
    // Keys match exactly (case-sensitive, untrimmed); a key stored in another normalisation
    // form of the same text is the same name.
    auto it = custom.find(std::string(wordName));
    if (it == custom.end())
        it = std::find_if(custom.begin(), custom.end(), [&](const auto& e) { return text::canonicalEqual(e.first, wordName); });
    // A custom entry whose value is not built in is ignored and the rules below decide, so the
    // result stays one of the five styles.
    if (it != custom.end() && isBuiltIn(it->second)) return it->second;
    const std::string n = text::lowercased(wordName);
    auto has = [&](std::string_view s) { return n.find(s) != std::string::npos; };
    // The first match wins: "Subtitle" contains "title" and becomes "Title", while "Heading 3"
    // falls through to the plain "heading" rule.
    if (has("title")) return "Title";
    if (has("heading 1") || n == "heading1" || n == "h1") return "Heading 1";
    if (has("heading 2") || n == "heading2" || n == "h2") return "Heading 2";
    if (has("heading")) return "Heading 2";
    if (has("quote")) return "Quote";
    if (has("intense")) return "Quote";
    return "Body";
}

} // namespace quillstead::StyleSheet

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
    if (auto it = custom.find(std::string(wordName)); it != custom.end() && isBuiltIn(it->second))
        return it->second;
    const std::string n = text::lowercased(wordName);
    auto has = [&](std::string_view s) { return n.find(s) != std::string::npos; };
    if (has("title")) return "Title";
    if (has("heading 1") || n == "heading1" || n == "h1") return "Heading 1";
    if (has("heading 2") || n == "heading2" || n == "h2") return "Heading 2";
    if (has("heading")) return "Heading 2";
    if (has("quote")) return "Quote";
    if (has("intense")) return "Quote";
    return "Body";
}

} // namespace quillstead::StyleSheet

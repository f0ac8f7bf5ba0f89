#pragma once
// The five built-in paragraph styles and the rules that map Word style names onto them.

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace quillstead::StyleSheet {

inline constexpr std::array<std::string_view, 5> styles = {"Title", "Heading 1", "Heading 2", "Body", "Quote"};

bool isBuiltIn(std::string_view name);
// "Title", "Heading 1", "Heading 2": drawn and written bold whatever the runs say.
bool isHeading(std::string_view name);
// "Quote": drawn and written italic.
bool isItalicStyle(std::string_view name);
// Size in points; 13 for "Body" and for any name outside the list.
double fontSize(std::string_view name);
// A Word paragraph style's display name to one of the five built-in names.
std::string mapWordStyle(std::string_view wordName, const std::map<std::string, std::string>& custom);

} // namespace quillstead::StyleSheet

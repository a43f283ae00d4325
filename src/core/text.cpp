/*
 * Works on text byte by byte, with case rules for ASCII alone. TextLines and SplitFields copy
 * nothing: they hand out views into the caller's text, which must outlive them. The only state is
 * the unread rest that TextLines shortens with each line.
 */
#include "core/text.h"

#include <fstream>
#include <sstream>

namespace vurd {

char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerChar(c);
    return out;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpperChar(c);
    return out;
}

bool IsHex(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const char lower = LowerChar(c);
        if (!((c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f'))) return false;
    }
    return true;
}

bool TextLines::next(std::string_view& line, std::string_view* end) {
    if (rest_.empty()) return false;
    const std::size_t feed = rest_.find('\n');
    // For "ab\r\ncd" this is 4, while the line shrinks to "ab"; the end is then the two characters
    // between them.
    const std::size_t taken = feed == std::string_view::npos ? rest_.size() : feed + 1;  // with its end
    line = rest_.substr(0, feed == std::string_view::npos ? rest_.size() : feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end) *end = rest_.substr(line.size(), taken - line.size());
    rest_.remove_prefix(taken);
    return true;
}

std::vector<std::string_view> SplitFields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t at = line.find(separator, start);
        fields.push_back(
            line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return fields;
        // After a separator in last place, start equals the line's size, where substr still gives
        // an empty view, so "a:" has two fields.
        start = at + 1;
    }
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // Binary mode keeps the line ends as stored, on Windows too.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vurd

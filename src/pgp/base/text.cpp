/*
 * Case changes and hex tests work on plain ASCII bytes, whatever the locale is set to.
 */
#include "pgp/base/text.h"

namespace vurd::pgp {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsHex(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsHexDigit(c)) return false;
    return true;
}

// Clamps pos_ to size() so that the walk meets end() whether or not the last line has its '\n'. In
// "a\nb" the lines start at 0 and 2; the next ++ gives 4, clamped to 3.
void Lines::iterator::Find() {
    if (pos_ >= text_.size()) {
        pos_ = end_ = text_.size();
        return;
    }
    end_ = text_.find('\n', pos_);
    if (end_ == std::string_view::npos) end_ = text_.size();
}

// After a final ':' pos equals size(), where substr is still valid and gives the empty last field.
void SplitColons(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    for (size_t pos = 0;;) {
        size_t c = line.find(':', pos);
        fields.emplace_back(line.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos));
        if (c == std::string_view::npos) return;
        pos = c + 1;
    }
}

}  // namespace vurd::pgp

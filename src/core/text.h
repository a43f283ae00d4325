// The small text helpers of the window program: letter case, hex digits, the lines of a text, the
// fields of a colon-separated line, and a whole file read at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurd {

// Letter case of ASCII letters only, whatever the C locale says: every other byte (a byte of a
// UTF-8 sequence among them) stays as it is.
char LowerChar(char c);
char UpperChar(char c);
std::string Lower(std::string_view text);
std::string Upper(std::string_view text);

// A run of one or more hex digits, in either case.
bool IsHex(std::string_view text);

// The lines of a text, one at a time. A line ends at a line feed; one carriage return before it,
// or at the end of the text, is dropped, so LF and CR LF texts read alike. A last line without a
// line feed counts; a text that ends in one has no empty line after it.
class TextLines {
  public:
    explicit TextLines(std::string_view text) : rest_(text) {}

    // The next line into `line` (and what ended it, "\n", "\r\n", "\r" or "", into `*end`); false
    // after the last line.
    bool next(std::string_view& line, std::string_view* end = nullptr);

    // For a range-for over the lines.
    class iterator {
      public:
        iterator() = default;
        explicit iterator(TextLines* lines) : lines_(lines) { ++*this; }
        std::string_view operator*() const { return line_; }
        iterator& operator++() {
            if (!lines_->next(line_)) lines_ = nullptr;
            return *this;
        }
        bool operator!=(const iterator& other) const { return lines_ != other.lines_; }

      private:
        TextLines* lines_ = nullptr;
        std::string_view line_;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

  private:
    std::string_view rest_;
};

// The fields of a line between its separators (a colon unless told), empty ones kept: "a::b" has
// three fields, "" one.
std::vector<std::string_view> SplitFields(std::string_view line, char separator = ':');

// The whole of a file; nothing when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace vurd

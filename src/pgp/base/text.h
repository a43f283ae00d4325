// pgp's small text toolbox: case, hex digits, lines and colon fields of a text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vurd::pgp {

// The text with ASCII letters in lower (upper) case; other bytes as they are.
std::string Lower(std::string_view text);
std::string Upper(std::string_view text);

// Whether c is a hex digit (either case).
bool IsHexDigit(char c);
// Whether the text is not empty and every byte of it is a hex digit.
bool IsHex(std::string_view text);

// The lines of a text, each without its '\n': a text that ends in '\n' has no empty last line, an
// empty text has none. The text must outlive the walk.
//   for (std::string_view line : Lines(text)) ...
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}
    class iterator {
      public:
        iterator(std::string_view text, size_t pos) : text_(text), pos_(pos) { Find(); }
        std::string_view operator*() const { return text_.substr(pos_, end_ - pos_); }
        iterator& operator++() {
            pos_ = end_ + 1;
            Find();
            return *this;
        }
        bool operator==(const iterator& o) const { return pos_ == o.pos_; }

      private:
        void Find();
        std::string_view text_;
        size_t pos_, end_ = 0;
    };
    iterator begin() const { return iterator(text_, 0); }
    iterator end() const { return iterator(text_, text_.size()); }

  private:
    std::string_view text_;
};

// The fields of a line split at every ':' (one field more than colons; "" gives one empty field).
void SplitColons(std::string_view line, std::vector<std::string>& fields);

}  // namespace vurd::pgp

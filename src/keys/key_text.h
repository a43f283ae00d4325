// KeyText: the text type of the key tables' fields, made small because a ring can hold a hundred
// thousand keys with several signatures each. It takes the place of std::string there and reads
// like one (compare, convert, size, data), but it is immutable and eight bytes wide:
//
//   * up to seven bytes are held in the object itself (key identifiers need no heap block);
//   * a longer text lives in one heap block with a four-byte header, shared by every copy
//     (copying bumps a count). The signer's user ID of many signature lines is the same text as a
//     key's user ID; the parser hands out one block for all of them.
//
// The text is not terminated by a NUL byte (there is no c_str()). The count is not atomic: the
// tables are made, copied and read on the user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vurd {

class KeyText {
  public:
    KeyText() noexcept = default;
    explicit KeyText(std::string_view text) { assign(text); }
    KeyText(const KeyText& other) noexcept;
    KeyText(KeyText&& other) noexcept;
    KeyText& operator=(const KeyText& other) noexcept;
    KeyText& operator=(KeyText&& other) noexcept;
    KeyText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    ~KeyText() {
        if (!isInline() && block() != nullptr) release();
    }

    // The pieces written one after the other, in one block.
    static KeyText joined(std::initializer_list<std::string_view> pieces);

    std::string_view view() const noexcept {
        if (isInline())
            return {reinterpret_cast<const char*>(raw_ + 1), static_cast<std::size_t>(raw_[0] >> 1)};
        const unsigned char* b = block();
        if (b == nullptr) return {};
        std::uint16_t small;
        std::memcpy(&small, b + 2, sizeof small);
        if (small != 0xFFFF) return {reinterpret_cast<const char*>(b + 4), small};
        return largeView(b);
    }
    const char* data() const noexcept { return view().data(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    void assign(std::string_view text);
    void clear() noexcept;
    // Replaces the text by itself followed by the pieces (a shared block is left to its other copies).
    void append(std::initializer_list<std::string_view> pieces);

    // Whether two copies share one heap block (for the benchmarks and tests of the sharing).
    bool sharesWith(const KeyText& other) const noexcept;

    friend bool operator==(const KeyText& a, const KeyText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const KeyText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::string operator+(std::string_view a, const KeyText& b) {
        return std::string(a).append(b.view());
    }
    friend std::string operator+(const KeyText& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(const KeyText& a, const KeyText& b) { return a.str().append(b.view()); }
    friend std::ostream& operator<<(std::ostream& out, const KeyText& text);

  private:
    static constexpr std::size_t kInline = 7;
    bool isInline() const noexcept { return (raw_[0] & 1u) != 0; }
    unsigned char* block() const noexcept {
        unsigned char* b;
        std::memcpy(&b, raw_, sizeof b);
        return b;
    }
    static std::string_view largeView(const unsigned char* block) noexcept;
    void release() noexcept;

    // Inline: raw_[0] is (length << 1) | 1, the bytes follow. Otherwise the first bytes hold the
    // block's address (always even), or zeros for the empty text.
    alignas(void*) unsigned char raw_[8] = {};
};

static_assert(sizeof(KeyText) == 8, "KeyText is meant to be eight bytes wide");

}  // namespace vurd

#include "keys/key_text.h"

#include <bit>
#include <cstring>
#include <new>
#include <ostream>

namespace vurd {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the inline tag is the lowest byte of the block's address");

// Heap block: a 16-bit count of the copies sharing it, then the size. A size below 0xFFFF is held
// in 16 bits and the bytes start at offset 4; a larger one is marked 0xFFFF and held in 64 bits
// at offset 8, the bytes starting at offset 16.
constexpr std::uint16_t kMaxRefs = 0xFFFF;
constexpr std::uint16_t kLargeSize = 0xFFFF;
constexpr std::size_t kSmallHeader = 4, kLargeHeader = 16;

std::uint16_t Load16(const unsigned char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void Store16(unsigned char* p, std::uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}

std::string_view BlockText(const unsigned char* b) {
    const std::uint16_t small = Load16(b + 2);
    if (small != kLargeSize) return {reinterpret_cast<const char*>(b + kSmallHeader), small};
    std::uint64_t size;
    std::memcpy(&size, b + 8, sizeof size);
    return {reinterpret_cast<const char*>(b + kLargeHeader), static_cast<std::size_t>(size)};
}

// A new block of `size` bytes with one reference; returns it and where its bytes go.
unsigned char* NewBlock(std::size_t size, char*& bytes) {
    const bool large = size >= kLargeSize;
    const std::size_t header = large ? kLargeHeader : kSmallHeader;
    auto* b = static_cast<unsigned char*>(::operator new(header + size));
    Store16(b, 1);
    if (large) {
        Store16(b + 2, kLargeSize);
        const std::uint64_t s = size;
        std::memcpy(b + 8, &s, sizeof s);
    } else {
        Store16(b + 2, static_cast<std::uint16_t>(size));
    }
    bytes = reinterpret_cast<char*>(b + header);
    return b;
}

}  // namespace

std::string_view KeyText::largeView(const unsigned char* block) noexcept {
    return BlockText(block);
}

void KeyText::release() noexcept {
    if (isInline()) return;
    unsigned char* b = block();
    if (b == nullptr) return;
    const std::uint16_t refs = Load16(b);
    if (refs > 1)
        Store16(b, static_cast<std::uint16_t>(refs - 1));
    else
        ::operator delete(b);
}

void KeyText::clear() noexcept {
    release();
    std::memset(raw_, 0, sizeof raw_);
}

KeyText::KeyText(const KeyText& other) noexcept {
    *this = other;
}

KeyText::KeyText(KeyText&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, sizeof other.raw_);
}

KeyText& KeyText::operator=(const KeyText& other) noexcept {
    if (this == &other) return *this;
    unsigned char* b = other.isInline() ? nullptr : other.block();
    if (b != nullptr && Load16(b) == kMaxRefs) {
        // The count is full: this copy gets a block of its own. Copying is noexcept elsewhere;
        // a failed allocation here ends the program as any other would.
        KeyText fresh(other.view());
        return *this = std::move(fresh);
    }
    if (b != nullptr) Store16(b, static_cast<std::uint16_t>(Load16(b) + 1));
    release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
    return *this;
}

KeyText& KeyText::operator=(KeyText&& other) noexcept {
    if (this == &other) return *this;
    release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, sizeof other.raw_);
    return *this;
}

KeyText KeyText::joined(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view p : pieces) size += p.size();
    KeyText t;
    if (size == 0) return t;
    char* out;
    if (size <= kInline) {
        t.raw_[0] = static_cast<unsigned char>((size << 1) | 1u);
        out = reinterpret_cast<char*>(t.raw_ + 1);
    } else {
        unsigned char* b = NewBlock(size, out);
        std::memcpy(t.raw_, &b, sizeof b);
    }
    for (std::string_view p : pieces) {
        if (p.empty()) continue;
        std::memcpy(out, p.data(), p.size());
        out += p.size();
    }
    return t;
}

void KeyText::assign(std::string_view text) {
    // `text` may lie in this object's own bytes or block: make the new text before letting go.
    KeyText fresh = joined({text});
    *this = std::move(fresh);
}

void KeyText::append(std::initializer_list<std::string_view> pieces) {
    KeyText fresh;
    switch (pieces.size()) {
        case 0:
            return;
        case 1:
            fresh = joined({view(), pieces.begin()[0]});
            break;
        case 2:
            fresh = joined({view(), pieces.begin()[0], pieces.begin()[1]});
            break;
        default: {
            std::string all(view());
            for (std::string_view p : pieces) all.append(p);
            fresh = KeyText(all);
        }
    }
    *this = std::move(fresh);
}

bool KeyText::sharesWith(const KeyText& other) const noexcept {
    return !isInline() && !other.isInline() && block() != nullptr && block() == other.block();
}

std::ostream& operator<<(std::ostream& out, const KeyText& text) {
    return out << text.view();
}

}  // namespace vurd

/*
 * Turns untrusted text into terminal-safe text, for a string in memory or for a file copied to
 * standard output in blocks. Visible works through the bytes and asks Utf8At about those from 0x80
 * up. ShowVisible cuts its blocks with VisiblePrefix, so a character or CR LF pair split between
 * two reads is converted whole.
 */
#include "pgp/base/visible.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

namespace vurd::pgp {

namespace {

// Length of the valid UTF-8 sequence at text[i] (0 when invalid or cut off); its code point in cp.
size_t Utf8At(std::string_view text, size_t i, unsigned& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned c = b(i);
    size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    if (c >= 0xf5 || n == 0 || i + n > text.size()) return 0;
    // The mask keeps the lead byte's payload: E2 82 AC has n = 3, so 0xe2 & 0x0f = 2, then 0x82,
    // then 0x20ac.
    cp = c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3f);
    }
    // Overlong forms are refused, such as E0 80 80, which would decode to 0; so are surrogates.
    bool shortest = (n == 2 && cp >= 0x80) || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
    if (!shortest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

}  // namespace

std::string Visible(std::string_view text, bool keepLines) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
           static_cast<unsigned char>(text[i]) < 0x7f)
        ++i;
    if (i == text.size()) return std::string(text);
    std::string out(text.substr(0, i));
    out.reserve(text.size());
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (keepLines && (c == '\n' || c == '\t')) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if (keepLines && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        } else if (c < 0x80) {
            out.push_back('?');
            ++i;
        } else {
            unsigned cp = 0;
            size_t n = Utf8At(text, i, cp);
            // A C1 control such as C2 85 gives one '?' for both bytes; an invalid byte is skipped
            // alone, so a valid character right after it survives.
            if (n == 0 || cp < 0xa0) {
                out.push_back('?');
                i += n == 0 ? 1 : n;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
        }
    }
    return out;
}

size_t VisiblePrefix(std::string_view text) {
    size_t end = text.size();
    if (end > 0 && text[end - 1] == '\r') return end - 1;
    // An unfinished sequence has at most three bytes: for a tail of E2 82, need 3 exceeds back 2,
    // so both wait.
    for (size_t back = 1; back <= 3 && back <= end; ++back) {
        unsigned char c = static_cast<unsigned char>(text[end - back]);
        if ((c & 0xc0) == 0x80) continue;  // continuation byte: look further back
        size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        return need > back ? end - back : end;
    }
    return end;
}

bool ShowVisible(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buf(1 << 20);
    std::string pending;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        pending.append(buf.data(), static_cast<size_t>(in.gcount()));
        // After the last read nothing can follow, so a held-back tail is converted too.
        size_t ready = in ? VisiblePrefix(pending) : pending.size();
        std::cout << Visible(std::string_view(pending).substr(0, ready), true);
        pending.erase(0, ready);
    }
    std::cout.flush();
    return in.eof() && !std::cout.fail();
}

}  // namespace vurd::pgp

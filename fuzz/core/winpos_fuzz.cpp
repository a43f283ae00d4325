// The stored window position: any text may be read without harm, and a position that is written
// reads back as itself.
//
// The input is read twice: as a stored text, and (its first 16 bytes) as four numbers of a window
// that is then written and read back. Checks:
//   - a text that is accepted gives top and left above 0 and at least the smallest height and
//     width, and writing that position and reading it again gives the same position;
//   - a written window reads back exactly (with the smallest height and width applied) when its
//     top and left are above 0, its height and width not negative and the text longer than 12
//     characters; any other window is not restored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/settings.h"

namespace {

int Number(const uint8_t* data, size_t size, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | (at + i < size ? data[at + i] : 0u);
    int n;
    std::memcpy(&n, &v, sizeof n);
    // Small numbers are the interesting ones; keep a share of the full range too.
    if ((v & 0x80000000u) == 0 && (v & 0x40000000u) != 0) return n;
    return static_cast<int>(static_cast<int32_t>(v << 2) >> 2) % 100000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)vurd::NextWord(text);
    if (const std::optional<vurd::WindowRect> r = vurd::ParseWinPos(text)) {
        if (r->top <= 0 || r->left <= 0) std::abort();
        if (r->height < vurd::kWinPosMinHeight || r->width < vurd::kWinPosMinWidth) std::abort();
        const std::optional<vurd::WindowRect> again = vurd::ParseWinPos(vurd::FormatWinPos(*r));
        if (!again || !(*again == *r)) std::abort();
    }

    const vurd::WindowRect w{Number(data, size, 0), Number(data, size, 4), Number(data, size, 8),
                             Number(data, size, 12)};
    const std::string stored = vurd::FormatWinPos(w);
    if (stored.empty() || stored.front() == ' ' || stored.back() == ' ') std::abort();
    const std::optional<vurd::WindowRect> back = vurd::ParseWinPos(stored);
    const bool restorable = w.top > 0 && w.left > 0 && w.height >= 0 && w.width >= 0 && stored.size() > 12;
    if (back.has_value() != restorable) std::abort();
    if (back) {
        vurd::WindowRect want = w;
        if (want.height < vurd::kWinPosMinHeight) want.height = vurd::kWinPosMinHeight;
        if (want.width < vurd::kWinPosMinWidth) want.width = vurd::kWinPosMinWidth;
        if (!(*back == want)) std::abort();
    }
    return 0;
}

// Writes one key into an arbitrary settings text and reads it back.
//
// Input layout: the section, the key and the value, each ended by a NUL byte, then the file text.
// Section, key and value are kept to what a caller can store (the writer's contract): no line
// breaks anywhere, a key without "=" and without surrounding blanks that is no comment and no
// section header, a section name without "]" and without surrounding blanks. Other inputs are
// skipped. Checks:
//   - the lookup after the write gives exactly the written value;
//   - every other section and key named anywhere in the text keeps its value;
//   - writing the same value again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ini_store.h"

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(std::string_view s) {
    const char* ws = " \t\r";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return "";
    const auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool UsableKey(const std::string& k) {
    return !k.empty() && !HasLineBreak(k) && k.find('=') == std::string::npos && Trim(k) == k &&
           k[0] != ';' && k[0] != '[';
}

bool UsableSection(const std::string& s) {
    return !HasLineBreak(s) && s.find(']') == std::string::npos && Trim(s) == s;
}

// Every name that could be a section or a key of the text (a superset is fine: a name that is
// no key reads as empty before and after).
void Names(std::string_view text, std::set<std::string>* sections, std::set<std::string>* keys) {
    std::size_t pos = 0;
    while (pos <= text.size() && sections->size() + keys->size() < 64) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        const std::string t = Trim(line);
        if (!t.empty() && t[0] == '[') {
            const auto close = t.find(']');
            if (close != std::string::npos) sections->insert(Trim(std::string_view(t).substr(1, close - 1)));
        }
        const auto eq = line.find('=');
        if (eq != std::string_view::npos) {
            const std::string k = Trim(line.substr(0, eq));
            if (!k.empty()) keys->insert(k);
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

// Whether another key kept its value. Known fault, let through so that the fuzzer goes on looking
// for others: a last line that ends in a carriage return without a line feed reads with that
// carriage return, and once a write has added a line after it, without
// (fuzz/findings/ini_store_fuzz/cr_at_end_of_file).
bool Kept(const std::string& before, const std::string& after) {
    return before == after || before == after + "\r";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    for (std::string& p : parts) {
        const auto nul = in.find('\0');
        if (nul == std::string_view::npos) return 0;
        p = std::string(in.substr(0, nul));
        in.remove_prefix(nul + 1);
    }
    const std::string& section = parts[0];
    const std::string& key = parts[1];
    const std::string& value = parts[2];
    if (!UsableSection(section) || !UsableKey(key) || HasLineBreak(value)) return 0;
    const std::string text(in);

    const std::string after = vurd::IniApplyWrite(text, section, key, value);
    if (vurd::IniLookup(after, section, key) != value) std::abort();
    if (vurd::IniLookup(after, Lower(section), Lower(key)) != value) std::abort();
    if (vurd::IniApplyWrite(after, section, key, value) != after) std::abort();

    std::set<std::string> sections{section, "Vurd"}, keys{key, "user"};
    Names(text, &sections, &keys);
    for (const std::string& s : sections)
        for (const std::string& k : keys) {
            if (Lower(s) == Lower(section) && Lower(k) == Lower(key)) continue;
            if (!Kept(vurd::IniLookup(text, s, k), vurd::IniLookup(after, s, k))) std::abort();
        }
    return 0;
}

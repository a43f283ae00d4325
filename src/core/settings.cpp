/*
 * Keeps the option marks and the window position as text in two INI files and turns that text back
 * into marks and numbers. Each read or write first picks its file by key name, then goes through
 * IniRead or IniWrite with the one shared section. LoadOptions and SaveOptions are counterparts:
 * the choice words that one writes are told apart by the other through their first four letters in
 * upper case. FormatWinPos and ParseWinPos are a second such pair, with single blanks between the
 * four numbers.
 */
#include "core/settings.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/ini_store.h"
#include "core/text.h"

namespace vurd {

const std::string& Settings::fileFor(const std::string& key) const {
    // The ring-file choices and the first-start note live in the user's configuration directory.
    return (key == "pubringfile" || key == "secringfile" || key == "pgpdiroffered") ? rings_ : main_;
}

std::string Settings::read(const std::string& key) const {
    return IniRead(fileFor(key), kSettingsSection, key);
}

bool Settings::write(const std::string& key, const std::string& value, std::string* error) const {
    const std::string& file = fileFor(key);
    // fileFor returns a reference to one of the two members, so comparing addresses tells which
    // was chosen even if both paths hold the same text.
    if (&file == &rings_) {
        // The user's configuration directory may not exist yet; the PGP directory is never made here.
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::path(file).parent_path();
        // A bare file name has an empty parent path and needs no directory. The error_code
        // overloads keep a failure here from throwing, so the write below alone decides what the
        // caller hears.
        if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
            std::filesystem::create_directories(dir, ec);
            // This replaces the whole mode with owner-only access; a directory found above keeps
            // the permissions it has.
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        }
    }
    std::string why;
    if (IniWrite(file, kSettingsSection, key, value, &why)) return true;
    if (error) *error = "Cannot write the settings file " + file + ": " + why;
    return false;
}

namespace {
// Only blanks are trimmed, not tabs. A text of blanks alone ends with b equal to e and gives an
// empty string.
std::string TrimUpper(const std::string& v) {
    std::size_t b = 0, e = v.size();
    while (b < e && v[b] == ' ') ++b;
    while (e > b && v[e - 1] == ' ') --e;
    return Upper(std::string_view(v).substr(b, e - b));
}
}  // namespace

bool ReadOnOff(const std::string& value) {
    std::string s = TrimUpper(value);
    // "true", " T" and "10" count as on; "false", "yes", "on" and the empty text count as off.
    return !s.empty() && (s[0] == '1' || s[0] == 'T');
}

std::string ReadChoice(const std::string& value) {
    // substr stops at the end of a shorter word, so "embedded" gives "EMBE" and an empty value
    // stays empty.
    return TrimUpper(value).substr(0, 4);
}

void LoadOptions(const Settings& st, OptionSet& o) {
    const std::string source = st.read("source"), decrypt = st.read("decrypt"), encrypt = st.read("encrypt"),
                      signature = st.read("signature"), armor = st.read("armor"), text = st.read("text"),
                      wipe = st.read("wipe"), screen = st.read("screen"), pause = st.read("pause");
    const std::string d = ReadChoice(decrypt);
    o.setMark(Opt::opt_d_more, d == "MORE");
    o.setMark(Opt::opt_d_orig, d == "ORIG");
    // Current is the fallback for an empty or unknown word, so exactly one of the three decryption
    // marks is set.
    o.setMark(Opt::opt_d_current, d != "MORE" && d != "ORIG");
    o.setMark(Opt::opt_e_encr, ReadOnOff(encrypt));
    o.setMark(Opt::opt_e_armr, ReadOnOff(armor));
    o.setMark(Opt::opt_e_text, ReadOnOff(text));
    o.setMark(Opt::opt_e_wipe, ReadOnOff(wipe));
    o.setMark(Opt::opt_e_scrn, ReadOnOff(screen));
    o.setMark(Opt::opt_d_pause, ReadOnOff(pause));
    if (ReadChoice(source) == "FILE") {
        o.mark(Opt::opt_s_file);
        o.unmark(Opt::opt_s_clip);
    } else {
        o.forceSourceClipboard();
    }
    const std::string s = ReadChoice(signature);
    o.setMark(Opt::opt_e_s_none, s == "NONE");
    o.setMark(Opt::opt_e_s_embed, s == "EMBE");
    o.setMark(Opt::opt_e_s_detac, s == "DETA");
    // Any other word, an empty value included, means a clear signature. It overrides three stored
    // values, so this block must stay below the lines that set them: with armor "false" and
    // signature "clear", armor still ends up marked.
    if (s != "NONE" && s != "EMBE" && s != "DETA") {
        o.mark(Opt::opt_e_s_clear);
        o.mark(Opt::opt_e_text);
        o.mark(Opt::opt_e_armr);
        o.unmark(Opt::opt_e_encr);
    } else {
        o.unmark(Opt::opt_e_s_clear);
    }
}

std::string FormatWinPos(const WindowRect& r) {
    std::string s;
    // A negative number gets no blank before it: 100, -5, 4425, 7320 gives "100-5 4425 7320",
    // which ParseWinPos refuses because "100-5" is no whole number.
    for (int n : {r.top, r.left, r.height, r.width}) s += (n >= 0 ? " " : "") + std::to_string(n);
    std::size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b);
}

std::string NextWord(const std::string& text) {
    if (text.empty()) return "";
    // The search starts at the second character, exactly as in FirstWord; both must split at the
    // same blank or ParseWinPos would skip or repeat a word. "10 20 30" gives "20 30", and the
    // last word gives the empty text.
    std::size_t blank = text.find(' ', 1);
    return blank == std::string::npos ? "" : text.substr(blank + 1);
}

namespace {
// A whole number that fills the word: optional minus sign, then digits, within int range.
bool WholeNumber(const std::string& w, int* out) {
    // Eleven characters are enough for "-2147483648" and too few to overflow long long, so the
    // range test below can catch values such as 3000000000.
    if (w.empty() || w.size() > 11) return false;
    std::size_t i = (w[0] == '-') ? 1 : 0;
    if (i == w.size()) return false;
    for (std::size_t j = i; j < w.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(w[j]))) return false;
    long long v = std::strtoll(w.c_str(), nullptr, 10);
    if (v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}
// The first word of the text: up to the first blank after its first character.
std::string FirstWord(const std::string& text) {
    std::size_t blank = text.empty() ? std::string::npos : text.find(' ', 1);
    return blank == std::string::npos ? text : text.substr(0, blank);
}
}  // namespace

std::optional<WindowRect> ParseWinPos(const std::string& text) {
    if (text.size() <= 12) return std::nullopt;
    std::string rest = text;
    int n[4];
    for (int i = 0; i < 4; ++i) {
        if (!WholeNumber(FirstWord(rest), &n[i])) return std::nullopt;
        rest = NextWord(rest);
        if (i < 3 && rest.empty()) return std::nullopt;
    }
    if (!rest.empty()) return std::nullopt;
    WindowRect r{n[0], n[1], n[2], n[3]};
    if (r.top <= 0 || r.left <= 0) return std::nullopt;
    // A small size is raised, not refused: "100 200 300 400" gives top 100, left 200, height 4425
    // and width 7320.
    if (r.height < kWinPosMinHeight) r.height = kWinPosMinHeight;
    if (r.width < kWinPosMinWidth) r.width = kWinPosMinWidth;
    return r;
}

bool SaveOptions(const Settings& st, const OptionSet& o, const WindowRect& window, std::string* error) {
    auto tf = [](bool b) { return std::string(b ? "true" : "false"); };
    const std::string source = o.marked(Opt::opt_s_file) ? "file" : "clipboard";
    // In each choice the first marked option wins, and the word used when none is marked is the
    // one that LoadOptions also falls back to.
    const std::string decrypt = o.marked(Opt::opt_d_more)   ? "more"
                                : o.marked(Opt::opt_d_orig) ? "original"
                                                            : "current";
    const std::string signature = o.marked(Opt::opt_e_s_none)    ? "none"
                                  : o.marked(Opt::opt_e_s_embed) ? "embedded"
                                  : o.marked(Opt::opt_e_s_detac) ? "detached"
                                                                 : "clear";
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"WinPos", FormatWinPos(window)},
        {"source", source},
        {"decrypt", decrypt},
        {"encrypt", tf(o.marked(Opt::opt_e_encr))},
        {"signature", signature},
        {"armor", tf(o.marked(Opt::opt_e_armr))},
        {"text", tf(o.marked(Opt::opt_e_text))},
        {"wipe", tf(o.marked(Opt::opt_e_wipe))},
        {"screen", tf(o.marked(Opt::opt_e_scrn))},
        {"pause", tf(o.marked(Opt::opt_d_pause))},
    };
    // The first failed write ends the loop, so the keys listed after it keep their old values.
    for (const auto& [k, v] : keys)
        if (!st.write(k, v, error)) return false;
    return true;
}

}  // namespace vurd

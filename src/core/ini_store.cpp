/*
 * Reads and changes INI text as a list of lines that each keep their own line end, so joining them
 * again leaves the untouched ones as they were. Lookup and write share the same header and key
 * parsing and therefore match names alike. IniWrite returns early when the wanted value is already
 * stored; otherwise the new text is built in memory and handed to WriteFileAtomically, which fills
 * a temporary file and renames it over the target.
 */
#include "core/ini_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace vurd {
namespace {

// Counts a carriage return as a blank, so one left at the end of a line does not spoil a
// comparison. A text of blanks only gives "".
std::string TrimBlanks(const std::string& s) {
    const char* ws = " \t\r";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

struct Line {
    std::string text;  // without the line end
    std::string end;   // "\r\n", "\n", or "\r" or "" for a last line without a line feed
};

// Copies the views into strings, so that the lines can be edited apart from the source text.
std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    TextLines walk(text);
    std::string_view line, end;
    while (walk.next(line, &end)) lines.push_back({std::string(line), std::string(end)});
    return lines;
}

// "[name]" → "name" (lower case); empty optional when the line is no section header.
bool SectionName(const std::string& line, std::string* name) {
    std::string t = TrimBlanks(line);
    if (t.size() < 2 || t.front() != '[') return false;
    // The first "]" ends the name and whatever follows is ignored: "[ Main ] x" gives "main".
    auto close = t.find(']');
    if (close == std::string::npos) return false;
    *name = Lower(TrimBlanks(t.substr(1, close - 1)));
    return true;
}

// Splits at the first "=" and trims only the key: "Path = a=b" gives "path" and " a=b", leading
// blank included. Lines without "=", with an empty key or starting with ";" are no keys, which
// keeps a commented-out setting from matching.
bool KeyOf(const std::string& line, std::string* key, std::string* value) {
    auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string k = TrimBlanks(line.substr(0, eq));
    if (k.empty() || k[0] == ';') return false;
    *key = Lower(k);
    *value = line.substr(eq + 1);
    return true;
}

}  // namespace

// Each header switches the search on or off, so a later section of the same name is searched too
// when the first lacks the key. Keys before the first header never match.
std::string IniLookup(const std::string& text, const std::string& section, const std::string& key) {
    const std::string want_s = Lower(section), want_k = Lower(key);
    bool in = false;
    for (const Line& l : SplitLines(text)) {
        std::string name, k, v;
        if (SectionName(l.text, &name)) {
            in = (name == want_s);
            continue;
        }
        if (in && KeyOf(l.text, &k, &v) && k == want_k) return v;
    }
    return "";
}

std::string IniRead(const std::string& file, const std::string& section, const std::string& key) {
    const std::optional<std::string> text = ReadWholeFile(file);
    return text ? IniLookup(*text, section, key) : "";
}

std::string IniApplyWrite(const std::string& text, const std::string& section, const std::string& key,
                          const std::string& value) {
    std::vector<Line> lines = SplitLines(text);
    std::string eol = "\n";
    // New lines take the first complete line end found in the text, so a CR LF file stays one;
    // "\n" serves when there is none.
    for (const Line& l : lines)
        if (l.end == "\n" || l.end == "\r\n") {
            eol = l.end;
            break;
        }
    // A line that ends the file without a line feed gets one before anything follows it.
    // A text that itself ends in a carriage return keeps it only before CR LF.
    auto ended = [&eol](Line& l) {
        if (l.end != "\n" && l.end != "\r\n") l.end = eol;
        if (!l.text.empty() && l.text.back() == '\r') l.end = "\r\n";
    };
    const std::string want_s = Lower(section), want_k = Lower(key);
    const std::string newline = key + "=" + value;
    bool in = false;
    // Indexes into lines: the matching header, or -1 when the section is missing, and the last
    // non-blank line of that section, after which a new key goes.
    long section_at = -1, last_in_section = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string name, k, v;
        if (SectionName(lines[i].text, &name)) {
            if (in) break;  // the first matching section ends here
            in = (name == want_s);
            if (in) section_at = last_in_section = static_cast<long>(i);
            continue;
        }
        if (!in) continue;
        // Blank lines do not count, so a new key joins the section's entries instead of landing
        // behind the gap before the next header.
        if (!TrimBlanks(lines[i].text).empty()) last_in_section = static_cast<long>(i);
        if (KeyOf(lines[i].text, &k, &v) && k == want_k) {
            // The whole line is replaced, so the key takes the caller's spelling and blanks around
            // the old "=" go. The position in the file stays.
            lines[i].text = newline;
            ended(lines[i]);
            std::string out;
            for (const Line& l : lines) out += l.text + l.end;
            return out;
        }
    }
    if (section_at < 0) {
        // Without this, a last line "x=1" lacking a line end would run together with the new
        // header as "x=1[S]".
        if (!lines.empty()) ended(lines.back());
        lines.push_back({"[" + section + "]", eol});
        lines.push_back({newline, eol});
    } else {
        std::size_t at = static_cast<std::size_t>(last_in_section);
        ended(lines[at]);
        // Adding y=2 to section A of "[A]", "x=1", "", "[B]" finds last_in_section = 1 and inserts
        // at index 2, before the blank line. An empty section has its header as the last line, so
        // the key follows that directly.
        lines.insert(lines.begin() + static_cast<long>(at) + 1, Line{newline, eol});
    }
    std::string out;
    for (const Line& l : lines) out += l.text + l.end;
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(path);
    // Renaming onto a link would replace the link itself, so the path it leads to becomes the
    // target.
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    // mkstemp creates its file for the owner alone; the old file's permission bits, or 0644 for a
    // new file, are put on it further down.
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // Next to the target, because rename cannot move a file across file systems.
    std::string tmpl = target.string() + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    const char* p = data.data();
    std::size_t left = data.size();
    // write may take only part of the data or be interrupted by a signal, so the loop goes on from
    // where the last call stopped.
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Kept before the cleanup calls below can overwrite errno. Each later step runs only while ok
    // holds, so the first failure is the one reported; close alone runs in any case, to release
    // the descriptor.
    int saved = errno;
    if (ok && ::fchmod(fd, mode) != 0) { /* keep the default mode */
    }
    // Must come before the rename, so that the target's name does not point to data that has not
    // reached the disk.
    if (ok && ::fsync(fd) != 0) ok = false, saved = errno;
    if (::close(fd) != 0 && ok) ok = false, saved = errno;
    if (ok && ::rename(name.data(), target.c_str()) != 0) ok = false, saved = errno;
    // The target is untouched here, since rename is the last step that can fail; only the
    // temporary file has to go.
    if (!ok) {
        ::unlink(name.data());
        if (error) *error = std::strerror(saved);
    }
    return ok;
}

bool IniWrite(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value, std::string* error) {
    const std::optional<std::string> text = ReadWholeFile(file);
    // An empty value is excluded because IniLookup also returns "" for a missing key, and "key="
    // must still be written then.
    if (text && IniLookup(*text, section, key) == value && !value.empty()) return true;
    return WriteFileAtomically(file, IniApplyWrite(text.value_or(""), section, key, value), error);
}

}  // namespace vurd

/*
 * Splits one armored block into numbered parts and puts such parts together again. SplitArmor
 * reads its input twice, first to count the body lines and so learn the total that each part's
 * label carries, then to write the parts one after another into a single output file. JoinArmor
 * accepts parts from one file or from a row of files named by number, and insists on the right
 * order. Both return "" on success and an error text otherwise.
 */
#include "armor.h"

#include <cstdio>
#include <fstream>

namespace vurd::pgp {

namespace {

// Removes the CR of CR LF input too, so that the empty line and the closing dashes are recognised;
// lines written back out end in LF.
std::string Chomp(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// "-----BEGIN PGP MESSAGE-----" -> "PGP MESSAGE"; "" when the line is no BEGIN line.
std::string BeginType(const std::string& line) {
    const std::string b = "-----BEGIN ";
    // The length test keeps the leading and closing dashes from overlapping. "-----BEGIN PGP
    // MESSAGE-----" has 27 characters; without 11 in front and 5 behind, the 11 of "PGP MESSAGE"
    // remain.
    if (line.rfind(b, 0) != 0 || line.size() < b.size() + 5 || line.compare(line.size() - 5, 5, "-----") != 0)
        return "";
    return line.substr(b.size(), line.size() - b.size() - 5);
}

std::string PartLabel(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

}  // namespace

std::string SplitArmor(const std::string& inPath, const std::string& outPath, long lines) {
    std::ifstream in(inPath, std::ios::binary);
    if (!in) return "cannot read " + inPath;
    // First pass: find the header and count the body lines.
    std::string line, type;
    long headerLines = 0, bodyLines = 0;
    bool inBody = false;
    while (std::getline(in, line)) {
        line = Chomp(line);
        if (type.empty()) {
            type = BeginType(line);
            continue;
        }
        // The armor headers run up to the first empty line; the lines counted as body start after
        // it.
        if (!inBody) {
            ++headerLines;
            if (line.empty()) inBody = true;
            continue;
        }
        if (line.rfind("-----END ", 0) == 0) break;
        ++bodyLines;
    }
    if (type.empty() || !inBody) return "armor output has no body";
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + outPath;
    // A first pass that ran to the end of the file leaves the stream in a failed state, and it
    // must be cleared or the second reading gets nothing.
    in.clear();
    in.seekg(0);
    // A limit of zero or less means no splitting. The file is then copied byte for byte, with its
    // line ends and any text around the block.
    if (lines <= 0 || bodyLines <= lines) {
        out << in.rdbuf();
        return out ? "" : "cannot write " + outPath;
    }
    // Rounds up: 100 body lines at 40 a part give (100 + 39) / 40 = 3 parts, the last with 20
    // lines.
    int parts = static_cast<int>((bodyLines + lines - 1) / lines);
    if (parts > 99) return "too many armor parts (more than 99); choose more lines per part";
    std::string total = PartLabel(parts);
    // Second pass: write the parts.
    int part = 1;
    long inPart = 0;
    bool started = false;
    inBody = false;
    auto begin = [&](int n) {
        out << "-----BEGIN " << type << ", PART " << PartLabel(n) << "/" << total << "-----\n";
    };
    auto end = [&](int n) {
        out << "-----END " << type << ", PART " << PartLabel(n) << "/" << total << "-----\n";
    };
    while (std::getline(in, line)) {
        line = Chomp(line);
        if (!started) {
            if (BeginType(line).empty()) continue;
            started = true;
            begin(1);
            continue;
        }
        if (!inBody) {
            out << line << '\n';
            if (line.empty()) inBody = true;
            continue;
        }
        if (line.rfind("-----END ", 0) == 0) break;
        // A part is closed only when another body line is waiting, so 80 lines at 40 a part end as
        // two full parts and no empty third, in step with the total worked out above.
        if (inPart == lines) {
            end(part);
            ++part;
            begin(part);
            // Later parts get just the empty line that ends a header; the original headers stay in
            // part 1.
            out << '\n';
            inPart = 0;
        }
        out << line << '\n';
        ++inPart;
    }
    end(part);
    out.flush();
    return out ? "" : "cannot write " + outPath;
}

// Judges by the first line that is not empty, looking at no more than 50 lines. Text ahead of the
// block, or a file that begins with part 2, gives false.
bool IsMultiPart(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (int i = 0; i < 50 && std::getline(in, line); ++i) {
        line = Chomp(line);
        if (line.empty()) continue;
        std::string t = BeginType(line);
        return !t.empty() && t.find(", PART 01/") != std::string::npos;
    }
    return false;
}

std::string JoinArmor(const std::string& inPath, const std::string& outPath) {
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + outPath;
    std::string type;
    int expected = 1, total = 0;
    std::string file = inPath;
    // Only a name ending in ".as1", with something before it, lets the search go on into further
    // files; for other names all parts must be in the one file.
    bool sibling = inPath.size() > 4 && inPath.compare(inPath.size() - 4, 4, ".as1") == 0;
    while (true) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return "armor part " + PartLabel(expected) + " is missing (" + file + ")";
        std::string line;
        enum { Outside, Header, Body } state = Outside;
        while (std::getline(in, line)) {
            line = Chomp(line);
            // Text outside the parts is skipped, which allows several parts to follow one another
            // in the same file.
            if (state == Outside) {
                std::string t = BeginType(line);
                if (t.empty()) continue;
                size_t p = t.find(", PART ");
                if (p == std::string::npos) return "armor part without a part number in " + file;
                std::string base = t.substr(0, p);
                int n = 0, of = 0;
                // The %d reads "01/03" as 1 and 3. The first part fixes the type and the total,
                // and each later part must agree with both and carry the next number.
                if (std::sscanf(t.c_str() + p, ", PART %d/%d", &n, &of) != 2 || n != expected || of < 1 ||
                    (total && of != total) || (!type.empty() && base != type))
                    return "armor part " + PartLabel(expected) + " expected, found " + t;
                if (type.empty()) {
                    type = base;
                    total = of;
                    out << "-----BEGIN " << type << "-----\n";
                }
                state = Header;
                continue;
            }
            if (state == Header) {
                // Header lines are passed on from part 1 only, together with the empty line after
                // them; in later parts they are read and dropped.
                if (expected == 1) out << line << '\n';
                if (line.empty()) state = Body;
                continue;
            }
            if (line.rfind("-----END ", 0) == 0) {
                state = Outside;
                if (expected == total) {
                    out << "-----END " << type << "-----\n";
                    out.flush();
                    return out ? "" : "cannot write " + outPath;
                }
                ++expected;
                continue;
            }
            out << line << '\n';
        }
        if (state != Outside) return "armor part " + PartLabel(expected) + " is truncated";
        if (!sibling || type.empty()) return "armor part " + PartLabel(expected) + " is missing";
        // The final "1" is replaced by the number now expected, so "msg.as1" leads to "msg.as2"
        // and later "msg.as10". Parts already found in one file are not looked for again.
        file = inPath.substr(0, inPath.size() - 1) + std::to_string(expected);
    }
}

}  // namespace vurd::pgp

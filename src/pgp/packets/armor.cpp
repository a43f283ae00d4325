/*
 * Cuts an ASCII-armored OpenPGP block into numbered parts, joins such parts again, and decodes
 * armor to its packet bytes. Splitting reads the input twice, once to count the body lines and
 * once to write, because every part's BEGIN line names the total. Joining runs a small state
 * machine over one file or a row of numbered files and insists on parts in order. Both return ""
 * on success and otherwise a one-line message. Decoding works on text in memory and checks the
 * checksum when there is one.
 */
#include "pgp/packets/armor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "pgp/base/text.h"

namespace vurd::pgp {

namespace {

std::string Chomp(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// "-----BEGIN PGP MESSAGE-----" -> "PGP MESSAGE"; "" when the line is no BEGIN line.
std::string BeginType(const std::string& line) {
    // The closing dashes must be the last five characters, so callers strip the line end first; a
    // CR left on the line would make this no BEGIN line.
    const std::string b = "-----BEGIN ";
    if (line.rfind(b, 0) != 0 || line.size() < b.size() + 5 || line.compare(line.size() - 5, 5, "-----") != 0)
        return "";
    return line.substr(b.size(), line.size() - b.size() - 5);
}

std::string PartLabel(long n) {
    // Room for any 64-bit long: at most 20 characters with the sign, plus the NUL.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02ld", n);
    return buf;
}

}  // namespace

namespace {

// The lines of a file, read in large blocks: each line without its end (LF or CR LF). A line stays
// valid until the next call; memory is one block (more only for a line longer than a block).
class LineReader {
  public:
    explicit LineReader(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), buf_(1 << 20) {}
    ~LineReader() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    // A read error looks like end of input to Next and Read, so callers must ask here after their
    // loop to tell the two apart.
    bool ok() const { return fd_ >= 0 && !failed_; }
    // Drops what is buffered and starts again at the first byte. Read bypasses the buffer, so
    // after any Next it needs this call first, or it would miss the bytes already taken in.
    void Rewind() {
        lseek(fd_, 0, SEEK_SET);
        begin_ = end_ = 0;
        eof_ = false;
    }
    // Returns the next line out of the buffer and refills only when no LF is left in it. A last
    // line without LF is still returned; false comes only once nothing remains.
    bool Next(std::string_view& line) {
        while (true) {
            const char* b = buf_.data() + begin_;
            if (const void* nl = std::memchr(b, '\n', end_ - begin_)) {
                size_t n = static_cast<size_t>(static_cast<const char*>(nl) - b);
                begin_ += n + 1;
                line = Trimmed(b, n);
                return true;
            }
            if (eof_) {
                if (begin_ == end_) return false;
                line = Trimmed(b, end_ - begin_);
                begin_ = end_;
                return true;
            }
            // Moves the unfinished line to the front to make room behind it, which is what
            // invalidates views returned earlier. If that line already fills the whole buffer, the
            // buffer doubles, say from 1 MiB to 2 MiB; otherwise read would be asked for 0 bytes
            // and its 0 taken for end of file.
            std::memmove(buf_.data(), b, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
            ssize_t got = read(fd_, buf_.data() + end_, buf_.size() - end_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed_ = true;
            if (got <= 0)
                eof_ = true;
            else
                end_ += static_cast<size_t>(got);
        }
    }
    // Raw blocks, for a plain copy from the start.
    ssize_t Read(char* to, size_t size) {
        ssize_t got;
        while ((got = read(fd_, to, size)) < 0 && errno == EINTR) {
        }
        if (got < 0) failed_ = true;
        return got;
    }

  private:
    static std::string_view Trimmed(const char* b, size_t n) {
        while (n > 0 && (b[n - 1] == '\r' || b[n - 1] == '\n')) --n;
        return std::string_view(b, n);
    }
    int fd_;
    std::vector<char> buf_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false;
};

// A file written through one large block.
class BlockWriter {
  public:
    explicit BlockWriter(const std::string& path)
        : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        // This capacity is the block size: Write flushes before the text would outgrow it, so
        // append never has to reallocate.
        buf_.reserve(1 << 20);
    }
    // Closes without flushing: text still in the buffer is lost unless Close was called.
    ~BlockWriter() {
        if (fd_ >= 0) close(fd_);
    }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;
    bool ok() const { return fd_ >= 0 && !failed_; }
    // Errors are not reported here; they are remembered and show up in ok() and Close. The flush
    // comes before a direct Put of oversized text, which keeps the bytes in order.
    void Write(std::string_view text) {
        if (buf_.size() + text.size() > buf_.capacity()) Flush();
        if (text.size() > buf_.capacity())
            Put(text.data(), text.size());
        else
            buf_.append(text);
    }
    void Line(std::string_view text) {
        Write(text);
        Write("\n");
    }
    // Must end every successful write: it sends the last block and also counts an error from close
    // itself, since some file systems report a failed write only then.
    bool Close() {
        Flush();
        bool good = ok() && close(fd_) == 0;
        fd_ = -1;
        return good;
    }

  private:
    void Flush() {
        Put(buf_.data(), buf_.size());
        buf_.clear();
    }
    void Put(const char* p, size_t n) {
        // write may take only part of the block, so the loop goes on with the rest. After a
        // failure nothing more is written.
        while (n > 0 && !failed_) {
            ssize_t w = write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed_ = true;
                break;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }
    int fd_;
    std::string buf_;
    bool failed_ = false;
};

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

namespace {

// The first pass: the armor's type (from its BEGIN line) and the number of body lines; false when it
// has no body.
bool CountBody(LineReader& in, std::string& type, long& bodyLines) {
    // Expects `type` empty and `bodyLines` 0 from the caller. The checksum line counts as a body
    // line, since only the END line stops the count.
    std::string_view line;
    bool inBody = false;
    while (in.Next(line)) {
        if (type.empty()) {
            type = BeginType(std::string(line));
            continue;
        }
        if (!inBody) {
            if (line.empty()) inBody = true;
            continue;
        }
        if (StartsWith(line, "-----END ")) break;
        ++bodyLines;
    }
    return !type.empty() && inBody;
}

// Copies byte for byte, so text around the armor and CR LF line ends survive, whereas WriteParts
// drops such text and ends lines with LF.
void CopyWhole(LineReader& in, BlockWriter& out) {
    std::vector<char> buf(1 << 20);
    for (ssize_t n; (n = in.Read(buf.data(), buf.size())) > 0;)
        out.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
}

// The second pass: the header once, the body in parts of `lines` lines, each part between its BEGIN
// and END lines. Part numbers have two digits up to 99 and as many as they need beyond.
void WriteParts(LineReader& in, BlockWriter& out, const std::string& type, long bodyLines, long lines) {
    // Rounds up: 250 body lines at 100 a part give (250 + 99) / 100 = 3 parts, marked 01/03 to
    // 03/03. `lines` must be above 0.
    long parts = (bodyLines + lines - 1) / lines;
    std::string total = PartLabel(parts);
    long part = 1, inPart = 0;
    bool started = false, inBody = false;
    auto mark = [&](const char* what, long n) {
        out.Line("-----" + std::string(what) + " " + type + ", PART " + PartLabel(n) + "/" + total + "-----");
    };
    std::string_view line;
    while (in.Next(line)) {
        if (!started) {
            if (BeginType(std::string(line)).empty()) continue;
            started = true;
            mark("BEGIN", 1);
            continue;
        }
        if (!inBody) {
            // The armor headers and the blank line after them go into part 1 only.
            out.Line(line);
            if (line.empty()) inBody = true;
            continue;
        }
        if (StartsWith(line, "-----END ")) break;
        // Tested before a line is written, not after, so a new part opens only when there is a
        // line for it; 200 lines at 100 a part end with part 2 and no empty third. The blank line
        // stands for the new part's empty header.
        if (inPart == lines) {
            mark("END", part);
            mark("BEGIN", ++part);
            out.Line("");
            inPart = 0;
        }
        out.Line(line);
        ++inPart;
    }
    mark("END", part);
}

}  // namespace

std::string SplitArmor(const std::string& inPath, const std::string& outPath, long lines) {
    LineReader in(inPath);
    if (!in.ok()) return "cannot read " + inPath;
    std::string type;
    long bodyLines = 0;
    bool hasBody = CountBody(in, type, bodyLines);
    if (!in.ok()) return "cannot read " + inPath;
    if (!hasBody) return "armor output has no body";
    // Opening truncates the output, and the input is still to be read a second time, so the two
    // paths must name different files. It happens only after the checks above, so input without a
    // body leaves an existing output untouched.
    BlockWriter out(outPath);
    if (!out.ok()) return "cannot write " + outPath;
    in.Rewind();
    if (lines <= 0 || bodyLines <= lines)
        CopyWhole(in, out);
    else
        WriteParts(in, out, type, bodyLines, lines);
    if (!in.ok()) return "cannot read " + inPath;
    return out.Close() ? "" : "cannot write " + outPath;
}

bool IsMultiPart(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Text before the armor (a saved mail's header and words) is passed over; binary data, which
    // holds NUL bytes where text never does, ends the search.
    while (std::getline(in, line) && line.find('\0') == std::string::npos) {
        // The first BEGIN line decides. Only part 1 counts; a file that starts with a later part
        // gives false.
        const std::string t = BeginType(Chomp(line));
        if (!t.empty()) return t.find(", PART 01/") != std::string::npos;
    }
    return false;
}

std::string JoinArmor(const std::string& inPath, const std::string& outPath) {
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + outPath;
    // These outlive the loop over files, so the type and total set by part 1 bind the parts in
    // later files too.
    std::string type;
    int expected = 1, total = 0;
    std::string file = inPath;
    // With a name ending in .as1 the parts may lie in separate files; with any other name all must
    // be in this one.
    bool sibling = inPath.size() > 4 && inPath.compare(inPath.size() - 4, 4, ".as1") == 0;
    while (true) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return "armor part " + PartLabel(expected) + " is missing (" + file + ")";
        std::string line;
        // Starts afresh for each file: a part has to end in the file it began in, or it is
        // reported as truncated.
        enum { kOutside, kHeader, kBody } state = kOutside;
        while (std::getline(in, line)) {
            line = Chomp(line);
            if (state == kOutside) {
                std::string t = BeginType(line);
                if (t.empty()) continue;
                size_t p = t.find(", PART ");
                if (p == std::string::npos) return "armor part without a part number in " + file;
                std::string base = t.substr(0, p);
                int n = 0, of = 0;
                if (std::sscanf(t.c_str() + p, ", PART %d/%d", &n, &of) != 2 || n != expected || of < 1 ||
                    (total && of != total) || (!type.empty() && base != type))
                    return "armor part " + PartLabel(expected) + " expected, found " + t;
                if (type.empty()) {
                    type = base;
                    total = of;
                    out << "-----BEGIN " << type << "-----\n";
                }
                state = kHeader;
                continue;
            }
            if (state == kHeader) {
                // Only part 1's headers, with their closing blank line, reach the output, so the
                // joined armor has a single header block.
                if (expected == 1) out << line << '\n';
                if (line.empty()) state = kBody;
                continue;
            }
            if (line.rfind("-----END ", 0) == 0) {
                state = kOutside;
                if (expected == total) {
                    out << "-----END " << type << "-----\n";
                    // Flushed before the test so that an error on buffered text is seen here and
                    // not lost in the destructor.
                    out.flush();
                    return out ? "" : "cannot write " + outPath;
                }
                ++expected;
                continue;
            }
            out << line << '\n';
        }
        if (state != kOutside) return "armor part " + PartLabel(expected) + " is truncated";
        if (!sibling || type.empty()) return "armor part " + PartLabel(expected) + " is missing";
        // Puts the awaited number in place of the final 1: after part 1 of mail.as1 comes
        // mail.as2, and for part 10 mail.as10.
        file = inPath.substr(0, inPath.size() - 1) + std::to_string(expected);
    }
}

namespace {

// The lines of an armored text, each without its line end and trailing blanks.
class ArmorLines {
  public:
    explicit ArmorLines(std::string_view text) : lines_(text), at_(lines_.begin()) {}
    bool Next(std::string_view& line) {
        if (at_ == lines_.end()) return false;
        line = *at_;
        ++at_;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        return true;
    }

  private:
    Lines lines_;
    // Must stay declared after lines_, because it is initialized from it.
    Lines::iterator at_;
};

int Radix64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Appends the bytes of radix-64 text (padding only at its end); false on any other character.
bool DecodeRadix64(std::string_view in, std::string& out) {
    // Collects 6 bits a character and emits a byte whenever 8 are there. "TQ==" gives 19 and 16,
    // so 19 * 64 + 16 = 1232 in 12 bits; shifted right by 4 that is 77, 'M', and the 4 bits left
    // over are dropped. Older bits shifted out at the top have already been emitted.
    uint32_t bits = 0;
    int count = 0;
    size_t pad = 0;
    for (char c : in) {
        if (c == '=') {
            ++pad;
            continue;
        }
        int v = Radix64Value(c);
        if (v < 0 || pad) return false;
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return pad <= 2;
}

// The armor checksum (RFC 4880, 6.1).
uint32_t Crc24(std::string_view data) {
    uint32_t crc = 0xB704CE;
    for (char c : data) {
        crc ^= uint32_t(static_cast<unsigned char>(c)) << 16;
        for (int i = 0; i < 8; ++i) {
            crc <<= 1;
            // The polynomial has bit 24 set itself, so the XOR clears the bit just tested and crc
            // stays within 24 bits.
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// Passes over the lines up to the first BEGIN line of an armored block (not the head of a
// clear-signed text) and its header lines, up to the blank line.
bool SkipToArmorBody(ArmorLines& lines) {
    std::string_view line;
    for (;;) {
        if (!lines.Next(line)) return false;
        std::string type = BeginType(std::string(line));
        // A clear-signed text's head is passed over so that the search goes on to the signature
        // block below the text.
        if (!type.empty() && type != "PGP SIGNED MESSAGE") break;
    }
    while (lines.Next(line)) {
        if (line.empty()) return true;
        // A dash line before the blank line means the block has no body.
        if (line.rfind("-----", 0) == 0) return false;
    }
    return false;
}

}  // namespace

bool DecodeArmor(std::string_view text, std::string& packets) {
    packets.clear();
    ArmorLines lines(text);
    if (!SkipToArmorBody(lines)) return false;
    std::string_view line;
    std::string body, checksum;
    bool sawChecksum = false;
    while (lines.Next(line)) {
        if (line.rfind("-----END ", 0) == 0) {
            // Decoded only now, over all lines joined, because a group of four characters may run
            // across a line break. On false, `packets` may hold bytes already decoded and must not
            // be used.
            if (!DecodeRadix64(body, packets)) return false;
            // The checksum is optional; armor without one is accepted as decoded.
            if (!sawChecksum) return true;
            // Three bytes, highest first: 0x12 0x34 0x56 make 0x123456. The casts to uint8_t keep
            // bytes above 0x7f from being sign-extended.
            uint32_t want = (uint32_t(uint8_t(checksum[0])) << 16) | (uint32_t(uint8_t(checksum[1])) << 8) |
                            uint8_t(checksum[2]);
            return Crc24(packets) == want;
        }
        if (sawChecksum) return false;  // nothing but the END line after the checksum
        // A leading '=' marks the checksum line; its four characters must decode to exactly three
        // bytes, which the indexing at the END line relies on.
        if (!line.empty() && line[0] == '=') {
            if (!DecodeRadix64(line.substr(1), checksum) || checksum.size() != 3) return false;
            sawChecksum = true;
        } else {
            body.append(line);
        }
    }
    // The text ran out before an END line, so the armor is cut short.
    return false;
}

}  // namespace vurd::pgp

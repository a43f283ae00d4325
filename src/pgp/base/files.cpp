/*
 * Reads files as raw bytes through binary streams, either whole or just the start, with no change
 * to line ends.
 */
#include "pgp/base/files.h"

#include <fstream>
#include <sstream>

namespace vurd::pgp {

bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = std::move(ss).str();
    // An empty file sets the failure state on ss, not on in, so it still counts as read.
    return !in.bad();
}

std::string ReadWholeFile(const std::string& path) {
    std::string out;
    ReadWholeFile(path, out);
    return out;
}

std::string ReadFileHead(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string head(n, '\0');
    in.read(head.data(), static_cast<std::streamsize>(n));
    // Cuts the buffer to what was really read, which is nothing when the file did not open.
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

}  // namespace vurd::pgp

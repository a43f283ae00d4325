// Whole files read into memory, the one way pgp does it.
#pragma once
#include <string>

namespace vurd::pgp {

// The bytes of the file; false when it cannot be opened or read (out is then empty).
bool ReadWholeFile(const std::string& path, std::string& out);
// The bytes of the file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// The first n bytes of the file (fewer when it is shorter; empty when it cannot be read).
std::string ReadFileHead(const std::string& path, size_t n);

}  // namespace vurd::pgp

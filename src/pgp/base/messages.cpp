/*
 * Holds the small helpers for speaking to the user, checking paths and wiping secrets; Say also
 * keeps the running count that LinesSaid returns.
 */
#include "pgp/base/messages.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <iostream>

#include "pgp/base/visible.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {
size_t g_linesSaid = 0;
}

size_t LinesSaid() {
    return g_linesSaid;
}

void Say(const std::string& text) {
    ++g_linesSaid;
    std::cerr << Visible(text, true) << "\n";
}

bool IsRegular(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Absolute(const std::string& path) {
    // With an error code the call reports failure without throwing, and the path then goes back
    // unchanged.
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

void ForgetSecret(std::string& secret) {
    // A plain memset could be optimised away here. The wipe must precede clear, which sets the
    // length to zero.
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace vurd::pgp

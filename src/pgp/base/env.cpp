/*
 * Turns environment variables and the text of config.txt into plain structures, and finds programs
 * on PATH. ReadEnvironment fixes the PGP directory that ReadConfig then looks in. A config line
 * that cannot be used adds a warning and leaves the settings as they were, so parsing goes on to
 * the end.
 */
#include "pgp/base/env.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pgp/base/files.h"
#include "pgp/base/text.h"

namespace vurd::pgp {

namespace {
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    // Both positions are inclusive, hence the + 1: " ab " gives b = 1, e = 2 and a length of 2.
    return s.substr(b, e - b + 1);
}
bool ReadCount(const std::string& v, int& out) {
    // The short length keeps std::stoi from overflowing, and the digit test refuses signs; out is
    // untouched on failure.
    if (v.empty() || v.size() > 3) return false;
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::stoi(v);
    return true;
}
}  // namespace

Environment ReadEnvironment() {
    Environment env;
    const char* p = std::getenv("PGPPATH");
    if (p && *p) {
        env.pgpDir = p;
        // Takes one slash only and spares the root: "/a/" becomes "/a", while "/" stays.
        if (env.pgpDir.size() > 1 && env.pgpDir.back() == '/') env.pgpDir.pop_back();
    } else {
        const char* home = std::getenv("HOME");
        env.pgpDir = std::string(home ? home : "") + "/.pgp";
    }
    const char* g = std::getenv("GNUPGHOME");
    env.gnupgHome = (g && *g) ? g : env.pgpDir;
    return env;
}

Config ParseConfig(const std::string& text) {
    Config cfg;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Also removes the CR that getline leaves on a CR LF line.
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            cfg.warnings.push_back("config.txt: line without '=' ignored: " + line);
            continue;
        }
        std::string name = Lower(Trim(line.substr(0, eq)));
        // The split is at the first '=', so the value may hold others.
        std::string value = Trim(line.substr(eq + 1));
        // The size test keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        int n = 0;
        if (name == "myname") {
            cfg.myName = value;
        } else if (name == "keyserver") {
            cfg.keyServer = value;
        } else if (name == "wkd") {
            std::string v = Lower(value);
            // Any other value, an empty one included, turns it on.
            cfg.webKeyDirectory = !(v == "off" || v == "no" || v == "0" || v == "false");
        } else if (name == "keytimeout") {
            if (!ReadCount(value, n) || n < 1 || n > 3600) {
                cfg.warnings.push_back("config.txt: keytimeout needs seconds from 1 to 3600, ignored: " +
                                       value);
                continue;
            }
            cfg.keyTimeout = n;
        } else if (name == "completes_needed" || name == "marginals_needed" || name == "cert_depth") {
            // cert_depth may be 0; the two counts must be at least 1.
            if (!ReadCount(value, n) || (name != "cert_depth" && n < 1)) {
                cfg.warnings.push_back("config.txt: " + name + " needs a number, ignored: " + value);
                continue;
            }
            if (name == "completes_needed")
                cfg.completesNeeded = n;
            else if (name == "marginals_needed")
                cfg.marginalsNeeded = n;
            else
                cfg.certDepth = n;
        }
        // language, verbose and PGP 2.x's other settings are accepted and have no effect here.
    }
    return cfg;
}

Config ReadConfig(const Environment& env) {
    std::string text;
    // A config.txt that cannot be read gives the defaults, without a warning.
    if (!ReadWholeFile(env.pgpDir + "/config.txt", text)) return Config{};
    return ParseConfig(text);
}

std::string ProgramOnPath(const std::string& name) {
    // Returned as it stands, without a test that the file exists.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    // The <= gives an empty last entry its turn: "/a:" tries /a and then the current directory.
    for (size_t from = 0; from <= dirs.size();) {
        size_t colon = dirs.find(':', from);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(from, colon - from);
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(file.c_str(), X_OK) == 0) return file;
        from = colon + 1;
    }
    return "";
}

}  // namespace vurd::pgp

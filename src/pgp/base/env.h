// Where things are: the PGP directory, the GnuPG home, the default rings, config.txt.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace vurd::pgp {

struct Environment {
    std::string pgpDir;     // PGPPATH without one trailing '/', or $HOME/.pgp
    std::string gnupgHome;  // GNUPGHOME when set, else pgpDir
    std::string pubRing() const { return pgpDir + "/pubring.pgp"; }
    std::string secRing() const { return pgpDir + "/secring.pgp"; }
    std::string gpgProgram = "gpg";
};

Environment ReadEnvironment();  // from the process environment

// The file exec runs for a program name: the name itself when it holds a '/', else the first
// executable of that name in PATH's directories; "" when there is none.
std::string ProgramOnPath(const std::string& name);

struct Config {
    std::string myName;        // default signer, e.g. "0xABCDEF"
    int completesNeeded = -1;  // -1: not set
    int marginalsNeeded = -1;
    int certDepth = -1;
    std::string keyServer;              // "keyserver" line; empty: the default
    bool webKeyDirectory = true;        // "wkd=off": mail addresses go to the key server only
    int keyTimeout = 0;                 // "keytimeout" seconds; 0: the default
    std::vector<std::string> warnings;  // lines that could not be used
};

// Reads config.txt text (CR LF or LF lines, "name=value", '#' comments, names case-insensitive).
Config ParseConfig(const std::string& text);
Config ReadConfig(const Environment& env);

}  // namespace vurd::pgp

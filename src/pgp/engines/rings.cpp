#include "pgp/engines/rings.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "pgp/base/files.h"
#include "pgp/base/messages.h"
#include "pgp/base/text.h"
#include "pgp/base/visible.h"
#include "pgp/engines/status_codes.h"
#include "pgp/packets/packet.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {
std::string Stem(const std::string& ring) {
    fs::path p(ring);
    return (p.parent_path() / p.stem()).string();
}
// A file that goes with the ring: its name with `ext` for its own ending, never the ring itself (a
// ring named "keys.sigcache" keeps its check cache in "keys.sigcache.sigcache", not over its keys).
std::string Beside(const std::string& ring, const char* ext) {
    std::string name = Stem(ring) + ext;
    return name == ring ? ring + ext : name;
}
// Why gpg could not make its lock file, from its line about the lock file itself ("error writing to
// '/x/.#lk…': No space left on device"); gpg's line about the lock names no cause.
std::string LockCause(const std::string& err) {
    for (std::string_view view : Lines(err)) {
        std::string line(view);
        size_t lk = line.find("/.#lk");
        size_t cause = line.find("': ", lk == std::string::npos ? 0 : lk);
        if (line.rfind("gpg: error ", 0) == 0 && lk != std::string::npos && cause != std::string::npos)
            return Visible(line.substr(cause + 3), false);
    }
    return "the directory is not writable";
}
}  // namespace

std::string TrustDbFor(const std::string& ring) {
    return Beside(ring, ".trust");
}
std::string SigCacheFor(const std::string& ring) {
    return Beside(ring, ".sigcache");
}

std::string KeptListingFor(const std::string& ring) {
    return Beside(ring, ".listing");
}

bool IsSecretRingName(const std::string& ring) {
    std::string name = Lower(fs::path(ring).filename().string());
    return name.find("sec") != std::string::npos;
}

std::vector<std::string> ExistingRings(std::vector<std::string> rings) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rings.size(); ++i) {
        bool seen = false;
        // Paths are compared in absolute form, so one ring named in two ways is passed once, at
        // its first place.
        for (const auto& o : out) seen = seen || Absolute(o) == Absolute(rings[i]);
        if (!seen && (i == 0 || IsRegular(rings[i]))) out.push_back(rings[i]);
    }
    return out;
}

std::string CheckRingFile(const std::string& ring, bool allowMissing) {
    if (ring.empty()) return "no key ring named";
    struct stat st {};
    if (stat(ring.c_str(), &st) != 0) return allowMissing ? "" : "key ring " + ring + " does not exist";
    if (S_ISDIR(st.st_mode)) return ring + " is a directory, not a key ring";
    if (!S_ISREG(st.st_mode)) return ring + " is not a key ring file";
    if (st.st_size == 0) return "";
    std::string head = ReadFileHead(ring, 12);
    if (IsKeybox(head)) return "";
    int tag = head.empty() ? -1 : TagOfFirstByte(static_cast<unsigned char>(head[0]));
    if (tag == PacketTag::kPublicKey || tag == PacketTag::kSecretKey) return "";  // OpenPGP key packets
    return ring + " is not a key ring";
}

std::string RingTrouble(const RunResult& r) {
    for (const char* what :
         {"lock for", "keydb_search", "Permission denied", "error writing keyring", "no writable keyring",
          "insert failed", "No space left", "Read-only file system"}) {
        for (std::string_view view : Lines(r.err)) {
            std::string line(view);
            if (line.rfind("gpg: ", 0) != 0 || line.find(what) == std::string::npos) continue;
            line.erase(0, 5);
            if (line.find("no writable keyring") != std::string::npos)
                return "the ring is not writable (gpg: " + line + ")";
            if (size_t at = line.find(" lock for '"); at != std::string::npos) {
                size_t from = at + 11, q = line.find('\'', from);
                if (q != std::string::npos)
                    return "cannot create lock for " + line.substr(from, q - from) + ": " +
                           (q + 3 < line.size() ? line.substr(q + 3) : LockCause(r.err));
            }
            return line;
        }
    }
    return "";
}

void PassOnSkipped(const RunResult& r, const std::string& ring) {
    auto res = r.Find("IMPORT_RES");  // its 15th number counts the PGP-2 keys gpg passed over
    std::string count = res ? StatusField(*res, 14) : "";
    if (count.empty() || count == "0") return;
    Say("pgp: " + ring + ": skipped PGP-2 keys: " + count + " (GnuPG does not read version 3 keys)");
}

}  // namespace vurd::pgp

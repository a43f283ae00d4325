// Reading the PGP 2.x command line into one request.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vurd::pgp {

enum class Command {
    kNothing,  // no operation letters: nothing to do
    kHelp,
    kList,          // -kv, -kvv, -kvc, -kvvc
    kCheckAll,      // -kc
    kCrypt,         // letters from e s b a t w m
    kDecrypt,       // [-p|-m] FILE, FILE -o OUT
    kKeyAdd,        // -ka FILE RING
    kKeyExtract,    // -kx[a] ID KEYFILE RING
    kKeyRemove,     // -kr ID RING
    kKeyRemoveSig,  // -krs ID -u USER RING
    kKeySign,       // -ks ID -u SIGNER RING
    kKeyEdit,       // -ke ID RING
    kKeyDisable,    // -kd ID RING
    kKeyGen,        // -kg [LEN [EXP]]
    kKeyLookUp,     // -kf MAIL|KEYID|FINGERPRINT [RING]: find a key on the key server and add it
    kKeyRefresh,    // -ku [KEYID...] [RING]: update keys from the key server
    kKeyMove,       // -km OLDKEY: make a new key and move from the old one to it
};

struct Args {
    Command command = Command::kNothing;
    bool check = false;  // "c" of -kvc / -kvvc
    bool armor = false;  // "a" (also -kxa)
    bool encrypt = false, sign = false, detached = false, text = false, wipe = false, eyesOnly = false;
    bool decryptOriginalName = false;   // -p
    bool decryptToScreen = false;       // -m
    std::vector<std::string> operands;  // file names, key IDs, recipients in order
    bool userGiven = false;
    std::string user;                             // value after -u, possibly empty
    std::optional<std::string> output;            // value after -o
    std::map<std::string, std::string> settings;  // +name=value, names in lower case
    std::string error;                            // not empty: the command line cannot be read
};

Args ParseArgs(const std::vector<std::string>& argv);  // argv without the program name

// Settings given as +name=value or +name (then "on").
bool SettingOn(const Args& args, const std::string& name);

}  // namespace vurd::pgp

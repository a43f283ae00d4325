// Reading the PGP 2.x command line into one request.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vurd::pgp {

enum class Command {
    Nothing,  // no operation letters: nothing to do
    Help,
    List,          // -kv, -kvv, -kvc, -kvvc
    CheckAll,      // -kc
    Crypt,         // letters from e s b a t w m
    Decrypt,       // [-p|-m] FILE, FILE -o OUT
    KeyAdd,        // -ka FILE RING
    KeyExtract,    // -kx[a] ID KEYFILE RING
    KeyRemove,     // -kr ID RING
    KeyRemoveSig,  // -krs ID -u USER RING
    KeySign,       // -ks ID -u SIGNER RING
    KeyEdit,       // -ke ID RING
    KeyDisable,    // -kd ID RING
    KeyGen,        // -kg [LEN [EXP]]
    KeyLookUp,     // -kf MAIL|KEYID|FINGERPRINT [RING]: find a key on the key server and add it
    KeyRefresh,    // -ku [KEYID...] [RING]: update keys from the key server
    KeyMove,       // -km OLDKEY: make a new key and move from the old one to it
};

struct Args {
    Command command = Command::Nothing;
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

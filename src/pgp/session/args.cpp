#include "pgp/session/args.h"

#include <algorithm>
#include <cctype>

#include "pgp/base/text.h"

namespace vurd::pgp {

namespace {

bool IsOption(const std::string& a) {
    return a.size() >= 2 && a[0] == '-';
}

// Reads the letters of the first option; returns an error text or "".
// The key options after "-k": the listing's forms, then one letter (or two) per key command.
std::string ReadKeyLetters(const std::string& letters, Args& args) {
    std::string rest = letters.substr(1);
    if (rest == "v" || rest == "vv" || rest == "vc" || rest == "vvc" || rest == "l" || rest == "c" ||
        rest == "cv" || rest == "cvv") {
        args.command = (rest == "c") ? Command::kCheckAll : Command::kList;
        args.check = rest.find('c') != std::string::npos;
        return "";
    }
    static const struct {
        const char* letters;
        Command command;
    } kKeyCommands[] = {
        {"a", Command::kKeyAdd},     {"x", Command::kKeyExtract},    {"xa", Command::kKeyExtract},
        {"r", Command::kKeyRemove},  {"rs", Command::kKeyRemoveSig}, {"s", Command::kKeySign},
        {"e", Command::kKeyEdit},    {"d", Command::kKeyDisable},    {"g", Command::kKeyGen},
        {"f", Command::kKeyLookUp},                              // not one of PGP 2.x's own letters
        {"u", Command::kKeyRefresh}, {"m", Command::kKeyMove}};  // not one of PGP 2.x's own letters
    for (const auto& k : kKeyCommands)
        if (rest == k.letters) {
            args.command = k.command;
            args.armor = args.armor || rest == "xa";
            return "";
        }
    return "unknown key option -" + letters;
}

// One letter of the encrypt/sign family (e s b a t w m); false for any other.
bool ReadCryptLetter(char c, Args& args) {
    switch (c) {
        case 'e':
            args.encrypt = true;
            return true;
        case 's':
            args.sign = true;
            return true;
        case 'b':
            args.detached = true;
            return true;
        case 'a':
            args.armor = true;
            return true;
        case 't':
            args.text = true;
            return true;
        case 'w':
            args.wipe = true;
            return true;
        case 'm':
            args.eyesOnly = true;
            return true;
        default:
            return false;
    }
}

std::string ReadLetters(const std::string& letters, Args& args) {
    if (letters[0] == 'k') return ReadKeyLetters(letters, args);
    if (letters == "h" || letters == "-help") {
        args.command = Command::kHelp;
        return "";
    }
    if (letters == "p" || letters == "m") {
        args.command = Command::kDecrypt;
        (letters == "p" ? args.decryptOriginalName : args.decryptToScreen) = true;
        return "";
    }
    for (char c : letters)
        if (!ReadCryptLetter(c, args)) return std::string("unknown option letter '") + c + "' in -" + letters;
    if (args.detached && !args.sign) return "option b (detached signature) needs s";
    args.command = Command::kCrypt;
    return "";
}

}  // namespace

bool SettingOn(const Args& args, const std::string& name) {
    auto it = args.settings.find(name);
    if (it == args.settings.end()) return false;
    std::string v = Lower(it->second);
    return v == "on" || v == "yes" || v == "1" || v == "true";
}

namespace {

struct ParseState {
    bool haveCommand = false;
    bool sawOutputOption = false;
};

// The value of -u: it may be empty ("-u" at the end or directly followed by another option).
std::string ReadUser(const std::vector<std::string>& argv, size_t& i, Args& args) {
    if (args.userGiven) return "option -u given twice";
    args.userGiven = true;
    if (i + 1 < argv.size() && !IsOption(argv[i + 1]) && argv[i + 1][0] != '+') args.user = argv[++i];
    return "";
}

std::string ReadOutput(const std::vector<std::string>& argv, size_t& i, Args& args, ParseState& state) {
    if (state.sawOutputOption) return "option -o given twice";
    state.sawOutputOption = true;
    if (i + 1 >= argv.size() || argv[i + 1].empty()) return "option -o needs an output file name";
    args.output = argv[++i];
    return "";
}

// One word of the command line (with the value that follows an option that takes one); "" or the
// reason the command line cannot be read.
std::string ReadWord(const std::vector<std::string>& argv, size_t& i, Args& args, ParseState& state) {
    const std::string& a = argv[i];
    if (a.size() >= 2 && a[0] == '+') {
        size_t eq = a.find('=');
        std::string name = Lower(a.substr(1, eq == std::string::npos ? std::string::npos : eq - 1));
        args.settings[name] = eq == std::string::npos ? "on" : a.substr(eq + 1);
        return "";
    }
    if (a == "-u") return ReadUser(argv, i, args);
    if (a == "-o") return ReadOutput(argv, i, args, state);
    if (IsOption(a) && !state.haveCommand && args.operands.empty()) {
        state.haveCommand = true;
        return ReadLetters(a.substr(1), args);
    }
    if (IsOption(a)) return "unknown or misplaced option " + a;
    args.operands.push_back(a);
    return "";
}

}  // namespace

Args ParseArgs(const std::vector<std::string>& argv) {
    Args args;
    ParseState state;
    for (size_t i = 0; i < argv.size(); ++i) {
        args.error = ReadWord(argv, i, args, state);
        if (!args.error.empty()) return args;
    }
    if (!state.haveCommand) {
        // A bare file name decrypts; operands with a "-u" but no letters come from an empty option group.
        args.command = args.userGiven || args.operands.empty() ? Command::kNothing : Command::kDecrypt;
    }
    if (args.command == Command::kDecrypt && args.operands.size() != 1)
        args.error = args.operands.empty() ? "no file to decrypt given" : "decrypting takes one file name";
    return args;
}

}  // namespace vurd::pgp

/*
 * Turns the argument vector into one Args value in a single pass from left to right. ParseArgs
 * picks out "+name=value" settings, "-u" and "-o" itself and hands the first other option group to
 * ReadLetters, which chooses the command. What is left over becomes an operand. The first error
 * met in the pass stops it and is left in args.error, so a caller must look there before using the
 * command.
 */
#include "args.h"

#include <algorithm>
#include <cctype>

namespace vurd::pgp {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A lone "-" is too short to be an option and so ends up as an operand.
bool IsOption(const std::string& a) {
    return a.size() >= 2 && a[0] == '-';
}

// Reads the letters of the first option; returns an error text or "".
std::string ReadLetters(const std::string& letters, Args& args) {
    // Reading letters[0] relies on IsOption having seen at least one character after the dash. A
    // leading k takes the whole rest as one key command, so its letters are matched as a fixed
    // word and not one by one.
    if (letters[0] == 'k') {
        std::string rest = letters.substr(1);
        if (rest == "v" || rest == "vv" || rest == "vc" || rest == "vvc" || rest == "l" || rest == "c" ||
            rest == "cv" || rest == "cvv") {
            args.command = (rest == "c") ? Command::CheckAll : Command::List;
            // For "-kvc" the rest is "vc", giving List with check set; "-kv" gives List without
            // it, and "-kc" gives CheckAll with it.
            args.check = rest.find('c') != std::string::npos;
            return "";
        }
        if (rest == "a")
            args.command = Command::KeyAdd;
        else if (rest == "x")
            args.command = Command::KeyExtract;
        else if (rest == "xa") {
            args.command = Command::KeyExtract;
            args.armor = true;
        } else if (rest == "r")
            args.command = Command::KeyRemove;
        else if (rest == "rs")
            args.command = Command::KeyRemoveSig;
        else if (rest == "s")
            args.command = Command::KeySign;
        else if (rest == "e")
            args.command = Command::KeyEdit;
        else if (rest == "d")
            args.command = Command::KeyDisable;
        else if (rest == "g")
            args.command = Command::KeyGen;
        else if (rest == "f")  // not one of PGP 2.x's own letters
            args.command = Command::KeyLookUp;
        else if (rest == "u")
            args.command = Command::KeyRefresh;
        else
            return "unknown key option -" + letters;
        return "";
    }
    // Only the first dash was cut off by the caller, so "--help" arrives here as "-help".
    if (letters == "h" || letters == "-help") {
        args.command = Command::Help;
        return "";
    }
    if (letters == "p") {
        args.command = Command::Decrypt;
        args.decryptOriginalName = true;
        return "";
    }
    // Alone, m decrypts to the screen; inside a longer group it sets eyesOnly instead. This test
    // must therefore stay ahead of the letter loop.
    if (letters == "m") {
        args.command = Command::Decrypt;
        args.decryptToScreen = true;
        return "";
    }
    // The letters may come in any order and repeats do no harm, since each one just sets a flag:
    // "-sba" and "-abs" both give a detached, armored signature.
    for (char c : letters) {
        switch (c) {
            case 'e':
                args.encrypt = true;
                break;
            case 's':
                args.sign = true;
                break;
            case 'b':
                args.detached = true;
                break;
            case 'a':
                args.armor = true;
                break;
            case 't':
                args.text = true;
                break;
            case 'w':
                args.wipe = true;
                break;
            case 'm':
                args.eyesOnly = true;
                break;
            default:
                return std::string("unknown option letter '") + c + "' in -" + letters;
        }
    }
    // Tested only after the loop, because b may stand before s, as in "-bs".
    if (args.detached && !args.sign) return "option b (detached signature) needs s";
    args.command = Command::Crypt;
    return "";
}

}  // namespace

bool SettingOn(const Args& args, const std::string& name) {
    // ParseArgs stores names in lower case, so the name asked for must be lower case too. A
    // setting that was not given counts as off.
    auto it = args.settings.find(name);
    if (it == args.settings.end()) return false;
    std::string v = Lower(it->second);
    return v == "on" || v == "yes" || v == "1" || v == "true";
}

Args ParseArgs(const std::vector<std::string>& argv) {
    Args args;
    bool haveCommand = false;
    bool sawOutputOption = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a.size() >= 2 && a[0] == '+') {
            size_t eq = a.find('=');
            // For "+Name=Val" the '=' is at 5, so the 4 characters from 1 on give "name"; the
            // value keeps its case. A setting without '=' is stored as "on", and a repeated one
            // replaces the earlier value.
            std::string name = Lower(a.substr(1, eq == std::string::npos ? std::string::npos : eq - 1));
            args.settings[name] = eq == std::string::npos ? "on" : a.substr(eq + 1);
            continue;
        }
        // This and "-o" are handled before the general option test; otherwise "-u" would be taken
        // for the command group and fail as an unknown letter.
        if (a == "-u") {
            if (args.userGiven) {
                args.error = "option -u given twice";
                return args;
            }
            args.userGiven = true;
            // The signer may be empty: "-u" at the end or directly followed by another option.
            if (i + 1 < argv.size() && !IsOption(argv[i + 1]) && argv[i + 1][0] != '+') args.user = argv[++i];
            continue;
        }
        if (a == "-o") {
            if (sawOutputOption) {
                args.error = "option -o given twice";
                return args;
            }
            sawOutputOption = true;
            // The next argument is taken as the file name even if it starts with '-' or '+'; only
            // a missing or empty one is refused.
            if (i + 1 >= argv.size() || argv[i + 1].empty()) {
                args.error = "option -o needs an output file name";
                return args;
            }
            args.output = argv[++i];
            continue;
        }
        // The command group must come before the first operand. A second group, or one after a
        // file name, falls through to the misplaced-option error below.
        if (IsOption(a) && !haveCommand && args.operands.empty()) {
            haveCommand = true;
            std::string err = ReadLetters(a.substr(1), args);
            if (!err.empty()) {
                args.error = err;
                return args;
            }
            continue;
        }
        if (IsOption(a)) {
            args.error = "unknown or misplaced option " + a;
            return args;
        }
        args.operands.push_back(a);
    }
    if (!haveCommand) {
        // A bare file name decrypts; operands with a "-u" but no letters come from an empty option group.
        if (args.userGiven || args.operands.empty()) {
            args.command = Command::Nothing;
        } else {
            args.command = Command::Decrypt;
        }
    }
    // Applies to a bare file name as well as to "-p" and "-m": two names without any letters are
    // an error, not two decryptions.
    if (args.command == Command::Decrypt && args.operands.size() != 1) {
        args.error = args.operands.empty() ? "no file to decrypt given" : "decrypting takes one file name";
    }
    return args;
}

}  // namespace vurd::pgp

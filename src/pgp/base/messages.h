// What every room of pgp says and checks the same way: a failure with its one line for the user,
// lines to the user, plain files, absolute paths, secrets wiped before they are let go.
#pragma once
#include <string>
#include <utility>

namespace vurd::pgp {

// A failure with a one-line message for the user and, where the window can act on it, a reason
// code for the report channel ("bad-passphrase", "keyserver-unreachable", ...; "" = "other").
// The message is pgp's own English text; the code never depends on the words gpg printed.
struct Failure {
    Failure(std::string text, std::string code = {}) : message(std::move(text)), reason(std::move(code)) {}
    std::string message;
    std::string reason;
};

// One line to the user, on standard error (through the visible-text rule).
void Say(const std::string& text);
// How many lines Say() has written in this run.
size_t LinesSaid();
bool IsRegular(const std::string& path);
// Absolute form of a path (gpg reads a bare ring name relative to its home).
std::string Absolute(const std::string& path);
// Overwrites a secret's bytes before it is let go.
void ForgetSecret(std::string& secret);

}  // namespace vurd::pgp

// What every room of pgp says and checks the same way: a failure with its one line for the user,
// lines to the user, plain files, absolute paths, secrets wiped before they are let go.
#pragma once
#include <string>

namespace vurd::pgp {

// A failure with a one-line message for the user.
struct Failure {
    std::string message;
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

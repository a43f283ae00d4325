// The commands on messages: encrypting and signing, decrypting and checking signatures. Each returns
// the exit status and throws Failure for a one-line message.
#pragma once
#include <string>

#include "pgp/session/session.h"

namespace vurd::pgp {

int EncryptSign(Session& s);  // letters e s b a t w m
int DecryptFile(Session& s);  // [-p|-m] FILE, FILE -o OUT

// The output file a command will write when it succeeds ("" when it writes none or its name is not
// known before the input is read).
std::string PlannedOutput(const Args& a);
// The output name of an encryption/signature: -o, else the input with .asc, .sig or .pgp.
std::string CryptOutputName(const Args& a);

}  // namespace vurd::pgp

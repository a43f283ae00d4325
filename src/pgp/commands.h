// One function per command family; each returns the exit status and throws Failure for a one-line message.
#pragma once
#include <string>

#include "session.h"

namespace vurd::pgp {

int RunCommand(Session& s);  // dispatches on the command; prints failures as "pgp: ..." lines

int ListKeys(Session& s);     // -kv[v][c] USERID RING, -kc
int EncryptSign(Session& s);  // letters e s b a t w m
int DecryptFile(Session& s);  // [-p|-m] FILE, FILE -o OUT
int KeyAdd(Session& s);
int KeyExtract(Session& s);
int KeyRemove(Session& s);
int KeyRemoveSigs(Session& s);
int KeySign(Session& s);
int KeyEdit(Session& s);
int KeyDisable(Session& s);
int KeyGenerate(Session& s);

// The output file a command will write when it succeeds ("" when it writes none or its name is not
// known before the input is read).
std::string PlannedOutput(const Args& a);
// The output name of an encryption/signature: -o, else the input with .asc, .sig or .pgp.
std::string CryptOutputName(const Args& a);

// Key sizes gpg accepts for RSA: below 2048 -> 2048, then rounded up to a multiple of 32, at most 4096.
int RsaSizeFor(int requested);

// Listing text of the keys in `keys` that match `pattern` (with check results when they are filled in).
std::string ListingFor(const std::vector<Key>& keys, const std::string& pattern, bool sigs, bool checked,
                       size_t* count);

}  // namespace vurd::pgp

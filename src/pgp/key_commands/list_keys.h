// The key listing commands: -kv[v][c] and -kc.
#pragma once

#include "pgp/session/session.h"

namespace vurd::pgp {

int ListKeys(Session& s);  // -kv[v][c] USERID RING, -kc; returns the exit status and throws Failure

}  // namespace vurd::pgp

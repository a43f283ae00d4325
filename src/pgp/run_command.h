// The one command of a run, chosen by the command line.
#pragma once

#include "pgp/session/session.h"

namespace vurd::pgp {

int RunCommand(Session& s);  // dispatches on the command; prints failures as "pgp: ..." lines

}  // namespace vurd::pgp

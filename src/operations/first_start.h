// First start on a machine without a PGP directory: the user is offered, once, to create it
// with a link to our pgp program. Declined, nothing is created and Vurd works as it always does
// (the jobs then say in the console that pgp is missing).
#pragma once

#include <string>

namespace vurd {

struct AppContext;

inline constexpr const char* kPgpDirOfferedKey = "pgpdiroffered";

void OfferPgpDirectory(AppContext& ctx, const std::string& pgpProgram);

}  // namespace vurd

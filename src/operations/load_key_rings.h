// Reads the two listing files of a refreshing job into the key tables and both lists.
#pragma once

#include <vector>

#include "core/host.h"

namespace vurd {
struct AppContext;

// A missing listing file gives "The file X does not exist" (secret side first), returned for the
// caller to show; that side then stays empty and its list shows the placeholder.
std::vector<Notice> LoadKeyRings(AppContext& ctx);
}  // namespace vurd

// Reads the two listing files of a refreshing job into the key tables and both lists.
#pragma once

namespace vurd {
struct AppContext;

// A missing listing file shows "The file X does not exist" (secret side first); that side then
// stays empty and its list shows the placeholder.
void LoadKeyRings(AppContext& ctx);
}  // namespace vurd

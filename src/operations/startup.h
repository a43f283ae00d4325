// Start-up: fixes every working path from the environment, checks for the sound file,
// loads the option marks and the ring paths, and reads the stored window position.
#pragma once

#include <optional>
#include <string>

#include "core/settings.h"

namespace vurd {

struct AppContext;

struct StartupResult {
    bool ok = true;                       // false: the program cannot run jobs safely (message shown)
    std::optional<WindowRect> windowPos;  // the stored position to restore, if any
};

// soundFileDir is the directory searched for "kennel.wav" (the current directory).
StartupResult Startup(AppContext& ctx, const std::string& soundFileDir = ".");

// Closing: stores the user choice and deletes the job files. The view then closes help and ends.
void StoreUserChoice(AppContext& ctx);
void CloseDown(AppContext& ctx);

}  // namespace vurd

// Playing a short sound file without waiting for it.
#pragma once

#include <string>

namespace vurd {

// Starts playing a WAV file in a detached player ("aplay", else "paplay", found on PATH) and returns at
// once. Does nothing when the file or a player is missing; a player that finds no sound device fails
// silently on its own, its messages discarded.
void PlaySoundAsync(const std::string& wavPath);

}  // namespace vurd

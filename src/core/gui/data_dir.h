// Where the program's data (the help book, the about picture and the kennel sound) is found at run time.
#pragma once

#include <string>

namespace vurd {

// The first directory holding a "help" folder among: <program dir>/../share/vurd (installed, and also the
// build tree, whose programs live in <build>/bin); the build tree's share/vurd, whose path is compiled in
// (VURD_BUILD_DATA_DIR). Empty when none is found.
// Needs a QCoreApplication for the program directory.
std::string FindDataDir();

// The full path of a data file such as "dogs.png" or "kennel.wav": <data dir>/<name>, or
// <data dir>/assets/<name> as in the source tree. Empty when it is in neither place.
std::string DataFilePath(const std::string& name);

}  // namespace vurd

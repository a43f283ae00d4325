// Where the program's data (the help book, the about picture and the kennel sound) is found at run time.
#pragma once

#include <string>

namespace vurd {

// <program dir>/../share/vurd when it holds a "help" folder: the installed data, and also the build
// tree's, whose programs live in <build>/bin. No path of the build tree is compiled into the program.
// Empty when it is not there.
// Needs a QCoreApplication for the program directory.
std::string FindDataDir();

// The full path of a data file such as "dogs.png" or "kennel.wav": <data dir>/<name>, or
// <data dir>/assets/<name> as in the source tree. Empty when it is in neither place.
std::string DataFilePath(const std::string& name);

}  // namespace vurd

// Starting the program with arguments: one message operation on a file or on the clipboard,
// after which the program ends.
//
//   vurd FILE          Autosense on FILE (a single argument is always one file name, blanks and all)
//   vurd -E | -D | -A  encrypt, decrypt or autosense the clipboard text; the result replaces it
//   vurd E FILE...     the first argument picks the operation (one "-" is optional), the others
//                      joined by single blanks are the file name
// Only the first letter of the switch word counts, in any case. Encryptions go to the drop
// recipients stored under DefaultTo.
#pragma once

#include <string>
#include <vector>

namespace vurd {

struct AppContext;

// The operation a switch word selects: 'A', 'D', 'E', or 0 for none (after one leading "-" is
// removed, only the first character counts, in any case).
char SwitchLetter(const std::string& switchWord);

// Performs the one operation the arguments name. Returns the exit status the program ends with:
// 0, or 1 when an error message was shown, the operation could not start, or its job failed (a
// line of it failed, or it was ended before its end; without a display each failure is shown as
// "pgp failed: ..." on standard error).
int HandleCommandLine(AppContext& ctx, const std::vector<std::string>& args);

// A file dropped onto the main window: Autosense on it in file mode, as a start with a bare
// file name does (decrypted when it holds armor, otherwise encrypted to the drop recipients).
// The option marks are left as they were.
void DropFile(AppContext& ctx, const std::string& file);

}  // namespace vurd

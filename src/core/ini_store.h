// A small INI store with the behaviour of the classic private-profile functions:
// section and key names match without regard to case, a missing file or key reads as the
// empty text, and a write changes one line only, keeping every other section, key, comment
// and the line order as they were. Writes replace the file atomically.
#pragma once

#include <string>

namespace vurd {

// The value of key in section, or "" when the file, the section or the key is missing.
// The value is everything after the first "=" of the line, with a final carriage return
// removed; the first matching section and key win.
std::string IniRead(const std::string& file, const std::string& section, const std::string& key);

// Stores value under key in section, creating the file and the section when missing.
// An empty value is stored as "key=" (the key stays, with an empty value). On failure returns
// false and puts a one-line reason into *error; the file is then unchanged.
bool IniWrite(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value, std::string* error);

// The text of the file after the write, for a file whose current text is given (pure core of IniWrite).
std::string IniApplyWrite(const std::string& text, const std::string& section, const std::string& key,
                          const std::string& value);
std::string IniLookup(const std::string& text, const std::string& section, const std::string& key);

// Writes data to path through a temporary file in the same directory, flushed and renamed.
// A symbolic link at path is followed, so the link stays and its target is replaced.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error);

}  // namespace vurd

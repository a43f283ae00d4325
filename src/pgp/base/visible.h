// Text from outside (user IDs, stored file names, message text, gpg's lines) made safe for a terminal.
#pragma once
#include <string>
#include <string_view>

namespace vurd::pgp {

// Every control character (C0, DEL, C1 in UTF-8) and every byte that is not part of a valid UTF-8
// sequence becomes '?'. With keepLines, tabs and line ends stay ("\r\n" becomes "\n"; a lone CR is '?').
std::string Visible(std::string_view text, bool keepLines);

// How much of `text` can be made visible now when more may follow: all of it but an unfinished UTF-8
// sequence or a CR at its end.
size_t VisiblePrefix(std::string_view text);

// Copies a file to standard output through Visible(..., true), in blocks. False on a read or write error.
bool ShowVisible(const std::string& path);

}  // namespace vurd::pgp

// Where a message operation's input comes from and where its result goes: the open-file dialog,
// the clipboard copied to and from the two clipboard files, the armor test of Autosense, and the
// three File menu commands that drive an operation.
#pragma once

#include <optional>
#include <string>

#include "core/host.h"

namespace vurd {

struct AppContext;

inline constexpr const char kArmorMarker[] = "-----BEGIN PGP";

// The names a message job writes into its PGP line, as batch words: the program prefix, the input
// file and, when the source is the clipboard, the output file (empty otherwise). Nothing, after a
// message, when one of them cannot be written.
struct MessageNames {
    std::string pgp, input, output;
};
std::optional<MessageNames> MessageJobNames(AppContext& ctx, const std::string& inputFile);

// True when a file of that name exists (a folder does not count). Otherwise shows the missing
// file message (title "Error", information icon) and returns false.
bool InputFileExists(AppContext& ctx, const std::string& name);

// Shows the open-file dialog with the request's title, flags, folder and extension, starting
// from ctx.dialogFileName. The dialog's file name afterwards (the chosen one, or the one it
// started with on a cancel) becomes SourceFile and the dialog's name for next time. Returns
// false when the dialog was cancelled.
bool ShowOpenDialog(AppContext& ctx, FileDialogRequest request);
bool ShowOpenDialog(AppContext& ctx, const std::string& Title, int Flags);

// Clipboard mode: the clipboard text goes into ClipInFile, which becomes SourceFile; no dialog.
// Otherwise the open-file dialog. Returns false when the dialog was cancelled or ClipInFile
// could not be written, and the caller then ends quietly.
bool GetSourceFile(AppContext& ctx, const std::string& Title, int Flags);

// Writes the clipboard text and one CR LF into the file (a clipboard without text counts as
// empty). Returns false, after a message, when the file cannot be written.
bool ClipboardToFile(AppContext& ctx, const std::string& FileName);

// Puts the file's text less its last byte on the clipboard (a file of no bytes gives the empty
// text). A missing file shows "File not found for clipboard" (title "Small Problem") and the
// clipboard keeps what it held.
void ClipboardFromFile(AppContext& ctx, const std::string& FileName);

// True when a line of the file begins with the armor marker, at its very first character and in
// the case written. Lines end at LF or CR. The file is read once in pieces of fixed size and the
// reading stops at the first armor line. A missing file shows the missing file message.
bool IsArmored(AppContext& ctx, const std::string& FileName);

// Autosense: Decrypt when the file holds armor, otherwise EncryptSign (to the drop recipients
// when UseDropRecipients).
void Autosense(AppContext& ctx, const std::string& InputFile, bool UseDropRecipients);

// The same test over text held in memory.
bool HasArmorLine(const std::string& text);

// File, Encrypt... / Decrypt... / Autosense.
void FileEncrypt(AppContext& ctx);
void FileDecrypt(AppContext& ctx);
void FileAutosense(AppContext& ctx);

}  // namespace vurd

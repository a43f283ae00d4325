// The one door to the desktop: environment, message boxes, clipboard, the open-file dialog,
// help, sound, running a job's console and ending the program. The window program uses the
// Qt implementation; tests use a fake that records every call and answers from a script.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vurd {

// Message box styles as numbers: buttons and icon, added together.
enum MessageStyle : int {
    kMsgOk = 0,
    kMsgIconCritical = 16,
    kMsgIconQuestion = 32,
    kMsgIconExclamation = 48,
    kMsgIconInformation = 64,
};

// A message as the desktop shows it. The rooms below the operations return what went wrong as
// notices; the operation that called them shows each one once, in the order they came.
struct Notice {
    std::string text;
    int style = kMsgOk;
    std::string title;
};

// Open-file dialog flags as numbers.
enum FileDialogFlag : int {
    kOfnHideReadOnly = 4,
    kOfnNoChangeDir = 8,
    kOfnFileMustExist = 4096,
    kOfnCreatePrompt = 8192,
};

struct FileDialogRequest {
    std::string title;
    int flags = 0;
    std::string fileName;  // name or pattern shown first, e.g. "*.*"
    std::string initialDir;
    std::string defaultExt;
    // A save dialog: its button says Save, fileName is the name offered, and a name that exists is
    // taken without a question (the caller decides what to do with it).
    bool save = false;
};

// Help engine commands.
enum HelpCommand : int { kHelpContext = 1, kHelpQuit = 2, kHelpHelpOnHelp = 4, kHelpPartialKey = 0x105 };

// What the console launcher decided: the program and arguments to start, and whether they
// run in the calling terminal (no window of their own).
struct ConsoleCommand {
    std::vector<std::string> argv;
    bool inlineConsole = false;
    std::string terminalName;  // for messages
    // A FIFO whose write end the job's batch interpreter holds while it runs: one byte when it
    // starts, the end of file when it is over, in whatever terminal it runs. "" when there is none.
    std::string jobFifo;
};

struct JobOutcome {
    bool started = false;
    std::string error;  // why the console could not be started
    // The console program ended and no batch interpreter ever started in it.
    bool endedWithoutJob = false;
};

class Host {
  public:
    virtual ~Host() = default;
    virtual std::string env(const std::string& name) const = 0;
    // Sets an environment variable for this program and the jobs it starts from now on.
    virtual void setEnv(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    virtual void messageBox(const std::string& text, int style, const std::string& title) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool askYesNo(const std::string& text, const std::string& title) = 0;
    // The same, where Enter answers No: for a question whose Yes changes a file of the user's.
    virtual bool askNoYes(const std::string& text, const std::string& title) { return askYesNo(text, title); }
    // The clipboard's plain text, or nothing when it holds no text.
    virtual std::optional<std::string> clipboardText() = 0;
    virtual void setClipboardText(const std::string& text) = 0;
    // The chosen file name, or nothing when the dialog was cancelled.
    virtual std::optional<std::string> openFileDialog(const FileDialogRequest& request) = 0;
    virtual void help(int command, int data) = 0;
    virtual void playSound(const std::string& file) = 0;
    // Starts the console and returns when the job has ended: when the batch interpreter has let
    // go of the command's jobFifo (the terminal program may have returned long before), or, without
    // one, when the console has ended. A console that ends without the interpreter ever starting
    // in it ends the wait too. The user interface stays responsive meanwhile, but the process
    // sleeps until then.
    virtual JobOutcome runJob(const ConsoleCommand& command) = 0;
    // The console's font size (the word {fontsize} of its command) when it, and the desktop that
    // the toolkit will start on, can be known before the window's toolkit has started; nothing
    // otherwise, and then no job starts early.
    virtual std::optional<int> consoleFontPointsBeforeToolkit() { return std::nullopt; }
    // Starts a job's console at once and returns without waiting, before the toolkit has started
    // (the command has its font size filled in). At most one such job at a time; awaitJob waits
    // for it as runJob does. False, with *error, when it did not start.
    virtual bool startJob(const ConsoleCommand& command, std::string* error) {
        (void)command;
        if (error) *error = "no early console";
        return false;
    }
    // Waits for the job that startJob started, as runJob waits for its own job.
    virtual JobOutcome awaitJob() { return JobOutcome{}; }
    // A desktop notification, where a notification service runs on the session bus; nothing
    // otherwise. The texts are plain (no markup).
    virtual void notify(const std::string& title, const std::string& body) = 0;
    // Text for the user on standard output (the command-line start's result).
    virtual void writeOutput(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
};

}  // namespace vurd

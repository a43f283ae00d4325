// The desktop through Qt: message boxes, the clipboard, the open-file dialog, the help window,
// sound and the console of a job. Without a display (headless) message boxes go to standard
// error as "Title: text" and dialogs are answered as cancelled.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/gui/help_viewer.h"
#include "core/host.h"

class QWidget;
struct xcb_connection_t;

namespace vurd {

class QtHost : public Host {
  public:
    explicit QtHost(bool headless);
    ~QtHost() override;

    void setDialogParent(QWidget* parent) { parent_ = parent; }
    void setHelpFactory(std::function<HelpViewer*()> factory) { helpFactory_ = std::move(factory); }
    // How long a console program that ended cleanly is given for its job to start elsewhere (a
    // terminal server's window) before the job counts as never run.
    void setLateJobGrace(int milliseconds) { lateJobGraceMs_ = milliseconds; }

    std::string env(const std::string& name) const override;
    void messageBox(const std::string& text, int style, const std::string& title) override;
    bool askYesNo(const std::string& text, const std::string& title) override;
    bool askNoYes(const std::string& text, const std::string& title) override;
    std::optional<std::string> clipboardText() override;
    void setClipboardText(const std::string& text) override;
    std::optional<std::string> openFileDialog(const FileDialogRequest& request) override;
    void help(int command, int data) override;
    void playSound(const std::string& file) override;
    JobOutcome runJob(const ConsoleCommand& command) override;
    // On an X server, from its "Xft.dpi" resource (ConsoleFontPointsOnX); the connection made for
    // it stays open until the job is awaited, so that the server does not start over in between.
    std::optional<int> consoleFontPointsBeforeToolkit() override;
    // The console (its program by its full path) started with posix_spawn, before any Qt object exists, with
    // the environment that Qt leaves to the programs it starts (without DESKTOP_STARTUP_ID, which Qt takes);
    // its end is watched through a process file descriptor.
    bool startJob(const ConsoleCommand& command, std::string* error) override;
    JobOutcome awaitJob() override;
    // Through the session bus's notification service (desktop_notification.h); nothing headless.
    void notify(const std::string& title, const std::string& body) override;

    // When this program owns the clipboard, a small helper process keeps serving its text
    // after the program has ended, until another program takes the clipboard over: wl-copy
    // under Wayland, else this program started again with --serve-clipboard.
    void handOverClipboard(const std::string& selfExecutable);

  private:
    bool ask(const std::string& text, const std::string& title, bool noByDefault);

    bool headless_;
    QPointer<QWidget> parent_;
    std::function<HelpViewer*()> helpFactory_;
    HelpViewer* help_ = nullptr;
    std::optional<std::string> lastClipboardText_;
    int lateJobGraceMs_ = 20000;
    xcb_connection_t* xBeforeToolkit_ = nullptr;
    int xScreenBeforeToolkit_ = 0;
    int startedPid_ = -1;
    int startedPidFd_ = -1;  // readable once the started console has ended
    int startedFifo_ = -1;
};

// The name filters of a file dialog that starts with that name: all files first, then the name
// when it is a pattern that lists fewer.
QStringList FileDialogFilters(const std::string& fileName);

// The helper process' side: serves text read from standard input as the clipboard until
// another owner takes it. Returns the exit status.
int ServeClipboard();

}  // namespace vurd

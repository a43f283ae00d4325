// A desktop for tests: records every call and answers from what the test put in.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/host.h"

namespace vurd::testing {

// An in-memory Host that a test scripts and then inspects. Input goes into the public environment,
// clipboard and answer queues before the code under test runs; each question or file dialog takes
// the next answer from the front of its queue. Calls such as message boxes, jobs and notifications
// are appended to vectors in call order, and nothing here resets them between uses.
struct RecordedMessage {
    std::string text;
    int style;
    std::string title;
};

class FakeHost : public Host {
  public:
    std::map<std::string, std::string> environment;
    std::vector<RecordedMessage> messages;
    std::deque<bool> yesNoAnswers;  // empty queue = No
    std::vector<std::string> questions;
    std::vector<bool> questionsNoByDefault;  // per question: Enter answers No
    std::optional<std::string> clipboard;
    int clipboardWrites = 0;
    std::deque<std::optional<std::string>> dialogAnswers;  // nothing = cancel; empty queue = cancel
    std::vector<FileDialogRequest> dialogRequests;
    std::vector<std::pair<int, int>> helpRequests;
    std::vector<std::string> soundsPlayed;
    std::vector<ConsoleCommand> jobs;
    std::vector<std::pair<std::string, std::string>> notifications;  // title, body
    std::string output;                                              // what went to standard output
    // Runs in place of the console: the test may read the batch file and write what PGP would.
    std::function<JobOutcome(const ConsoleCommand&)> onJob;
    // A console started before the toolkit (startJob): its font size, whether it starts, and the
    // commands started; awaitJob runs onJob for the started command, as runJob does.
    std::optional<int> fontPointsBeforeToolkit = 10;
    bool consolesStartEarly = true;
    std::vector<ConsoleCommand> startedJobs;
    int awaitedJobs = 0;

    std::string env(const std::string& name) const override {
        auto it = environment.find(name);
        return it == environment.end() ? "" : it->second;
    }
    void setEnv(const std::string& name, const std::string& value) override { environment[name] = value; }
    void messageBox(const std::string& text, int style, const std::string& title) override {
        messages.push_back({text, style, title});
    }
    bool askYesNo(const std::string& text, const std::string&) override {
        questions.push_back(text);
        questionsNoByDefault.push_back(false);
        if (yesNoAnswers.empty()) return false;
        bool a = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return a;
    }
    bool askNoYes(const std::string& text, const std::string& title) override {
        const bool answer = askYesNo(text, title);
        questionsNoByDefault.back() = true;
        return answer;
    }
    std::optional<std::string> clipboardText() override { return clipboard; }
    void setClipboardText(const std::string& text) override {
        clipboard = text;
        ++clipboardWrites;
    }
    std::optional<std::string> openFileDialog(const FileDialogRequest& r) override {
        dialogRequests.push_back(r);
        if (dialogAnswers.empty()) return std::nullopt;
        auto a = dialogAnswers.front();
        dialogAnswers.pop_front();
        return a;
    }
    void help(int command, int data) override { helpRequests.emplace_back(command, data); }
    void playSound(const std::string& file) override { soundsPlayed.push_back(file); }
    void notify(const std::string& title, const std::string& body) override {
        notifications.emplace_back(title, body);
    }
    void writeOutput(const std::string& text) override { output += text; }
    std::optional<int> consoleFontPointsBeforeToolkit() override { return fontPointsBeforeToolkit; }
    bool startJob(const ConsoleCommand& c, std::string* error) override {
        if (!consolesStartEarly) {
            if (error) *error = "refused by the test";
            return false;
        }
        startedJobs.push_back(c);
        return true;
    }
    JobOutcome awaitJob() override {
        ++awaitedJobs;
        if (startedJobs.empty()) return JobOutcome{};
        if (onJob) return onJob(startedJobs.back());
        return JobOutcome{true, ""};
    }
    JobOutcome runJob(const ConsoleCommand& c) override {
        jobs.push_back(c);
        if (onJob) return onJob(c);
        return JobOutcome{true, ""};
    }
};

}  // namespace vurd::testing

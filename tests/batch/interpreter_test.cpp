// The batch interpreter run as a real process on real batch files, with argv_report as the program that
// tells which arguments arrived.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>

#include "batch_run.h"
#include "runner/batch/batch_outcome.h"
#include "runner/batch/batch_word.h"

namespace vurd::testing {
namespace {

using V = std::vector<std::string>;
namespace fs = std::filesystem;

// The quoting result is dereferenced unchecked, so a name may come through here only if the
// quoting helper accepts it.
std::string Q(const std::string& name) {
    return *QuoteBatchWord(name, nullptr);
}

// Built once, before the first test runs. It is joined straight onto other text, so each use
// brings its own leading blank before the arguments.
const std::string R = ReportProgram();

// The permission bits of a file, or all ones when it is not there.
unsigned ModeOf(const std::string& path) {
    // The mask drops the setuid, setgid and sticky bits. A missing file gives a value no masked
    // mode can equal, so comparing with 0600u also fails when the file was never made.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : ~0u;
}

// Puts all the cases into one batch, one program line each, and compares the whole list of reports
// at the end. This checks the splitting of each line as well as the number and order of the runs.
TEST(Interpreter, ProgramLinesReachTheChildAsTheseArguments) {
    ScratchDir dir;
    struct Case {
        // The raw text placed directly after the program word, including the blank that separates
        // the first argument.
        std::string args;
        // Quotes in the middle of a word join its parts, so a"b  c"d arrives as the one argument
        // ab  cd. An unclosed quote runs to the end of the line and takes the trailing blanks, >
        // and | with it. Characters special to a Unix shell arrive as they stand.
        V expected;
    } cases[] = {
        {" a b", {"a", "b"}},
        {"\t\ta   \t b  \t ", {"a", "b"}},
        {"  -kvvc \" \" ring", {"-kvvc", " ", "ring"}},
        {" \"\" x \"\"", {"", "x", ""}},
        {" a\"b  c\"d", {"ab  cd"}},
        {" x \"unclosed  > rest | of  ", {"x", "unclosed  > rest | of  "}},
        {" $HOME %PATH% * ~ `id` $(id) ;&", {"$HOME", "%PATH%", "*", "~", "`id`", "$(id)", ";&"}},
        {"", {}},
    };
    std::string batch = "@echo off\r\n";
    V expected_lines;
    std::vector<V> expected;
    for (const auto& c : cases) {
        batch += R + c.args + "\r\n";
        // The case without arguments adds an empty vector, so its line must still produce a
        // report, one with no arguments in it.
        expected.push_back(c.expected);
    }
    const BatchRun run = RunBatch(dir, batch);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Reports(run.out), expected);
}

// Echo is on at the start, so "echo hello" appears twice: first the line itself, then its result.
// A leading @ hides the line for that one command, and "@echo off" hides the lines after it until
// "echo on".
TEST(Interpreter, EchoStateAndAtSign) {
    ScratchDir dir;
    const BatchRun run = RunBatch(dir,
                                  "echo hello\r\n"
                                  "echo\r\n"
                                  "@echo quiet line\r\n"
                                  "rem shown while echo is on\r\n"
                                  "\r\n"
                                  "@echo off\r\n"
                                  "echo world\r\n"
                                  "echo\r\n"
                                  "cls\r\n"
                                  "rem not shown\r\n"
                                  "echo on\r\n"
                                  "@rem quiet\r\n"
                                  "echo last\n");
    // The whole output is compared, so the blank line and cls must add nothing here, where
    // standard output is no terminal. The last line ends in a bare \n and must be read like the
    // ones ending in \r\n.
    EXPECT_EQ(run.out,
              "echo hello\nhello\n"
              "echo\nECHO is on\n"
              "quiet line\n"
              "rem shown while echo is on\n"
              "world\n"
              "ECHO is off\n"
              "echo last\nlast\n");
    EXPECT_EQ(run.exit_status, 0);
}

// Nine lines, of which only the last can run. The first five fail to name a runnable program: an
// unknown name, a path into a missing directory, a file that is not executable, a directory and an
// empty word. The next three use syntax that is refused: a pipe, input redirection and a > without
// a name.
TEST(Interpreter, UnknownProgramsAndBadLinesDoNotStopTheBatch) {
    ScratchDir dir;
    WriteFile(dir / "not-executable", "data");
    fs::create_directory(dir / "a-directory");
    const BatchRun run =
        RunBatch(dir,
                 "@echo off\r\n"
                 "no-such-program-vurd a b\r\n"
                 "/no/such/dir/pgp -kvvc\r\n" +
                     Q(dir / "not-executable") + "\r\n" + Q(dir / "a-directory") +
                     "\r\n"
                     "\"\" x\r\n" +
                     R + " a | more\r\n" + R + " < input\r\n" + R + " >\r\n" + R + " after\r\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(Reports(run.out), std::vector<V>{{"after"}});
    size_t bad = 0;
    // Each round starts one character after the last match, so the loop counts every occurrence of
    // the message and stops at npos.
    for (size_t p = 0; (p = run.err.find("Bad command or file name\n", p)) != std::string::npos; ++p) ++bad;
    EXPECT_EQ(bad, 5u) << run.err;
    EXPECT_NE(run.err.find("Pipes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Input redirection"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no file name"), std::string::npos) << run.err;
}

// The search has to get past a directory that does not exist and an empty PATH entry before it
// reaches the one that holds the program.
TEST(Interpreter, ProgramsAreFoundInPath) {
    ScratchDir dir;
    fs::create_directory(dir / "bin");
    fs::copy_file(ARGV_REPORT_EXE, dir / "bin/reporter");
    // The / of ScratchDir binds tighter than +, so the path is complete before it is joined to the
    // text on its left. The other batches here are put together in the same way.
    const BatchRun run =
        RunBatch(dir, "@echo off\r\nreporter found\r\n", "", {"PATH=/nonexistent::" + dir / "bin"});
    EXPECT_EQ(Reports(run.out), std::vector<V>{{"found"}});
}

// Covers > with and without blanks around it, a quoted file name with blanks and a plus sign, a
// file that exists already, and >> after >. The unredirected last line shows that a redirect holds
// for its own line only.
TEST(Interpreter, RedirectSendsOutputToAFreshPrivateFile) {
    ScratchDir dir;
    fs::create_directory(dir / "sub dir");
    WriteFile(dir / "old", "old content that is longer than the report\n");
    chmod((dir / "old").c_str(), 0644);
    const BatchRun run =
        RunBatch(dir, "@echo off\r\n" + R + "  -kvvc \" \" ring>" + Q(dir / "listing") + "\r\n" + R +
                          " b > " + Q(dir / "sub dir/o u+t") + "\r\n" + R + " c>" + Q(dir / "old") + "\r\n" +
                          R + " d >>" + Q(dir / "old") + "\r\n" + R + " visible\r\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    // Only the unredirected line may show up on the interpreter's own output; the other four
    // reports went to files.
    EXPECT_EQ(Reports(run.out), std::vector<V>{{"visible"}});
    EXPECT_EQ(Reports(ReadFile(dir / "listing")), (std::vector<V>{{"-kvvc", " ", "ring"}}));
    EXPECT_EQ(Reports(ReadFile(dir / "sub dir/o u+t")), std::vector<V>{{"b"}});
    // Both reports are there because >> added to what > had just written; a second truncation
    // would have left only d.
    EXPECT_EQ(Reports(ReadFile(dir / "old")), (std::vector<V>{{"c"}, {"d"}}));
    struct stat st {};
    ASSERT_EQ(stat((dir / "listing").c_str(), &st), 0);
    // A file made by a redirect is for its owner alone, with no rights for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Three kinds of target are refused: one in a missing directory, a symbolic link and a directory.
// The program of such a line is not run with its output sent elsewhere instead, so of the four
// report lines only "after" reaches standard output. A rem redirect that fails does not stop the
// batch either.
TEST(Interpreter, RedirectThatCannotBeOpenedSkipsTheLineWithAMessage) {
    ScratchDir dir;
    WriteFile(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "a-dir");
    const std::string missing = dir / "no such dir/vurds.tmp";
    const BatchRun run = RunBatch(dir, "@echo off\r\n" + R + " one>" + Q(missing) + "\r\n" + R + " two>" +
                                           Q(dir / "link") + "\r\n" + R + " three>" + Q(dir / "a-dir") +
                                           "\r\nrem>" + Q(missing) + "\r\n" + R + " after\r\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(Reports(run.out), std::vector<V>{{"after"}});
    // The text ends in a colon and a blank because a reason follows it, and the test leaves that
    // reason open.
    EXPECT_NE(run.err.find("Cannot create the file " + missing + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(dir / "link" + ": it is a symbolic link"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(dir / "a-dir"), std::string::npos) << run.err;
    // The link was neither followed, which would have changed this file, nor replaced by a new
    // file, which the next check would catch.
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// The program is looked up before the redirect is opened. In the other order a mistyped program
// would leave an empty file behind, or empty one that was there.
TEST(Interpreter, UnknownProgramCreatesNoRedirectFile) {
    ScratchDir dir;
    const BatchRun run =
        RunBatch(dir, "@echo off\r\n/no/pgp -kvvc \" \" ring>" + Q(dir / "vurds.tmp") + "\r\n");
    EXPECT_EQ(run.err, "Bad command or file name\n");
    EXPECT_FALSE(fs::exists(dir / "vurds.tmp"));
}

// A rem followed by nothing but a redirect makes an empty file, or empties an existing one. Once
// other words come after rem, the whole line is a remark and its > creates nothing, as the
// "comment" file shows.
TEST(Interpreter, RemCreatesEmptyFiles) {
    ScratchDir dir;
    WriteFile(dir / "existing", "content");
    const BatchRun run = RunBatch(dir, "@echo off\r\nrem>" + Q(dir / "pubring.pgp") + "\r\nrem >" +
                                           Q(dir / "my ring.pgp") + "\r\nrem > " + Q(dir / "existing") +
                                           "\r\nrem just words > " + Q(dir / "comment") + "\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_regular_file(dir / "pubring.pgp"));
    EXPECT_EQ(fs::file_size(dir / "pubring.pgp"), 0u);
    EXPECT_EQ(fs::file_size(dir / "my ring.pgp"), 0u);
    EXPECT_EQ(fs::file_size(dir / "existing"), 0u);
    EXPECT_FALSE(fs::exists(dir / "comment"));
}

TEST(Interpreter, CopyAppendsAndConcatenates) {
    ScratchDir dir;
    // The names contain a blank and a plus sign, so the quotes must keep the + inside a name apart
    // from the + that separates the sources.
    const std::string a = dir / "clip in.tmp", k = dir / "key+1.asc", c = dir / "c";
    WriteFile(a, "text\r\n");
    WriteFile(k, "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n");
    WriteFile(c, "old");
    // The pipe of "echo y" into copy is accepted, although other pipes are refused. The target is
    // also the first source, which makes the copy an append to that file.
    const std::string line = "echo y | copy " + Q(a) + "+" + Q(k) + " " + Q(a) + "\r\n";
    // The append line is there twice, so the key block must end up in the file twice. The last
    // copy runs after both and therefore sees the grown file.
    const BatchRun run = RunBatch(
        dir, "@echo off\r\n" + line + line + "copy " + Q(k) + "+" + Q(k) + "+" + Q(a) + " " + Q(c) + "\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(a),
              "text\r\n-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n");
    // The old content of the target is gone, because it is not among the sources. A source named
    // twice is written twice.
    EXPECT_EQ(ReadFile(c), ReadFile(k) + ReadFile(k) + ReadFile(a));
    EXPECT_NE(run.out.find("1 file(s) copied"), std::string::npos);
}

// The first source is missing but is also the target, so it counts as empty and only KEY is
// written. A missing source that is not the target is an error, as the next test shows.
TEST(Interpreter, CopyIntoATargetThatDoesNotExistYetCreatesIt) {
    ScratchDir dir;
    WriteFile(dir / "k.asc", "KEY");
    const BatchRun run = RunBatch(dir, "@echo off\r\necho y | copy " + Q(dir / "new") + "+" +
                                           Q(dir / "k.asc") + " " + Q(dir / "new") + "\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(dir / "new"), "KEY");
}

// Three copies that must be refused before anything is written: one with a missing second source,
// one that names the target again as a later source, and one whose only source is missing. The
// first two would otherwise damage the file they append to, and the last would leave an empty one.
TEST(Interpreter, CopyWithAMissingOrSelfSourceLeavesTheTargetAlone) {
    ScratchDir dir;
    WriteFile(dir / "a", "A");
    const BatchRun run = RunBatch(dir, "@echo off\r\necho y | copy " + Q(dir / "a") + "+" + Q(dir / "gone") +
                                           " " + Q(dir / "a") + "\r\ncopy " + Q(dir / "a") + "+" +
                                           Q(dir / "a") + " " + Q(dir / "a") + "\r\ncopy " + Q(dir / "gone") +
                                           " " + Q(dir / "b") + "\r\n" + R + " after\r\n");
    EXPECT_EQ(ReadFile(dir / "a"), "A");
    EXPECT_FALSE(fs::exists(dir / "b"));
    EXPECT_NE(run.err.find("File not found - " + dir / "gone"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot be copied onto itself"), std::string::npos) << run.err;
    EXPECT_EQ(Reports(run.out), std::vector<V>{{"after"}});
}

// The interpreter and its children share one standard input. Pause may take a single byte from it
// and must not read ahead, or the program after it would lose its input.
TEST(Interpreter, PauseTakesOneByteAndEndsAtEndOfInput) {
    ScratchDir dir;
    const V env = {"ARGV_REPORT_STDIN=1"};
    BatchRun run = RunBatch(dir, "@echo off\r\npause\r\n" + R + " x\r\n", "yes\n", env);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the output begins with the prompt.
    EXPECT_EQ(run.out.rfind("Press any key to continue . . .\n", 0), 0u) << run.out;
    // Of "yes\n" the pause took the y, and the child read all the rest.
    EXPECT_EQ(StdinReports(run.out), V{"es\n"});

    // With empty input each pause meets the end of the file at once. Both must return, or the run
    // would never reach the last line.
    run = RunBatch(dir, "@echo off\r\npause\r\npause\r\n" + R + " after\r\n", "", env);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(Reports(run.out), std::vector<V>{{"after"}});
}

// The status tells about the interpreter, not about the commands in the batch: 0 when the batch
// was run, even if a line failed, 1 when the batch file could not be read, and 2 when no file was
// named.
TEST(Interpreter, ExitStatus) {
    ScratchDir dir;
    EXPECT_EQ(RunBatch(dir, "").exit_status, 0);
    EXPECT_EQ(RunBatch(dir, "@echo off\r\n/no/program\r\n").exit_status, 0);
    const BatchRun missing = RunInterpreter(dir, {dir / "missing.bat"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.err.find(dir / "missing.bat"), std::string::npos);
    EXPECT_EQ(RunInterpreter(dir, {}).exit_status, 2);
}

// One argument of 60000 characters, followed by numbers until the line exceeds 100000, checks that
// neither a word nor a line is cut at a fixed size.
TEST(Interpreter, LongLinesAndBlankRuns) {
    ScratchDir dir;
    const std::string big(60000, 'x');
    std::string line = R + " " + big;
    V expected = {big};
    for (int i = 0; line.size() < 100000; ++i) {
        // The separators take turns: a tab, four blanks, then a mix of both. Each run of them must
        // count as one separator and produce no empty argument.
        line += (i % 3 == 0 ? "\t" : i % 3 == 1 ? "    " : " \t  ") + std::to_string(i);
        expected.push_back(std::to_string(i));
    }
    const BatchRun run = RunBatch(dir, "@echo off\r\n" + line + "\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Reports(run.out), std::vector<V>{expected});
}

// Every name that the quoting helper accepts reaches the child as exactly that argument, names the file of a
// redirect and of a copy.
TEST(Interpreter, QuotedNamesRoundTrip) {
    ScratchDir dir;
    // The list mixes blanks at either end, characters with a meaning in batch lines or in a Unix
    // shell, the name of a built-in command, and bytes that are not valid UTF-8.
    const V names = {"plain.asc", "with blank", " lead",  "trail ",      "two  blanks",
                     "tab\tname", "a+b",        "+",      "x&y",         ";&|<>$()",
                     "`id`",      "~",          "*",      "-leading",    "@at",
                     "echo",      "'single'",   "%TEMP%", "back\\slash", "\xff\xfe\x80",
                     "!bang"};
    std::string batch = "@echo off\r\n";
    std::vector<V> expected;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // Each name gets three files, told apart by their prefix: the bare name as the copy
        // target, "k" with the index for the key, and "r" for the redirected report.
        const std::string file = dir / name, key = dir / ("k" + std::to_string(i) + name);
        // The index makes each content different, so a copy that went to the wrong file would
        // show.
        WriteFile(file, "A" + std::to_string(i));
        WriteFile(key, "K");
        batch += R + " " + Q(name) + "\r\n";
        batch += R + " " + Q(name) + ">" + Q(dir / ("r" + name)) + "\r\n";
        batch += "echo y | copy " + Q(file) + "+" + Q(key) + " " + Q(file) + "\r\n";
        // Only the first of the two program lines reports on standard output; the second one's
        // report goes to its file. That leaves one expected entry for each name.
        expected.push_back({name});
    }
    const BatchRun run = RunBatch(dir, batch);
    EXPECT_EQ(run.err, "");
    // The copy lines' messages stand between the reports on standard output.
    EXPECT_EQ(Reports(run.out), expected);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Reports(ReadFile(dir / ("r" + names[i]))), std::vector<V>{{names[i]}}) << names[i];
        // The copy appended the key to the file's own content, so the file of index 3 must hold
        // "A3K".
        EXPECT_EQ(ReadFile(dir / names[i]), "A" + std::to_string(i) + "K") << names[i];
    }
}

// Every line that fails is in the outcome file beside the batch file, with its line number and
// status, and the file says that the job finished; the lines after a failure still run.
TEST(Interpreter, OutcomeFileNotesEachFailedLine) {
    ScratchDir dir;
    fs::create_directory(dir / "sub");
    const BatchRun run = RunBatch(dir,
                                  "@echo off\r\n"                       // 1
                                  "/bin/sh -c \"exit 3\"\r\n"           // 2
                                  "/bin/sh -c \"kill -TERM $$\"\r\n" +  // 3
                                      R +
                                      " fine\r\n" +                                     // 4
                                      "no-such-program-vurd \"a\x1b[2Jb\"\r\n" +        // 5
                                      R + " | more\r\n" +                               // 6
                                      "copy " + Q(dir / "gone") + " " + Q(dir / "x") +  // 7
                                      "\r\nrem>" + Q(dir / "no/dir") + "\r\n" +         // 8
                                      R + " out>" + Q(dir / "sub") + "\r\n" +           // 9
                                      R + " last\r\n");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(Reports(run.out), (std::vector<V>{{"fine"}, {"last"}}));
    using K = BatchFailure::Kind;
    // A line refused for its syntax never becomes a command, so its record holds the whole line as
    // it was written.
    const std::string raw6 = VisibleText(R + " | more");
    const std::vector<BatchFailure> expected = {
        {2, K::kExit, 3, "sh -c \"exit 3\""},
        {3, K::kSignal, SIGTERM, "sh -c \"kill -TERM $$\""},
        {5, K::kNotRun, 0, "no-such-program-vurd a\\x1b[2Jb"},
        {6, K::kNotRun, 0, raw6},
        {7, K::kExit, 1, VisibleText("copy " + Q(dir / "gone") + " " + Q(dir / "x"))},
        {8, K::kExit, 1, VisibleText("rem>" + Q(dir / "no/dir"))},
        {9, K::kNotRun, 0, "argv_report out"},
    };
    const std::string text = ReadFile(dir / "vurdjob.tmp");
    const auto outcome = ParseOutcome(text);
    // This has to stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(outcome) << text;
    EXPECT_TRUE(outcome->finished);
    EXPECT_EQ(outcome->failures, expected) << text;
    // Each failed command is told once at the end; control characters never reach the terminal.
    for (const BatchFailure& f : expected)
        EXPECT_NE(run.out.find("Command failed: " + FailureText(f) + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    // No terminal: no question at the end.
    EXPECT_EQ(run.out.find("Press any key"), std::string::npos);
    EXPECT_EQ(ModeOf(dir / "vurdjob.tmp"), 0600u);
}

// Starts with an outcome left by an earlier job, readable by everyone and listing a failure.
// Neither its text nor its mode may survive the new run.
TEST(Interpreter, OutcomeFileOfAJobWithoutFailuresAndOfAnUnreadableBatch) {
    ScratchDir dir;
    WriteFile(dir / "vurdjob.tmp", "an earlier job's outcome\nfailed 1 exit 1 old\n");
    chmod((dir / "vurdjob.tmp").c_str(), 0644);
    BatchRun run = RunBatch(dir, "@echo off\r\n" + R + " ok\r\n");
    EXPECT_EQ(ReadFile(dir / "vurdjob.tmp"), "vurd-batch outcome\nrun 2 argv_report ok\nfinished\n");
    EXPECT_EQ(ModeOf(dir / "vurdjob.tmp"), 0600u);
    EXPECT_EQ(run.out.find("Command failed"), std::string::npos);

    // The batch file does not exist, but its folder does, so the outcome is still written there.
    // It must replace the one from the run above, which listed no failure.
    run = RunInterpreter(dir, {dir / "missing.bat"});
    EXPECT_EQ(run.exit_status, 1);
    const auto outcome = ParseOutcome(ReadFile(dir / "vurdjob.tmp"));
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->failures.size(), 1u);
    EXPECT_EQ(outcome->failures[0].kind, BatchFailure::Kind::kNotRun);
}

// The interpreter runs only the user's own batch file from a folder that nobody else may write to;
// in a folder that is not private to the user it writes nothing at all, not even its outcome.
TEST(Interpreter, RunsOnlyTheUsersOwnBatchFileFromAPrivateFolder) {
    struct Case {
        const char* name;
        // Changes a folder and batch file that would be accepted into the state under test.
        std::function<void(const std::string& folder, const std::string& batch)> make;
        // Giving a file to another user takes root rights, so these cases are skipped for anyone
        // else.
        bool root_only;
        const char* message;  // "" when the batch runs
        bool outcome_written;
    };
    const std::string lines = "@echo off\r\n" + R + " ran\r\n";
    // Builds a step that only sets the folder's mode. An ASSERT inside such a step leaves the step
    // alone, not the test around it.
    const auto folder_mode = [](mode_t mode) {
        return [mode](const std::string& folder, const std::string&) {
            ASSERT_EQ(chmod(folder.c_str(), mode), 0);
        };
    };
    // The expected values follow one rule. If the folder is at fault, no outcome is written,
    // because the folder itself is not private. If only the batch file is at fault, the folder is
    // still good enough to hold the outcome. The sticky bit does not make a folder that others may
    // write to acceptable, and write permission for the group alone is enough to refuse it.
    const std::vector<Case> cases = {
        {"private folder", folder_mode(0700), false, "", true},
        {"folder others may read", folder_mode(0755), false, "", true},
        {"folder others may write", folder_mode(0777), false, "other users may write to its directory",
         false},
        {"sticky folder others may write", folder_mode(01777), false, "(mode 1777)", false},
        {"folder the group may write", folder_mode(02775), false, "(mode 2775)", false},
        {"batch file others may write",
         [](const std::string&, const std::string& batch) { ASSERT_EQ(chmod(batch.c_str(), 0666), 0); },
         false, "is not run: other users may write to it (mode 0666)", true},
        {"batch file a link",
         [&](const std::string& folder, const std::string& batch) {
             // The link leads to a batch file that would run if named directly, so the link itself
             // is the only reason to refuse it.
             WriteFile(folder + "/real.bat", lines);
             fs::remove(batch);
             fs::create_symlink(folder + "/real.bat", batch);
         },
         false, "it is a symbolic link", true},
        {"a FIFO in the batch file's place",
         [](const std::string&, const std::string& batch) {
             // An ordinary open for reading would wait here for a writer that never comes, so the
             // interpreter has to find out what the file is without blocking.
             fs::remove(batch);
             ASSERT_EQ(mkfifo(batch.c_str(), 0600), 0);
         },
         false, "is not run: it is not a file", true},
        {"another user's batch file",
         [](const std::string&, const std::string& batch) {
             ASSERT_EQ(chown(batch.c_str(), 65534, 65534), 0);
         },
         true, "is not run: it belongs to another user", true},
        {"another user's folder",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         },
         true, "belongs to another user", false},
    };
    for (const Case& c : cases) {
        if (c.root_only && getuid() != 0) continue;
        ScratchDir dir;
        const std::string folder = dir / "job", batch = folder + "/vurdtemp.bat";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        WriteFile(batch, lines);
        // Set outright, so that the umask of the test run cannot leave the file in one of the
        // states that are refused.
        chmod(batch.c_str(), 0600);
        c.make(folder, batch);
        // The batch file is already prepared, so the interpreter is called directly; RunBatch
        // would write a file of its own.
        const BatchRun run = RunInterpreter(dir, {batch});
        const bool runs = std::string(c.message).empty();
        EXPECT_EQ(Reports(run.out), runs ? std::vector<V>{{"ran"}} : std::vector<V>{}) << c.name;
        EXPECT_EQ(run.exit_status, runs ? 0 : 1) << c.name;
        // An empty message would be found in any text, so it is looked for only when a refusal is
        // expected.
        if (!runs) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        }
        EXPECT_EQ(fs::exists(folder + "/vurdjob.tmp"), c.outcome_written) << c.name;
        if (c.outcome_written && !runs) {
            const auto outcome = ParseOutcome(ReadFile(folder + "/vurdjob.tmp"));
            ASSERT_TRUE(outcome) << c.name;
            ASSERT_EQ(outcome->failures.size(), 1u) << c.name;
            EXPECT_EQ(outcome->failures[0].kind, BatchFailure::Kind::kNotRun) << c.name;
        }
        // Puts the folder's mode back before the scratch directory is removed at the end of this
        // round.
        chmod(folder.c_str(), 0700);
    }
}

// The outcome file is never written through a symbolic link; the job runs all the same.
TEST(Interpreter, OutcomeFileIsNotWrittenThroughALink) {
    ScratchDir dir;
    WriteFile(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "vurdjob.tmp");
    // The failing line gives the job something to record, which is what could tempt it to write
    // through the link.
    const BatchRun run = RunBatch(dir, "@echo off\r\n/bin/false\r\n" + R + " after\r\n");
    EXPECT_EQ(Reports(run.out), std::vector<V>{{"after"}});
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "vurdjob.tmp"));
    // Without an outcome file the failure is still told on standard output.
    EXPECT_NE(run.out.find("Command failed: false (exit status 1)"), std::string::npos) << run.out;
}

// The job's PGP program ("pgp" in the PGP directory, as the window writes it) gets the outcome file as
// descriptor 3 (appending) and VURD_REPORT_FD=3, whatever VURD_REPORT_FD the interpreter was given and
// whatever else it had open; its reports land after the run entry of its own line. Without an outcome
// file neither is handed on.
TEST(Interpreter, ReportChannelReachesThePgpProgramAlone) {
    ScratchDir dir;
    fs::create_directory(dir / "pgpdir");
    // The probe stands in for the PGP program. It prints the descriptors and the variable it
    // finds, and sends its arguments back as a report.
    fs::copy_file(CHANNEL_PROBE_EXE, dir / "pgpdir/pgp");
    const std::string P = Q(dir / "pgpdir/pgp");
    // A descriptor the interpreter inherits by mistake never reaches the children.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // Given to the interpreter as VURD_REPORT_FD below. It names an open descriptor that must not
    // be taken for the channel, so the value has to be replaced or removed before the probe sees
    // it.
    const std::string leakedFd = std::to_string(leaked);
    struct Case {
        bool outcomeFile;
        std::string expectedEnv, expectedFds;
    };
    const Case cases[] = {{true, "env VURD_REPORT_FD=3", "fds 0 1 2 3"}, {false, "env unset", "fds 0 1 2"}};
    for (const Case& c : cases) {
        fs::remove(dir / "vurdjob.tmp");
        // A dangling link in the outcome file's place. The interpreter does not write through
        // links, so this job has no outcome file and hence no channel to pass on.
        if (!c.outcomeFile) fs::create_symlink(dir / "nowhere", dir / "vurdjob.tmp");
        const BatchRun run = RunBatch(dir,
                                      "@echo off\r\n"     // 1
                                      "echo first\r\n" +  // 2
                                          P +
                                          " signature good 0x1234ABCD 2024-05-01 Ann A.\r\n" +  // 3
                                          P + " wrote /tmp/out.txt>" + Q(dir / "probe.out") +   // 4
                                          "\r\n/bin/false\r\n",                                 // 5
                                      "", {"VURD_REPORT_FD=" + leakedFd, "PGPPATH=" + dir / "pgpdir/"});
        const std::string redirected = ReadFile(dir / "probe.out");
        for (const std::string& out : {run.out, redirected}) {
            EXPECT_NE(out.find(c.expectedEnv + "\n"), std::string::npos) << out;
            EXPECT_NE(out.find(c.expectedFds + "\n"), std::string::npos) << out;
        }
        if (!c.outcomeFile) {
            EXPECT_TRUE(fs::is_symlink(dir / "vurdjob.tmp"));
            continue;
        }
        EXPECT_NE(run.out.find("append yes\n"), std::string::npos) << run.out;
        const std::string text = ReadFile(dir / "vurdjob.tmp");
        EXPECT_EQ(text,
                  "vurd-batch outcome\nrun 3 pgp signature good 0x1234ABCD 2024-05-01 Ann A.\n"
                  "report signature good 0x1234ABCD 2024-05-01 Ann A.\n"
                  "run 4 pgp wrote /tmp/out.txt\n"
                  "report wrote /tmp/out.txt\n"
                  "run 5 false\n"
                  "failed 5 exit 1 false\n"
                  "finished\n");
        const auto outcome = ParseOutcome(text);
        ASSERT_TRUE(outcome);
        ASSERT_EQ(outcome->runs.size(), 3u);
        // A report belongs to the run entry before it, and the word "report" is not part of the
        // stored text.
        EXPECT_EQ(outcome->runs[0].reports, V{"signature good 0x1234ABCD 2024-05-01 Ann A."});
        EXPECT_EQ(outcome->runs[1].reports, V{"wrote /tmp/out.txt"});
    }
    close(leaked);
}

// Any other program a batch line runs finds no report descriptor and no VURD_REPORT_FD: neither a
// program of another name, nor a "pgp" elsewhere, nor one named by PATH; what it tries to write as a
// report or as the job's end never reaches the outcome file.
TEST(Interpreter, OtherProgramsCannotWriteReports) {
    ScratchDir dir;
    fs::create_directories(dir / "pgpdir");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "bin");
    fs::copy_file(CHANNEL_PROBE_EXE, dir / "pgpdir/pgp");
    fs::copy_file(CHANNEL_PROBE_EXE, dir / "elsewhere/pgp");
    fs::copy_file(CHANNEL_PROBE_EXE, dir / "bin/pgp");
    // One program for each way of not being the job's PGP program: another name, the right name in
    // another directory, and the bare name found through PATH.
    const std::string others[] = {Q(CHANNEL_PROBE_EXE), Q(dir / "elsewhere/pgp"), "pgp"};
    // Counts how often a text occurs, moving on one character after each match.
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (const std::string& other : others) {
        // The other program runs twice: first it tries to write a false report, then a bare
        // "finished" line that would look like the end of the job. The real PGP program runs last,
        // to show that the channel was working in the same job. PGPPATH has no trailing slash here
        // but has one in the test above, and both must match.
        const BatchRun run = RunBatch(
            dir,
            "@echo off\r\n" + other + " signature good 0x1234ABCD 2024-05-01 Mallory\r\n" + other +
                " --raw finished\r\n" + Q(dir / "pgpdir/pgp") + " wrote x\r\n",
            "", {"VURD_REPORT_FD=3", "PGPPATH=" + dir / "pgpdir", "PATH=" + dir / "bin:/usr/bin:/bin"});
        EXPECT_EQ(count(run.out, "env unset\nfds 0 1 2\n"), 2u) << other << "\n" << run.out;
        // Without the variable the probe still tries descriptor 3, so this text proves that the
        // write failed and not merely that the number was kept from it.
        EXPECT_EQ(count(run.out, "no channel\n"), 2u) << other << "\n" << run.out;
        EXPECT_EQ(count(run.out, "env VURD_REPORT_FD=3\nfds 0 1 2 3\n"), 1u) << other << "\n" << run.out;
        const std::string text = ReadFile(dir / "vurdjob.tmp");
        const auto outcome = ParseOutcome(text);
        ASSERT_TRUE(outcome) << text;
        ASSERT_EQ(outcome->runs.size(), 3u) << other << "\n" << text;
        EXPECT_EQ(outcome->runs[0].reports, V{}) << other;
        EXPECT_EQ(outcome->runs[1].reports, V{}) << other;
        EXPECT_EQ(outcome->runs[2].reports, V{"wrote x"}) << other;
        // The only "finished" is the interpreter's own, at the end.
        EXPECT_EQ(count(text, "\nfinished\n"), 1u) << text;
        // Nothing follows the real report except the interpreter's own closing line.
        EXPECT_TRUE(text.ends_with("\nreport wrote x\nfinished\n")) << text;
    }
}

// Whoever reads the job's FIFO gets one byte when the job starts and the end of file when it is over;
// a FIFO nobody reads, or a file in its place, does not keep the job from running.
TEST(Interpreter, JobFifoTellsStartAndEnd) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "vurdjob.fifo").c_str(), 0600), 0);
    // Nobody has the FIFO open for reading yet. A plain open for writing would wait for a reader,
    // so this run would hang if the interpreter opened it that way.
    EXPECT_EQ(Reports(RunBatch(dir, "@echo off\r\n" + R + " unread\r\n").out), std::vector<V>{{"unread"}});

    // Without O_NONBLOCK this open would itself wait for a writer. O_CLOEXEC keeps the reading end
    // out of the programs started next.
    const int fd = open((dir / "vurdjob.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const BatchRun run = RunBatch(dir, "@echo off\r\n" + R + " read\r\n");
    EXPECT_EQ(Reports(run.out), std::vector<V>{{"read"}});
    char buffer[8];
    // The byte sent at the start stays in the FIFO while this reader is open, so it can be fetched
    // after the job is over.
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 1);
    // A result of 0 means that no writer is left. If a process still had the FIFO open for
    // writing, this non-blocking read would return -1 instead.
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 0) << "the interpreter or a child still holds the FIFO";
    close(fd);

    fs::remove(dir / "vurdjob.fifo");
    // A plain file in the FIFO's place must be left as it is; the start byte may not be written
    // into it.
    WriteFile(dir / "vurdjob.fifo", "a plain file");
    EXPECT_EQ(Reports(RunBatch(dir, "@echo off\r\n" + R + " file\r\n").out), std::vector<V>{{"file"}});
    EXPECT_EQ(ReadFile(dir / "vurdjob.fifo"), "a plain file");
}

// A terminal: pause reads one key without Enter and puts the terminal settings back, also when a signal ends
// the interpreter during the wait.
class PauseOnTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Kept so that a test can compare the settings after the interpreter has ended.
        ASSERT_EQ(tcgetattr(slave_, &initial_), 0);
    }
    void TearDown() override {
        // A pid is still set only when the test stopped before Wait. The interpreter may then be
        // waiting for a key, so it is killed and reaped here.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    // Starts the interpreter with the terminal as its standard input, output and error. It gets
    // the environment as it is at this moment, so a variable set just before the call reaches it.
    void Start(const std::string& batch_path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, slave_, fd);
        // The controlling side belongs to the test alone, so the child does not get a copy.
        posix_spawn_file_actions_addclose(&actions, master_);
        // The argument array needs writable character pointers, hence the local strings, which
        // live until the spawn has returned.
        std::string exe = VURD_BATCH_EXE, arg = batch_path;
        char* argv[] = {exe.data(), arg.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid_, VURD_BATCH_EXE, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Reads the terminal's output until `text` has appeared or the interpreter has ended (false after 10 s).
    bool ReadUntil(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The output of earlier calls is kept, so a text that has already been read is found at
        // once, without waiting.
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{master_, POLLIN, 0};
            // Waits in slices of 50 ms, so that the deadline is looked at even when nothing
            // arrives. The test keeps the other side open as well, so output can still be read
            // after the interpreter has ended.
            if (poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) output_.append(buffer, static_cast<size_t>(n));
            }
        }
        return true;
    }

    // The prompt can be visible before the terminal has left line mode. A key sent too early could
    // be echoed or held back until Enter, so the tests wait for the change first, for about 2 s at
    // most (200 times 10 ms).
    bool WaitUntilRaw() {
        for (int i = 0; i < 200; ++i) {
            termios t{};
            tcgetattr(slave_, &t);
            if (!(t.c_lflag & ICANON)) return true;
            usleep(10000);
        }
        return false;
    }

    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Tells TearDown that there is no child left to kill.
        pid_ = -1;
        return status;
    }

    // Compares the input, output and local flags and the two values that control reading without
    // Enter, not every field of the structure.
    static bool SameSettings(const termios& a, const termios& b) {
        return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
               a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
    }

    // The terminal's settings are those it had before the interpreter started.
    bool SettingsAsAtFirst() const {
        termios now{};
        return tcgetattr(slave_, &now) == 0 && SameSettings(initial_, now);
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    // Everything read from the terminal so far. It is not cleared between two starts within one
    // test.
    std::string output_;
    termios initial_{};
};

// The key goes in without a newline, so the pause can end only if the terminal really left line
// mode.
TEST_F(PauseOnTerminal, OneKeyWithoutEnterThenSettingsRestored) {
    ScratchDir dir;
    WriteFile(dir / "job.bat", "@echo off\r\ncls\r\npause\r\n" + R + " after\r\n");
    termios before{};
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    Start(dir / "job.bat");
    ASSERT_TRUE(ReadUntil("Press any key to continue . . .")) << output_;
    ASSERT_TRUE(WaitUntilRaw());
    ASSERT_EQ(write(master_, "q", 1), 1);
    ASSERT_TRUE(ReadUntil("5:after")) << output_;
    EXPECT_EQ(Wait(), 0);
    // On a terminal cls sends the clearing sequence; in the test with redirected output it printed
    // nothing.
    EXPECT_NE(output_.find("\x1b[2J"), std::string::npos);
    // This works because the output expected from this job has no q of its own.
    EXPECT_EQ(output_.find('q'), std::string::npos) << "the key was echoed";
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
}

TEST_F(PauseOnTerminal, SettingsRestoredWhenEndedBySignal) {
    ScratchDir dir;
    WriteFile(dir / "job.bat", "@echo off\r\npause\r\n");
    termios before{};
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    Start(dir / "job.bat");
    ASSERT_TRUE(ReadUntil("Press any key"));
    ASSERT_TRUE(WaitUntilRaw());
    kill(pid_, SIGTERM);
    const int status = Wait();
    // The interpreter has to put the settings back and still end by the signal itself, so that its
    // parent sees SIGTERM and not an ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    termios after{};
    ASSERT_EQ(tcgetattr(slave_, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
}

// A failed line on a terminal: the failure is told, then the window waits for one key before it closes.
TEST_F(PauseOnTerminal, FailureKeepsTheWindowUntilAKey) {
    ScratchDir dir;
    WriteFile(dir / "job.bat", "@echo off\r\ncls\r\n/bin/sh -c \"exit 2\"\r\n" + R + " after\r\n");
    Start(dir / "job.bat");
    ASSERT_TRUE(ReadUntil("Press any key to close this window.")) << output_;
    // The outcome is written before the question: a window closed there counts as finished.
    EXPECT_EQ(ReadFile(dir / "vurdjob.tmp"),
              "vurd-batch outcome\nrun 3 sh -c \"exit 2\"\nfailed 3 exit 2 sh -c \"exit 2\"\n"
              "run 4 argv_report after\nfinished\n");
    const size_t told = output_.find("Command failed: sh -c \"exit 2\" (exit status 2)");
    ASSERT_NE(told, std::string::npos) << output_;
    EXPECT_LT(output_.find("5:after"), told) << "the lines after the failure ran first";
    ASSERT_TRUE(WaitUntilRaw());
    int status = 0;
    // With WNOHANG a result of 0 means that the child is still running, here because it waits for
    // the key.
    EXPECT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "the interpreter ended without a key";
    ASSERT_EQ(write(master_, "x", 1), 1);
    EXPECT_EQ(Wait(), 0);
    // The wait at the end changes the terminal just as pause does, and has to undo it as well.
    EXPECT_TRUE(SettingsAsAtFirst());
}

// Without a failure the window closes at once, also after a pause at the end; a job in the calling
// terminal (VURD_BATCH_INLINE) is not held by a failure either.
TEST_F(PauseOnTerminal, SuccessAndInlineCloseAtOnce) {
    ScratchDir dir;
    WriteFile(dir / "ok.bat", "@echo off\r\n" + R + " fine\r\npause\r\n");
    Start(dir / "ok.bat");
    ASSERT_TRUE(ReadUntil("Press any key to continue . . .")) << output_;
    ASSERT_TRUE(WaitUntilRaw());
    ASSERT_EQ(write(master_, "k", 1), 1);
    // This returns after a single key, which shows that a job without failures asks nothing more
    // after its pause.
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(output_.find("Press any key to close this window."), std::string::npos) << output_;

    WriteFile(dir / "fail.bat", "@echo off\r\n/bin/false\r\n");
    // Set only around the start. The child has its own copy of the environment by then, so
    // removing the variable at once does not affect it and keeps it away from later tests.
    setenv("VURD_BATCH_INLINE", "1", 1);
    Start(dir / "fail.bat");
    unsetenv("VURD_BATCH_INLINE");
    // No key is sent in this part, so the wait ends only if the inline job closes by itself
    // despite its failure.
    EXPECT_EQ(Wait(), 0);
    // The message is read after the interpreter has ended, which works because the terminal is
    // still open on the test's side.
    ASSERT_TRUE(ReadUntil("Command failed: false (exit status 1)")) << output_;
    EXPECT_EQ(output_.find("Press any key to close this window."), std::string::npos) << output_;
}

}  // namespace
}  // namespace vurd::testing

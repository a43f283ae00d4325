// The job runner's costs, measured through RunBatch with the console inline (VURD_TERMINAL=inline):
//
//  * AwaitJob: the CPU time that this process uses while RunBatch awaits a job whose program
//    line is "/bin/sleep 5" (getrusage RUSAGE_SELF before and after; the children's CPU is not
//    counted). Target: below 1% of one core. Counters: cpu_ms, core_pct (cpu / wall), wakeups
//    (context switches of this process during the job).
//  * FirstLine: the time from calling RunBatch to the start of the job's first program line,
//    a tiny program that writes CLOCK_MONOTONIC into a file. Target: below 20 ms. Counters:
//    median_ms, p90_ms, max_ms over the samples of one repetition.
//
// Each runs with two desktops: the Qt host of the window program (QProcess and a nested event
// loop that sleeps until the process has finished) and a minimal host that starts the console
// with posix_spawn and waits in a blocking waitpid, as the lower bound of what a wait can cost.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>  // qt_host.h assigns a QWidget* to a QPointer inline
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/gui/qt_host.h"
#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "runner/batch_file.h"
#include "runner/job.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starts the console with posix_spawn and waits for it in a blocking waitpid.
class SpawnHost : public vurd::Host {
  public:
    std::string env(const std::string& name) const override {
        const char* v = std::getenv(name.c_str());
        return v ? v : "";
    }
    void messageBox(const std::string& text, int, const std::string& title) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    }
    bool askYesNo(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> clipboardText() override { return std::nullopt; }
    void setClipboardText(const std::string&) override {}
    std::optional<std::string> openFileDialog(const vurd::FileDialogRequest&) override {
        return std::nullopt;
    }
    void help(int, int) override {}
    void playSound(const std::string&) override {}
    void notify(const std::string&, const std::string&) override {}
    vurd::JobOutcome runJob(const vurd::ConsoleCommand& command) override {
        vurd::JobOutcome out;
        std::vector<char*> argv;
        for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        if (rc != 0) {
            out.error = std::strerror(rc);
            return out;
        }
        out.started = true;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return out;
    }
};

enum class HostKind { kQt, kSpawn };

// A PGP directory and a temporary directory of their own, and a context that runs jobs inline.
class JobBench {
  public:
    explicit JobBench(HostKind kind) {
        if (kind == HostKind::kQt)
            host_ = std::make_unique<vurd::QtHost>(true);
        else
            host_ = std::make_unique<SpawnHost>();
        ctx_ = std::make_unique<vurd::AppContext>(*host_);
        char pattern[] = "/tmp/vurd-runner-bench-XXXXXX";
        root_ = ::mkdtemp(pattern);
        fs::create_directories(root_ / "pgp");
        fs::create_directories(root_ / "tmp");
        fs::permissions(root_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);
        ctx_->paths = vurd::MakeWorkingPaths((root_ / "pgp").string(), (root_ / "tmp").string(),
                                             (root_ / "pgp" / "rings.ini").string());
        ctx_->settings = vurd::Settings(ctx_->paths.SettingsFile, ctx_->paths.RingSettingsFile);
        ctx_->interpreterPath = VURD_BATCH_EXE;
        // One job first, so that the information file exists as in every run after the first.
        run({"rem first job"});
    }
    ~JobBench() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path file(const std::string& name) const { return root_ / name; }
    bool write(const std::vector<std::string>& lines) { return vurd::WriteBatchFile(*ctx_, lines); }
    bool runBatch() { return vurd::RunJob(*ctx_, false); }
    bool run(const std::vector<std::string>& lines) { return write(lines) && runBatch(); }

  private:
    std::unique_ptr<vurd::Host> host_;
    std::unique_ptr<vurd::AppContext> ctx_;
    fs::path root_;
};

double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}
double CpuSeconds(const rusage& r) {
    return Seconds(r.ru_utime) + Seconds(r.ru_stime);
}
long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string SleepProgram() {
    for (const char* p : {"/bin/sleep", "/usr/bin/sleep"})
        if (::access(p, X_OK) == 0) return p;
    return "/bin/sleep";
}

void AwaitJob(benchmark::State& state, HostKind kind) {
    JobBench bench(kind);
    const std::string line = SleepProgram() + " " + std::to_string(state.range(0));
    double cpu = 0, wall = 0;
    long switches = 0;
    for (auto _ : state) {
        if (!bench.write({line})) {
            state.SkipWithError("cannot write the batch file");
            return;
        }
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const long long t0 = MonotonicNs();
        const bool ok = bench.runBatch();
        const long long t1 = MonotonicNs();
        ::getrusage(RUSAGE_SELF, &after);
        if (!ok) {
            state.SkipWithError("RunBatch failed");
            return;
        }
        const double w = (t1 - t0) / 1e9;
        state.SetIterationTime(w);
        wall += w;
        cpu += CpuSeconds(after) - CpuSeconds(before);
        switches += (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu * 1e3 / n;
    state.counters["core_pct"] = wall > 0 ? 100.0 * cpu / wall : 0;
    state.counters["wakeups"] = static_cast<double>(switches) / n;
}

void FirstLine(benchmark::State& state, HostKind kind) {
    JobBench bench(kind);
    const std::string stamp = bench.file("stamp").string();
    const std::string line = std::string(STAMP_EXE) + " " + stamp;
    std::vector<double> samples;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove(stamp, ignored);
        if (!bench.write({line})) {
            state.SkipWithError("cannot write the batch file");
            return;
        }
        const long long t0 = MonotonicNs();
        if (!bench.runBatch()) {
            state.SkipWithError("RunBatch failed");
            return;
        }
        long long started = 0;
        std::ifstream in(stamp);
        if (!(in >> started) || started < t0) {
            state.SkipWithError("the program line did not run");
            return;
        }
        const double s = (started - t0) / 1e9;
        state.SetIterationTime(s);
        samples.push_back(s * 1e3);
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1) + 0.5)]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["max_ms"] = samples.back();
}

void Register() {
    for (auto [name, kind] : {std::pair{"Qt", HostKind::kQt}, std::pair{"Spawn", HostKind::kSpawn}}) {
        benchmark::RegisterBenchmark((std::string("AwaitJob/") + name).c_str(), AwaitJob, kind)
            ->Arg(5)
            ->ArgName("seconds")
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("FirstLine/") + name).c_str(), FirstLine, kind)
            ->Iterations(30)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Jobs run in this terminal; the window system is not needed for the wait.
    ::setenv("VURD_TERMINAL", "inline", 1);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

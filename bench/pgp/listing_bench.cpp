// Times our listing against gpg's own, on the ring in $PGP_BENCH_DIR (made by make-rings.sh):
//   PGP_BENCH_DIR=/tmp/ring1k pgp_listing_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pgp/engines/process.h"

namespace {
// Times whole listing commands, ours and gpg's, each run as a child process on the same
// pubring.pgp. Every benchmark first asks Dir for the ring directory and skips itself when that is
// empty; otherwise RunIt runs the command and hands back its captured output, whose size is
// consumed. Our program is pointed at the directory through PGPPATH, gpg through its options.
std::string Dir() {
    const char* d = std::getenv("PGP_BENCH_DIR");
    return d ? d : "";
}
vurd::pgp::RunResult RunIt(std::vector<std::string> argv) {
    vurd::pgp::RunRequest r;
    r.argv = std::move(argv);
    r.captureStdout = true;
    r.stdinData = std::string();
    return vurd::pgp::Run(r);
}
void Skip(benchmark::State& state) {
    state.SkipWithError("set PGP_BENCH_DIR to a directory made by make-rings.sh");
}

void BM_PgpListPlain(benchmark::State& state) {
    if (Dir().empty()) return Skip(state);
    // The final 1 replaces a PGPPATH already set, so an inherited value cannot select another
    // directory.
    setenv("PGPPATH", Dir().c_str(), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(RunIt({PGP_EXE, "-kvv", " ", Dir() + "/pubring.pgp"}).out.size());
}
void BM_PgpListChecked(benchmark::State& state) {
    if (Dir().empty()) return Skip(state);
    setenv("PGPPATH", Dir().c_str(), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(RunIt({PGP_EXE, "-kvvc", " ", Dir() + "/pubring.pgp"}).out.size());
}
// The first listing: no check cache, every certification checked (here, or by gpg).
void BM_PgpListFirst(benchmark::State& state) {
    if (Dir().empty()) return Skip(state);
    setenv("PGPPATH", Dir().c_str(), 1);
    for (auto _ : state) {
        // Each iteration deletes the cache, or the second could reuse what the first left. The
        // pause keeps the deletion out of the measured time, and a missing file is no error here.
        state.PauseTiming();
        std::remove((Dir() + "/pubring.sigcache").c_str());
        state.ResumeTiming();
        benchmark::DoNotOptimize(RunIt({PGP_EXE, "-kvvc", " ", Dir() + "/pubring.pgp"}).out.size());
    }
}
void BM_GpgFastListSigs(benchmark::State& state) {
    if (Dir().empty()) return Skip(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            RunIt({"gpg", "--homedir", Dir(), "--no-default-keyring", "--keyring", Dir() + "/pubring.pgp",
                   "--with-colons", "--fast-list-mode", "--list-sigs"})
                .out.size());
}
// Unlike --list-sigs, --check-sigs also verifies the signatures.
void BM_GpgCheckSigs(benchmark::State& state) {
    if (Dir().empty()) return Skip(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            RunIt({"gpg", "--homedir", Dir(), "--no-default-keyring", "--keyring", Dir() + "/pubring.pgp",
                   "--trustdb-name", Dir() + "/pubring.trust", "--with-colons", "--check-sigs"})
                .out.size());
}
}  // namespace

// A fixed count stops the library from choosing its own number of runs.
BENCHMARK(BM_PgpListPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GpgFastListSigs)->Unit(benchmark::kMillisecond)->Iterations(3);
// Registered ahead of BM_PgpListFirst, which deletes pubring.sigcache, so this run meets whatever
// cache the directory already holds.
BENCHMARK(BM_PgpListChecked)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PgpListFirst)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GpgCheckSigs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();

// Key ring benchmarks. Generated listings: 1,000 / 10,000 / 100,000 keys with three signatures
// each, and one key with 150,000 signatures. Peak memory is reported as the counter peak_rss_mb
// (the process high-water mark; run one benchmark per process with --benchmark_filter for a
// figure of one case).
//
// BM_WindowMemory is what the window holds per key once both lists are filled and shown: the
// heap in use (glibc's mallinfo2) after the public listing has been read into the tables, both
// lists filled and the views laid out, less the heap in use before, divided by the number of
// keys. Its listing has the shape of `pgp -kvvc` on the rings of bench/startup/make-rings.sh:
// each key with its fingerprint, its own signature and three certifications.
//   QT_QPA_PLATFORM=offscreen bin/keys_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "keys/gui/key_details_dialog.h"
#include "keys/gui/key_list_models.h"
#include "keys/key_details.h"
#include "keys/key_lists.h"
#include "keys/listing.h"

namespace {

using namespace vurd;

std::string Hex6(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%06X", v & 0xFFFFFFu);
    return b;
}

// Writes a public listing with `keys` keys of `sigsPerKey` signatures each (and a fingerprint
// and a second user ID per key); returns its path.
std::string Listing(size_t keys, size_t sigsPerKey) {
    static std::map<std::pair<size_t, size_t>, std::string> made;
    auto& path = made[{keys, sigsPerKey}];
    if (!path.empty()) return path;
    path = (std::filesystem::temp_directory_path() /
            ("vurd_keys_bench_" + std::to_string(keys) + "_" + std::to_string(sigsPerKey) + ".lst"))
               .string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "Type bits/keyID   Date       User ID\n");
    for (size_t k = 0; k < keys; ++k) {
        std::fprintf(f, "pub  1024/%s 1994/05/01  Key Holder %zu <holder%zu@example.org>\n",
                     Hex6(unsigned(k * 2654435761u)).c_str(), k, k);
        std::fprintf(f, "          Key fingerprint =  12 34 56 78 9A BC DE F0  0F ED CB A9 87 65 43 21\n");
        std::fprintf(f, "                             Second ID %zu <second%zu@example.org>\n", k, k);
        for (size_t s = 0; s < sigsPerKey; ++s)
            std::fprintf(f, "sig!      %s             Signer %zu <signer%zu@example.org>\n",
                         Hex6(unsigned((k + s + 1) * 40503u)).c_str(), s, s);
    }
    std::fclose(f);
    return path;
}

// A public listing shaped like our pgp's listing of the bench rings: `keys` ed25519 keys, each
// signed by itself and by the three keys before it (wrapping round).
std::string BenchRingListing(size_t keys) {
    static std::map<size_t, std::string> made;
    auto& path = made[keys];
    if (!path.empty()) return path;
    path =
        (std::filesystem::temp_directory_path() / ("vurd_keys_bench_ring_" + std::to_string(keys) + ".lst"))
            .string();
    auto id = [](size_t k) { return Hex6(unsigned(k * 2654435761u + 12345u)); };
    auto uid = [keys](size_t k) {
        const size_t home = k * 4 / keys, n = k - home * ((keys + 3) / 4);
        return "Bench " + std::to_string(home) + "-" + std::to_string(n) + " <b" + std::to_string(home) +
               "-" + std::to_string(n) + "@example.org>";
    };
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "Key ring: 'pubring.pgp'\nType bits/keyID   Date       User ID\n");
    for (size_t k = 0; k < keys; ++k) {
        std::fprintf(f, "pub   255/%s 2026/12/25  %s\n", id(k).c_str(), uid(k).c_str());
        const unsigned h = unsigned(k * 40503u);
        std::fprintf(f, "          Key fingerprint =  %04X %04X %04X %04X %04X  %04X %04X %04X %04X %04X\n",
                     h & 0xFFFF, (h >> 3) & 0xFFFF, (h >> 5) & 0xFFFF, (h >> 7) & 0xFFFF, (h >> 9) & 0xFFFF,
                     (h >> 11) & 0xFFFF, (h >> 13) & 0xFFFF, (h >> 15) & 0xFFFF, (h >> 2) & 0xFFFF,
                     (h >> 4) & 0xFFFF);
        for (size_t s = 0; s < 4; ++s) {
            const size_t signer = (k + keys - s) % keys;
            std::fprintf(f, "sig!      %s             %s\n", id(signer).c_str(), uid(signer).c_str());
        }
    }
    std::fprintf(f, "%zu matching keys found.\n", keys);
    std::fclose(f);
    return path;
}

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The widget benchmarks need an application object; it is made on first use and kept.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "keys_bench";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

void PeakMemory(benchmark::State& state) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_rss_mb"] = double(u.ru_maxrss) / 1024.0;
}

void SetBytes(benchmark::State& state, const std::string& path) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

void BM_ParsePublicListing(benchmark::State& state) {
    const std::string path = Listing(size_t(state.range(0)), size_t(state.range(1)));
    KeyTables t;
    for (auto _ : state) {
        ParsePublicListing(path, t);
        benchmark::DoNotOptimize(t.sigs.data());
    }
    state.counters["keys"] = double(t.pubkeys.size());
    state.counters["sigs"] = double(t.sigs.size());
    SetBytes(state, path);
    PeakMemory(state);
}

// The yardstick: two plain line-by-line reads of the same file.
void BM_TwoPlainReads(benchmark::State& state) {
    const std::string path = Listing(size_t(state.range(0)), size_t(state.range(1)));
    for (auto _ : state) {
        size_t lines = 0;
        for (int pass = 0; pass < 2; ++pass) {
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line)) ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    SetBytes(state, path);
}

// Refilling both lists after a parse and letting the views lay them out.
void BM_FillLists(benchmark::State& state) {
    EnsureApplication();
    const std::string path = Listing(size_t(state.range(0)), 3);
    KeyTables t;
    ParsePublicListing(path, t);
    t.seckeys.assign(t.pubkeys.begin(), t.pubkeys.begin() + std::min<size_t>(t.pubkeys.size(), 1000));
    KeyLists l;
    KeyListModel listModel(&l.listEntries), comboModel(&l.comboEntries);
    QListView view;
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setModel(&listModel);
    QComboBox combo;
    combo.setModel(&comboModel);
    view.resize(600, 300);
    view.show();
    combo.show();
    for (auto _ : state) {
        FillKeyLists(t, l);
        listModel.reset();
        comboModel.reset();
        combo.setCurrentIndex(l.comboCurrent);
        QApplication::processEvents();
    }
    PeakMemory(state);
}

// Opening the details dialog of a key with 150,000 signatures, up to its first paint.
void BM_OpenFloodedKeyDetails(benchmark::State& state) {
    EnsureApplication();
    const std::string path = Listing(1, 150000);
    KeyTables t;
    ParsePublicListing(path, t);
    const std::string id = t.pubkeys[0].keyid;
    for (auto _ : state) {
        KeyDetailsDialog d(BuildKeyDetails(t, id));
        d.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(d.isVisible());
    }
    PeakMemory(state);
}

// Heap per key of the tables, both lists and their views, with the listing of a bench ring.
void BM_WindowMemory(benchmark::State& state) {
    EnsureApplication();
    const size_t keys = size_t(state.range(0));
    const std::string path = BenchRingListing(keys);
    double perKey = 0;
    for (auto _ : state) {
        auto t = std::make_unique<KeyTables>();
        auto l = std::make_unique<KeyLists>();
        KeyListModel listModel(&l->listEntries), comboModel(&l->comboEntries);
        QListView view;
        view.setUniformItemSizes(true);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setModel(&listModel);
        QComboBox combo;
        combo.setModel(&comboModel);
        view.resize(600, 300);
        view.show();
        combo.show();
        QApplication::processEvents();
        malloc_trim(0);
        const size_t before = HeapInUse();
        ParsePublicListing(path, *t);
        ParseSecretListingBytes(
            "Type bits/keyID   Date       User ID\n"
            "sec   255/AAAAAA 2026/12/25  Bench Own 1 <own1@example.org>\n",
            "", *t);
        FillKeyLists(*t, *l);
        listModel.reset();
        comboModel.reset();
        combo.setCurrentIndex(l->comboCurrent);
        QApplication::processEvents();
        const size_t after = HeapInUse();
        perKey = (double(after) - double(before)) / double(keys);
        benchmark::DoNotOptimize(t->pubkeys.data());
    }
    state.counters["bytes_per_key"] = perKey;
    state.counters["kib_per_key"] = perKey / 1024.0;
    PeakMemory(state);
}

BENCHMARK(BM_ParsePublicListing)
    ->Args({1000, 3})
    ->Args({10000, 3})
    ->Args({100000, 3})
    ->Args({1, 150000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoPlainReads)
    ->Args({1000, 3})
    ->Args({10000, 3})
    ->Args({100000, 3})
    ->Args({1, 150000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillLists)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFloodedKeyDetails)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowMemory)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

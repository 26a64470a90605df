// Per-call cost of the rules that run per entry or per shown row: the mask matcher
// and the row text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/rowtext.h"
#include "engine/wildunit.h"

namespace {

// Built on the first call and kept, so the timed loops don't pay for making the strings. The list
// must not be empty: the loops read names[0] before they check any index.
const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {"readme.txt",
                                                   "Makefile",
                                                   "libfoo.so.1.2.3",
                                                   "IMG_20230101_120000.jpg",
                                                   ".profile",
                                                   "a.tar.gz",
                                                   "caf\xC3\xA9.txt",
                                                   "data01.csv",
                                                   "very_long_file_name_for_testing.cpp",
                                                   "x"};
    return names;
}

// The mask is set once, outside the loop, so only Matches is timed. The index goes from 0 to 9 and
// back to 0 by a comparison, which spares the loop a division.
void BM_Matches(benchmark::State& state, const char* mask) {
    olvo::TWild wild;
    wild.SetMask(mask);
    const auto& names = Names();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        hits += wild.Matches(names[i]) ? 1 : 0;
        i = i + 1 == names.size() ? 0 : i + 1;
    }
    // Uses the count, so the compiler can't drop the matches as dead work.
    benchmark::DoNotOptimize(hits);
}
// The string is passed as mask, and the result is listed as BM_Matches/all.
BENCHMARK_CAPTURE(BM_Matches, all, "*.*");
BENCHMARK_CAPTURE(BM_Matches, ext, "*.txt");
BENCHMARK_CAPTURE(BM_Matches, name_and_ext, "data??.c*");

void BM_SetMask(benchmark::State& state) {
    olvo::TWild wild;
    for (auto _ : state) benchmark::DoNotOptimize(wild.SetMask("data??.c*"));
}
BENCHMARK(BM_SetMask);

void BM_AppendRow(benchmark::State& state) {
    const auto& names = Names();
    std::string out;
    std::size_t i = 0;
    std::int64_t n = 1;
    for (auto _ : state) {
        // Clearing keeps the string's capacity in practice, so later rounds measure the appending
        // rather than allocation.
        out.clear();
        olvo::AppendRow(out, names[i], n);
        benchmark::DoNotOptimize(out.data());
        i = i + 1 == names.size() ? 0 : i + 1;
        // Varies the number's length: 1, 10, 73, 514 and so on. The mask keeps n below 2^40, so
        // the multiplication can't overflow 64 bits.
        n = (n * 7 + 3) & 0xFFFFFFFFFF;
    }
}
BENCHMARK(BM_AppendRow);

void BM_DirectoryLabel(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(olvo::DirectoryLabel("/usr/share/my.folder.name"));
}
BENCHMARK(BM_DirectoryLabel);

}  // namespace

BENCHMARK_MAIN();

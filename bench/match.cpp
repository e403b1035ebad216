// Wildcard matching of typical userlist and ban masks against typical
// addresses (calls per second), and the worst case a hostile mask can force.
#include <benchmark/benchmark.h>

#include <string>

#include "core/function.h"

namespace {

const char* const kMasks[] = {
    "*!*joe@*.foo.com",   "*!*@dial-*.city.example.net", "Nick?!*@*",
    "*!~user@10.1.*.*",   "*!*bob@host.example.org",     "*!*@*.users.undernet.org",
    "guest*!*@*",         "*!*ylonguser@*.foo.net",      "*!*@2001:db8::*",
    "*!*sam@*.isp.co.uk",
};
const char* const kNames[] = {
    "Joe!~joe@dial-12.city.foo.com",          "Bobby!bob@host.example.org",
    "Guest4471!~guest@cpe-1-2-3-4.isp.co.uk", "Alice!alice@10.1.200.7",
    "sam!~sam@pool-77.dsl.isp.co.uk",         "NickX!nx@whatever.users.undernet.org",
};

void BM_matches(benchmark::State& state) {
    long calls = 0;
    for (auto _ : state) {
        for (const char* name : kNames) {
            for (const char* mask : kMasks) {
                benchmark::DoNotOptimize(vorn::matches(mask, name));
                calls++;
            }
        }
    }
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_matches);

void BM_num_matches(benchmark::State& state) {
    long calls = 0;
    for (auto _ : state) {
        for (const char* name : kNames) {
            for (const char* mask : kMasks) {
                benchmark::DoNotOptimize(vorn::num_matches(mask, name));
                calls++;
            }
        }
    }
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_num_matches);

// The worst case a hostile mask can force: many stars against a long name
// that never matches (cost grows with the product of the lengths).
void BM_matches_worst(benchmark::State& state) {
    std::string mask;
    for (int i = 0; i < state.range(0); i++) mask += "*a";
    mask += "b";
    std::string name(static_cast<std::size_t>(state.range(0)) * 4, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(vorn::matches(mask.c_str(), name.c_str()));
}
BENCHMARK(BM_matches_worst)->Arg(8)->Arg(64)->Arg(128);

}  // namespace

BENCHMARK_MAIN();

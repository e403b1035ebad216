// The tracked allocator under load: one release and one allocation per
// iteration with 1,000 to 400,000 live blocks. The work per pair is fixed
// (no walk of the table); what grows with the count is the memory cost: a
// release touches one random index slot and one random entry, and once the
// tables outgrow the caches those are misses. The system allocator's own
// churn below grows the same way; the table's share is the difference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "core/tracked.h"

namespace {

void BM_churn(benchmark::State& state) {
    std::vector<void*> live(static_cast<std::size_t>(state.range(0)));
    for (void*& p : live) p = vorn::MyMalloc(32);
    std::mt19937 gen(1);
    std::uniform_int_distribution<std::size_t> pick(0, live.size() - 1);
    for (auto _ : state) {
        void*& slot = live[pick(gen)];
        vorn::MyFree(&slot);
        slot = vorn::MyMalloc(32);
        benchmark::DoNotOptimize(slot);
    }
    for (void*& p : live) vorn::MyFree(&p);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_churn)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(400000);

// The same churn straight on the system allocator, for reference: what the
// table adds is the difference.
void BM_churn_system(benchmark::State& state) {
    std::vector<void*> live(static_cast<std::size_t>(state.range(0)));
    for (void*& p : live) p = std::calloc(1, 32);
    std::mt19937 gen(1);
    std::uniform_int_distribution<std::size_t> pick(0, live.size() - 1);
    for (auto _ : state) {
        void*& slot = live[pick(gen)];
        std::free(slot);
        slot = std::calloc(1, 32);
        benchmark::DoNotOptimize(slot);
    }
    for (void* p : live) std::free(p);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_churn_system)->Arg(1000)->Arg(100000)->Arg(400000);

// Growing from nothing to n live blocks and releasing them all.
void BM_fill_and_release(benchmark::State& state) {
    std::vector<void*> live(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (void*& p : live) p = vorn::MyMalloc(16);
        for (void*& p : live) vorn::MyFree(&p);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_fill_and_release)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();

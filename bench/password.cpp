// One password check of each stored kind (the Argon2id strings that new
// passwords get and the old 10-character hashes), making a new Argon2id
// string, the throttle's work for one failed login with a full table, and
// the two refusals a login can get: a wrong password for a real handle, and
// the dummy check of an unknown handle or a low level, which must cost the
// same so that the time of a refusal tells nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "app/reset.h"
#include "core/function.h"
#include "global.h"
#include "users/throttle.h"

// GCC 12 optimizing `"text" + std::string` reports a false -Wrestrict inside
// libstdc++ (the memcpy of basic_string::_M_replace); this file builds
// strings that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

void BM_verify_argon2id(benchmark::State& state) {
    char stored[vorn::PASSBUF];
    vorn::makepass(stored, "correct horse");
    for (auto _ : state) benchmark::DoNotOptimize(vorn::passmatch("correct horse", stored));
}
BENCHMARK(BM_verify_argon2id)->Unit(benchmark::kMillisecond);

void BM_refuse_wrong_password(benchmark::State& state) {
    char stored[vorn::PASSBUF];
    vorn::makepass(stored, "correct horse");
    for (auto _ : state) benchmark::DoNotOptimize(vorn::passmatch("battery staple", stored));
}
BENCHMARK(BM_refuse_wrong_password)->Unit(benchmark::kMillisecond);

void BM_refuse_unknown_handle(benchmark::State& state) {
    vorn::pass_dummy_check("battery staple");  // the dummy is made once, before the clock
    for (auto _ : state) vorn::pass_dummy_check("battery staple");
}
BENCHMARK(BM_refuse_unknown_handle)->Unit(benchmark::kMillisecond);

void BM_verify_old_hash(benchmark::State& state) {
    char stored[vorn::PASSBUF];
    vorn::stringcpy(stored, vorn::cipher("correct horse"));
    for (auto _ : state) benchmark::DoNotOptimize(vorn::passmatch("correct horse", stored));
}
BENCHMARK(BM_verify_old_hash)->Unit(benchmark::kMicrosecond);

void BM_makepass_argon2id(benchmark::State& state) {
    char stored[vorn::PASSBUF];
    for (auto _ : state) {
        vorn::makepass(stored, "correct horse");
        benchmark::DoNotOptimize(stored);
    }
}
BENCHMARK(BM_makepass_argon2id)->Unit(benchmark::kMillisecond);

// A failure from a new address when every slot is taken: the scan for the
// address, the scan for a free slot and the drop of the oldest.
void BM_throttle_failure_full_table(benchmark::State& state) {
    vorn::reset_process_state();
    for (int i = 0; i < vorn::THROTTLE_MAX; i++)
        vorn::throttle_failure(("h" + std::to_string(i) + ".example.net").c_str());
    long n = 0;
    std::string addr;
    for (auto _ : state) {
        addr = "new" + std::to_string(n++) + ".example.net";
        vorn::throttle_failure(addr.c_str());
    }
    vorn::reset_process_state();
}
BENCHMARK(BM_throttle_failure_full_table)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

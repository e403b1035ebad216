// Userlist lookups on every join and command: find_user, find_shit,
// get_userlevel and max_userlevel over stores of growing size (records of
// three masks each, one in twenty with a mask wild at both ends, plus one
// shitlist entry per ten users), the first lookup after a change, which the
// mask index follows in place, and the first lookup after many additions,
// which rebuilds the index.
#include "users/userlist.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/reset.h"
#include "global.h"
#include "irc/combot.h"

namespace {

using namespace vorn;

void fill(int records) {
    reset_process_state();
    now = 1800000000;
    current = add_bot("Bench");
    for (int i = 0; i < records; i++) {
        std::string n = std::to_string(i);
        aUser* u = add_to_userlist(("user" + n).c_str(), 1 + i % 99, i % 2, i % 5,
                                   i % 3 ? "*" : "#chan", "");
        addmasktouser(u, ("*!user" + n + "@*.isp" + n + ".example.net").c_str());
        addmasktouser(u, ("*!*user" + n + "@host" + n + ".example.org").c_str());
        if (i % 20 == 0) {
            addmasktouser(u, ("*!user" + n + "@10." + std::to_string(i % 250) + ".*").c_str());
        } else {
            addmasktouser(u, ("nick" + n + "!*@*").c_str());
        }
        if (i % 10 == 0) {
            add_to_shitlist(("*!*@*.bad" + n + ".example.com").c_str(), 2, "*", "Bench", "r", now,
                            now + 86400);
        }
    }
}

// The address of a record in the middle of the store, and one nobody has.
std::string hit(int records) {
    int i = records / 2 + 1;
    return "someone!user" + std::to_string(i) + "@dial-7.isp" + std::to_string(i) + ".example.net";
}
const char* miss = "stranger!nobody@host.somewhere-else.example.com";

void BM_find_user_hit(benchmark::State& state) {
    fill(static_cast<int>(state.range(0)));
    std::string a = hit(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(find_user(a.c_str(), "#chan"));
    if (find_user(a.c_str(), "#chan") == nullptr) state.SkipWithError("no match");
    reset_process_state();
}

void BM_find_user_miss(benchmark::State& state) {
    fill(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(find_user(miss, "#chan"));
    reset_process_state();
}

void BM_find_shit(benchmark::State& state) {
    fill(static_cast<int>(state.range(0)));
    const char* lamer = "x!y@a.bad10.example.com";
    for (auto _ : state) benchmark::DoNotOptimize(find_shit(lamer, "#chan"));
    if (find_shit(lamer, "#chan") == nullptr) state.SkipWithError("no match");
    reset_process_state();
}

void BM_get_userlevel(benchmark::State& state) {
    fill(static_cast<int>(state.range(0)));
    std::string a = hit(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(get_userlevel(a.c_str(), "#chan"));
    reset_process_state();
}

void BM_max_userlevel(benchmark::State& state) {
    fill(static_cast<int>(state.range(0)));
    std::string a = hit(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(max_userlevel(a.c_str()));
    reset_process_state();
}

// A mask added and removed, a shitlist entry added and removed (the store
// grows once, before the loop, then reuses the freed slot), then one
// lookup: the index is updated in place.
void BM_lookup_after_change(benchmark::State& state) {
    fill(static_cast<int>(state.range(0)));
    std::string a = hit(static_cast<int>(state.range(0)));
    remove_user(add_to_shitlist("*!*@x.example.com", 2, "*", "B", "r", now, now + 10));
    aUser* u = find_handle("user1");
    for (auto _ : state) {
        addmasktouser(u, "*!extra@extra.example.com");
        delmaskfromuser(u, "*!extra@extra.example.com");
        remove_user(add_to_shitlist("*!*@x.example.com", 2, "*", "B", "r", now, now + 10));
        benchmark::DoNotOptimize(find_user(a.c_str(), "#chan"));
    }
    reset_process_state();
}

// More masks added than the index takes in place, then one lookup: a full
// rebuild each time.
void BM_lookup_after_rebuild(benchmark::State& state) {
    fill(static_cast<int>(state.range(0)));
    std::string a = hit(static_cast<int>(state.range(0)));
    aUser* u = find_handle("user1");
    std::vector<std::string> extra;
    for (int i = 0; i < 100; i++)
        extra.push_back("*!extra" + std::to_string(i) + "@extra.example.com");
    for (auto _ : state) {
        for (const std::string& m : extra) addmasktouser(u, m.c_str());
        for (const std::string& m : extra) delmaskfromuser(u, m.c_str());
        benchmark::DoNotOptimize(find_user(a.c_str(), "#chan"));
    }
    reset_process_state();
}

#define SIZES RangeMultiplier(4)->Range(64, 16384)->Arg(5000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_find_user_hit)->SIZES;
BENCHMARK(BM_find_user_miss)->SIZES;
BENCHMARK(BM_find_shit)->SIZES;
BENCHMARK(BM_get_userlevel)->SIZES;
BENCHMARK(BM_max_userlevel)->SIZES;
BENCHMARK(BM_lookup_after_change)->SIZES;
BENCHMARK(BM_lookup_after_rebuild)->SIZES;

}  // namespace

BENCHMARK_MAIN();

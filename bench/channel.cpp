// The channel model under a netsplit: n JOIN lines followed by n QUIT lines
// through parseline, on a synchronised channel, for n = 100 to 10,000. The
// lines per second must stay well above 100,000 and must not fall as the
// channel grows (find_chanuser and remove_chanuser stay O(1)).
//
// Counters: lines/s (JOIN and QUIT lines handled per second of CPU) and
// bytes/member (member block, nick, and the member's share of the index,
// measured with the channel full).
#include "irc/channel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/reset.h"
#include "global.h"
#include "irc/account.h"
#include "irc/combot.h"
#include "irc/parse.h"

namespace {

using namespace vorn;

// A bot on #big with a complete member list, without a server socket (so
// the handlers' output is dropped and only the model work is measured).
aChan* setup_bot() {
    reset_process_state();
    now = 1700000000;
    aBot* bot = add_bot("vorn");
    current = bot;
    bot->connect = CN_ONLINE;
    join_channel("#big", nullptr, 0);
    aChan* c = find_channel("#big", 2);
    c->active = 1;
    c->whois = 1;
    c->sync = 1;
    c->bot_is_op = 1;
    CurrentChan = c;
    make_chanuser("vorn", "qvorn", "bot.host")->flags = CU_CHANOP;
    return c;
}

std::size_t member_bytes(const aChan* c) {
    std::size_t bytes = chan_index_bytes(c);
    for (const aChanUser* u = c->users; u != nullptr; u = u->next) {
        bytes += offsetof(aChanUser, user) + std::strlen(u->user) + 1 + std::strlen(u->host) + 1;
        bytes += std::strlen(u->nick) + 1;
    }
    return bytes;
}

// A netsplit: n members join, then quit. With `accounts` the joins are
// extended JOIN lines, every member logged in to an account of its own (the
// worst case for the shared names), and bytes/member adds each member's
// share of the account table.
void run_netsplit(benchmark::State& state, bool accounts) {
    const int n = static_cast<int>(state.range(0));
    aChan* c = setup_bot();
    std::vector<std::string> joins, quits;
    for (int i = 0; i < n; i++) {
        std::string nick = "user" + std::to_string(i);
        std::string from =
            ":" + nick + "!~" + nick + "@host-" + std::to_string(i) + ".split.example";
        joins.push_back(accounts ? from + " JOIN #big " + nick + " :Real Name"
                                 : from + " JOIN :#big");
        quits.push_back(from + " QUIT :hub.example.net leaf.example.net");
    }
    char line[SOCKBUF];
    double bytes_per_member = 0;
    for (auto _ : state) {
        for (const std::string& l : joins) {
            std::memcpy(line, l.c_str(), l.size() + 1);
            parseline(line);
        }
        state.PauseTiming();
        if (count_chanusers(c) != n + 1) state.SkipWithError("members were not tracked");
        if (accounts && account_count() != static_cast<std::size_t>(n)) {
            state.SkipWithError("accounts were not tracked");
        }
        bytes_per_member =
            static_cast<double>(member_bytes(c) + (accounts ? account_bytes() : 0)) / (n + 1);
        state.ResumeTiming();
        for (const std::string& l : quits) {
            std::memcpy(line, l.c_str(), l.size() + 1);
            parseline(line);
        }
    }
    if (count_chanusers(c) != 1) state.SkipWithError("members were not removed");
    if (account_count() != 0) state.SkipWithError("accounts were not released");
    state.counters["lines/s"] =
        benchmark::Counter(2.0 * n, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes/member"] = bytes_per_member;
    reset_process_state();
}

void BM_netsplit(benchmark::State& state) { run_netsplit(state, false); }
BENCHMARK(BM_netsplit)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_netsplit_accounts(benchmark::State& state) { run_netsplit(state, true); }
BENCHMARK(BM_netsplit_accounts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One lookup on a channel of n members: flat in n.
void BM_find_chanuser(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    aChan* c = setup_bot();
    std::vector<std::string> nicks;
    for (int i = 0; i < n; i++) {
        nicks.push_back("Member" + std::to_string(i));
        make_chanuser(nicks.back().c_str(), "u", "h");
    }
    std::size_t i = 0;
    for (auto _ : state) {
        c->cacheuser = nullptr;
        benchmark::DoNotOptimize(find_chanuser(c, nicks[i].c_str()));
        i = (i * 7 + 1) % nicks.size();
    }
    reset_process_state();
}
BENCHMARK(BM_find_chanuser)->Arg(10)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();

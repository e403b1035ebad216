// The round trip to the server from the bot's own PING. The schedule
// follows `now`; the round trip itself is read on the monotonic clock, in
// microseconds, since whole seconds say nothing about lag.
#include "irc/lag.h"

#include <chrono>
#include <cstring>

#include "global.h"
#include "irc/output.h"

namespace vorn {

namespace {

long long monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void send_ping(aBot* bot) {
    bot->lag.sent_us = monotonic_us();
    bot->lag.next = now + LAG_INTERVAL;
    to_server("PING :%s", LAG_TOKEN);
}

}  // namespace

void lag_start(aBot* bot) {
    bot->lag = aLag{};
    bot->lag.next = now + LAG_FIRST;
}

void lag_upkeep() {
    // Nothing is due before the connection registered (lag_start).
    if (current == nullptr || current->connect != CN_ONLINE || current->lag.next == 0 ||
        now < current->lag.next)
        return;
    send_ping(current);
}

time_t lag_due(const aBot* bot) { return bot->connect == CN_ONLINE ? bot->lag.next : 0; }

void parse_pong(char* from, char* rest) {
    (void)from;
    if (current == nullptr || rest == nullptr || current->lag.sent_us == 0) return;
    // The token is the last word, with or without its colon.
    const char* token = rest + std::strlen(rest);
    while (token > rest && token[-1] != ' ' && token[-1] != ':') token--;
    if (std::strcmp(token, LAG_TOKEN) != 0) return;
    const long long us = monotonic_us() - current->lag.sent_us;
    current->lag.ms = us < 0 ? 0 : static_cast<int>(us / 1000);
    current->lag.measured = 1;
    current->lag.sent_us = 0;
}

}  // namespace vorn

// The send queue's default pace by server family (irc/pace.h).
#include "irc/pace.h"

#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "global.h"

namespace vorn {

namespace {

// One family: the start of its 004 version word (ASCII case ignored) and the
// rules it publishes for a client of its default class.
struct FamilyRow {
    const char* prefix;
    ServerPace pace;
};

constexpr FamilyRow FAMILIES[] = {
    // a class of 10 lines, then one a second (MaxPenaltyTime, InspIRCd's
    // threshold and commandrate), what the bot has always assumed
    {"ngircd", {"ngircd", 10, 1000, 4096}},
    {"inspircd", {"inspircd", 10, 1000, 4096}},
    // fakelag: a burst of 5, then 2 lines a second
    {"ergo", {"ergo", 5, 2000, 4096}},
    {"oragono", {"ergo", 5, 2000, 4096}},
    // 5 lines parsed at once, then 2 a second; Excess Flood past 2,560
    // unparsed bytes
    {"ircd-hybrid", {"hybrid", 5, 2000, 2560}},
    {"hybrid", {"hybrid", 5, 2000, 2560}},
    {"ircd-ratbox", {"hybrid", 5, 2000, 2560}},
    {"ratbox", {"hybrid", 5, 2000, 2560}},
    {"charybdis", {"hybrid", 5, 2000, 2560}},
    {"solanum", {"hybrid", 5, 2000, 2560}},
    // two seconds of penalty a line, ten seconds ahead at most: 5 lines at
    // once, then one every two seconds; 1,024 bytes of client flood
    {"u2.", {"ircu", 5, 500, 1024}},
};

// IRCnet's server: the same penalty rules as ircu.
constexpr ServerPace IRC2 = {"irc2", 5, 500, 1024};

bool starts_with_nocase(const char* s, const char* prefix) {
    for (; *prefix != '\0'; ++s, ++prefix)
        if (ascii_lower(*s) != ascii_lower(*prefix)) return false;
    return true;
}

}  // namespace

ServerPace server_pace(const char* version, bool penalty) {
    if (version != nullptr) {
        for (const FamilyRow& f : FAMILIES)
            if (starts_with_nocase(version, f.prefix)) return f.pace;
        // irc2's version is its bare number ("2.11.2p3")
        if (version[0] == '2' && version[1] == '.') return IRC2;
    }
    return penalty ? IRC2 : SERVER_PACE_UNKNOWN;
}

void sendq_pace(aSendQ& q, const ServerPace& p) {
    q.burst = p.burst;
    q.rate = p.rate;
    q.budget = p.budget;
    const long long lines = static_cast<long long>(p.burst) * 1000;
    const long long bytes = static_cast<long long>(p.budget) * 1000;
    if (q.tokens > lines) q.tokens = lines;
    if (q.room > bytes) q.room = bytes;
}

void pace_current_server(bool penalty) {
    const aServer* sp = find_server(current->server);
    if (sp != nullptr && sp->sq_burst > 0) return;  // SENDQ decides
    const ServerPace p = server_pace(current->ircd_version, penalty);
    sendq_pace(current->sendq, p);
    debug("(pace_current_server) %s: %s, %i lines, then %i.%03i a second, %i bytes\n",
          current->ircd_version, p.family, p.burst, p.rate / 1000, p.rate % 1000, p.budget);
}

}  // namespace vorn

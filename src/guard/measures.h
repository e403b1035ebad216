// Measures against an offending member, from the mildest up: a warning, a
// quiet (the member stays but cannot speak), a kick, a ban with a kick.
// Quiets and bans may carry an expiry: the bot lifts them when due
// (expire_measures, from the periodic work) and keeps the timers across a
// restart in a small file beside the userlist ("<userlist>.timers").
//
// A channel's LADDER setting lists the measures taken in turn by each new
// offence of one offender (flood, capitals, kicksay): "warn,quiet:5m,kick,
// ban:1h". An offender is known by its services account where the bot knows
// one, else by its host, and is remembered for LADDERWIN minutes after its
// last offence, across rejoins and nick changes. Without a LADDER a channel
// punishes as it always did.
//
// Every function works for the current bot.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "structs.h"

namespace vorn {

// How this server quiets a member: `letter` is the list mode to set ('q'
// for a quiet list, 'b' with an extban prefix), `prefix` goes before the
// mask ("" for a list mode, "m:" for InspIRCd's mute extban, "~q:" for
// UnrealIRCd's). letter 0: the server announces no quiet.
struct QuietForm {
    char letter = 0;
    std::string prefix;
};

// The quiet a server's 005 announces: a list mode 'q' of CHANMODES that is
// not a PREFIX letter; else the mute extban of EXTBAN (the letter 'm' of a
// server without an extban prefix, InspIRCd; 'q' after '~', UnrealIRCd);
// else none.
QuietForm quiet_form(const aIsupport& is);

enum : int { MEASURE_WARN, MEASURE_QUIET, MEASURE_KICK, MEASURE_BAN };

// One step of a ladder; `seconds` 0 takes the channel's BANTIME.
struct LadderStep {
    int measure;
    time_t seconds;
};

// The steps of a LADDER text: words separated by commas, each "warn",
// "quiet", "kick" or "ban", a quiet or ban with an optional duration after
// a space or ':' ("5m", "1h", "2d", "30s"; a bare number is minutes).
// Unknown words and malformed durations are skipped.
std::vector<LadderStep> parse_ladder(const char* text);

// The measures. `from` is the member's full address; `seconds` 0 keeps the
// quiet or ban until a person lifts it. measure_quiet is false (and does
// nothing) where the server offers no quiet. The kick of measure_kick and
// measure_ban is sent once per member while it is in flight (kick_pending).
void measure_warn(aChan* Chan, const char* nick, const char* rule);
bool measure_quiet(aChan* Chan, const char* from, time_t seconds);
void measure_kick(aChan* Chan, const char* from, const char* reason);
void measure_ban(aChan* Chan, const char* from, time_t seconds, const char* reason);

// An offence against `rule` ("flood", "capitals", "kicksay") by the member
// `from` of Chan: the offender's next step of Chan's LADDER is taken (a
// quiet the server does not offer falls back to the step after it; past
// the last step the last is taken again), and the member's counting
// windows of text start afresh. False, with nothing done, when Chan has no
// ladder.
bool ladder_offence(aChan* Chan, const char* from, const char* rule, const char* reason);

// The ban list: the bot counts each channel's bans (from the list at join
// and every MODE since, its own as it sends them) against the server's
// list_limit. Before an entry of its own would leave fewer than BANRESERVE
// free for people, it lifts its own oldest timed entry; a person's entry is
// never lifted. Without room even then (the list full) the offender is
// kicked instead, with a status line.

// The server refused an entry on the full list of `channel` (478): an entry
// of the bot's own is dropped from the model, the bot lifts its own oldest
// timed entry and tries once more; else the member the entry was for is
// kicked, with a status line.
void on_list_full(const char* channel, const char* mask);

// Registers a timer lifting `letter` `mask` on `channel` at `expires`.
void add_measure_timer(const char* channel, int letter, const char* mask, time_t expires);

// Lifts the current bot's quiets and bans that are due, on channels where it
// is operator (a timer of a channel the bot no longer has is dropped), and
// saves the timers when they changed. The first call for a bot reads its
// timers file.
void expire_measures();

// The earliest expiry among `bot`'s timers; 0 when it has none.
time_t measures_next_due(const aBot* bot);

// The number of timers of the current bot (for the status and the tests).
int measure_timers();

// Forgets every ladder place and timer of the process (the reset).
void measures_reset();

}  // namespace vorn

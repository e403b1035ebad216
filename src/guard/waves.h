// Waves: attacks of many clients at once, counted for the whole channel
// rather than per member, and the lock that answers them.
//
// Four detectors, each with its channel variables (config/vartab.cpp):
//  - join wave: more than JWL joins within JWT seconds of clients that are
//    not known, not back from a netsplit (NSG) and not seen on the channel
//    lately (irc/wavestate.h);
//  - text wave: the same normalised line from TWL senders within TWT
//    seconds, counting only senders that joined within WAVE_SEEN_RECENTLY;
//  - mass highlight: one line naming MHL or more members;
//  - clones: more than CLL members from one host (a /64 for IPv6).
// Known users (userlist, account masks), operators and voiced members never
// count and are never dealt with. Where several bots of this process are
// opped on the channel, each detects the wave and they divide its work: the
// first of them in the bot list sets and lifts the lock modes, and every
// voice, ban and kick belongs to the one bot a hash of the target's nick
// picks.
//
// A wave opens an incident: the bot sets the lock modes (WAVELOCK, or what
// the server offers), voices the members who were there before the wave
// when the lock moderates, and deals with the wave's members (WAVEACT).
// After WAVEQT seconds in which nothing counted it removes the modes it set
// and the voices it gave, unless a person changed them since.
#pragma once

#include <string>
#include <vector>

#include "structs.h"

namespace vorn {

// The text a line is compared by: colour and format codes, digits and the
// nicks of `Chan`'s members removed, ASCII folded to lower case, runs of
// white space made one space, cut to WAVE_TEXT_KEPT characters (so a spam
// line with a random suffix still compares equal). `Chan` may be null.
inline constexpr std::size_t WAVE_TEXT_KEPT = 40;
std::string wave_normalise(aChan* Chan, const char* text);

// Lines whose normalised text is shorter than this never count.
inline constexpr std::size_t WAVE_TEXT_MIN = 10;

// The number of different members of `Chan` that `text` names, the member
// `sender` (a nick, may be null) not counted.
int wave_highlights(aChan* Chan, const char* text, const char* sender);

// The host key clones are counted by: the first 64 bits of an IPv6 address,
// else the host itself folded to lower case.
std::string clone_key(const char* host);

// The lock modes of `Chan`: WAVELOCK when set, else R and m where the server
// offers R and accounts are in use, else i and m. Only letters that take no
// parameter and that the server offers are kept.
std::string wave_lock_modes(aChan* Chan);

// Event hooks of guard/events.cpp, for the current bot.
// A member joined (after the member record was made).
void wave_join(aChan* Chan, const char* from);
// A line of public text by CurrentNick, before its idle time is renewed.
void wave_line(aChan* Chan, const char* from, const char* text);
// One letter of a MODE line by `from`; `param` may be null. Changes by a
// person (not a server, not a bot of this process) to what an incident set
// take it out of the incident's hands.
void wave_mode(aChan* Chan, const char* from, int sign, int m, const char* param);

// The periodic work: lifts the locks of quiet incidents.
void waves_upkeep();

// The open incident of `Chan`, or null.
aIncident* open_incident(const aChan* Chan);

// The incident `id` among the channels of the current bot (its channel in
// *chan), or null.
aIncident* find_incident(int id, aChan** chan);

// Lifts the lock of `inc` now: the modes the bot set and the voices it gave
// that are still in place and were not changed since by a person; with
// `undo` also the bans it set. `how` names the ending in the incident.
void end_incident(aChan* Chan, aIncident* inc, const char* how, bool undo);

// The name of a detector (WAVE_*).
const char* wave_kind_name(int kind);

}  // namespace vorn

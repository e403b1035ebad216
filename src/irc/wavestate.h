// What the channel model keeps for the wave detectors of guard/waves.h: the
// per-channel record (aWaves, structs.h) made on first use, its release with
// the channel, its leak walk, and the memory of members who left (by a
// netsplit or otherwise), which the QUIT, PART and KICK handlers write
// before the member is removed.
#pragma once

#include <ctime>

#include "structs.h"

namespace vorn {

// The remembered departures are dropped after this many seconds at the
// latest, whatever the netsplit grace (NSG) says.
inline constexpr time_t WAVE_GONE_KEEP = 3600;
// A member seen on the channel this recently is no new arrival.
inline constexpr time_t WAVE_SEEN_RECENTLY = 600;
// Caps of the growing arrays.
inline constexpr int WAVE_EVENTS_MAX = 1024;
inline constexpr int WAVE_GONE_MAX = 16384;
// Incidents kept per channel (the oldest closed ones go first).
inline constexpr int WAVE_INCIDENTS_KEPT = 16;

// The hash of a member's nick!user@host: the nick folded with the IRC case
// table, the rest as it is.
unsigned wave_member_hash(const char* nick, const char* user, const char* host);
// The same from a nick!user@host text.
unsigned wave_address_hash(const char* nuh);

// The record of `Chan`, made when there is none.
aWaves* waves_of(aChan* Chan);

// Releases the record of `Chan` with its incidents (free_channel).
void free_waves(aChan* Chan);

// Marks its blocks (touch_channels).
void touch_waves(const aWaves* w);

// Releases one incident with its lists.
void free_incident(aIncident* inc);

// `member` leaves `Chan` now; `split` when it quit with a netsplit message.
void remember_departure(aChan* Chan, const aChanUser* member, bool split);

// The departure of the address hash `who` within `seconds`, or null.
const aWaveGone* find_departure(aChan* Chan, unsigned who, time_t seconds);

// Appends an event to a growing array, first dropping those before `since`.
void wave_push(aWaveEvent** arr, int* n, int* cap, const aWaveEvent& ev, time_t since);

}  // namespace vorn

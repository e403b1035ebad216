// What a server announces about itself in its 005 (RPL_ISUPPORT) replies:
// the parameter classes of its channel modes (CHANMODES, PREFIX), its channel
// types, how many parameter modes one MODE line may carry and how it compares
// names (CASEMAPPING, the table Strcasecmp uses for this bot). Kept per
// connection in the bot's aIsupport record; until the server says otherwise
// (or when it never does) the record holds the RFC 1459/2811 defaults.
#pragma once

#include "structs.h"

namespace vorn {

// aIsupport.modes of a server that announces MODES without a value: no
// limit on the parameter modes of one line (its length still bounds it).
inline constexpr int MODES_UNLIMITED = -1;

// The nicks one KICK line carries where TARGMAX names KICK without a count.
inline constexpr int KICK_TARGETS_UNLIMITED = 20;
// The nicks one KICK line carries on a server that announces RFC2812 (whose
// KICK takes a list of nicks) but no TARGMAX, unless KICKTARGETS says.
inline constexpr int RFC2812_KICK_TARGETS = 4;

// Writes the defaults of a server that announces nothing: CHANMODES=beI,k,l,
// imnpst, PREFIX=(ov)@+, CHANTYPES=#&, CASEMAPPING=rfc1459, no MODES (the bot's own OPMODES and
// BANMODES decide until the server names a cap) and `kick_targets` nicks per KICK (the server's
// KICKTARGETS setting; 0 one) until a TARGMAX says otherwise. Called for every new bot and at the
// start of every connection.
void isupport_reset(aIsupport& is, int kick_targets = 0);

// Applies one token of a 005 line: "NAME=value", "NAME" or "-NAME" (back to
// the default). Kept besides the mode classes: STATUSMSG, NICKLEN,
// CHANNELLEN, EXCEPTS, INVEX (their letters, 'e' and 'I' without a value),
// BOT (the bot's user mode), WHOX and the room of the ban list (MAXLIST's b, MAXBANS); RFC2812 lets
// KICK lines name RFC2812_KICK_TARGETS nicks while no TARGMAX or KICKTARGETS decides. Names this
// module does not keep are ignored, as are malformed values of the ones it keeps (the previous
// value stays).
void isupport_token(aIsupport& is, const char* token);

// True when channel mode letter `m` changed with `sign` ('+' or '-') takes a
// parameter on this server: class A, B and the PREFIX letters always, class
// C only when set. Letters of no class take none (their parameter, if the
// server sent one, cannot be told from the next letter's).
bool mode_takes_param(const aIsupport& is, int m, int sign);

// How many parameter modes of one kind the bot puts into one MODE line:
// `wanted` (OPMODES, BANMODES) cut to the MODES the current bot's server
// announced (not cut where it names no limit), at least 1. Callers: the mass modes, the mass
// unbans, the voice queue.
int modes_per_line(int wanted);

// True when `target` of a PRIVMSG or NOTICE is a channel with STATUSMSG
// prefixes before it ("@#chan": to the channel's ops); *channel (when not
// null) is then the channel name within it.
bool is_status_target(const aIsupport& is, const char* target, const char** channel);

// True when `m` is one of the server's PREFIX letters (a member status such
// as op, voice, or halfop and owner on servers that have them).
bool is_prefix_mode(const aIsupport& is, int m);

}  // namespace vorn

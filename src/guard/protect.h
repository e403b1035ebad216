// Protection: counting windows, punishments, the shitlist on members,
// protected users, batched mass modes and unbans, idle tracking, presence.
#pragma once

#include <ctime>

#include "structs.h"

namespace vorn {

// Kinds counted by check_mass.
enum : int {
    MASS_CAPS = 1,
    MASS_FLOOD = 2,
    MASS_DEOP = 4,
    MASS_BAN = 8,
    MASS_KICK = 16,
};

// The counting windows of a member (aCounts): one per kind.
enum : int { COUNT_CAPS, COUNT_FLOOD, COUNT_DEOP, COUNT_BAN, COUNT_KICK, COUNT_NICK };

// Counts one action of `kind` (COUNT_*) by `cu` now; the actions of that
// kind in the sliding window, this one included: those of the last
// COUNT_SECONDS seconds (now - 10 to now). So a limit of L actions is
// reached by any L of them whose first and last lie at most 10 seconds apart,
// wherever the span falls since the member joined.
int count_action(aChanUser* cu, int kind);

// The actions of `kind` in the window that ends now, without counting one.
int counted(const aChanUser* cu, int kind);

// Counts one action of `type` by the member CurrentNick on Chan. Caps: 1 at
// CKL with CK on; flood: FPL at FL; deop/ban/kick: 1 at MDL/MBL/MKL; else 0.
int check_mass(const char* from, aChan* Chan, int type);

// Counts a nick change of `from` (old address) on every channel where the bot
// is operator; 1 when it punished on any channel. The punishments go to
// `newnick` when given: the server has renamed the user by the time the
// change is seen, so the old nick can no longer be kicked.
int check_nickflood(const char* from, const char* newnick = nullptr);

// Seconds a sent KICK stays in flight. A kick seen by the bot removes the
// member (and the mark with it), and a nick change drops the mark, since a kick
// naming the old nick can no longer land; a kick the server never carried out
// (refused, or lost to a deop of the bot) frees the member for a new kick
// after this time. Long enough for a throttled server to work through a
// backlog of kicks, so a slow kick is not answered with a second one.
inline constexpr time_t KICK_WAIT = 60;

// True while the bot's KICK for `cu` has been sent and not seen (CU_KICKED set
// less than KICK_WAIT seconds ago). Checked by every punishment kick, so an
// offender who goes on (flood, capitals, kicksay, mass modes) is kicked once.
bool kick_pending(const aChanUser* cu);
// Marks `cu` as kicked now; called with every punishment kick sent.
void mark_kicked(aChanUser* cu);

// Punishes the mass moder `who` on `channel` according to MPL (and AS).
void mass_action(const char* who, const char* channel);

// Applies the shitlist to the address `who` on Chan; 1 when it kicked.
int shit_action(const char* who, aChan* Chan);

// shit_action for every member of every channel of the current bot.
void check_shit();

// Punishes `from` for attacking `protnuh` (address, nick or ban mask).
void prot_action(const char* from, aChan* Chan, const char* protnuh);

// "-o+b nick mask" with format_uh(nuh, 1), as protection modes of the pass
// (queue_mode, irc/channel.h); nothing when an argument is null.
void deop_ban(const char* channel, const char* nick, const char* nuh);

// The same with a site mask (`nuh` itself when it holds '*').
void deop_siteban(const char* channel, const char* nick, const char* nuh);

// The engine of OP, DEOP, VOICE, UNVOICE with nicks or patterns: lines of
// OPMODES targets, handed to the send queue in texts of at most 479
// characters.
void channel_massmode(const char* channel, const char* pattern, int filtmode, int mode,
                      int typechar);

// Mass unbans in groups of BANMODES; each returns the number of bans chosen.
// Bans set by someone matching `pattern` (older than `seconds` when not 0).
int channel_massunbanfrom(const char* channel, const char* pattern, time_t seconds);
// Bans whose mask matches `pattern` or is matched by it.
int channel_massunban(const char* channel, const char* pattern, time_t seconds);
// Bans that match the address `user`.
int channel_unban(const char* channel, const char* user);

// Kicks idle non-users (IK, IKT) on every channel where the bot is operator.
void check_idlekick();
// Renews the idle time of CurrentNick on the joined `channel`.
void update_idletime(const char* from, const char* channel);
// Earliest idle time of `nick` over the bot's channels; -1 when on none.
int get_idletime(const char* nick);
// The SHOWIDLE listing for a joined channel.
void show_idletimes(const char* from, const char* channel, int seconds);

// 1 when `who` is a member of a channel the bot is on.
int is_present(const char* who);

// Renews verified users who are still present, drops the others (after 600
// seconds). Called from the main loop.
void update_auths();

}  // namespace vorn

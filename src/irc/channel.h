// The channel, member and ban model of each bot.
//
// Every function works on the channels of `current`. Members are kept in the
// list `aChan::users` (newest first: the order of every listing and scan) and
// in an index by IRC-case-folded nick beside it (`aChan::index`, tracked
// slots), so that finding, renaming and removing a member cost O(1) on
// average however large the channel is. Code outside this module never edits
// `users` directly: it goes through make_chanuser, remove_chanuser,
// rename_chanuser and delete_chanusers, which keep the index right.
#pragma once

#include <cstddef>
#include <ctime>

#include "structs.h"

namespace vorn {

// ---------------------------------------------------------------- channels
// The first channel of current whose `active` shares a bit with the mask
// `active` (1 joined, 2 not joined, 3 either) and whose name equals `name`
// (IRC case); null when none.
aChan* find_channel(const char* name, int active);

// Makes sure current has a record for `name` and, when `dojoin` is set,
// sends the JOIN (see the channel states). Names not beginning with # or &
// are ignored. `key` may be null.
void join_channel(const char* name, const char* key, int dojoin);

// Unlinks `Chan` from *l_list and releases it with everything it owns;
// 1, or 0 when it is not in the list.
int delete_channel(aChan** l_list, aChan* Chan);

// Deletes every channel of current.
void delete_all_channels();

// Releases every channel of `bot` without any output (free_bot, sign-off).
void remove_all_channels(aBot* bot);

// The periodic rejoin step: JOIN for every wanted channel the bot is not on.
void rejoin_channels();

// PART and JOIN again for a joined, synchronised channel.
void cycle_channel(const char* channel);

// ---------------------------------------------------------------- members
// The member of that nick (IRC case), or null. Uses the one-entry cache
// `cacheuser`, then the index; the member found becomes the cached one.
aChanUser* find_chanuser(aChan* Chan, const char* nick);

// A new member at the head of the member list of the global CurrentChan
// (null when CurrentChan is null). No duplicate check.
aChanUser* make_chanuser(const char* nick, const char* user, const char* host);

// Removes and releases the member of that nick; always 1.
int remove_chanuser(aChan* Chan, const char* nick);

// Releases every member of `Chan` and clears `cacheuser`.
void delete_chanusers(aChan* Chan);

// Gives the member `User` of `Chan` the nick `newnick`, keeping the index
// right (the NICK handler calls this for every channel of the user).
void rename_chanuser(aChan* Chan, aChanUser* User, const char* newnick);

// Number of members of `Chan` (the index keeps the count).
int count_chanusers(const aChan* Chan);

// get_nuh of the first member of that nick on any channel of current,
// joined or not; null when none. Static result (that of get_nuh).
char* find_nuh(const char* nick);

// Member flags of `nick` on the joined `channel`; 0 when not there.
int usermode(const char* channel, const char* nick);

// Set / clear flag bits of the member `param` of `Chan`, when present.
void add_mode(aChan* Chan, unsigned long mode, const char* param);
void del_mode(aChan* Chan, unsigned long mode, const char* param);

// ---------------------------------------------------------------- bans
aBan* find_ban(aBan** b_list, const char* banstring);
// Adds a ban at the head unless an equal mask (IRC case) is listed; a null
// `from` is stored as "<UNKNOWN>".
void make_ban(aBan** b_list, const char* from, const char* banstring, time_t thetime);
void remove_ban(aBan** b_list, aBan* cptr);
// 1 when a ban with that mask was removed, else 0.
int delete_ban(aBan** b_list, const char* banstring);
void delete_bans(aBan** b_list);
// Number of bans on the joined `channel` (0 when not joined).
int num_banned(const char* channel);

// ---------------------------------------------------------------- listings
// The mode string of the channel ("+stlk 25 key"). Static result (512).
char* chan_modestr(const aChan* Chan);

// The listing behind NAMES; 1 when a list was shown, 0 when the channel is
// unknown.
int show_names_on_channel(const char* from, const char* channel);

// ---------------------------------------------------------------- the pass's modes
// The modes and kicks the bot decides while it handles one batch of input
// (auto-ops, voices, re-ops of victims, deops, bans and kicks of attackers)
// wait in their channel's `pending` list while a ModeBatchScope is open, and
// leave together when the outermost one closes: around the server input of
// a pass (parse_server_input), the periodic work of a bot (reset_botstate),
// and one deop-ban. Outside any scope a mode or kick leaves at once (a batch
// of one). flush_channel_modes writes first the protection modes, then the
// kicks, then the auto-ops and voices, in as few lines as the server allows:
// MODE lines of mode_batch_size() modes with a parameter, KICK lines of up
// to the server's KICK target count (TARGMAX) nicks of one reason. A mode or
// kick given twice in one batch is sent once.

// Opens a batch for its lifetime; the outermost one sends every bot's
// batches when it closes.
class ModeBatchScope {
public:
    ModeBatchScope();
    ~ModeBatchScope();
    ModeBatchScope(const ModeBatchScope&) = delete;
    ModeBatchScope& operator=(const ModeBatchScope&) = delete;
};

// Modes with a parameter in one batched MODE line: the server's MODES, or
// OPMODES before or without it; at least 1. MODES_NO_LIMIT where the server
// names MODES without a count: then only the line's length bounds a line.
inline constexpr int MODES_NO_LIMIT = 1000;
int mode_batch_size();

// Nicks in one batched KICK line: the server's KICK target count (TARGMAX,
// KICKTARGETS, RFC2812), at least 1.
int kick_batch_size();

// Adds "<sign><letter> [param]" to the batch of `Chan` in class `prio`
// (SQ_PROT or SQ_OPS, net/sendq.h); `param` may be null or empty.
void queue_mode(aChan* Chan, int prio, int sign, int letter, const char* param);

// Adds a kick of `nick` for `reason` to the batch of `Chan` (sendkick calls
// it for every joined channel); a nick already in the batch is kicked once.
void queue_kick(aChan* Chan, const char* nick, const char* reason);

// Writes and empties the batch of `Chan` / of every channel of current /
// of every bot.
void flush_channel_modes(aChan* Chan);
void flush_bot_modes();
void flush_all_modes();

// Drops the batch of `Chan` unsent (the channel is released).
void drop_pending(aChan* Chan);

// The modes and kicks of the batch of `Chan` that name the member `oldnick`
// name `newnick` instead (a NICK in the same batch of input: Ergo renames a
// user to his account right after telling the bot he logged in).
void rename_pending(aChan* Chan, const char* oldnick, const char* newnick);

// ---------------------------------------------------------------- diagnostics
// Marks every block reachable from the channels of `bot` (the leak walk).
void touch_channels(const aBot* bot);

// Bytes the index of `Chan` holds (for the benchmarks and the dump).
std::size_t chan_index_bytes(const aChan* Chan);

// ---------------------------------------------------------------- variables by channel name
// The variables of config/vars.h by channel name (any state): a null or
// unknown name, or a variable that is not per channel, gives current's
// default.
int get_int_var(const char* name, int which);
char* get_str_var(const char* name, int which);
// The channel's copy of variable `which` for the channel `name` (any state),
// or null when current has no such channel.
VarStruct* find_var(const char* name, int which);

}  // namespace vorn

// Reactions to channel events: joins, kicks, nick changes, mode and topic
// changes; asking for operator status; public text and actions.
//
// The server-line handlers set CurrentNick, CurrentUser, CurrentShit (and
// CurrentChan for joins) before they call in; every function works for the
// current bot.
#pragma once

#include "structs.h"

namespace vorn {

// Another user joined CurrentChan: spy line, ABK, CTL, shitlist, auto-op,
// auto-voice queue.
void on_join(const char* from);

// "<channel> <nick> :<reason>": a member (or the bot) was kicked. `rest` is
// cut up in place.
void on_kick(const char* from, char* rest);

// `from` changed its nick to `newnick`.
void on_nick(const char* from, const char* newnick);

// The server says `from` is logged in to `account` ("*", null: logged out):
// account-notify, or the account tag of one of its lines. A login that
// changes what the bot knew makes it look at the member again on each
// channel as on a join: a shitlisted account is dealt with, a user whose
// record now matches is auto-opped.
void on_account(const char* from, const char* account);

// A WHOX reply told the account of a member already on the channel: one on
// the shitlist by that account goes, as it would have gone when the bot was
// opped had its account been known then.
void on_member_account(aChan* Chan, aChanUser* member);

// "<modes> <params...>" on `channel` by `from` (empty CurrentNick and null
// CurrentUser for the reply to the bot's own MODE query). `rest` is cut up
// in place.
void on_mode(const char* from, const char* channel, char* rest);

// Enforcement of mode letter `m` changed with sign `s` ('+' or '-') by
// `from` on Chan: 1 when the change is to be reversed. Accepted changes by
// trusted users update the ENFM text.
int reverse_mode(const char* from, aChan* Chan, int m, int s);

// A topic change on `channel`: put the stored topic back, or store the new.
void reverse_topic(const char* from, const char* channel, const char* topic);

// Stores `topic` as the enforced topic of `name` (any state): 1, or 0 when
// the channel record does not exist.
int set_enftopic(const char* name, const char* topic);

// Cycles every joined channel where the bot sits alone without status.
void check_all_steal();

// Gives +o to `who` on every channel where the bot is operator, AOP is on,
// and `who` is a present, unopped auto-op user.
void op_all_chan(const char* who);

// Asks the other bots of this process (then the linked bots) for +o on
// `channel`; at most once in 10 seconds per channel.
void needop(const char* channel);

// Asks the next operator service of `channel` for +o (round robin).
void needop_via_msg(const char* channel);

// A line of channel text that is not a command.
void on_public(const char* from, const char* channel, const char* text);

// A CTCP ACTION to a channel or to the bot.
void on_actionmsg(const char* from, const char* to, const char* text);

}  // namespace vorn

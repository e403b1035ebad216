// The bot link network: the entry points the rest of the process calls.
//
// In the reduced build (VORN_LINK 0) these are empty inline versions (and a
// plain nick copy for setbotnick), so callers read the same in both builds
// and need no #if of their own.
#pragma once

#include <ctime>

#include "core/function.h"
#include "structs.h"

namespace vorn {

#if VORN_LINK

// The per-pass link driver, after the wait: the accept step, then at most
// one line of one connection, the connect and time-out steps and the
// automatic-linking round (link.cpp).
void parse_link_input();

// True while a connection's last read gave a line: the next pass must look
// at it again at once instead of waiting (the loop then waits 0 seconds).
bool link_pending_input();

// Dispatches one input line of a direct connection (verbs.cpp).
void process_link_input(aBotLink* Link, char* line);

// Records an accepted connection on the link port.
void newlinksock(int newsock);

// Opens a link to the configured peer `conf` (LINK UP, automatic linking):
// the new record's ident, or 0 when the table is full.
int link_connect(const aLinkConf* conf, int autolinked);

// Writes text (which carries its line end) to a direct connection, logging
// it with its password hidden; a write error removes the record.
void link_write(aBotLink* Link, const char* text);

// Formats and writes to one direct connection unless it has no socket or is
// LN_LINKDEAD.
[[gnu::format(printf, 2, 3)]] void send_to_link(aBotLink* Link, const char* format, ...);

// Removes a node and everything reached through it, telling every peer
// except `from` with one $QUIT per removed node.
void remlink(aBotLink* Link, aBotLink* from);

// The first used record of node type `lntype` named `name` (no regard to
// case), or null.
aBotLink* find_entity(const char* name, int lntype);

// The used record with this ident, or null.
aBotLink* find_link(int ident);

// True when the configured peer `ent` has exactly the password `pass`
// (compared in constant time).
bool checklinkpass(const char* ent, const char* pass);

// Reads and handles current's pipe user when its socket is readable.
void parse_pipe_input();

// One entry of the link event log "LinkEvents".
[[gnu::format(printf, 1, 2)]] void wle(const char* format, ...);

// Asks the linked bots to op `nick` on `channel`.
void link_ask_op(const char* channel, const char* nick);

// Announces a local bot's new nick (bot->nick; it was `oldnick`) to the
// linked bots.
void link_bot_renamed(aBot* bot, const char* oldnick);

// Announces a local partyline user joining (add_del 1) or leaving (0).
void link_dccuser(const char* nick, int add_del);

// Formats once and writes to every LN_UPLINK record other than ExLink.
[[gnu::format(printf, 2, 3)]] void link_bcast(aBotLink* ExLink, const char* format, ...);

// Verb handlers also called locally (Link null): a reply to a user on
// another bot ("bot $bot@nuh escaped-text"), and requests for help with a
// refused join ("channel nick!user@host").
void Link_reply(aBotLink* Link, char* args);
void Link_needinvite(aBotLink* Link, char* args);
void Link_needkey(aBotLink* Link, char* args);
// A successful VERIFY relayed to the other bots ("address password"; Link
// null when called locally), so that they verify the caller too.
void Link_userverify(aBotLink* Link, char* args);

// VERIFY's answer for a caller relayed over the link ("$bot@address"): 1
// when a $VRFY through the connection whose $CMD runs now verified the
// address on current (guard.cpp).
int link_auth_verified(const char* address);
// Releases the verifications made by peers' $VRFY on `bot` (guard.cpp).
void free_link_auths(aBot* bot);
// Marks those verifications as reachable for the dump's leak listing.
void touch_link_auths(const aBot* bot);

// WHOM's part for the network, to `from`: a line per remote bot with the
// link it is reached through, then a line per partyline user on that bot.
void link_whom(const char* from);

// A configured link peer (the LINK line of the configuration, LINK ADD):
// its port is TLS when `tls`; `pin` (or null) is the SHA-256 fingerprint of
// its certificate, which a TLS link to it, and its login over a TLS link
// port, must show.
void addlinkconf(const char* name, const char* pass, const char* host, int port, int tls = 0,
                 const unsigned char* pin = nullptr);

// Asks the fellow bots for op on `channel` (needop) where only the full
// build does: on joining a channel and in the periodic check of a channel
// where the bot is not op. The reduced build asks only when deopped.
void link_needop(const char* channel);

// The pipe user of `bot` as the other modules feed it (link.cpp):
// - pipe_copy_line: one line read from the bot's server, copied as "%s\n"
//   before it is parsed; a failed write closes and releases the pipe user.
// - pipe_partyline: partyline talk, as ":0!pipe@quillvorn PRIVMSG <bot> :<text>".
// - pipe_signoff: the sign-off step: the socket goes to the lingering close.
// - free_link_state: releases the pipe user and the kept 002-004 texts of a
//   bot that is being freed.
void pipe_copy_line(aBot* bot, const char* line);
void pipe_partyline(aBot* bot, const char* text);
void pipe_signoff(aBot* bot);
void free_link_state(aBot* bot);

// Main loop steps for the link network (link.cpp): open the listener
// when it is configured and closed; add the link and pipe-user sockets to
// the sets (sending the telnet handle prompt on the way, and reporting in
// *due when a waiting connection is next to be looked at, see due_at);
// read current's pipe user when its socket is readable.
void link_open_listener();
void link_fill_sets(int* hisock, time_t* due);
void bot_fill_pipe(aBot* bot, int* hisock);
void bot_read_pipe(aBot* bot);

#else

inline void parse_link_input() {}
inline bool link_pending_input() { return false; }
inline void parse_pipe_input() {}
[[gnu::format(printf, 1, 2)]] inline void wle(const char*, ...) {}
inline void link_bot_renamed(aBot*, const char*) {}
inline void link_ask_op(const char*, const char*) {}
inline void link_dccuser(const char*, int) {}
[[gnu::format(printf, 2, 3)]] inline void link_bcast(aBotLink*, const char*, ...) {}
inline void Link_reply(aBotLink*, char*) {}
inline void Link_needinvite(aBotLink*, char*) {}
inline void Link_needkey(aBotLink*, char*) {}
inline void Link_userverify(aBotLink*, char*) {}
inline void link_whom(const char*) {}
inline int link_auth_verified(const char*) { return 0; }
inline void free_link_auths(aBot*) {}
inline void touch_link_auths(const aBot*) {}
inline void addlinkconf(const char*, const char*, const char*, int, int = 0,
                        const unsigned char* = nullptr) {}
inline void link_needop(const char*) {}
inline void pipe_copy_line(aBot*, const char*) {}
inline void pipe_partyline(aBot*, const char*) {}
inline void pipe_signoff(aBot*) {}
inline void free_link_state(aBot*) {}
inline void link_open_listener() {}
inline void link_fill_sets(int*, time_t*) {}
inline void bot_fill_pipe(aBot*, int*) {}
inline void bot_read_pipe(aBot*) {}

#endif

}  // namespace vorn

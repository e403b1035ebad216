// What the link files share among themselves (full build only).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "structs.h"

namespace vorn {

// Longest entity, bot and nick names on the wire.
inline constexpr std::size_t LINK_NAMELEN = 31;

// The link table never holds more remote records than this: a peer that
// announces more is flooding, and its announcements are dropped (the table
// grows one slot at a time, so its size bounds the copying a flood can
// cause). Each configured peer's announcements get an equal share of it, so
// one peer cannot keep the others' out; connections and logins are bounded
// by the caps below instead, never by this one.
inline constexpr int LINK_RECORDS_MAX = 1024;

// Connections on the link port that have not logged in (telnet, pipe user
// or peer): at most LINK_UNAUTH_PER_ADDR from one address (an IPv6 /64),
// at most LINK_UNAUTH_MAX in all, the oldest giving way to a newcomer; each
// is closed LINK_LOGIN_TIMEOUT seconds after its connect. The first
// LINK_LOG_LINES lines of such a connection are logged, the rest counted;
// one that sends more than LINK_HANDSHAKE_LINES lines is closed.
inline constexpr int LINK_UNAUTH_PER_ADDR = 4;
inline constexpr int LINK_UNAUTH_MAX = 64;
inline constexpr time_t LINK_LOGIN_TIMEOUT = 30;
inline constexpr int LINK_LOG_LINES = 4;
inline constexpr int LINK_HANDSHAKE_LINES = 16;
// Connections taken from the listener in one pass.
inline constexpr int LINK_ACCEPTS_PER_PASS = 64;
// The link event log is moved to LinkEvents.old when it reaches this size.
inline constexpr long LINKEVENTS_MAX = 512L * 1024;
// Seconds a verification by a peer's $VRFY holds.
inline constexpr time_t LINK_AUTH_LIFE = 600;

// guard.cpp: true when the record is an accepted connection that has not
// logged in; whether a new connection from `peer` may stay (the oldest
// waiting one may be dropped for it); whether a waiting one's time is up.
bool link_unauthenticated(const aBotLink& rec);
bool link_admit(const char* peer);
bool link_login_expired(const aBotLink& rec);
// guard.cpp: counts a line read from `Link`: true when it is to be logged.
// link_log_count writes the count of the lines not logged, when the record
// goes before its login ended.
bool link_log_line(aBotLink* Link);
void link_log_count(const aBotLink* Link);
// guard.cpp: true when the records announced through `Link` fill its share.
bool link_share_full(const aBotLink* Link);
// guard.cpp: `address` verified on `bot` by a $VRFY through the connection
// `ident`; whether it is so verified now.
void link_auth_add(aBot* bot, int ident, const char* address);
bool link_auth_of(aBot* bot, int ident, const char* address);
// guard.cpp: why the command `cmd` (the row `row`, null when unknown) may not
// run when `Link` relays it, or null when it may: DIE, DO and the commands
// that change levels, passwords or servers need the peer's LINKTRUST 100;
// ADD and CLVL may give a level up to its trust.
const char* link_command_refusal(const aBotLink* Link, const OnMsg* row, const char* cmd);

// One event log entry about a record: "<tag> <name> ( id -- S I U L )<tail>".
void wle_link(const char* tag, const aBotLink* Link, const char* tail);

// A connect out that has not finished in this many seconds is given up.
inline constexpr time_t LINK_CONNECT_TIMEOUT = 30;

// Stores a new record (used, a fresh ident, made now) and returns its slot.
// The table may move: callers keep idents, not pointers, across this call.
aBotLink* add_link(const aBotLink& rec);

// A blank record: everything zero, no socket.
aBotLink blank_link();

// Closes the record's socket, if any, and clears its slot.
void clear_link(aBotLink* Link);

// The number of used records.
int link_records();

// The peer address of a link connection in text ("?" when unknown): what
// the login throttle counts a telnet or link password attempt by.
std::string link_peer(const aBotLink* Link);

// `line` as the logs may show it: the password of a $LOGIN or $VRFY line and
// the password arguments of a relayed command replaced by "[hidden]"; the
// whole line hidden when `secret` is set (a telnet password).
const char* link_shown(const char* line, bool secret, char* out, std::size_t size);

// A telnet login's line (its first word) while the record waits for the
// handle or the password (telnet.cpp).
void telnet_input(aBotLink* Link, char* word);

// A would-be pipe user that sent NICK but no accepted PASS is dropped
// after this many seconds from its connect, so that it cannot hold the one
// pending registration of the process.
inline constexpr time_t PIPE_REGISTER_TIMEOUT = 30;

// A line of the pipe-user handshake (NICK, USER, PASS) on an accepted
// connection in LN_SAYNICK_SEND or LN_PIPE_HASNICK; `verb` is its first
// word, `rest` the text after it (pipe.cpp).
void pipe_handshake(aBotLink* Link, char* verb, char* rest);

// A link record is being cleared: the nick it kept for its registration,
// if any, is released (pipe.cpp).
void pipe_link_gone(const aBotLink* Link);

// True when a pipe user has work that no readable socket announces: a whole
// line already in its buffer, or its welcome now due (pipe.cpp).
bool pipe_pending_input();

// The configured peer named `name` (no regard to case), or null.
const aLinkConf* find_linkconf_of(const char* name);

// Whether the connection may log in as `entity`: true unless the entity's
// entry pins a certificate fingerprint and the connection is not TLS or its
// peer showed another certificate (logged).
bool link_cert_accepted(const aBotLink* Link, const char* entity);

// The verb handler of $LOGIN (verbs.cpp).
void Link_addbot(aBotLink* Link, char* args);

}  // namespace vorn

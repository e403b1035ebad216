// What the link files share among themselves (full build only).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "structs.h"

namespace vorn {

// Longest entity, bot and nick names on the wire.
inline constexpr std::size_t LINK_NAMELEN = 31;

// The link table never holds more records than this: a peer that announces
// more is flooding, and its announcements are dropped (the table grows one
// slot at a time, so its size bounds the copying a flood can cause).
inline constexpr int LINK_RECORDS_MAX = 1024;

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

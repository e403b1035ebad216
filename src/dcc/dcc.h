// DCC chat clients: the entry points the rest of the process calls.
#pragma once

#include <cstdint>

#include "structs.h"

namespace vorn {

// The first client of current whose flags hold every bit of `type` and whose
// user equals `user` (no regard to case); null when none.
aDCC* search_list(const char* user, int type);

// Writes `text` and a line end to `to`'s connected chat with current: 1 when
// written; 0 when there is no connected chat or the write failed (the client
// is then marked DCC_DELETE).
int send_chat(const char* to, const char* text);

// Removes every DCC client of current.
void close_all_dcc();

// Removes one client from current's list, closes it and frees it; *client
// becomes null. The user's spy and status subscriptions go with it, and the
// disconnection is announced to the status subscribers of every bot.
void delete_client(aDCC** client);

// The per-pass DCC work of current, after the wait.
void parse_dcc_input();

// Offers `from` a DCC chat with current; `rest` (or null) is the command
// line to run once the chat connects.
void dcc_chat(const char* from, const char* rest);

// Every chat client of current whose user is `olduser` (no regard to case)
// takes `newnuh` (the user changed nick).
void change_dccnick(const char* olduser, const char* newnuh);

// Puts `client` at the head of current's list.
void add_client(aDCC* client);

// The best level of the client's user. A telnet login's address counts as
// its handle only here and while its own lines are handled.
int client_level(const aDCC* c);

// Greets a client of current that has just connected (a chat or a telnet
// login) and tells the status subscribers of every bot and the link
// network; an owner's chat is subscribed to the status lines. 0 when the
// greeting could not be written (the caller ends the client).
int announce_connection(aDCC* c);

// Connects to `from`'s chat offer; `rest` is the offer after "DCC CHAT":
// "<chat type> <address> <port>", the address an IPv4 one as one decimal
// number or an IPv6 literal.
void dcc_connect(const char* from, const char* rest);

// One readable event of `client` of current: the bot's own offer accepts its
// connection; a connected chat reads and runs one line.
void process_incoming_chat(aDCC* client);

// Whether the bot may connect to the offered IPv4 address `addr` while its
// server connection runs from `local` to `peer` (all in host order, 0 for an
// end that is not known). Unspecified, multicast and broadcast addresses are
// never taken; a loopback address only while both server ends are loopback;
// a private one (10/8, 172.16/12, 192.168/16, 169.254/16, 100.64/10) only
// while both server ends are private or loopback; none at all while an end
// of the server connection is not known.
bool dcc_address_allowed(uint32_t addr, uint32_t local, uint32_t peer);

// An address of a DCC offer or of an end of the server connection: IPv4
// (family AF_INET, the first 4 bytes in network order), IPv6 (AF_INET6, 16
// bytes), or not known (family 0).
struct DccAddr {
    int family;
    unsigned char bytes[16];
};

// The address word of a DCC CHAT offer: a decimal number (IPv4, as every
// client sends it) or an IPv6 literal ("2001:db8::1", what clients send for
// IPv6); an IPv4-mapped literal is read as its IPv4 address. False for
// anything else.
bool dcc_parse_address(const char* word, DccAddr* out);

// The same rule over both families, by range: ::1 counts as loopback;
// fe80::/10, fec0::/10 and fc00::/7 as private; :: and ff00::/8 are never
// taken. The family of the offer need not be that of the server connection.
bool dcc_address_allowed(const DccAddr& addr, const DccAddr& local, const DccAddr& peer);

// ---------------------------------------------------------------- CTCP
// The DCC row of the CTCP table (guard/ctcp.h): "\001DCC <type> [<arguments>]\001"
// from `from` (nick!user@host); a CHAT offer from a known user is taken.
void ctcp_dcc(const char* from, const char* to, const char* rest);

}  // namespace vorn

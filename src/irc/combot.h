// Bots, servers, services and server input.
#pragma once

#include "structs.h"

namespace vorn {

// The server list's text for an error code ("(never)", "(connection timed
// out)", ...); "(unknown)" for a code without one.
const char* server_err_text(int err);

// The port word of a server (configuration SERVER line, ADDSERVER, SERVER
// command): "6667" plain, "+6697" TLS, "+" alone TLS on 6697. A missing word
// or one that is not wholly a number gives 6667 plain, as before TLS.
struct ServerPort {
    int port;
    bool tls;
};
ServerPort parse_server_port(const char* word);

// Applies one TLS option of a server to its entry: "noverify" (no
// certificate check, warned at each connect) or "fingerprint <sha256 hex>"
// (the pinned certificate; "fingerprint=<hex>" as one word too). `next` is
// the word after `word` (or null). Returns the number of words used (1 or
// 2), 0 when `word` is no option word (a password, say), -1 for a missing or
// malformed fingerprint.
int server_tls_option(aServer* sp, const char* word, const char* next);

// Connection state names for the dump, ended by a row with a null name.
extern const DEFstruct CNdefs[];

// A new bot at the head of botlist with the built-in defaults; never null
// (allocation failure ends the process).
aBot* add_bot(const char* nick);

// Releases everything a bot owns (channels, users, chats, lists, variables)
// and the bot itself, without any output. signoff() and the test reset use it.
void free_bot(aBot* bot);

// Saves current's lists, closes its connections, frees it and makes the first
// remaining bot current; the last sign-off ends the process (status 0).
// `from` (reported to) and `reason` may be null.
void signoff(const char* from, const char* reason);

// Changes a local bot's nick and announces it to the linked bots.
void setbotnick(aBot* bot, const char* nick);

// Signs off every bot with `reason`; ends the process.
[[noreturn]] void kill_all_bots(const char* reason);

// The server entry with this host and port (0: 6667), appended when new.
// The array may move: keep the ident, not the pointer.
aServer* add_server(const char* host, int port, const char* pass);

// One connection attempt of current to `sp`; the new socket, or -1.
int try_server(aServer* sp);

// The connect of current's attempt was refused: the same attempt goes on
// with the next address of the server's name (IPv6 and IPv4, in the
// resolver's order), CTIMEOUT still counted from its start. The new socket,
// or -1 when no address is left (the entry's err is then "unable to
// connect").
int try_next_address();

// Picks a server for current (nextserver first, then the least-tried one not
// tried in this second) and tries it.
void connect_to_server();

// Service lists (messages to network services).
int add_service(aService** list, const char* to, const char* msg);  // prepends; 1
int delete_service(aService** list, aService* service);             // 1, or 0 when absent
aService* find_service(aService* list, const char* to, const char* msg);
void delete_all_services(aService** list);

}  // namespace vorn

namespace vorn {

// Reads and handles what current's server socket has (connect completion,
// registration, every complete line, end of stream).
void parse_server_input();

// Marks every block that `bot` reaches (the leak walk of the dump): the bot,
// its texts, variables, services, history, subscriptions, chats, channels,
// store, time lists and TLS state. The link module's blocks are the dump's to mark.
void touch_bot(const aBot* bot);

}  // namespace vorn

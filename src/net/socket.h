// Transport: descriptors, listeners, connects, line input from sockets,
// plain socket writes and the lingering close.
//
// No text from outside is ever used as a format: every helper here is
// printf-style and checked by the compiler.
#pragma once

#include <netdb.h>
#include <sys/types.h>

#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <ctime>

#include "core/lines.h"
#include "structs.h"

namespace vorn {

// Resolves `hostname` (null: the any-address) into `so`; 0, or -1.
int get_ip(const char* hostname, sockaddr_union* so);

// A non-blocking stream socket with keep-alive on and lingering off; or -1.
int SockOpts(int family);

// A listening IPv4 socket on `port` (0: any free port); or -1.
int SockListener(int port);

// A listening socket of `family` (AF_INET, or AF_INET6 taking IPv4 peers
// as well) on `port`; or -1 with errno.
int SockListenerFamily(int family, int port);

// The link port's listener: IPv6 and IPv4 on one socket, or IPv4 alone
// where the host has no IPv6; or -1.
int SockListenerBoth(int port);

// A non-blocking connect to host:port, from current's virtual host when
// `use_vhost` is set; the descriptor, or -1.
int SockConnect(const char* host, int port, int use_vhost);

// SockConnect over the host's addresses (IPv6 and IPv4, in the resolver's
// order; a literal of either family, also in brackets) from number *index
// on: an address whose connect fails at once is passed over. *index is set
// to the address used (or past the last one). The descriptor, or -1 when no
// address is left or the name does not resolve. try_server starts at 0 and
// the server input goes on with the next address when a connect is refused.
int SockConnectFrom(const char* host, int port, int use_vhost, int* index);

// The connect of SockConnectFrom over a resolved list (the tests give their
// own).
int sock_connect_list(const ::addrinfo* list, int* index, int use_vhost);

// The host of a server name: a literal IPv6 address loses its brackets.
// Returns `out`.
const char* bare_host(const char* name, char* out, std::size_t size);

// Logs every line of text[0..len) under `tag` ("[StS] {%i} %s\n" and
// alike), secrets hidden; nothing unless debug mode is on.
void log_lines(const char* tag, int sock, const char* text, std::size_t len);

// Formats and writes in one write(); bytes written, or -1.
[[gnu::format(printf, 2, 3)]] int send_to_socket(int sock, const char* format, ...);

// The next line of the stream (rest and line are 512-byte buffers), or null;
// errno tells why (EAGAIN: no more for now; EPIPE: end of stream).
char* sockread(int s, char* rest, char* line);

// sockread over another source of bytes (a TLS connection): the same lines,
// results and errno; `s` only names the connection in the log.
char* sockread_via(RawRead reader, void* ctx, int s, char* rest, char* line);

// sock >= 0: hand the socket over for lingering close (result 1);
// negative: one round of lingering close (-1 polls, others wait 1 second;
// the final wait ends after killsock_limit seconds in all, global.h).
int killsock(int sock);

// Closes *sock when it is open and sets it to -1.
void close_socket(int* sock);

// Empties `set`.
void fd_zero(aFdSet* set);

// Adds `fd` to `set` and raises *hisock (when given): 1; refuses (0) -1 and
// any descriptor at or above FD_LIMIT, which no set can hold.
int fd_add(int fd, aFdSet* set, int* hisock = nullptr);

// True when `fd` is open (not -1) and marked in `set`; false for a
// descriptor that no set can hold.
bool fd_isset(int fd, const aFdSet* set);

// The loop's wait: poll() on every descriptor up to `hisock` that `rset` or
// `wset` (either may be null) holds, for at most `ts` (null: no limit), with
// `mask` as the signal mask during the wait (null: unchanged). Afterwards
// the sets hold the descriptors that are ready: readable (data, end of
// file, error) and writable (room, error), as select() would report them.
// The number of ready descriptors, or -1 with errno (EINTR) and the sets
// emptied.
int fd_wait(int hisock, aFdSet* rset, aFdSet* wset, const struct timespec* ts,
            const sigset_t* mask);

// The highest descriptor count the process may use: the open-file limit,
// at most FD_LIMIT.
int fd_limit();

// Raises the open-file limit to its hard limit, at most FD_LIMIT (start-up).
void raise_fd_limit();

// Accepts one connection on `listener`: the new descriptor, non-blocking;
// -1 when the accept fails, or when the descriptor would fall into the
// FD_RESERVE descriptors kept for server connections and listeners (it is
// closed at once).
int sock_accept(int listener);

}  // namespace vorn

// Socket layer, line I/O and every output towards servers and users.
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

#include "structs.h"

namespace vorn {

// The one bounded formatter of every output helper: a text that does not fit
// in `size` bytes is cut. Returns the length written.
[[gnu::format(printf, 3, 0)]] std::size_t vformat(char* buf, std::size_t size, const char* format,
                                                  va_list ap);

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

// Formats and writes in one write(); bytes written, or -1.
[[gnu::format(printf, 2, 3)]] int send_to_socket(int sock, const char* format, ...);

// One line (or several joined by "\n") to current's server, each cut at 510
// characters; a failed write closes the socket and marks the bot CN_NOSOCK.
// Every line goes through the connection's send queue (net/sendq.h), in the
// class of its command word; it leaves at once while nothing waits and the
// server's budget allows it.
[[gnu::format(printf, 1, 2)]] void to_server(const char* format, ...);

// to_server with every line in the send queue class `cls` (SQ_PROT, SQ_OPS,
// SQ_TALK): the channel batches give their lines the class of their modes.
[[gnu::format(printf, 2, 3)]] void to_server_class(int cls, const char* format, ...);

// Sends what the bucket allows of `bot`'s waiting lines; a closed connection
// loses them. Called by the main loop for every bot in every pass.
void server_drain(aBot* bot);

[[gnu::format(printf, 2, 3)]] void sendprivmsg(const char* to, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void sendmode(const char* to, const char* format, ...);
// A kick on a joined channel joins the channel's batch of this pass
// (queue_kick, irc/channel.h), so kicks of one pass share KICK lines where
// the server allows several nicks in one; elsewhere one KICK line at once.
[[gnu::format(printf, 3, 4)]] void sendkick(const char* channel, const char* nick,
                                            const char* format, ...);
[[gnu::format(printf, 2, 3)]] void send_ctcp(const char* to, const char* format, ...);
// At most one per 5 seconds per bot.
[[gnu::format(printf, 2, 3)]] void send_ctcp_reply(const char* to, const char* format, ...);

// The reply router: DCC chat first, else one NOTICE per non-empty line.
[[gnu::format(printf, 2, 3)]] void send_to_user(const char* to, const char* format, ...);

// The next line of the stream (rest and line are 512-byte buffers), or null;
// errno tells why (EAGAIN: no more for now; EPIPE: end of stream).
char* sockread(int s, char* rest, char* line);

// A source of bytes for the line reader, like read(): >0 bytes, 0 end of
// stream, -1 with errno.
using RawRead = ssize_t (*)(void* ctx, char* buf, std::size_t n);

// sockread over another source of bytes (a TLS connection): the same lines,
// results and errno; `s` only names the connection in the log.
char* sockread_via(RawRead reader, void* ctx, int s, char* rest, char* line);

// Calls `callback` for each non-empty line of a file or stream until the end,
// an error, or a callback result of 1.
void readline(int fd, int (*callback)(char* line));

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

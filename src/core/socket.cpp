// Socket layer, line I/O and every output towards servers and users.
#include "core/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/debug.h"
#include "core/function.h"
#include "core/main.h"
#include "core/secrets.h"
#include "dcc/dcc.h"
#include "global.h"
#include "irc/channel.h"
#include "link/link.h"
#include "net/sendq.h"
#include "net/tls.h"

namespace vorn {

std::size_t vformat(char* buf, std::size_t size, const char* format, va_list ap) {
    int n = std::vsnprintf(buf, size, format, ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

namespace {

[[gnu::format(printf, 3, 4)]] std::size_t format_into(char* buf, std::size_t size, const char* fmt,
                                                      ...) {
    va_list ap;
    va_start(ap, fmt);
    std::size_t n = vformat(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// Calls fn(line, len) for every "\n"-separated piece of text[0..len).
template <class Fn>
void each_line(const char* text, std::size_t len, Fn fn) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= len; i++) {
        if (i == len || text[i] == '\n') {
            if (i == len && start == len && len != 0) break;  // a text ending in "\n"
            fn(text + start, i - start);
            start = i + 1;
        }
    }
}

// Logs every line of text under `tag` ("[StS] {%i} %s\n" and alike).
void log_lines(const char* tag, int sock, const char* text, std::size_t len) {
    if (!dodebug) return;
    each_line(text, len, [&](const char* line, std::size_t n) {
        char shown[MSGBUF];
        debug("%s {%i} %s\n", tag, sock, redact_secrets(line, n, shown, sizeof shown));
    });
}

// Lines gathered for one write to a server: a pass's lines leave in as few
// writes as the buffer allows.
struct Outbuf {
    char data[4096];
    std::size_t used = 0;
};

// Writes what `out` holds to current's server; false when the write failed
// (the connection is then closed, its queue emptied, the bot CN_NOSOCK).
bool out_flush(Outbuf& out) {
    if (out.used == 0) return true;
    ssize_t w = tls_active(current) ? tls_write(current, out.data, out.used)
                                    : ::write(current->sock, out.data, out.used);
    if (w < 0) {
        debug("[StS] {%i} errno = %i\n", current->sock, errno);
        tls_close(current, false);
        close_socket(&current->sock);
        sendq_clear(current->sendq);
        current->connect = CN_NOSOCK;
        out.used = 0;
        return false;
    }
    log_lines("[StS]", current->sock, out.data, out.used - 1);
    out.used = 0;
    return true;
}

// Adds one line (cut at MAXLINE) and its line end to `out`, charging the
// bucket; a full buffer is written first.
bool out_line(Outbuf& out, const char* line, std::size_t n) {
    n = utf8_cut(line, n, MAXLINE);
    if (out.used + n + 1 > sizeof out.data && !out_flush(out)) return false;
    std::memcpy(out.data + out.used, line, n);
    out.used += n;
    out.data[out.used++] = '\n';
    sendq_charge(current->sendq, n);
    return true;
}

// Sends the waiting lines of current's queue that the bucket allows into
// `out`, highest class first.
bool out_drain(Outbuf& out) {
    aSendQ& q = current->sendq;
    while (const aQLine* l = sendq_front(q)) {
        if (!sendq_allows(q, l->len, now)) break;
        if (!out_line(out, l->text, l->len)) return false;
        sendq_pop(q);
    }
    return true;
}

bool is_quit(const char* line, std::size_t n) {
    return n >= 4 && strncasecmp(line, "QUIT", 4) == 0 && (n == 4 || line[4] == ' ');
}

// Sends every waiting line of current's queue into `out`, in class order.
bool out_everything(Outbuf& out) {
    aSendQ& q = current->sendq;
    while (const aQLine* l = sendq_front(q)) {
        if (!out_line(out, l->text, l->len)) return false;
        sendq_pop(q);
    }
    return true;
}

// Writes the formatted line(s) to current's server through its send queue;
// the shared body of the output helpers. `cls` is the class of every line,
// or -1 to take each line's class from its command word. A line leaves at
// once when it bypasses the queue, or when nothing waits and the bucket
// allows it; else it waits for the loop's drain (server_drain).
void server_write(const char* text, std::size_t len, int cls) {
    if (current == nullptr || current->sock == -1) return;
    Outbuf out;
    aSendQ& q = current->sendq;
    const bool registered = current->connect == CN_ONLINE;
    bool ok = true;
    each_line(text, len, [&](const char* line, std::size_t n) {
        if (!ok) return;
        n = utf8_cut(line, n, MAXLINE);
        if (sendq_bypass(line, n, registered)) {
            // What waits goes ahead of a QUIT, whatever the bucket says: the
            // connection ends with it and would take the replies with it.
            if (is_quit(line, n)) ok = out_everything(out);
            if (ok) ok = out_line(out, line, n);
            return;
        }
        if (sendq_front(q) == nullptr && sendq_allows(q, n, now)) {
            ok = out_line(out, line, n);
            return;
        }
        sendq_push(q, cls >= 0 ? cls : sendq_class_of(line, n), line, n);
    });
    if (ok) out_flush(out);
}

void server_write(const char* text, std::size_t len) { server_write(text, len, -1); }

[[gnu::format(printf, 1, 0)]] void vto_server(const char* format, va_list ap) {
    if (current == nullptr || current->sock == -1) return;
    char text[MSGBUF];
    std::size_t len = vformat(text, sizeof text - 1, format, ap);  // room for the "\n"
    server_write(text, len);
}

[[gnu::format(printf, 1, 2)]] void to_server_fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vto_server(format, ap);
    va_end(ap);
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Outcome of one attempt to take a line.
enum class ReadResult { Line, Partial, WouldBlock, End, Error };

// rest[SOCKBUF - 1] never holds text (rest keeps at most MAXLINE characters
// and a NUL): it remembers that a NUL was seen and the rest of that line,
// up to its end, is being dropped.
constexpr int DROP_FLAG = SOCKBUF - 1;

// Takes the first line of rest (which holds a line end) into line; skips
// the line ends after it and moves the remainder to the front.
void take_line(char* rest, char* line) {
    std::size_t len = std::strlen(rest);
    std::size_t cut = 0;
    while (cut < len && !is_line_end(rest[cut])) cut++;
    std::memcpy(line, rest, cut);
    line[cut] = '\0';
    std::size_t next = cut;
    while (next < len && is_line_end(rest[next])) next++;
    std::memmove(rest, rest + next, len - next + 1);
}

// Appends read data to rest. Up to the first line end the data continues
// rest's line (characters beyond MAXLINE are dropped); that line is taken
// into `line`. What follows the line ends is kept in rest. A NUL byte drops
// itself and what follows it up to the line end. Returns true when a line
// was taken.
bool append_data(char* rest, char* line, const char* data, std::size_t n) {
    std::size_t rl = std::strlen(rest);
    bool dropping = rest[DROP_FLAG] != 0;
    bool got_line = false;
    std::size_t i = 0;
    for (; i < n && !got_line; i++) {
        char c = data[i];
        if (is_line_end(c)) {
            dropping = false;
            rest[rl] = '\0';
            std::memcpy(line, rest, rl + 1);
            rl = 0;
            got_line = true;
            while (i + 1 < n && is_line_end(data[i + 1])) i++;
        } else if (c == '\0') {
            dropping = true;
        } else if (!dropping && rl < static_cast<std::size_t>(MAXLINE)) {
            rest[rl++] = c;
        }
    }
    for (; i < n; i++) {  // the bytes after the line: kept whole for later calls
        char c = data[i];
        if (is_line_end(c)) {
            dropping = false;
        } else if (c == '\0') {
            dropping = true;
            continue;
        } else if (dropping) {
            continue;
        }
        if (rl < static_cast<std::size_t>(MAXLINE)) rest[rl++] = c;
    }
    rest[rl] = '\0';
    rest[DROP_FLAG] = dropping ? 1 : 0;
    return got_line;
}

// The line reader behind sockread and readline. Empty lines are never
// delivered: they are skipped and reading goes on, so that lines behind
// them in rest do not wait for the next data.
ssize_t plain_read(void* ctx, char* buf, std::size_t n) {
    return ::read(*static_cast<int*>(ctx), buf, n);
}

// A link socket with a TLS connection (tls_socks).
ssize_t tls_sock_reader(void* ctx, char* buf, std::size_t n) {
    return tls_sock_read(*static_cast<int*>(ctx), buf, n);
}

ReadResult read_line(RawRead reader, void* ctx, int s, char* rest, char* line) {
    for (;;) {
        bool got = false;
        if (std::strpbrk(rest, "\r\n") != nullptr) {
            take_line(rest, line);
            got = true;
        } else {
            char buf[SOCKBUF];  // only the n bytes read are looked at
            ssize_t n = reader(ctx, buf, MAXLINE);
            if (n < 0)
                return (errno == EAGAIN || errno == EWOULDBLOCK) ? ReadResult::WouldBlock
                                                                 : ReadResult::Error;
            if (n == 0) return ReadResult::End;
            got = append_data(rest, line, buf, static_cast<std::size_t>(n));
            if (!got) return ReadResult::Partial;
        }
        if (line[0] != '\0') {
            if (dodebug) {
                char shown[MSGBUF];
                // A telnet password typed at its prompt is a line of its own.
                debug("[SoR] {%i} %s\n", s,
                      s == secret_read_sock ? "[hidden]"
                                            : redact_secrets(line, SOCKBUF, shown, sizeof shown));
            }
            return ReadResult::Line;
        }
    }
}

bool is_socket(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------- descriptors

void close_socket(int* sock) {
    if (*sock >= 0) {
        tls_sock_end(*sock, true);
        ::close(*sock);
    }
    *sock = -1;
}

void fd_zero(aFdSet* set) { set->bits.reset(); }

int fd_add(int fd, aFdSet* set, int* hisock) {
    if (fd < 0 || fd >= FD_LIMIT) return 0;
    set->bits.set(static_cast<std::size_t>(fd));
    if (hisock != nullptr && fd > *hisock) *hisock = fd;
    return 1;
}

bool fd_isset(int fd, const aFdSet* set) {
    return fd >= 0 && fd < FD_LIMIT && set->bits.test(static_cast<std::size_t>(fd));
}

int fd_wait(int hisock, aFdSet* rset, aFdSet* wset, const struct timespec* ts,
            const sigset_t* mask) {
    // One pass has one wait: the array is reused, never allocated.
    static struct pollfd pfd[FD_LIMIT];
    if (hisock >= FD_LIMIT) hisock = FD_LIMIT - 1;
    nfds_t n = 0;
    for (int fd = 0; fd <= hisock; fd++) {
        const bool r = rset != nullptr && rset->bits.test(static_cast<std::size_t>(fd));
        const bool w = wset != nullptr && wset->bits.test(static_cast<std::size_t>(fd));
        if (!r && !w) continue;
        pfd[n].fd = fd;
        pfd[n].events = static_cast<short>((r ? POLLIN : 0) | (w ? POLLOUT : 0));
        pfd[n].revents = 0;
        n++;
    }
    const int got = ::ppoll(pfd, n, ts, mask);
    const int err = errno;
    if (rset != nullptr) rset->bits.reset();
    if (wset != nullptr) wset->bits.reset();
    if (got < 0) {
        errno = err;
        return -1;
    }
    int ready = 0;
    for (nfds_t i = 0; i < n; i++) {
        const short ev = pfd[i].revents;
        if (ev == 0 || (ev & POLLNVAL) != 0) continue;
        const auto fd = static_cast<std::size_t>(pfd[i].fd);
        bool any = false;
        if ((pfd[i].events & POLLIN) && (ev & (POLLIN | POLLHUP | POLLERR | POLLPRI))) {
            rset->bits.set(fd);
            any = true;
        }
        if ((pfd[i].events & POLLOUT) && (ev & (POLLOUT | POLLHUP | POLLERR))) {
            wset->bits.set(fd);
            any = true;
        }
        ready += any ? 1 : 0;
    }
    return ready;
}

int fd_limit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
        rl.rlim_cur > static_cast<rlim_t>(FD_LIMIT))
        return FD_LIMIT;
    return static_cast<int>(rl.rlim_cur);
}

void raise_fd_limit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    const rlim_t want = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > static_cast<rlim_t>(FD_LIMIT)
                            ? static_cast<rlim_t>(FD_LIMIT)
                            : rl.rlim_max;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= want) return;
    rl.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &rl);
}

int sock_accept(int listener) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return -1;
    // The last descriptors are kept for the bots' server connections, the
    // listeners and the files, whoever else keeps connecting.
    if (fd >= fd_limit() - FD_RESERVE) {
        ::close(fd);
        errno = EMFILE;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// ---------------------------------------------------------------- sockets

int get_ip(const char* hostname, sockaddr_union* so) {
    std::memset(so, 0, sizeof *so);
    so->sin.sin_family = AF_INET;
    if (hostname == nullptr) {
        so->sin.sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    struct hostent* hp = ::gethostbyname(hostname);
    if (hp == nullptr || hp->h_addrtype != AF_INET || hp->h_addr_list[0] == nullptr) return -1;
    std::memcpy(&so->sin.sin_addr, hp->h_addr_list[0], sizeof so->sin.sin_addr);
    return 0;
}

int SockOpts(int family) {
    int s = ::socket(family, SOCK_STREAM, 0);
    if (s < 0) return -1;
    if (s >= FD_LIMIT) {  // no descriptor set could hold it
        ::close(s);
        return -1;
    }
    struct linger lg = {0, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    return s;
}

int SockListener(int port) { return SockListenerFamily(AF_INET, port); }

int SockListenerFamily(int family, int port) {
    int s = SockOpts(family);
    if (s < 0) return -1;
    sockaddr_union so;
    std::memset(&so, 0, sizeof so);
    socklen_t len = sizeof so.sin;
    if (family == AF_INET6) {
        // One socket for both families: IPv4 peers arrive as ::ffff:a.b.c.d.
        int off = 0;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        so.sin6.sin6_family = AF_INET6;
        so.sin6.sin6_addr = in6addr_any;
        so.sin6.sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof so.sin6;
    } else {
        so.sin.sin_family = AF_INET;
        so.sin.sin_addr.s_addr = htonl(INADDR_ANY);
        so.sin.sin_port = htons(static_cast<uint16_t>(port));
    }
    if (::bind(s, &so.sa, len) < 0 || ::listen(s, SOMAXCONN) < 0) {
        const int err = errno;
        ::close(s);
        errno = err;
        return -1;
    }
    return s;
}

int SockListenerBoth(int port) {
    int s = SockListenerFamily(AF_INET6, port);
    if (s >= 0) return s;
    // No IPv6 on this host (no such family, or no address to bind): IPv4 only.
    if (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL && errno != EPROTONOSUPPORT) return -1;
    return SockListenerFamily(AF_INET, port);
}

const char* bare_host(const char* name, char* out, std::size_t size) {
    std::size_t n = std::strlen(name);
    if (n >= 2 && name[0] == '[' && name[n - 1] == ']') {
        stringcpy(out, name + 1, n - 1 < size ? n - 1 : size);
    } else {
        stringcpy(out, name, size);
    }
    return out;
}

namespace {

// The first address of `name` in `family` into `so`: 0; -1 when the name
// has addresses, none of that family; -2 when it does not resolve.
int resolve_in_family(const char* name, int family, sockaddr_union* so, socklen_t* len) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    char bare[SOCKBUF];
    if (::getaddrinfo(bare_host(name, bare, sizeof bare), nullptr, &hints, &res) != 0) return -2;
    int r = -1;
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != family || ai->ai_addrlen > sizeof *so) continue;
        std::memset(so, 0, sizeof *so);
        std::memcpy(so, ai->ai_addr, ai->ai_addrlen);
        *len = ai->ai_addrlen;
        r = 0;
        break;
    }
    ::freeaddrinfo(res);
    return r;
}

// One non-blocking connect to `ai`, bound to current's virtual host of the
// same family when asked; the descriptor, or -1 when it failed at once.
int connect_one(const struct addrinfo* ai, int use_vhost) {
    int s = -1;
    if (use_vhost && current != nullptr && current->vhost[0] != '\0' && current->vhost_type == 0) {
        sockaddr_union local;
        socklen_t len = 0;
        int r = resolve_in_family(current->vhost, ai->ai_family, &local, &len);
        if (r == -2) {
            current->vhost_type = 100;  // never tried again until it is set anew
        } else if (r == 0) {
            s = SockOpts(ai->ai_family);
            if (s < 0) return -1;
            if (::bind(s, &local.sa, len) == 0) debug("[CbN] IP Alias virtual host bound OK\n");
        }
        // A virtual host without an address of this family: connect unbound.
    }
    if (s < 0) s = SockOpts(ai->ai_family);
    if (s < 0) return -1;
    if (::connect(s, ai->ai_addr, ai->ai_addrlen) < 0 && errno != EINPROGRESS) {
        debug("[CbN] unable to connect. errno = %i\n", errno);
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

int sock_connect_list(const ::addrinfo* list, int* index, int use_vhost) {
    int i = 0;
    for (const struct addrinfo* ai = list; ai != nullptr; ai = ai->ai_next, i++) {
        if (i < *index || (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)) continue;
        int s = connect_one(ai, use_vhost);
        if (s >= 0) {
            *index = i;
            return s;
        }
    }
    *index = i;
    return -1;
}

int SockConnectFrom(const char* host, int port, int use_vhost, int* index) {
    // A further address is looked for quietly: only one that exists is
    // logged as a connect.
    if (*index == 0) debug("[CbN] %s %i\n", host != nullptr ? host : "<NULL>", port);
    if (host == nullptr) {
        debug("[CbN] Hostname missing!\n");
        return -1;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    std::snprintf(service, sizeof service, "%i", port & 0xffff);
    char bare[SOCKBUF];
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(bare_host(host, bare, sizeof bare), service, &hints, &res) != 0) return -1;
    if (*index > 0) {
        int count = 0;
        for (const struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) count++;
        if (*index >= count) {
            ::freeaddrinfo(res);
            return -1;
        }
        debug("[CbN] %s %i (address %i)\n", host, port, *index + 1);
    }
    int s = sock_connect_list(res, index, use_vhost);
    ::freeaddrinfo(res);
    return s;
}

int SockConnect(const char* host, int port, int use_vhost) {
    int index = 0;
    return SockConnectFrom(host, port, use_vhost, &index);
}

// ---------------------------------------------------------------- output

int send_to_socket(int sock, const char* format, ...) {
    if (sock == -1) return -1;
    char text[MSGBUF];
    va_list ap;
    va_start(ap, format);
    std::size_t len = vformat(text, sizeof text, format, ap);
    va_end(ap);
    ssize_t w = tls_sock_active(sock) ? tls_sock_write(sock, text, len) : ::write(sock, text, len);
    if (w < 0) {
        debug("[SSo] {%i} errno = %i\n", sock, errno);
        return -1;
    }
    std::size_t loglen = len > 0 && text[len - 1] == '\n' ? len - 1 : len;
    log_lines("[SSo]", sock, text, loglen);
    return static_cast<int>(w);
}

void to_server(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vto_server(format, ap);
    va_end(ap);
}

void to_server_class(int cls, const char* format, ...) {
    if (current == nullptr || current->sock == -1) return;
    char text[MSGBUF];
    va_list ap;
    va_start(ap, format);
    std::size_t len = vformat(text, sizeof text - 1, format, ap);
    va_end(ap);
    server_write(text, len, cls);
}

void server_drain(aBot* bot) {
    if (bot == nullptr) return;
    if (bot->sock == -1) {
        sendq_clear(bot->sendq);
        return;
    }
    if (sendq_front(bot->sendq) == nullptr) return;
    BotSwitch sw(bot);
    Outbuf out;
    if (out_drain(out)) out_flush(out);
}

void sendprivmsg(const char* to, const char* format, ...) {
    if (current == nullptr) return;
    char text[MSGBUF];
    va_list ap;
    va_start(ap, format);
    vformat(text, sizeof text, format, ap);
    va_end(ap);
    to_server_fmt("PRIVMSG %s :%s", to, text);
    current->activity = now;
}

void sendmode(const char* to, const char* format, ...) {
    char text[MSGBUF];
    va_list ap;
    va_start(ap, format);
    vformat(text, sizeof text, format, ap);
    va_end(ap);
    to_server_fmt("MODE %s %s", to, text);
}

void sendkick(const char* channel, const char* nick, const char* format, ...) {
    char text[MSGBUF];
    va_list ap;
    va_start(ap, format);
    vformat(text, sizeof text, format, ap);
    va_end(ap);
    if (aChan* Chan = find_channel(channel, 1); Chan != nullptr && nick != nullptr) {
        queue_kick(Chan, nick, text);
        return;
    }
    to_server_fmt("KICK %s %s :%s", channel, nick, text);
}

void send_ctcp(const char* to, const char* format, ...) {
    char text[MSGBUF];
    va_list ap;
    va_start(ap, format);
    vformat(text, sizeof text, format, ap);
    va_end(ap);
    to_server_fmt("PRIVMSG %s :\001%s\001", to, text);
}

void send_ctcp_reply(const char* to, const char* format, ...) {
    if (current == nullptr || now - current->lastctcp <= 4) return;
    current->lastctcp = now;
    char text[MSGBUF];
    va_list ap;
    va_start(ap, format);
    vformat(text, sizeof text, format, ap);
    va_end(ap);
    to_server_fmt("NOTICE %s :\001%s\001", to, text);
}

void send_to_user(const char* to, const char* format, ...) {
    if (to == nullptr) return;
    char text[MSGBUF];
    va_list ap;
    va_start(ap, format);
    std::size_t len = vformat(text, sizeof text, format, ap);
    va_end(ap);
    char nick[NAMEBUF];
    stringcpy(nick, getnick(to));
    if (dodebug) {
        each_line(text, len, [&](const char* line, std::size_t n) {
            debug("[StU] {%s} %.*s\n", nick, static_cast<int>(n), line);
        });
    }
    if (to[0] == '\0' || current == nullptr) return;
    if (VORN_LINK && to[0] == '$') {
        debug("(send_to_user) ==> %s\n", to);
        char relay[MSGBUF];
        format_into(relay, sizeof relay, "%s %s %s", current->nick, to, escape_string(text));
        BotSwitch keep(current);
        Link_reply(nullptr, relay);
        return;
    }
    if (send_chat(to, text)) return;
    if (need_dcc || shell_cmd || to[0] == '*') return;
    each_line(text, len, [&](const char* line, std::size_t n) {
        if (n > 0) to_server_fmt("NOTICE %s :%.*s", nick, static_cast<int>(n), line);
    });
}

// ---------------------------------------------------------------- input

char* sockread(int s, char* rest, char* line) {
    if (tls_sock_active(s)) return sockread_via(tls_sock_reader, &s, s, rest, line);
    return sockread_via(plain_read, &s, s, rest, line);
}

char* sockread_via(RawRead reader, void* ctx, int s, char* rest, char* line) {
    switch (read_line(reader, ctx, s, rest, line)) {
        case ReadResult::Line:
            errno = EAGAIN;
            return line;
        case ReadResult::End:
            errno = EPIPE;
            return nullptr;
        case ReadResult::WouldBlock:
        case ReadResult::Error:
        case ReadResult::Partial:
            return nullptr;  // errno is the read's, or untouched for a partial line
    }
    return nullptr;
}

void readline(int fd, int (*callback)(char* line)) {
    char rest[SOCKBUF] = {};
    char line[SOCKBUF];
    for (;;) {
        ReadResult r = read_line(plain_read, &fd, fd, rest, line);
        if (r == ReadResult::Line) {
            if (callback(line) == 1) break;
            continue;
        }
        if (r == ReadResult::Partial) continue;
        // A file edited by hand may lack its last line end: that line still
        // counts. A stream that ends inside a line has lost it.
        if (r == ReadResult::End && rest[0] != '\0' && !is_socket(fd)) {
            stringcpy(line, rest, sizeof line);
            callback(line);
        }
        break;
    }
    debug("(readline) done reading lines\n");
}

// ---------------------------------------------------------------- lingering close

namespace {

aKillSock* unlink_killsock(aKillSock* ks) {
    aKillSock* next = ks->next;
    for (aKillSock** pp = &killsocks; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == ks) {
            *pp = next;
            break;
        }
    }
    debug("(killsock) {%i} removing killsocket\n", ks->sock);
    ::close(ks->sock);
    delete ks;
    return next;
}

double monotonic_seconds() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int killsock(int sock) {
    if (sock >= 0) {
        tls_sock_end(sock, true);
        alloc_by(&killsock);
        auto* ks = new aKillSock{};
        ks->time = now;
        ks->sock = sock;
        ks->next = killsocks;
        killsocks = ks;
        debug("(killsock) {%i} added killsocket\n", sock);
        return 1;
    }
    if (killsocks == nullptr) {
        killsock_deadline = 0;
        return 0;
    }
    bool final_wait = sock != -1;
    if (final_wait) {
        double t = monotonic_seconds();
        if (killsock_deadline == 0) killsock_deadline = t + killsock_limit;
        if (t >= killsock_deadline) {  // a peer that never closes cannot hold the process
            while (killsocks != nullptr) unlink_killsock(killsocks);
            killsock_deadline = 0;
            return 0;
        }
    }
    static aFdSet rset;
    static aFdSet wset;
    fd_zero(&rset);
    fd_zero(&wset);
    int hi = -1;
    for (aKillSock* ks = killsocks; ks != nullptr;) {
        if (!fd_add(ks->sock, &rset, &hi)) {  // cannot be watched: close it now
            ks = unlink_killsock(ks);
            continue;
        }
        // The final wait leaves the write set empty so that it really waits.
        if (!final_wait) fd_add(ks->sock, &wset, &hi);
        ks = ks->next;
    }
    if (hi < 0) return killsocks != nullptr ? 1 : 0;
    const struct timespec ts = {final_wait ? 1 : 0, 0};
    if (fd_wait(hi, &rset, &wset, &ts, nullptr) < 0) {
        if (errno == EINTR) return 1;
        if (errno == ENOMEM) exit_process(0);
    }
    for (aKillSock* ks = killsocks; ks != nullptr;) {
        if (fd_isset(ks->sock, &rset)) {
            char buf[SOCKBUF];
            ssize_t n = ::read(ks->sock, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ks = unlink_killsock(ks);
                continue;
            }
        }
        ks = ks->next;
    }
    return 1;
}

}  // namespace vorn

// Transport: descriptors, listeners, connects, line input, plain socket
// writes and the lingering close.
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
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
#include "core/secrets.h"
#include "global.h"
#include "net/hooks.h"
#include "net/tls.h"

namespace vorn {

// Carries bytes between the program and its sockets: it creates listeners and non-blocking
// connects, waits on descriptor sets, passes line reads and formatted writes through TLS or the
// plain descriptor, and closes sockets slowly when asked. A connect resolves the host, then walks
// the address list until one attempt starts, so completion or refusal is learnt later from the
// wait. Sockets given up through killsock sit in the shared killsocks list, and repeated calls
// with a negative argument drain and close them. TLS state is looked up by descriptor number, so
// it has to be ended before the descriptor is closed.
void log_lines(const char* tag, int sock, const char* text, std::size_t len) {
    if (!dodebug) return;
    each_line(text, len, [&](const char* line, std::size_t n) {
        char shown[MSGBUF];
        debug("%s {%i} %s\n", tag, sock, redact_secrets(line, n, shown, sizeof shown));
    });
}

namespace {

// A link socket with a TLS connection (tls_socks).
ssize_t tls_sock_reader(void* ctx, char* buf, std::size_t n) {
    // The context is the address of the descriptor itself, as sockread passes it.
    return tls_sock_read(*static_cast<int*>(ctx), buf, n);
}

}  // namespace

// ---------------------------------------------------------------- descriptors

void close_socket(int* sock) {
    // The TLS side ends first because its close notice and its inode check both need the
    // descriptor still open. Storing -1 afterwards makes a second call do nothing.
    if (*sock >= 0) {
        tls_sock_end(*sock, true);
        ::close(*sock);
    }
    *sock = -1;
}

void fd_zero(aFdSet* set) { set->bits.reset(); }

int fd_add(int fd, aFdSet* set, int* hisock) {
    // A refusal leaves both the set and *hisock unchanged, so killsock can close a socket that
    // cannot be watched.
    if (fd < 0 || fd >= FD_LIMIT) return 0;
    set->bits.set(static_cast<std::size_t>(fd));
    // The maximum only grows: starting from -1, adding 7 and then 4 leaves 7.
    if (hisock != nullptr && fd > *hisock) *hisock = fd;
    return 1;
}

bool fd_isset(int fd, const aFdSet* set) {
    // The range check must come first, since the cast would turn -1 into a huge index.
    return fd >= 0 && fd < FD_LIMIT && set->bits.test(static_cast<std::size_t>(fd));
}

int fd_wait(int hisock, aFdSet* rset, aFdSet* wset, const struct timespec* ts,
            const sigset_t* mask) {
    // One pass has one wait: the array is reused, never allocated.
    static struct pollfd pfd[FD_LIMIT];
    // The bound keeps both the bit tests and the index into pfd within FD_LIMIT entries.
    if (hisock >= FD_LIMIT) hisock = FD_LIMIT - 1;
    nfds_t n = 0;
    for (int fd = 0; fd <= hisock; fd++) {
        const bool r = rset != nullptr && rset->bits.test(static_cast<std::size_t>(fd));
        const bool w = wset != nullptr && wset->bits.test(static_cast<std::size_t>(fd));
        // Descriptors in neither set are left out, so pfd is packed and its index i is not the
        // descriptor number.
        if (!r && !w) continue;
        pfd[n].fd = fd;
        pfd[n].events = static_cast<short>((r ? POLLIN : 0) | (w ? POLLOUT : 0));
        pfd[n].revents = 0;
        n++;
    }
    const int got = ::ppoll(pfd, n, ts, mask);
    // Kept across the clearing of the sets, so the caller sees the error of ppoll itself.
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
        // A descriptor that is not open is reported as POLLNVAL and is never marked ready.
        if (ev == 0 || (ev & POLLNVAL) != 0) continue;
        const auto fd = static_cast<std::size_t>(pfd[i].fd);
        bool any = false;
        // Hang-ups and errors count as readable so that the caller's next read meets them. POLLIN
        // was requested only for a member of rset, so rset cannot be null inside this branch.
        if ((pfd[i].events & POLLIN) && (ev & (POLLIN | POLLHUP | POLLERR | POLLPRI))) {
            rset->bits.set(fd);
            any = true;
        }
        if ((pfd[i].events & POLLOUT) && (ev & (POLLOUT | POLLHUP | POLLERR))) {
            wset->bits.set(fd);
            any = true;
        }
        // A descriptor that is both readable and writable adds one to the count, not two.
        ready += any ? 1 : 0;
    }
    return ready;
}

int fd_limit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
        rl.rlim_cur > static_cast<rlim_t>(FD_LIMIT))
        return FD_LIMIT;
    // Reached only for a finite soft limit no larger than FD_LIMIT, so the narrowing to int keeps
    // the value.
    return static_cast<int>(rl.rlim_cur);
}

void raise_fd_limit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    const rlim_t want = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > static_cast<rlim_t>(FD_LIMIT)
                            ? static_cast<rlim_t>(FD_LIMIT)
                            : rl.rlim_max;
    // The soft limit is only ever raised; one already at or above the target stays as it is.
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur >= want) return;
    rl.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &rl);
}

// The kernel hands out the lowest free number, so a high descriptor shows that nearly all are in
// use. With a limit of 1024 and a reserve of 24, for example, descriptor 1000 would be turned away
// and 999 kept.
int sock_accept(int listener) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return -1;
    // The last descriptors are kept for the bots' server connections, the
    // listeners and the files, whoever else keeps connecting.
    if (fd >= fd_limit() - FD_RESERVE) {
        ::close(fd);
        // Set after the close, which could change errno, so the caller sees the same error as when
        // descriptors really run out.
        errno = EMFILE;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// ---------------------------------------------------------------- sockets

int get_ip(const char* hostname, sockaddr_union* so) {
    // Clearing the whole union also leaves the port at 0; only family and address are filled in
    // here.
    std::memset(so, 0, sizeof *so);
    so->sin.sin_family = AF_INET;
    if (hostname == nullptr) {
        so->sin.sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    struct hostent* hp = ::gethostbyname(hostname);
    // Only IPv4 answers are accepted, which also guarantees that the copy below has the size of
    // sin_addr.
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
    // With lingering off, close() returns at once instead of blocking the process on unsent
    // output.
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
    // bind() needs the length of the address form in use, so the IPv6 branch replaces this IPv4
    // default.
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
        // SockListenerBoth decides on its fallback from errno, so the close must not disturb it.
        const int err = errno;
        ::close(s);
        errno = err;
        return -1;
    }
    return s;
}

int SockListenerBoth(int port) {
    // Only errors that mean IPv6 is unavailable lead to the IPv4 attempt. A port already in use
    // gives -1, as retrying would hide the real cause.
    int s = SockListenerFamily(AF_INET6, port);
    if (s >= 0) return s;
    // No IPv6 on this host (no such family, or no address to bind): IPv4 only.
    if (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL && errno != EPROTONOSUPPORT) return -1;
    return SockListenerFamily(AF_INET, port);
}

const char* bare_host(const char* name, char* out, std::size_t size) {
    std::size_t n = std::strlen(name);
    if (n >= 2 && name[0] == '[' && name[n - 1] == ']') {
        // For "[::1]" n is 5, so the copy starts after the bracket with a limit of 4: three
        // characters and the terminator.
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
    // Every family is asked for, so that a name with only other addresses gives -1 and not -2.
    // connect_one gives up on the virtual host for good only at -2.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    char bare[SOCKBUF];
    if (::getaddrinfo(bare_host(name, bare, sizeof bare), nullptr, &hints, &res) != 0) return -2;
    int r = -1;
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        // The length test keeps the copy below within the union.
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
            // A failed bind is not fatal: the socket is kept and the connect goes out from the
            // system's choice of address.
            if (::bind(s, &local.sa, len) == 0) debug("[CbN] IP Alias virtual host bound OK\n");
        }
        // A virtual host without an address of this family: connect unbound.
    }
    // Still -1 here unless the virtual host branch has already made a socket.
    if (s < 0) s = SockOpts(ai->ai_family);
    if (s < 0) return -1;
    // EINPROGRESS is the normal answer of a non-blocking connect, so a returned descriptor may
    // still be refused later.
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
        // Entries of other families are skipped but still counted, so *index is a position in the
        // whole list. With *index 1 and three addresses, entry 0 is passed over; if entry 1 fails
        // at once and entry 2 starts, *index becomes 2.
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
    // The mask keeps the low 16 bits, so 65616 becomes "80".
    std::snprintf(service, sizeof service, "%i", port & 0xffff);
    char bare[SOCKBUF];
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(bare_host(host, bare, sizeof bare), service, &hints, &res) != 0) return -1;
    // The name is resolved anew on each call, so the index is checked against the length of the
    // fresh list before anything is logged.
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
    // The index is dropped on return, so a connect refused later is not continued at the next
    // address through this call.
    int index = 0;
    return SockConnectFrom(host, port, use_vhost, &index);
}

// ---------------------------------------------------------------- output

int send_to_socket(int sock, const char* format, ...) {
    if (sock == -1) return -1;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    const char* text = msg.text();
    const std::size_t len = msg.len();
    // The TLS path queues the whole text, even during the handshake, and returns its full length;
    // a plain write may take less and return the smaller count.
    ssize_t w = tls_sock_active(sock) ? tls_sock_write(sock, text, len) : ::write(sock, text, len);
    if (w < 0) {
        debug("[SSo] {%i} errno = %i\n", sock, errno);
        return -1;
    }
    // The final newline is left out of the log: "PING\n" has length 5 and is logged as 4
    // characters.
    std::size_t loglen = len > 0 && text[len - 1] == '\n' ? len - 1 : len;
    log_lines("[SSo]", sock, text, loglen);
    return static_cast<int>(w);
}

// ---------------------------------------------------------------- input

char* sockread(int s, char* rest, char* line) {
    // The address of the parameter serves as context, which is enough because the reader runs only
    // during this call.
    if (tls_sock_active(s)) return sockread_via(tls_sock_reader, &s, s, rest, line);
    return sockread_via(plain_read, &s, s, rest, line);
}

char* sockread_via(RawRead reader, void* ctx, int s, char* rest, char* line) {
    switch (read_line(reader, ctx, s, rest, line)) {
        case ReadResult::Line:
            // Set on success too, so that an older EPIPE is not mistaken for the state of this
            // stream.
            errno = EAGAIN;
            return line;
        case ReadResult::End:
            // A read that returns 0 sets no errno, so end of stream needs a value of its own.
            errno = EPIPE;
            return nullptr;
        case ReadResult::WouldBlock:
        case ReadResult::Error:
        case ReadResult::Partial:
            return nullptr;  // errno is the read's, or untouched for a partial line
    }
    return nullptr;
}

// ---------------------------------------------------------------- lingering close

namespace {

// Closes the descriptor and frees the entry, so a caller walking the list must continue from the
// returned successor.
aKillSock* unlink_killsock(aKillSock* ks) {
    aKillSock* next = ks->next;
    // Walking the links rather than the entries lets the head and later entries be removed in the
    // same way.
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

// Unlike wall-clock time, this clock does not jump when the date is set, so the final deadline
// holds.
double monotonic_seconds() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int killsock(int sock) {
    if (sock >= 0) {
        // Ended while the descriptor is still open; from here on the socket is handled as plain
        // bytes.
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
        // Zero means no final wait is running, so a later one starts with the full limit.
        killsock_deadline = 0;
        return 0;
    }
    bool final_wait = sock != -1;
    if (final_wait) {
        double t = monotonic_seconds();
        // Only the first round of a final wait sets the deadline. With a limit of 5 and a first
        // call at 100.0, the first round at or after 105.0 closes whatever is left.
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
    // Nothing could be watched, so there is nothing to wait for.
    if (hi < 0) return killsocks != nullptr ? 1 : 0;
    const struct timespec ts = {final_wait ? 1 : 0, 0};
    if (fd_wait(hi, &rset, &wset, &ts, nullptr) < 0) {
        // A signal is no failure: the entries stay listed and the caller simply comes round again.
        if (errno == EINTR) return 1;
        if (errno == ENOMEM) net_hooks.exit_process(0);
    }
    for (aKillSock* ks = killsocks; ks != nullptr;) {
        if (fd_isset(ks->sock, &rset)) {
            char buf[SOCKBUF];
            // Whatever the peer still sends is read and thrown away, one buffer per socket and
            // round, until its end of stream or a real error lets the socket go.
            ssize_t n = ::read(ks->sock, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ks = unlink_killsock(ks);
                continue;
            }
        }
        ks = ks->next;
    }
    // Returned even if this round removed the last entry; the next negative call finds the list
    // empty, clears the deadline and returns 0.
    return 1;
}

}  // namespace vorn

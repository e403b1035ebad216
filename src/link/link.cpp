// The link network (full build): the link table and the configured peers,
// the listener and the per-pass driver, connecting out, automatic linking,
// removing nodes, writing to links and the link event log; the main loop's
// steps for the listener. The verbs are in verbs.cpp, telnet logins in
// telnet.cpp, pipe users in pipe.cpp.
#include "link/link.h"

#if VORN_LINK

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/secrets.h"
#include "core/tracked.h"
#include "global.h"
#include "guard/events.h"
#include "irc/spy.h"
#include "link/link_internal.h"
#include "net/socket.h"
#include "net/tls.h"

namespace vorn {

namespace {

// The path is relative, so the log lands in whatever directory is current when the first entry is
// written.
constexpr const char* LINKEVENTS = "LinkEvents";

// The record's identity in the event log: its address, 8 hex digits.
unsigned int link_id(const void* rec) {
    // On a 64-bit host the cast drops the upper half of the address: the result is a label for
    // matching log lines, not something to turn back into a pointer.
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(rec));
}

const char* log_name(const aBotLink* Link) { return Link->nick[0] != '\0' ? Link->nick : "<NULL>"; }

// The lengths must agree before the text is compared, so "$V" does not match a line that starts
// with "$VRFY". Case is ignored.
bool word_eq(const char* a, std::size_t alen, const char* b) {
    return alen == std::strlen(b) && strncasecmp(a, b, alen) == 0;
}

// Where the n-th blank-separated word of `line` ends (n from 1), or null.
const char* after_words(const char* line, int n) {
    // For "$LOGIN hub pw" and n = 2 the result points at offset 10, the blank before "pw". Callers
    // get that blank too, not the start of the next word.
    const char* p = line;
    for (int i = 0; i < n; i++) {
        while (*p == ' ') p++;
        // Null means the line has fewer than n words. A line that ends right after its n-th word
        // gives a pointer to the terminator instead, so callers test for both.
        if (*p == '\0') return nullptr;
        while (*p != '\0' && *p != ' ') p++;
    }
    return p;
}

}  // namespace

// One event log entry about a record: "<tag> <name> ( id -- S I U L )<tail>".
void wle_link(const char* tag, const aBotLink* Link, const char* tail) {
    wle("%-11s %-10s ( %.8x -- S:%i I:%i U:%i L:%i )%s", tag, log_name(Link), link_id(Link),
        Link->sock, Link->ident, Link->uplink, Link->sendlink, tail);
}

// ---------------------------------------------------------------- records

aBotLink blank_link() {
    aBotLink rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.sock = -1;
    return rec;
}

// Stores a copy with a fresh ident and start time; the values the caller put in those fields are
// overwritten. The table's base pointer is handed over by address and may change, so keep idents,
// not record pointers, across a call that can add a record.
aBotLink* add_link(const aBotLink& rec) {
    aBotLink copy = rec;
    copy.used = 1;
    copy.ident = botlinkident++;
    // The connect, handshake, telnet and pipe registration timeouts are all counted from this
    // time.
    copy.uptime = now;
    if (botlinkSIZE < 0) botlinkSIZE = 0;
    return addstruct(&botlinkBASE, copy, &botlinkSIZE);
}

void clear_link(aBotLink* Link) {
    link_log_count(Link);
    pipe_link_gone(Link);
    close_socket(&Link->sock);
    std::memset(static_cast<void*>(Link), 0, sizeof *Link);
    Link->sock = -1;
}

int link_records() {
    int n = 0;
    for (int i = 0; i < botlinkSIZE; i++) n += botlinkBASE[i].used ? 1 : 0;
    return n;
}

// Ident 0 is what blank and cleared records hold, so it stands for "no record" and is turned away
// before the search.
aBotLink* find_link(int ident) {
    if (ident == 0) return nullptr;
    return findstruct(botlinkBASE, botlinkSIZE, ident);
}

// The same name may exist under different node types, so both must match. The first hit in table
// order is returned.
aBotLink* find_entity(const char* name, int lntype) {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < botlinkSIZE; i++) {
        aBotLink& rec = botlinkBASE[i];
        if (rec.used && rec.nodetype == lntype && Strcasecmp(rec.nick, name) == 0) return &rec;
    }
    return nullptr;
}

// ---------------------------------------------------------------- configured peers

void addlinkconf(const char* name, const char* pass, const char* host, int port, int tls,
                 const unsigned char* pin) {
    // An entry without a name or password, one that names this node itself, and a second one for a
    // known name are dropped without a message. For duplicates the first entry wins, whatever its
    // case.
    if (name == nullptr || pass == nullptr) return;
    if (my_entity != nullptr && Strcasecmp(name, my_entity) == 0) return;
    for (int i = 0; i < linkconfSIZE; i++) {
        if (linkconfBASE[i].used && Strcasecmp(linkconfBASE[i].name, name) == 0) return;
    }
    aLinkConf rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.used = 1;
    stringcpy(rec.name, name);
    stringcpy(rec.pass, pass);
    stringcpy(rec.host, host != nullptr && *host != '\0' ? host : "none");
    rec.port = port < 0 ? 0 : port;
    // Port 0 marks a peer that is never dialled by automatic linking, which also tests the port
    // itself. Entries with a port start as not yet tried.
    rec.autoidx = rec.port == 0 ? 3 : LC_NOTRY;
    rec.tls = static_cast<char>(tls ? 1 : 0);
    // Whether a pin exists is told by haspin alone; without one the pin bytes are just zeros.
    if (pin != nullptr) {
        rec.haspin = 1;
        std::memcpy(rec.pin, pin, sizeof rec.pin);
    }
    addstruct(&linkconfBASE, rec, &linkconfSIZE);
}

const aLinkConf* find_linkconf_of(const char* name) {
    for (int i = 0; i < linkconfSIZE; i++) {
        const aLinkConf& lc = linkconfBASE[i];
        if (lc.used && Strcasecmp(lc.name, name) == 0) return &lc;
    }
    return nullptr;
}

bool link_cert_accepted(const aBotLink* Link, const char* entity) {
    const aLinkConf* lc = find_linkconf_of(entity);
    // A peer with no entry or no pin passes here. Code that requires a pin must test haspin itself
    // before calling, as link_tls_step does for links dialled out.
    if (lc == nullptr || !lc->haspin) return true;
    unsigned char md[32];
    char seen[100];
    if (tls_sock_fingerprint(Link->sock, md, seen, sizeof seen) &&
        std::memcmp(md, lc->pin, sizeof md) == 0)
        return true;
    debug("[PLI] {%i} certificate of \"%s\" refused: fingerprint %s is not the pinned one\n",
          Link->sock, entity, seen);
    wle("Certificate of %s refused ( S:%i ): %s is not the pinned fingerprint\n", entity,
        Link->sock, seen);
    return false;
}

std::string link_peer(const aBotLink* Link) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    // The address is asked from the socket each time, so a closed or no longer connected link
    // gives "?".
    if (Link->sock == -1 || getpeername(Link->sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    if (sa.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr, text, sizeof text);
    } else if (sa.ss_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr;
        // An IPv4 peer of the listener of both families counts as itself.
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            // In a mapped address the IPv4 part is the last 4 of the 16 bytes, hence the offset of
            // 12.
            inet_ntop(AF_INET, a6.s6_addr + 12, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &a6, text, sizeof text);
        }
    }
    return text;
}

bool checklinkpass(const char* ent, const char* pass) {
    if (ent == nullptr || pass == nullptr) return false;
    for (int i = 0; i < linkconfSIZE; i++) {
        const aLinkConf& lc = linkconfBASE[i];
        // The first entry with this name decides the answer; the search does not go on after a
        // wrong password. An unknown name fails.
        if (lc.used && Strcasecmp(lc.name, ent) == 0) return secret_equal(pass, lc.pass) != 0;
    }
    return false;
}

// ---------------------------------------------------------------- the event log

void wle(const char* format, ...) {
    if (LE != -1 && LE_bytes >= LINKEVENTS_MAX) {
        // Full: the log so far becomes LinkEvents.old, and a new one begins.
        ::close(LE);
        LE = -1;
        char old[sizeof "LinkEvents.old"];
        format_into(old, sizeof old, "%s.old", LINKEVENTS);
        ::rename(LINKEVENTS, old);
    }
    if (LE == -1) {
        LE = ::open(LINKEVENTS, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (LE == -1) return;
        LE_bytes = 0;
    }
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    char entry[MSGBUF + 32];
    int n =
        std::snprintf(entry, sizeof entry, "%lu  %s", static_cast<unsigned long>(now), msg.text());
    if (n <= 0) return;
    std::size_t len =
        static_cast<std::size_t>(n) < sizeof entry ? static_cast<std::size_t>(n) : sizeof entry - 1;
    if (::write(LE, entry, len) < 0) return;  // the log is best effort
    LE_bytes += static_cast<long>(len);
}

const char* link_shown(const char* line, bool secret, char* out, std::size_t size) {
    if (size == 0) return out;
    if (secret) {
        stringcpy(out, "[hidden]", size);
        return out;
    }
    const char* p = line;
    while (*p == ' ') p++;
    const std::size_t vlen = std::strcspn(p, " \r\n");
    const char* cut = nullptr;
    if (word_eq(p, vlen, "$LOGIN") || word_eq(p, vlen, "$VRFY") || word_eq(p, vlen, "$V")) {
        cut = after_words(line, 2);  // the password is the third word
    } else if (word_eq(p, vlen, "PASS")) {
        cut = after_words(line, 1);  // a pipe user's bot,handle,password
    } else if (word_eq(p, vlen, "$CMD") || word_eq(p, vlen, "$C")) {
        if (const char* cmd = after_words(line, 3)) {
            // The relayed command line is shown as the dispatcher shows it.
            char shown[MSGBUF];
            redact_secrets(cmd, std::strlen(cmd), shown, sizeof shown);
            std::size_t head = static_cast<std::size_t>(cmd - line);
            format_into(out, size, "%.*s%s%s", static_cast<int>(head), line, shown,
                        (std::strchr(cmd, '\n') != nullptr && std::strchr(shown, '\n') == nullptr)
                            ? "\n"
                            : "");
            return out;
        }
    }
    if (cut == nullptr || *cut == '\0' || *cut == '\n' || *cut == '\r') {
        stringcpy(out, line, size);
        return out;
    }
    const bool nl = std::strchr(cut, '\n') != nullptr;
    format_into(out, size, "%.*s [hidden]%s", static_cast<int>(cut - line), line, nl ? "\n" : "");
    return out;
}

// ---------------------------------------------------------------- writing

void link_write(aBotLink* Link, const char* arg) {
    if (Link == nullptr || arg == nullptr) return;
    char shown[MSGBUF + 16];
    link_shown(arg, false, shown, sizeof shown);
    debug("[LiW] N:%s B:%s", Link->nick[0] != '\0' ? Link->nick : "<unknown>", shown);
    char tail[MSGBUF + 32];
    format_into(tail, sizeof tail, ": %s", shown);
    wle_link("Net Write", Link, tail);
    if (Link->sock == -1) return;
    const std::size_t len = std::strlen(arg);
    const ssize_t n = tls_sock_active(Link->sock) ? tls_sock_write(Link->sock, arg, len)
                                                  : ::send(Link->sock, arg, len, MSG_NOSIGNAL);
    if (n >= 0 && static_cast<std::size_t>(n) == len) return;
    const int err = n < 0 ? errno : EAGAIN;
    format_into(tail, sizeof tail, ": %s (%i)\n", std::strerror(err), err);
    wle_link("Write Error", Link, tail);
    remlink(Link, nullptr);
}

void send_to_link(aBotLink* Link, const char* format, ...) {
    if (Link == nullptr || !Link->used || Link->sock == -1 || Link->linktype == LN_LINKDEAD) return;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    link_write(Link, msg.text());
}

void link_bcast(aBotLink* ExLink, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    // A write error clears slots but never moves the table.
    for (int i = 0; i < botlinkSIZE; i++) {
        aBotLink& rec = botlinkBASE[i];
        if (!rec.used || rec.linktype != LN_UPLINK || &rec == ExLink || rec.sock == -1) continue;
        link_write(&rec, msg.text());
    }
}

// ---------------------------------------------------------------- removing

namespace {

const char* entity_name(const aBotLink& rec) {
    const aBotLink* ent = find_link(rec.uplink);
    return ent != nullptr ? ent->nick : "<NULL>";
}

// One $QUIT for each record marked dead, to every peer but `from`.
void tell_removed(aBotLink* from) {
    // This runs between marking and clearing in remlink, because the names are read from the dead
    // records. Those records are no longer LN_UPLINK, so link_bcast does not write to them.
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& rec = botlinkBASE[i];
        if (!rec.used || rec.linktype != LN_LINKDEAD) continue;
        if (rec.nodetype == LN_ENTITY) {
            link_bcast(from, "$QUIT %s\n", rec.nick);
        } else if (rec.nodetype == LN_BOT) {
            link_bcast(from, "$QUIT %s %s\n", entity_name(rec), rec.nick);
        } else if (rec.nodetype == LN_DCCUSER) {
            link_bcast(from, "$QUIT %s %s %s\n", entity_name(rec), rec.nick, rec.dccnick);
        }
    }
}

}  // namespace

// Removes a link and all that was reached through it, in three passes: mark as dead, tell the
// other peers, clear. `from` is the peer that gets no $QUIT, or null to tell every uplink. A
// second call on a cleared record does nothing.
void remlink(aBotLink* Link, aBotLink* from) {
    if (Link == nullptr || !Link->used) return;
    debug("(remlink) Removing link...\n");
    close_socket(&Link->sock);
    // Losing an uplink puts every entry marked as linked back to untried. Those whose node is
    // still known are marked again by autolink when it comes to them.
    if (Link->linktype == LN_UPLINK) {
        for (int i = 0; i < linkconfSIZE; i++) {
            aLinkConf& lc = linkconfBASE[i];
            if (!lc.used || lc.autoidx != LC_LINKED) continue;
            lc.autoidx = LC_NOTRY;
            wle("LC %s ( H:%s P:%i ) reset to LC_NOTRY (remlink)\n", lc.name, lc.host, lc.port);
        }
    }
    // This has to be worked out before linktype is overwritten below. link_connect sets auth to 1
    // at the start, so the linktype tests are what keep a link that never came up from being
    // announced as gone.
    const bool tell =
        Link->auth == 1 && Link->linktype != LN_TRYING && Link->linktype != LN_CONNECTED;
    const int id = Link->ident;
    Link->linktype = LN_LINKDEAD;
    for (int i = 0; i < botlinkSIZE; i++) {
        aBotLink& rec = botlinkBASE[i];
        // With ident 5 removed, a record with uplink 5 goes, and so does one with uplink 6 and
        // sendlink 5. One pass is enough because sendlink is compared as well as uplink.
        if (rec.used && (rec.uplink == id || rec.sendlink == id)) rec.linktype = LN_LINKDEAD;
    }
    if (tell) tell_removed(from);
    for (int i = 0; i < botlinkSIZE; i++) {
        aBotLink& rec = botlinkBASE[i];
        if (!rec.used || rec.linktype != LN_LINKDEAD) continue;
        if (rec.nodetype == LN_DCCUSER) {
            wle("%-11s %-10s ( %.8x -- S:%i I:%i U:%i L:%i ) DCCUSER (%s)\n", "Removing",
                rec.dccnick, link_id(&rec), rec.sock, rec.ident, rec.uplink, rec.sendlink,
                rec.nick);
        } else {
            wle_link("Removing", &rec, "\n");
        }
        clear_link(&rec);
    }
    debug("(remlink) Link removed.\n");
}

// ---------------------------------------------------------------- connections

void newlinksock(int newsock) {
    aBotLink rec = blank_link();
    {
        aBotLink probe = blank_link();
        probe.sock = newsock;
        stringcpy(rec.peer, link_peer(&probe).c_str());
    }
    if (!link_admit(rec.peer)) {
        ::close(newsock);
        return;
    }
    ::fcntl(newsock, F_SETFL, ::fcntl(newsock, F_GETFL) | O_NONBLOCK);
    // On a TLS link port the handshake comes first; the telnet prompt's
    // second of silence is counted from its end.
    if (linktls && !tls_sock_begin(newsock, true)) {
        ::close(newsock);
        return;
    }
    rec.linktype = LN_UNKNOWN;
    rec.nodetype = LN_SAYNICK_SEND;
    rec.auth = 0;
    rec.sock = newsock;
    add_link(rec);
    short_tv |= TV_LINKWAIT;
}

int link_connect(const aLinkConf* conf, int autolinked) {
    aBotLink rec = blank_link();
    rec.linktype = LN_TRYING;
    rec.auth = 1;
    rec.autolinked = static_cast<char>(autolinked ? 1 : 0);
    stringcpy(rec.nick, conf->name);
    char host[NAMEBUF];
    stringcpy(host, conf->host);
    const int port = conf->port;
    rec.sock = SockConnect(host, port, 0);
    return add_link(rec)->ident;
}

// True when a line may already be buffered; the socket itself would not turn readable for it.
bool link_pending_input() {
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& rec = botlinkBASE[i];
        if (rec.used && rec.hasdata && rec.sock != -1) return true;
    }
    return pipe_pending_input();
}

namespace {

// The accept step: the new connections on the link port, a bounded number
// of them in one pass, so that a queue of them is emptied in a few passes.
void accept_link() {
    if (linksock == -1 || !fd_isset(linksock, &read_fds)) return;
    last_autolink = now;  // an incoming link puts off automatic linking
    for (int n = 0; n < LINK_ACCEPTS_PER_PASS; n++) {
        errno = 0;
        const int s = sock_accept(linksock);
        if (s >= 0) {
            if (n < LINK_LOG_LINES) wle("Socket accept ( linksock:%i )\n", linksock);
            newlinksock(s);
            continue;
        }
        const int err = errno;
        // Out of descriptors, or one that fell into the reserve: the
        // listener stays and the queue is looked at again next pass.
        if (err == 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR ||
            err == ECONNABORTED || err == EMFILE || err == ENFILE)
            return;
        wle("accept() error; %s (%i)\n", std::strerror(err), err);
        close_socket(&linksock);
        return;
    }
}

void link_tls_step(aBotLink* Link);

// A link dialled out that will not come up: told and removed.
void link_failed(aBotLink* Link, const char* why) {
    // Only links somebody asked for are reported to users; automatic attempts leave just log
    // entries. The messages come before remlink, which wipes the name.
    if (!Link->autolinked) send_global_statmsg("Link to \"%s\" failed", Link->nick);
    debug("[PLI] Link to '%s' failed: %s\n", Link->nick, why);
    wle("Link to %s failed ( S:%i ): %s\n", Link->nick, Link->sock, why);
    remlink(Link, nullptr);
}

void send_login(aBotLink* Link) {
    // The state changes before the write: from now on link_fill_sets waits for input on this
    // socket, no longer for it to turn writable. The write may remove the record, so nothing may
    // use it after that.
    Link->linktype = LN_CONNECTED;
    send_to_link(Link, "$LOGIN %s %s\n", my_entity != nullptr ? my_entity : "",
                 my_pass != nullptr ? my_pass : "");
}

// A finished connect out: $LOGIN goes out, over TLS after its handshake
// when the peer's entry says TLS. A connect that failed is reported
// writable too; it is removed.
void link_connected(aBotLink* Link) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(Link->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        if (!Link->autolinked) send_global_statmsg("Link to \"%s\" failed", Link->nick);
        debug("[PLI] Connect to '%s' failed: %s\n", Link->nick, std::strerror(err));
        remlink(Link, nullptr);
        return;
    }
    const aLinkConf* lc = find_linkconf_of(Link->nick);
    if (lc != nullptr && lc->tls) {
        // $LOGIN waits for the handshake and the peer's pinned certificate.
        if (!tls_sock_begin(Link->sock, false)) {
            link_failed(Link, "no TLS connection");
        } else {
            // The first step is taken at once, since in TLS the connecting side speaks first.
            link_tls_step(Link);
        }
        return;
    }
    send_login(Link);
}

// One handshake step of a TLS link socket that is readable or writable.
// A link dialled out sends $LOGIN once the peer has shown the certificate
// its entry pins; an accepted connection starts its telnet wait.
void link_tls_step(aBotLink* Link) {
    // Zero means the handshake needs another pass, a negative value that it failed, and a positive
    // one that it is done.
    const int r = tls_sock_handshake(Link->sock);
    if (r == 0) return;
    if (r < 0) {
        if (Link->linktype == LN_TRYING) {
            link_failed(Link, "TLS handshake failed");
        } else {
            wle_link("TLS Failed", Link, "\n");
            clear_link(Link);
        }
        return;
    }
    if (Link->linktype != LN_TRYING) {
        // The clock restarts here so that time spent on the handshake does not use up the wait
        // before the telnet prompt.
        Link->uptime = now;
        Link->hasdata = 1;  // the first line may have come with the handshake's end
        short_tv |= TV_LINKWAIT;
        return;
    }
    const aLinkConf* lc = find_linkconf_of(Link->nick);
    // This test must stay ahead of link_cert_accepted, which passes a peer without a pin. $LOGIN
    // carries the password, so it is not sent to a peer whose certificate cannot be compared.
    if (lc == nullptr || !lc->haspin) {
        link_failed(Link, "no fingerprint pinned for its certificate");
        return;
    }
    if (!link_cert_accepted(Link, Link->nick)) {
        link_failed(Link, "certificate not the pinned one");
        return;
    }
    send_login(Link);
}

// Reads one line of a connection: true when the pass ends here.
bool read_link(aBotLink* Link) {
    const int ident = Link->ident;
    char line[SOCKBUF];
    const bool secret = Link->nodetype == LN_PASSWAIT;
    secret_read_sock = secret ? Link->sock : -1;
    errno = 0;
    char* got = sockread(Link->sock, Link->sd, line);
    const int err = errno;
    secret_read_sock = -1;
    if (got != nullptr) {
        if (link_log_line(Link)) {
            char shown[MSGBUF];
            link_shown(line, secret, shown, sizeof shown);
            char tail[MSGBUF + 8];
            format_into(tail, sizeof tail, ": %s\n", shown);
            wle_link("Net Read", Link, tail);
        }
        // No login needs this many lines: the handshake is over.
        if (link_unauthenticated(*Link) && Link->lines > LINK_HANDSHAKE_LINES) {
            debug("[PLI] {%i} too many lines before the login\n", Link->sock);
            clear_link(Link);
            return true;
        }
        process_link_input(Link, line);
        if (aBotLink* again = find_link(ident)) again->hasdata = 1;
        return true;
    }
    if (err == 0 || err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
        // Bytes held inside TLS are read on the next pass: no readable
        // socket would announce them.
        Link->hasdata = tls_sock_pending(Link->sock) ? 1 : 0;
        return true;
    }
    remlink(Link, nullptr);
    return true;
}

void link_timeout(aBotLink* Link) {
    if (!Link->autolinked) send_global_statmsg("Link to \"%s\" failed", Link->nick);
    debug("[PLI] Timeout for '%s'; removing...\n", Link->nick);
    wle("Timeout for '%s' (0x%.8x); removing... ( S:%i )\n", Link->nick, link_id(Link), Link->sock);
    clear_link(Link);
}

// One round of automatic linking: at most one attempt.
void autolink() {
    // The interval counts from the last attempt or the last incoming link, whichever is later.
    if (linkconfSIZE <= 0 || !will.autolink || now - last_autolink < AUTOLINK_INTERVAL) return;
    if (my_entity == nullptr || *my_entity == '\0') return;  // no linking without a name
    // Set before the search, so a round that dials nothing also waits the full interval.
    last_autolink = now;
    debug("[PLI] Trying to autolink...\n");
    for (int i = 0; i < linkconfSIZE; i++) {
        aLinkConf& lc = linkconfBASE[i];
        if (!lc.used || lc.port == 0 || lc.autoidx != LC_NOTRY) continue;
        // The node may have been reached by another way, for example by linking to us. It is then
        // marked instead of dialled, and the round goes on to the next entry.
        if (find_entity(lc.name, LN_ENTITY) != nullptr) {
            lc.autoidx = LC_LINKED;
            wle("LC %s ( H:%s P:%i ) set to LC_LINKED\n", lc.name, lc.host, lc.port);
            continue;
        }
        wle("LC %s ( H:%s P:%i ) set to LC_HASTRY\n", lc.name, lc.host, lc.port);
        wle("Autolink attempt to %s ( H:%s P:%i )\n", lc.name, lc.host, lc.port);
        // The mark makes the next round move on to the following entry instead of repeating this
        // one.
        lc.autoidx = LC_HASTRY;
        link_connect(&lc, 1);
        return;
    }
    // Reached only when nothing was left to dial; it starts the cycle afresh. With two unreachable
    // peers A and B, rounds 1 and 2 dial A and B, round 3 resets both, and round 4 dials A again.
    for (int i = 0; i < linkconfSIZE; i++) {
        aLinkConf& lc = linkconfBASE[i];
        if (!lc.used || (lc.autoidx != LC_HASTRY && lc.autoidx != LC_LINKED)) continue;
        lc.autoidx = LC_NOTRY;
        wle("LC %s ( H:%s P:%i ) reset to LC_NOTRY\n", lc.name, lc.host, lc.port);
    }
}

}  // namespace

// One pass over the links after the sockets have been polled: handshakes, held-back TLS output,
// finished connects, input and timeouts. It ends after the first connection it reads from, so
// autolink runs only in passes without such a read.
void parse_link_input() {
    accept_link();
    for (int i = 0; i < botlinkSIZE; i++) {
        aBotLink* Link = &botlinkBASE[i];
        if (!Link->used || Link->linktype == LN_LINKDEAD) continue;
        if (Link->sock != -1 && tls_sock_handshaking(Link->sock)) {
            if (fd_isset(Link->sock, &read_fds) || fd_isset(Link->sock, &write_fds)) {
                link_tls_step(Link);
                // The step may have cleared the record. If an accepted handshake has just ended,
                // hasdata is set and the code below reads in this same pass.
                if (!Link->used || Link->linktype == LN_LINKDEAD) continue;
            }
            // A handshake on the link port that does not end is given up.
            if (Link->linktype != LN_TRYING && Link->sock != -1 &&
                tls_sock_handshaking(Link->sock) && now - Link->uptime >= LINK_CONNECT_TIMEOUT) {
                wle_link("TLS Timeout", Link, "\n");
                clear_link(Link);
                continue;
            }
        } else if (Link->sock != -1 && fd_isset(Link->sock, &write_fds) &&
                   tls_sock_wants_write(Link->sock) && tls_sock_flush(Link->sock) < 0) {
            remlink(Link, nullptr);
            continue;
        }
        // No plain data may be read while the handshake runs. Accepted connections had their
        // timeout checked above, dialled ones have it here.
        if (Link->sock != -1 && tls_sock_handshaking(Link->sock)) {
            if (Link->linktype == LN_TRYING && now - Link->uptime >= LINK_CONNECT_TIMEOUT)
                link_timeout(Link);
            continue;
        }
        // While connecting, a writable socket means the attempt has ended, well or badly;
        // link_connected finds out which.
        if (Link->sock != -1 && Link->linktype == LN_TRYING) {
            if (fd_isset(Link->sock, &write_fds)) {
                link_connected(Link);
                continue;
            }
        } else if (Link->sock != -1 && (fd_isset(Link->sock, &read_fds) || Link->hasdata)) {
            if (read_link(Link)) return;
        }
        // Also catches dialled records that have no socket at all, which no event would ever bring
        // up.
        if (Link->linktype == LN_TRYING && now - Link->uptime >= LINK_CONNECT_TIMEOUT)
            link_timeout(Link);
    }
    autolink();
}

// ---------------------------------------------------------------- main loop steps

void link_open_listener() {
    if (linkport <= 0 || linksock != -1) return;
    linksock = SockListenerBoth(linkport);  // a failure is retried next pass
    if (linksock == -1) return;
    wle("Linksock active: %i ( S:%i )\n", linkport, linksock);
    debug("(doit) Linksocket is active (%i)\n", linkport);
}

void link_fill_sets(int* hisock, time_t* due) {
    if (linksock != -1) fd_add(linksock, &read_fds, hisock);
    // The next automatic-linking round is timed work like any other.
    if (will.autolink && linkconfSIZE > 0 && my_entity != nullptr && *my_entity != '\0')
        due_at(due, last_autolink + AUTOLINK_INTERVAL);
    int waiting = 0;
    for (int i = 0; botlinkBASE != nullptr && i < botlinkSIZE; i++) {
        aBotLink& link = botlinkBASE[i];
        if (!link.used) continue;
        // Every login, whatever it waits for, ends in seconds.
        if (link_login_expired(link)) {
            debug("[PLI] {%i} login timed out\n", link.sock);
            wle_link("Login Timeout", &link, "\n");
            clear_link(&link);
            continue;
        }
        if (link_unauthenticated(link)) due_at(due, link.uptime + LINK_LOGIN_TIMEOUT + 1);
        // A connect out that has not finished in 30 seconds is given up.
        if (link.linktype == LN_TRYING) due_at(due, link.uptime + LINK_CONNECT_TIMEOUT);
        if (link.sock == -1) continue;
        if (tls_sock_handshaking(link.sock)) {
            if (link.linktype != LN_TRYING) due_at(due, link.uptime + LINK_CONNECT_TIMEOUT);
            fd_add(link.sock, &read_fds, hisock);
            if (tls_sock_wants_write(link.sock)) fd_add(link.sock, &write_fds, hisock);
            continue;
        }
        if (tls_sock_wants_write(link.sock)) fd_add(link.sock, &write_fds, hisock);
        if (link.nodetype == LN_SAYNICK_SEND) {
            // A client that has not spoken within a second is a telnet user.
            if (now - link.uptime > 1) {
                link.nodetype = LN_UNKNOWN;
                send_to_socket(link.sock, "Please enter your handle.\n");
            } else {
                waiting++;
                due_at(due, link.uptime + 2);
            }
        } else if (link.nodetype == LN_PIPE_HASNICK) {
            // A registration that stops halfway must not hold the nick.
            if (now - link.uptime > PIPE_REGISTER_TIMEOUT) {
                debug("[PLI] {%i} Pipeuser registration timed out\n", link.sock);
                clear_link(&link);
                continue;
            }
            due_at(due, link.uptime + PIPE_REGISTER_TIMEOUT + 1);
        }
        fd_add(link.sock, link.linktype == LN_TRYING ? &write_fds : &read_fds, hisock);
    }
    if (waiting == 0) short_tv &= ~TV_LINKWAIT;
}

void link_needop(const char* channel) { needop(channel); }

}  // namespace vorn

#endif

// The uptime report. The header `upPack` keeps every field in its wire byte
// order: the registration number least significant byte first, all the rest
// in network byte order, so a report is the header copied as it is, then the
// text "nick server version", its NUL and one more zero byte.
#include "irc/uptime.h"

#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "irc/combot.h"
#include "net/socket.h"

#ifndef VORN_UPTIME_HOST
#define VORN_UPTIME_HOST ""
#endif

namespace vorn {

namespace {

// Multiplier and addend of the cookie step: one odd constant, 1 more than a
// multiple of 4, so the step runs through all 2^32 values.
constexpr std::uint32_t COOKIE_STEP = 1664525u;

bool unresolved() { return uptime_so.sin.sin_addr.s_addr == htonl(INADDR_NONE); }

// The name of the first bot's server for the report text.
const char* server_text(const aBot* bot) {
    const aServer* sp = find_server(bot->server);
    if (sp == nullptr) return "unknown";
    return sp->realname[0] != '\0' ? sp->realname : sp->name;
}

// The destination from uptimehost (not empty) and uptimeport; false, and
// the address left unresolved, when the host does not resolve.
bool resolve_destination() {
    if (get_ip(uptimehost, &uptime_so) == 0) {
        uptime_so.sin.sin_port = htons(static_cast<std::uint16_t>(uptimeport));
        return true;
    }
    uptime_forget_address();
    return false;
}

}  // namespace

std::uint32_t next_uptime_cookie(std::uint32_t cookie) {
    return cookie * COOKIE_STEP + COOKIE_STEP;
}

void uptime_forget_address() {
    std::memset(&uptime_so, 0, sizeof uptime_so);
    uptime_so.sin.sin_family = AF_INET;
    uptime_so.sin.sin_port = htons(static_cast<std::uint16_t>(uptimeport));
    uptime_so.sin.sin_addr.s_addr = htonl(INADDR_NONE);
}

int init_uptime() {
    upPack = PackUp{};
    upPack.type = htonl(4);
    upPack.uptime = htonl(static_cast<std::uint32_t>(uptime));
    uptimecookie = static_cast<std::uint32_t>(d());
    uptimecount = 0;
    uptimelast = 0;
    uptime_forget_address();
    mstrset(&uptimehost, VORN_UPTIME_HOST[0] != '\0' ? VORN_UPTIME_HOST : nullptr);

    close_socket(&uptimesock);
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    if (s <= 2) {
        // A re-executed image starts with 0-2 closed, and detaching closes
        // them again: keep the socket above them.
        int high = ::fcntl(s, F_DUPFD, 3);
        ::close(s);
        if (high < 0) return -1;
        s = high;
    }
    sockaddr_union local;
    std::memset(&local, 0, sizeof local);
    local.sin.sin_family = AF_INET;
    local.sin.sin_addr.s_addr = htonl(INADDR_ANY);
    if (s >= FD_LIMIT || ::bind(s, &local.sa, sizeof local.sin) < 0 ||
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) < 0) {
        ::close(s);
        return -1;
    }
    uptimesock = s;
    return 0;
}

void send_uptime() {
    // No socket, no reports; with no bot there is nothing to report on.
    if (uptimesock == -1 || botlist == nullptr) return;
    // No host named: nothing leaves, whatever address was resolved before.
    if (uptimehost == nullptr || uptimehost[0] == '\0') {
        uptime_forget_address();
        return;
    }
    const aBot* bot = botlist;
    if (uptimecount == 0) upPack.pid = htonl(static_cast<std::uint32_t>(::getpid()));
    uptimecookie = next_uptime_cookie(uptimecookie);
    upPack.cookie = htonl(uptimecookie);
    upPack.now = htonl(static_cast<std::uint32_t>(now));
    struct stat st;
    upPack.sysup = ::stat("/proc", &st) == 0 ? htonl(static_cast<std::uint32_t>(st.st_ctime)) : 0;
    upPack.ontime = htonl(static_cast<std::uint32_t>(bot->conntry));

    uptimecount++;
    if ((uptimecount % 8 == 0 || unresolved()) && !resolve_destination()) {
        debug("(send_uptime) no address for the uptime server\n");
        return;
    }

    // Nick (31), server name (127) and version fit with room to spare.
    unsigned char pkt[UPTIME_HEADER + 512];
    std::memcpy(pkt, &upPack, UPTIME_HEADER);
    auto* text = reinterpret_cast<char*>(pkt + UPTIME_HEADER);
    int n = std::snprintf(text, sizeof pkt - UPTIME_HEADER - 1, "%s %s %s", bot->nick,
                          server_text(bot), VERSION);
    if (n < 0) return;
    std::size_t len = std::strlen(text);
    text[len + 1] = '\0';  // the text's NUL, then one more zero byte
    ::sendto(uptimesock, pkt, UPTIME_HEADER + len + 2, 0, &uptime_so.sa, sizeof uptime_so.sin);
}

void read_uptime_answer() {
    // Room for more than 8 bytes, so that a longer datagram is seen as such
    // and not cut to a valid-looking answer.
    unsigned char buf[16];
    ssize_t n = ::recv(uptimesock, buf, sizeof buf, 0);
    if (n != 8 || upPack.regnr != 0) return;
    std::uint32_t regnr;
    std::uint32_t cookie;
    std::memcpy(&regnr, buf, 4);
    std::memcpy(&cookie, buf + 4, 4);
    // The answer's cookie is the report's, least significant byte first.
    if (le32toh(cookie) != ntohl(upPack.cookie)) return;
    upPack.regnr = htole32(ntohl(regnr));
}

}  // namespace vorn

// Start-up values of the global process state: main() and the tests set
// them through reset_process_state().
#include "app/reset.h"

#include <unistd.h>

#include <cstring>

#include "app/wiring.h"
#include "commands/dispatch.h"
#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "guard/measures.h"
#include "irc/combot.h"
#include "net/tls.h"

namespace vorn {

namespace {

// The bots and what runs on their behalf: the clock and the loop's sets.
void reset_bots() {
    while (botlist != nullptr) {
        aBot* bot = botlist;
        botlist = bot->next;
        free_bot(bot);
    }
    current = backup = nullptr;
    free_aliases();
    reset_levels();
    now = std::time(nullptr);
    uptime = now;
    read_fds.bits.reset();
    write_fds.bits.reset();
    short_tv = 0;
    batch_depth = 0;
    incident_ident = 1;
    cfg_last_server = -1;
}

// Sockets on their way out, TLS, the server list.
void reset_connections() {
    while (killsocks != nullptr) {
        aKillSock* ks = killsocks;
        killsocks = ks->next;
        if (ks->sock >= 0) ::close(ks->sock);
        delete ks;
    }
    killsock_limit = KILLSOCK_LIMIT;
    killsock_deadline = 0;
    tls_reset_process();
    MyFree(&serverBASE);
    serverSIZE = 0;
    serverident = 1;
    userident = 1;
}

// The login throttle, the command in progress and the process switches.
void reset_process_switches() {
    // Only entries in use: the untouched table stays out of the resident set.
    for (aThrottle& t : throttle_table) {
        if (t.addr[0] != '\0') t = aThrottle{};
    }
    throttle_second = 0;
    throttle_spent = 0;
    throttle_seq = 0;
    CurrentUser = CurrentShit = nullptr;
    CurrentNick[0] = '\0';
    CurrentChan = nullptr;
    CurrentAccount = CurrentTagFrom = nullptr;
    msg_copy[0] = '\0';
    need_dcc = shell_cmd = telnet_cmd = 0;
    MyFree(&shellmask);
    will = START_WILL;
    sigmaster = 0;
    lastsave = 0;
    executable[0] = '\0';
    std::memset(&vornbin, 0, sizeof vornbin);  // padding too: vorn_exec compares bytes
    stringcpy(configfile, DEFAULT_CONFIGFILE);
    debugfile[0] = '\0';
    respawn = 0;
    runtime = 0;
    dodebug = 0;
    do_fork = 1;
    do_exec = 0;
    debug_on_exit = 0;
    makecore = 0;
}

// The uptime report.
void reset_uptime() {
    pending_signals = 0;
    if (uptimesock >= 0) ::close(uptimesock);
    uptimesock = -1;
    uptime_so = sockaddr_union{};
    MyFree(&uptimehost);
    uptimeport = DEFAULT_UPTIMEPORT;
    uptimecookie = 0;
    uptimecount = 0;
    uptimelast = 0;
    upPack = PackUp{};
}

// The link network, its peers and its pipe users.
void reset_link_network() {
    if (linksock >= 0) ::close(linksock);
    linksock = -1;
    linkport = -1;
    linktls = 0;
    for (int i = 0; i < botlinkSIZE; i++) {
        if (botlinkBASE[i].used && botlinkBASE[i].sock >= 0) ::close(botlinkBASE[i].sock);
    }
    MyFree(&botlinkBASE);
    botlinkSIZE = -1;
    botlinkident = 1;
    MyFree(&linkconfBASE);
    linkconfSIZE = 0;
    MyFree(&my_entity);
    MyFree(&my_pass);
    last_autolink = now - (AUTOLINK_INTERVAL - AUTOLINK_FIRST_DELAY);
    if (LE >= 0) ::close(LE);
    LE = -1;
    LE_bytes = 0;
    MyFree(&PUnick);
    PUnick_owner = 0;
    link_cmd_link = 0;
    PUnick_bot = nullptr;
}

// What the readers of files and the debug log keep between calls.
void reset_readers() {
    secret_read_sock = -1;
    cfgChan = nullptr;
    cfgUser = 0;
    dh_rest = dh_from = nullptr;
    dh_j = dh_i = 0;
    if (debug_fd > 2) ::close(debug_fd);
    debug_fd = -1;
    nummatch = 0;
    r_ct = 0;
    MyFree(&r_str);
    mallocdoer = nullptr;
}

}  // namespace

void reset_process_state() {
    reset_bots();
    measures_reset();
    reset_connections();
    reset_process_switches();
    reset_uptime();
    reset_link_network();
    reset_readers();
    wire_layers();
}

}  // namespace vorn

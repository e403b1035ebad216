// The main loop's steps for the link network and pipe users (full build).
#include "link.h"

#if VORN_LINK

#include "debug.h"
#include "global.h"
#include "socket.h"

namespace vorn {

void link_open_listener() {
    if (linkport <= 0 || linksock != -1) return;
    linksock = SockListener(linkport);  // a failure is retried next pass
    if (linksock == -1) return;
    wle("Linksock active: %i ( S:%i )\n", linkport, linksock);
    debug("(doit) Linksocket is active (%i)\n", linkport);
}

void link_fill_sets(int* hisock) {
    if (linksock != -1) fd_add(linksock, &read_fds, hisock);
    int waiting = 0;
    for (int i = 0; botlinkBASE != nullptr && i < botlinkSIZE; i++) {
        aBotLink& link = botlinkBASE[i];
        if (!link.used || link.sock == -1) continue;
        if (link.nodetype == LN_SAYNICK_SEND) {
            // A client that has not spoken within a second is a telnet user.
            if (now - link.uptime > 1) {
                link.nodetype = LN_UNKNOWN;
                send_to_socket(link.sock, "Please enter your handle.\n");
            } else {
                waiting++;
            }
        }
        fd_add(link.sock, link.linktype == LN_TRYING ? &write_fds : &read_fds, hisock);
    }
    if (waiting == 0) short_tv &= ~TV_LINKWAIT;
}

void bot_fill_pipe(aBot* bot, int* hisock) {
    if (bot->pipeuser != nullptr) fd_add(bot->pipeuser->sock, &read_fds, hisock);
}

void bot_read_pipe(aBot* bot) {
    if (bot->pipeuser != nullptr && fd_isset(bot->pipeuser->sock, &read_fds)) parse_pipe_input();
}

}  // namespace vorn

#endif

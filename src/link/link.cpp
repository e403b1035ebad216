// The link network (full build): for now the main loop's steps for the link
// listener and pipe users, and the pipe user as the other modules feed it.
#include "link/link.h"

#if VORN_LINK

#include <cerrno>

#include "core/debug.h"
#include "core/main.h"
#include "core/socket.h"
#include "core/tracked.h"
#include "global.h"
#include "guard/events.h"

namespace vorn {

void link_open_listener() {
    if (linkport <= 0 || linksock != -1) return;
    linksock = SockListener(linkport);  // a failure is retried next pass
    if (linksock == -1) return;
    wle("Linksock active: %i ( S:%i )\n", linkport, linksock);
    debug("(doit) Linksocket is active (%i)\n", linkport);
}

void link_fill_sets(int* hisock, time_t* due) {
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
                due_at(due, link.uptime + 2);
            }
        }
        // A connect out that has not finished in 30 seconds is given up.
        if (link.linktype == LN_TRYING) due_at(due, link.uptime + 30);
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

namespace {

void release_pipeuser(aBot* bot) {
    close_socket(&bot->pipeuser->sock);
    delete bot->pipeuser;
    bot->pipeuser = nullptr;
}

}  // namespace

void link_needop(const char* channel) { needop(channel); }

void pipe_copy_line(aBot* bot, const char* line) {
    if (bot->pipeuser == nullptr) return;
    if (send_to_socket(bot->pipeuser->sock, "%s\n", line) >= 0) return;
    debug("[PSI] {%i} errno = %i; closing pipeuser connection\n", bot->pipeuser->sock, errno);
    release_pipeuser(bot);
}

void pipe_partyline(aBot* bot, const char* text) {
    if (bot->pipeuser == nullptr || bot->pipeuser->sock < 0) return;
    send_to_socket(bot->pipeuser->sock, ":%s PRIVMSG %s :%s\n", PUMASK, bot->nick, text);
}

void pipe_signoff(aBot* bot) {
    debug("(signoff) Removing pipuser stuff...\n");
    if (bot->pipeuser != nullptr && bot->pipeuser->sock != -1) {
        killsock(bot->pipeuser->sock);
        bot->pipeuser->sock = -1;
    }
}

void free_link_state(aBot* bot) {
    if (bot->pipeuser != nullptr) release_pipeuser(bot);
    MyFree(&bot->saved_002);
    MyFree(&bot->saved_003);
    MyFree(&bot->saved_004);
}

}  // namespace vorn

#endif

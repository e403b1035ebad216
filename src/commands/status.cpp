// The status displays: CORE, WHOM, VER, TIME, UPTIME and ONTIME. (CSERV,
// which CORE repeats, is with the server commands.)
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "core/function.h"
#include "dcc/dcc.h"
#include "global.h"
#include "irc/combot.h"
#include "irc/output.h"
#include "link/link.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

constexpr std::size_t CHANNEL_LINE = 57;

const char* plural(int n) { return n == 1 ? "" : "s"; }

// The nick enclosed in underline codes, as the partyline list shows it.
std::string underlined(const char* nick) { return std::string("\037") + nick + "\037"; }

// CORE's user count: user records, superusers (100) and bots (200).
void core_users(const char* from) {
    int users = 0, supers = 0, bots = 0;
    for (int i = 0; i < current->userlistSIZE; i++) {
        const aUser& u = current->userlistBASE[i];
        if (!u.used || u.type != USERLIST_USER) continue;
        users++;
        supers += u.access == LEVEL_SUPER ? 1 : 0;
        bots += u.access == LEVEL_BOT ? 1 : 0;
    }
    send_to_user(from, "Users in userlist   %i (%i Superuser%s, %i Bot%s)", users, supers,
                 plural(supers), bots, plural(bots));
}

// CORE's channel lines: the names filled into lines of about 57 characters.
void core_channels(const char* from) {
    std::string line;
    bool first = true;
    auto flush = [&] {
        send_to_user(from, first ? "Active channels     %s" : "                   %s",
                     line.c_str());
        first = false;
        line.clear();
    };
    for (const aChan* chan = current->Channels; chan != nullptr; chan = chan->next) {
        if (!line.empty() && line.size() + std::strlen(chan->name) > CHANNEL_LINE) flush();
        line += ' ';
        if (chan->bot_is_op) line += '@';
        if (chan == current->CurrentChan) {
            line += underlined(chan->name);
        } else {
            line += chan->name;
        }
    }
    if (!line.empty()) {
        flush();
    } else if (first) {
        send_to_user(from, "Active channels     (none)");
    }
}

// CORE's link lines (full build): the entity name, never the password.
void core_link(const char* from) {
    if (!VORN_LINK) return;
    if (my_entity != nullptr) send_to_user(from, "Entity Name         %s", my_entity);
    if (linkport > 0) {
        send_to_user(from, "Linkport            %i %s", linkport,
                     linksock != -1 ? "(Active)" : "(Inactive)");
    }
}

// WHOM's lines for the chat clients of `bot`.
void whom_clients(const char* from, aBot* bot) {
    for (const aDCC* c = bot->ClientList; c != nullptr; c = c->next) {
        if (!(c->flags & DCC_CHAT)) continue;
        int level;
        {
            BotSwitch sw(bot);
            level = client_level(c);
        }
        const std::string nick = getnick(c->user);
        const std::string uh = getuh(c->user);
        char ulevel[16];
        std::snprintf(ulevel, sizeof ulevel, "u%i", level);
        const long idle = static_cast<long>(now - c->lasttime);
        send_to_user(from, "* %-16s %3s   %s (idle %i min, %i sec)", nick.c_str(), ulevel,
                     uh.c_str(), static_cast<int>(idle / 60), static_cast<int>(idle % 60));
    }
}

}  // namespace

// CORE
void do_core(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "[\037Core Information\037]\n");
    if (std::strcmp(current->nick, current->wantnick) != 0) {
        send_to_user(from, "Current nick        %s (Wanted: %s)", current->nick, current->wantnick);
    } else {
        send_to_user(from, "Current nick        %s", current->nick);
    }
    core_users(from);
    core_channels(from);
    if (current->vhost[0] != '\0') {
        if (current->vhost_type == 0) {
            send_to_user(from, "Virtual host        %s (IP Alias)", current->vhost);
        } else if (current->vhost_type == 100) {
            send_to_user(from, "Virtual host        %s (IP Alias - Inactive)", current->vhost);
        }
    }
    do_cserv(from, to, nullptr, cmdlevel);
    send_to_user(from, "Server Ontime       %s", idle2str(now - current->ontime, 0));
    if (current->modes[0] != '\0') {
        send_to_user(from, "Mode                +%s", current->modes);
    } else {
        send_to_user(from, "Mode                (none)");
    }
    core_link(from);
    send_to_user(from, "Current Time        %s", time2str(now));
    send_to_user(from, "Started             %s", time2str(uptime));
    send_to_user(from, "Uptime              %s", idle2str(now - uptime, 0));
    send_to_user(from, "Version             %s (%s)", VERSION, SRCDATE);
    send_to_user(from, "Features            %s", *__mx_opts != '\0' ? __mx_opts : "(core only)");
    send_to_user(from, "Command Char        %c", current->cmdchar);
    send_to_user(from, "\n[\037End of Core\037]");
}

// WHOM
void do_whom(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "[\037Partyline\037]\n");
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        std::string where = "(not connected)";
        if (bot->connect == CN_ONLINE) {
            const aServer* sp = find_server(bot->server);
            where = sp == nullptr ? "(unknown server)"
                                  : std::string(sp->realname[0] != '\0' ? sp->realname : sp->name) +
                                        ":" + std::to_string(sp->port);
        }
        send_to_user(from, "%-25s   %s", underlined(bot->nick).c_str(), where.c_str());
        whom_clients(from, bot);
    }
    link_whom(from);
    send_to_user(from, "\n[\037End of List\037]");
}

// VER
void do_vers(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "%s %s", BOTCLASS, VERSION);
}

// TIME
void do_time(char* from, char* to, char* rest, int cmdlevel) {
    if (is_channel_name(to)) {
        sendprivmsg(to, "Current time is: %s", time2away(now));
    } else {
        send_to_user(from, "Current time is: %s", time2away(now));
    }
}

// UPTIME
void do_uptime(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "Uptime: %s", idle2str(now - current->uptime, 0));
}

// ONTIME
void do_ontime(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "Ontime: %s", idle2str(now - current->ontime, 0));
}

}  // namespace vorn

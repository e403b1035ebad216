// The spy and status redirection commands: SPY, RSPY, SPYLIST, SPYMSG,
// RSPYMSG, STATMSG, RSTATMSG, over the subscriptions of spy.h. The relays
// themselves (send_spy, send_spymsg, send_statmsg) live in spy.cpp.
#include <cstring>

#include "commands/commands.h"
#include "commands/help.h"
#include "commands/users.h"
#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// Users on other bots of the link network keep no subscriptions here.
bool remote(const char* from) { return from == nullptr || from[0] == '$'; }

}  // namespace

// SPY <channel> [channel]
void do_spy(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = chop(&rest);
    if (!need_args(from, "SPY", {chan})) return;
    if (caller_level(from, chan) < cmdlevel) return;
    if (find_channel(chan, 1) == nullptr) {
        send_to_user(from, "I'm not on %s", chan);
        return;
    }
    const char* dest = from;
    if (char* object = chop(&rest)) {
        if (!is_channel_name(object)) {
            send_to_user(from, "Object must be a channel");
            return;
        }
        if (find_channel(object, 1) == nullptr) {
            send_to_user(from, "I'm not on %s", object);
            return;
        }
        if (get_userlevel(from, object) < cmdlevel) {
            send_to_user(from, "You don't have enough access on %s", object);
            return;
        }
        dest = object;
    }
    if (find_msglist(chan, dest) != nullptr) {
        send_to_user(from, "You are already spying on %s", chan);
        return;
    }
    add_msglist(chan, dest);
    send_to_user(from, "Now spying on %s", chan);
}

// RSPY <channel> [nick|channel]
void do_rspy(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = chop(&rest);
    if (!is_channel_name(chan)) {
        usage(from, "RSPY");
        return;
    }
    if (caller_level(from, chan) < cmdlevel) return;
    char* object = chop(&rest);
    const char* dest = object != nullptr ? object : from;
    debug("(do_rspy) %s -%s->%s\n", from, chan, dest);
    for (int i = 0; i < current->msglistSIZE; i++) {
        aMsgList* entry = &current->msglistBASE[i];
        if (!entry->used) continue;
        debug("[RSPY] type=%s who=%s\n", entry->type, entry->who);
        if (Strcasecmp(entry->type, chan) != 0) continue;
        if (Strcasecmp(entry->who, dest) != 0 && Strcasecmp(getnick(entry->who), dest) != 0) {
            continue;
        }
        std::memset(static_cast<void*>(entry), 0, sizeof *entry);
        if (dest == from) {
            send_to_user(from, "No longer spying on %s for you", chan);
        } else {
            send_to_user(from, "No longer spying on %s for %s", chan, dest);
        }
        return;
    }
    send_to_user(from, "You are not spying on %s", chan);
}

// SPYLIST
void do_spylist(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "[\037Spy List\037]\n");
    for (int i = 0; i < current->msglistSIZE; i++) {
        const aMsgList& entry = current->msglistBASE[i];
        if (entry.used) send_to_user(from, "%-12s %s", entry.type, entry.who);
    }
    send_to_user(from, "\n[\037End of List\037]");
}

// SPYMSG
void do_spymsg(char* from, char* to, char* rest, int cmdlevel) {
    if (remote(from)) return;
    if (find_msglist("spymsg", from) != nullptr) {
        send_to_user(from, "Already redirecting messages to you");
        return;
    }
    add_msglist("spymsg", from);
    send_to_user(from, "Now redirecting messages to you");
}

// RSPYMSG
void do_rspymsg(char* from, char* to, char* rest, int cmdlevel) {
    if (remote(from)) return;
    if (del_msglist("spymsg", from)) send_to_user(from, "No longer redirecting messages to you");
}

// STATMSG; also called by the DCC layer when an owner's chat connects.
void do_statmsg(char* from, char* to, char* rest, int cmdlevel) {
    if (remote(from)) return;
    if (find_msglist("statmsg", from) != nullptr) return;
    add_msglist("statmsg", from);
    send_statmsg("(%s) Added to vorn core", getnick(from));
}

// RSTATMSG
void do_rstatmsg(char* from, char* to, char* rest, int cmdlevel) {
    if (remote(from)) return;
    if (del_msglist("statmsg", from)) send_statmsg("(%s) Removed from vorn core", getnick(from));
}

}  // namespace vorn

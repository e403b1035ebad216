// The bot administration commands: CMDCHAR, ECHO, AWAY; DIE, SHUTDOWN,
// RESET and REHASH; the server queries WHOIS, LUSERS, STATS and USERHOST;
// the raw lines DO and CTCP; SERVICE; and the DCC housekeeping CHAT, BYE
// and BOOT. The status displays are in status.cpp, the server commands in
// servers.cpp.
#include "commands/admin.h"

#include <cstring>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "commands/help.h"
#include "core/debug.h"
#include "core/function.h"
#include "dcc/dcc.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/userfile.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// do_die and do_reset draw a random line from here, and each has a fixed text ready for when
// randstring returns null.
constexpr const char* SIGNOFF_FILE = "./randfiles/randsignoff.q";

// A raw text for the server stays one line: it ends at the first CR or LF.
char* one_line(char* text) {
    // Without a CR or LF, strcspn gives the full length, so the write lands on the existing
    // terminator and changes nothing; "ab\r\ncd" becomes "ab". The cut is made in the caller's
    // buffer, and null passes through so that callers can test for it afterwards.
    if (text != nullptr) text[std::strcspn(text, "\r\n")] = '\0';
    return text;
}

// Enters the caller in the bot's list of pending queries for replies of
// `kind` and sends the query.
void enter_query(const char* from, int kind) {
    // Only the entry is made here; the caller sends its own line to the server afterwards, even
    // when make_time returns null and no kind is stored.
    if (aTime* t = make_time(&current->ParseList, from)) t->num = kind;
}

// The entries of one service list, in list order.
void list_services(const char* from, const aService* list) {
    for (const aService* s = list; s != nullptr; s = s->next) {
        send_to_user(from, "    TO: %s, MSG: %s", s->to, s->msg);
    }
}

void list_needop(const char* from, const aChan* chan) {
    send_to_user(from, "  NEEDOP for %s:", chan->name);
    list_services(from, chan->ServicesList);
}

// SERVICE ADD|DEL [channel] <to> <message>
void change_service(const char* from, bool add, char* rest) {
    aService** list = &current->ServicesList;
    char* word = chop(&rest);
    if (is_channel_name(word)) {
        aChan* chan = find_channel(word, 3);
        if (chan == nullptr) {
            send_to_user(from, "I have no knowledge of channel %s", word);
            return;
        }
        list = &chan->ServicesList;
        word = chop(&rest);
    }
    one_line(rest);
    if (!need_args(from, "SERVICE", {word, rest})) return;
    aService* found = find_service(*list, word, rest);
    if (add) {
        if (found != nullptr) {
            send_to_user(from, "Service definition already exists.");
        } else if (add_service(list, word, rest)) {
            send_to_user(from, "Service added successfully.");
        } else {
            send_to_user(from, "Error adding service.");
        }
    } else if (found == nullptr) {
        send_to_user(from, "Service definition specified doesn't exist!");
    } else if (delete_service(list, found)) {
        send_to_user(from, "Service deleted.");
    } else {
        send_to_user(from, "Error deleting service.");
    }
}

// SERVICE LIST [LOGIN|channel]
void show_services(const char* from, const char* word) {
    if (is_channel_name(word)) {
        const aChan* chan = find_channel(word, 3);
        if (chan == nullptr) {
            send_to_user(from, "I have no knowledge of channel %s", word);
        } else {
            list_needop(from, chan);
        }
        return;
    }
    // No word lists the bot's own services and then those of each channel; "LOGIN" stops after the
    // first part. Any other word that is not a channel name ends without output.
    const bool all = word == nullptr;
    if (!all && Strcasecmp(word, "LOGIN") != 0) return;
    send_to_user(from, "Services List:");
    send_to_user(from, "  LOGIN:");
    list_services(from, current->ServicesList);
    if (!all) return;
    send_to_user(from, "%s", "");
    for (const aChan* chan = current->Channels; chan != nullptr; chan = chan->next) {
        list_needop(from, chan);
    }
}

}  // namespace

// ---------------------------------------------------------------- settings

// CMDCHAR [cmdchar]
void do_cmdchar(char* from, char* to, char* rest, int cmdlevel) {
    char* word = chop(&rest);
    if (word == nullptr || *word == '\0') {
        send_to_user(from, "Current commandchar is '%c'", current->cmdchar);
        return;
    }
    // Showing the character needs no further check, but changing it takes exactly LEVEL_SUPER;
    // other callers get no answer.
    if (get_userlevel(from, nullptr) != LEVEL_SUPER) return;
    // The empty word was handled above, so this turns away longer ones: "!" is accepted, "!!" is
    // not.
    if (std::strlen(word) != 1) {
        send_to_user(from, "Please specify a single character to be used as commandchar");
        return;
    }
    current->cmdchar = *word;
    send_to_user(from, "Commandchar set to '%c'", current->cmdchar);
}

// ECHO <on|off>
void do_echo(char* from, char* to, char* rest, int cmdlevel) {
    char* word = chop(&rest);
    int value;
    if (word != nullptr && Strcasecmp(word, "on") == 0) {
        value = 1;
    } else if (word != nullptr && Strcasecmp(word, "off") == 0) {
        value = 0;
    } else {
        usage(from, "ECHO");
        return;
    }
    // The setting lives on the CurrentUser entry. With none there is nothing to store, yet the
    // confirmation below is still sent.
    if (CurrentUser != nullptr) CurrentUser->echo = value;
    send_to_user(from, value ? "Partyline echo is now On" : "Partyline echo is now Off");
}

// AWAY [message]
void do_away(char* from, char* to, char* rest, int cmdlevel) {
    one_line(rest);
    if (rest == nullptr || *rest == '\0') {
        // AWAY without a parameter is how IRC clears the away state. The flag follows at once,
        // without waiting for the server's reply.
        to_server("AWAY");
        current->away = 0;
        current->activity = now;
        send_to_user(from, "No longer set /away");
        return;
    }
    to_server("AWAY :%s (Away since %s)", rest, time2away(now));
    current->away = 1;
    send_to_user(from, "Now set /away");
}

// ---------------------------------------------------------------- stopping and restarting

// DIE [reason]
void do_die(char* from, char* to, char* rest, int cmdlevel) {
    // The level is looked up again without a channel and compared with the command's own level; a
    // caller below it gets no reply.
    if (get_userlevel(from, nullptr) < cmdlevel) return;
    // The reason falls through three sources: the caller's text, a random line from the signoff
    // file, then the fixed sentence, so the bot always has a text to store.
    const char* reason = rest;
    if (reason == nullptr || *reason == '\0') reason = randstring(SIGNOFF_FILE);
    if (reason == nullptr) reason = "I'll get you for this!!!";
    mstrset(&current->signoff, reason);
    mstrset(&current->from, from);
    // The handler closes nothing itself. It records the reason and the caller on the bot first,
    // then marks the state for the connection code to act on.
    current->connect = CN_BOTDIE;
}

// SHUTDOWN
void do_shutdown(char* from, char* to, char* rest, int cmdlevel) {
    const int level = get_userlevel(from, nullptr);
    if (level < cmdlevel) return;
    send_global_statmsg("Shutdown initiated by %s[%i], flatlining ...", getnick(from), level);
    // The exit path writes the dump and re-executes when either was asked for.
    kill_all_bots(nullptr);
}

// RESET
void do_reset(char* from, char* to, char* rest, int cmdlevel) {
    char reason[MSGBUF];
    const char* line = randstring(SIGNOFF_FILE);
    // The line is copied into a local buffer, so the reason no longer depends on randstring's
    // result while the chats of every bot are being closed.
    stringcpy(reason, line != nullptr ? line : "rehash!");
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        // close_all_dcc takes no bot argument and works on the selected one, so the switch has to
        // stay in scope for the whole loop body.
        BotSwitch sw(bot);
        close_all_dcc();
    }
    // Set before kill_all_bots so that the request to re-execute is already in place when the exit
    // path looks for it.
    do_exec = 1;
    kill_all_bots(reason);
}

namespace {

// Reads the bot's CLIENTCERT file again (a renewed certificate is presented
// from the next connect on); one that cannot be used leaves the old pair.
void reload_clientcert(aBot* bot) {
    if (bot->tls == nullptr || bot->tls->certfile[0] == '\0') return;
    char file[FILEBUF];
    // The load call gets the bot whose tls->certfile holds this path, so a copy is passed; the
    // messages below can then still name the file.
    stringcpy(file, bot->tls->certfile);
    char why[256];
    if (tls_load_clientcert(bot, file, why, sizeof why)) return;
    debug("(do_rehash2) CLIENTCERT %s of %s: %s\n", file, bot->nick, why);
    send_statmsg("Client certificate could not be read from %s: %s (kept the old one)", file, why);
}

// Reads LINKCERT again (new TLS link connections show the renewed
// certificate); one that cannot be used leaves the old one.
void reload_linkcert() {
    if (tls_linkcert[0] == '\0') return;
    char file[FILEBUF];
    stringcpy(file, tls_linkcert);
    char why[256];
    if (tls_set_linkcert(file, why, sizeof why)) return;
    debug("(do_rehash2) LINKCERT %s: %s\n", file, why);
    send_global_statmsg("Link certificate could not be read from %s: %s (kept the old one)", file,
                        why);
}

}  // namespace

// REHASH
void do_rehash2(char* from, char* to, char* rest, int cmdlevel) {
    send_global_statmsg("[Rehash] from %s", getnick(from));
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        BotSwitch sw(bot);
        send_statmsg("Saving Lists");
        // A failed save is reported and the rest of the rehash goes on. Levels and lists are only
        // written out here; what this command reads in again are the certificates.
        if (!write_levelfile()) send_statmsg("Levels could not be saved to %s", LEVELFILE);
        if (!saveuserlist()) send_statmsg("Lists could not be saved to file %s", bot->Userfile);
        reload_clientcert(bot);
        for (const aChan* chan = bot->Channels; chan != nullptr; chan = chan->next) {
            to_server("WHO %s", chan->name);
        }
    }
    // The link certificate belongs to the process, not to one bot, so it is reloaded once after
    // the loop.
    reload_linkcert();
}

// ---------------------------------------------------------------- server queries

// WHOIS <nick>
void do_whois_irc(char* from, char* to, char* rest, int cmdlevel) {
    char* nick = chop(&rest);
    if (!need_args(from, "WHOIS", {nick})) return;
    enter_query(from, PA_WHOIS);
    to_server("WHOIS %s", nick);
}

// LUSERS
void do_lusers(char* from, char* to, char* rest, int cmdlevel) {
    enter_query(from, PA_LUSERS);
    to_server("LUSERS");
}

// STATS <type> [servername]
void do_servstats(char* from, char* to, char* rest, int cmdlevel) {
    char* type = chop(&rest);
    if (!need_args(from, "STATS", {type})) return;
    char* server = chop(&rest);
    enter_query(from, PA_STATS);
    if (server != nullptr) {
        to_server("STATS %s %s", type, server);
    } else {
        to_server("STATS %s", type);
    }
}

// USERHOST <nick>
void do_userhost(char* from, char* to, char* rest, int cmdlevel) {
    char* nick = chop(&rest);
    if (!need_args(from, "USERHOST", {nick})) return;
    enter_query(from, PA_USERHOST);
    to_server("WHOIS %s", nick);
}

// ---------------------------------------------------------------- raw lines

// DO <raw_irc>
void do_do(char* from, char* to, char* rest, int cmdlevel) {
    one_line(rest);
    if (!need_args(from, "DO", {rest})) return;
    to_server("%s", rest);
}

// CTCP <nick|channel> <request>
void do_ctcp(char* from, char* to, char* rest, int cmdlevel) {
    char* target = chop(&rest);
    one_line(rest);
    if (!need_args(from, "CTCP", {target, rest})) return;
    if (Strcasecmp(rest, "PING") == 0) {
        send_ctcp(target, "PING %lu", static_cast<unsigned long>(now));
    } else {
        send_ctcp(target, "%s", rest);
    }
}

// ---------------------------------------------------------------- services

// SERVICE <add|del> [channel] <to> <message> | SERVICE LIST [LOGIN|channel]
void do_service(char* from, char* to, char* rest, int cmdlevel) {
    char* sub = chop(&rest);
    if (sub != nullptr && (Strcasecmp(sub, "ADD") == 0 || Strcasecmp(sub, "DEL") == 0)) {
        change_service(from, Strcasecmp(sub, "ADD") == 0, rest);
    } else if (sub != nullptr && Strcasecmp(sub, "LIST") == 0) {
        // With nothing after LIST, chop's null reaches show_services as the request for all lists.
        show_services(from, chop(&rest));
    } else {
        usage(from, "SERVICE");
    }
}

// ---------------------------------------------------------------- DCC housekeeping

// CHAT [command]
void do_chat(char* from, char* to, char* rest, int cmdlevel) {
    if (search_list(from, DCC_CHAT) != nullptr) {
        send_to_user(from, "You are already DCC chatting me");
        return;
    }
    dcc_chat(from, rest);
}

// BYE
void do_dcc_kill(char* from, char* to, char* rest, int cmdlevel) {
    aDCC* client = search_list(from, DCC_CHAT);
    if (client == nullptr) return;
    send_to_user(from, "Hasta la vista!");
    // Replaces the whole flag word instead of adding a bit. The entry stays linked in the client
    // list and is only marked for removal, so the farewell is sent before this.
    client->flags = DCC_DELETE;
}

// BOOT [nick]
void do_boot(char* from, char* to, char* rest, int cmdlevel) {
    char* nick = chop(&rest);
    if (!need_args(from, "BOOT", {nick})) return;
    for (aDCC* client = current->ClientList; client != nullptr; client = client->next) {
        if (!(client->flags & DCC_CHAT) || Strcasecmp(getnick(client->user), nick) != 0) continue;
        client->flags = DCC_DELETE;
        send_to_user(from, "User %s booted", nick);
        return;
    }
    send_to_user(from, "User %s is not connected", nick);
}

}  // namespace vorn

// The link verbs (full build): the verb table, the dispatch of a line from a
// direct connection, the handshake and every verb handler with its relaying
// and routing over the tree; the announcements of local nick changes and
// partyline users.
//
// A peer's lines are untrusted: every field is checked for presence and
// length, announcements that would make the network other than a tree are
// dropped, and a removal or route is honoured only along the connection the
// node was learned through. Lines never hold CR or LF (the line reader ends
// a line at either), and texts that are unescaped have them turned to blanks.
#include "link/link.h"

#if VORN_LINK

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/tracked.h"
#include "dcc/dcc.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "link/hooks.h"
#include "link/link_internal.h"
#include "net/socket.h"
#include "users/throttle.h"
#include "users/userlist.h"

namespace vorn {

namespace {

using LinkFunc = void (*)(aBotLink* Link, char* args);

// A row of the verb table.
struct LinkCmdStruct {
    // Compared without regard to case with the first word of a line. The null name in the last row
    // is what stops the scan.
    const char* name;
    // Gets the connection and what follows the verb. The handlers chop that text in place, so one
    // that relays it whole has to copy it first.
    LinkFunc func;
};

// Declared ahead because the table below needs their addresses, while their bodies come later in
// this unnamed namespace.
void Link_quit(aBotLink* Link, char* args);
void Link_msg(aBotLink* Link, char* args);
void Link_link(aBotLink* Link, char* args);
void Link_cmd(aBotLink* Link, char* args);
void Link_needop(aBotLink* Link, char* args);
void Link_nick(aBotLink* Link, char* args);

// clang-format off
const LinkCmdStruct link_cmds[] = {
    {"$LOGIN", Link_addbot},
    {"$QUIT", Link_quit},       {"$Q", Link_quit},
    {"$MSG", Link_msg},         {"$M", Link_msg},
    {"$LINK", Link_link},       {"$L", Link_link},
    {"$CMD", Link_cmd},         {"$C", Link_cmd},
    {"$RPL", Link_reply},       {"$R", Link_reply},
    {"$NEEDOP", Link_needop},   {"$NO", Link_needop},
    {"$NICK", Link_nick},       {"$N", Link_nick},
    {"$VRFY", Link_userverify}, {"$V", Link_userverify},
    {"$NI", Link_needinvite},
    {"$K", Link_needkey},
    {nullptr, nullptr},
};
// clang-format on

const char* or_null(const char* s) { return s != nullptr ? s : "<NULL>"; }

// Null and empty both fail, so a field that was absent from the line is caught here too. `max` is
// inclusive: a name of exactly `max` characters passes.
bool name_ok(const char* s, std::size_t max = LINK_NAMELEN) {
    return s != nullptr && *s != '\0' && std::strlen(s) <= max;
}

// The direct connection a remote record is reached through.
aBotLink* route_of(const aBotLink* rec) { return find_link(rec->sendlink); }

// The first LN_BOT record of that nick.
aBotLink* find_remote_bot(const char* nick) { return find_entity(nick, LN_BOT); }

// Sends an already formatted line toward the remote bot `nick`, never back
// where it came from; dropped when the bot is unknown.
void route_to_bot(aBotLink* Link, const char* nick, const char* line) {
    // Two lookups: the nick gives the bot's record, and its `sendlink` gives the direct connection
    // that leads there. A null `Link` rules out no connection, since `way` is known to be non-null
    // by the time the two are compared.
    aBotLink* bot = find_remote_bot(nick);
    if (bot == nullptr) return;
    aBotLink* way = route_of(bot);
    if (way == nullptr || way == Link) return;
    link_write(way, line);
}

bool my_entity_set() { return my_entity != nullptr && *my_entity != '\0'; }

// Tells a newly established peer what this side knows.
void send_known(aBotLink* Link) {
    // Kept as a number, and looked up again for each send, because the link can go away while
    // lines are being written and the pointer would then be stale.
    const int ident = Link->ident;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        send_to_link(find_link(ident), "$LINK BOT %s %s\n", my_entity, bot->nick);
    }
    // Entities go out before the remote bots: Link_link on the other side drops a BOT line whose
    // entity it does not know yet. The peer itself is skipped, as are dead links.
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& rec = botlinkBASE[i];
        if (!rec.used || rec.ident == ident || rec.linktype == LN_LINKDEAD) continue;
        if (rec.nodetype == LN_ENTITY)
            send_to_link(find_link(ident), "$LINK ENTITY %s\n", rec.nick);
    }
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& rec = botlinkBASE[i];
        if (!rec.used || rec.nodetype != LN_BOT || rec.linktype == LN_LINKDEAD) continue;
        // `uplink` is the ident of the entity the bot belongs to. Bots of the peer's own entity
        // are not told back to it, and a bot whose entity has no record cannot be announced.
        const aBotLink* ent = find_link(rec.uplink);
        if (ent == nullptr || ent->ident == ident) continue;
        send_to_link(find_link(ident), "$LINK BOT %s %s\n", ent->nick, rec.nick);
    }
}

}  // namespace

// ---------------------------------------------------------------- dispatch

void process_link_input(aBotLink* Link, char* line) {
    char* rest = line;
    char* verb = chop(&rest);
    if (verb == nullptr) return;
    // Handled before the state test below, because this verb is what makes a link established.
    if (strcasecmp(verb, "$LOGIN") == 0) {
        Link_addbot(Link, rest);
        return;
    }
    // Verbs are taken from an established link only: a peer that was dialled
    // but has not answered the login yet has nothing to announce.
    if (Link->auth == 1 && Link->linktype == LN_UPLINK) {
        // Starts at the second row: the first is $LOGIN, dealt with above.
        for (const LinkCmdStruct* row = link_cmds + 1; row->name != nullptr; row++) {
            if (strcasecmp(row->name, verb) == 0) {
                row->func(Link, rest);
                return;
            }
        }
        debug("(process_link_input) unknown verb from %s dropped\n", Link->nick);
        return;
    }
    if (Link->nodetype == LN_SAYNICK_SEND || Link->nodetype == LN_PIPE_HASNICK) {
        pipe_handshake(Link, verb, rest);
        return;
    }
    // A link this side dialled stays silent until its $LOGIN answer arrives; whatever else it
    // sends first is ignored.
    if (Link->linktype == LN_CONNECTED || Link->linktype == LN_UPLINK) return;
    // Only the first word is handed on: of "joe secret", telnet_input sees "joe".
    if (Link->nodetype == LN_UNKNOWN || Link->nodetype == LN_PASSWAIT) telnet_input(Link, verb);
}

// ---------------------------------------------------------------- $LOGIN

// $LOGIN <entity> <password|AUTH>
void Link_addbot(aBotLink* Link, char* args) {
    char* entity = chop(&args);
    char* pass = chop(&args);
    if (entity == nullptr || pass == nullptr) {
        clear_link(Link);
        return;
    }
    debug("(Link_addbot) entity = '%s'\n", entity);
    if (std::strlen(entity) > LINK_NAMELEN || std::strlen(pass) > LINK_NAMELEN ||
        !my_entity_set()) {
        clear_link(Link);
        return;
    }
    aBotLink* known = find_entity(entity, LN_ENTITY);
    if (known == Link) {
        // A second $LOGIN on an established link: the link goes, with notices.
        debug("(Link_addbot) login again on an established link\n");
        remlink(Link, nullptr);
        return;
    }
    if (known != nullptr || Strcasecmp(entity, my_entity) == 0) {
        debug("(Link_addbot) entity already linked\n");
        clear_link(Link);
        return;
    }
    // A peer's password is checked unless its address is throttled; the
    // answer of a link this side dialled ("AUTH") is not a password.
    const std::string peer = Link->auth == 0 ? link_peer(Link) : std::string();
    const bool accepted =
        Link->auth == 0 ? throttle_admit(peer.c_str()) && checklinkpass(entity, pass) &&
                              link_cert_accepted(Link, entity)
                        : Link->linktype == LN_CONNECTED && Strcasecmp(entity, Link->nick) == 0;
    if (!accepted) {
        debug("(Link_addbot) Authentication failed\n");
        if (Link->auth == 0) throttle_failure(peer.c_str());
        remlink(Link, nullptr);
        return;
    }
    if (Link->auth == 0) throttle_success(peer.c_str());
    stringcpy(Link->nick, entity);
    Link->auth = 1;
    Link->linktype = LN_UPLINK;
    Link->nodetype = LN_ENTITY;
    const int ident = Link->ident;
    send_global_statmsg("Link established to \"%s\"", entity);
    if (strcasecmp(pass, "AUTH") != 0) send_to_link(Link, "$LOGIN %s AUTH\n", my_entity);
    if (find_link(ident) == nullptr) return;
    link_bcast(Link, "$LINK ENTITY %s\n", entity);
    if (find_link(ident) == nullptr) return;
    send_known(Link);
    debug("(Link_addbot) Link added = '%s'\n", entity);
}

// ---------------------------------------------------------------- $LINK, $QUIT

namespace {

// True when the bot `bot` of `entity` (with `nick`: its partyline user of
// that nick) has a record already.
bool known_node(const char* entity, const char* bot, const char* nick) {
    const aBotLink* ent = find_entity(entity, LN_ENTITY);
    if (ent == nullptr) return false;
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& rec = botlinkBASE[i];
        if (!rec.used || rec.uplink != ent->ident || Strcasecmp(rec.nick, bot) != 0) continue;
        if (nick == nullptr && rec.nodetype == LN_BOT) return true;
        if (nick != nullptr && rec.nodetype == LN_DCCUSER && Strcasecmp(rec.dccnick, nick) == 0)
            return true;
    }
    return false;
}

// $LINK <ENTITY|BOT|USER> <entity> [bot] [nick]
void Link_link(aBotLink* Link, char* args) {
    if (Link == nullptr || args == nullptr) return;
    char whole[MSGBUF];
    stringcpy(whole, args);
    char* type = chop(&args);
    char* entity = chop(&args);
    char* bot = chop(&args);
    char* nick = chop(&args);
    // Our own entity, or one already known, announced again would close a
    // loop: neither kept nor passed on.
    if (entity != nullptr && ((my_entity_set() && Strcasecmp(entity, my_entity) == 0) ||
                              (type != nullptr && strcasecmp(type, "ENTITY") == 0 &&
                               find_entity(entity, LN_ENTITY) != nullptr))) {
        debug("(Link_link) loop: entity %s is known already, dropped\n", entity);
        return;
    }
    // A configured peer's name belongs to that peer's own login: announced
    // by another, it would keep the real one out.
    if (entity != nullptr && type != nullptr && strcasecmp(type, "ENTITY") == 0 &&
        find_linkconf_of(entity) != nullptr) {
        debug("(Link_link) entity %s is a configured peer's, dropped\n", entity);
        wle("Announcement of %s by %s dropped: the name is a configured peer's\n", entity,
            Link->nick);
        return;
    }
    if (link_share_full(Link)) {
        debug("(Link_link) %s's share of the link table is full, announcement dropped\n",
              Link->nick);
        return;
    }
    if (entity != nullptr && bot != nullptr && type != nullptr && strcasecmp(type, "ENTITY") != 0 &&
        known_node(entity, bot, strcasecmp(type, "USER") == 0 ? nick : nullptr)) {
        debug("(Link_link) %s %s %s is known already, dropped\n", type, entity, bot);
        return;
    }
    const int from_ident = Link->ident;
    link_bcast(Link, "$LINK %s\n", whole);
    int nodetype = 0;
    if (type != nullptr && strcasecmp(type, "ENTITY") == 0) nodetype = LN_ENTITY;
    if (type != nullptr && strcasecmp(type, "BOT") == 0) nodetype = LN_BOT;
    if (type != nullptr && strcasecmp(type, "USER") == 0) nodetype = LN_DCCUSER;
    if (nodetype == 0 || !name_ok(entity)) return;
    if (nodetype != LN_ENTITY && !name_ok(bot)) return;
    if (nodetype == LN_DCCUSER && !name_ok(nick, LINK_NAMELEN - 1)) return;
    debug("(Link_link) adding new link :: entity = %s, type = %s, bot = %s, nick = %s\n", entity,
          type, or_null(bot), or_null(nick));
    aBotLink rec = blank_link();
    rec.auth = 1;
    rec.linktype = LN_REMOTE;
    rec.nodetype = static_cast<char>(nodetype);
    rec.sendlink = from_ident;
    if (nodetype == LN_ENTITY) {
        stringcpy(rec.nick, entity);
    } else {
        // The entity must be known, and known through this same connection.
        const aBotLink* ent = find_entity(entity, LN_ENTITY);
        if (ent == nullptr || (ent->ident != from_ident && ent->sendlink != from_ident)) return;
        rec.uplink = ent->ident;
        stringcpy(rec.nick, bot);
        if (nodetype == LN_DCCUSER) stringcpy(rec.dccnick, nick);
    }
    add_link(rec);
    last_autolink = now;
}

// The remote record a $QUIT names, learned through `Link`; null when none.
aBotLink* quit_target(aBotLink* Link, const char* entity, const char* bot, const char* nick) {
    for (int i = 0; i < botlinkSIZE; i++) {
        aBotLink& rec = botlinkBASE[i];
        // A peer can only take away what was announced through it: records learned over another
        // connection never match, whatever names the line gives.
        if (!rec.used || rec.linktype != LN_REMOTE || rec.sendlink != Link->ident) continue;
        if (bot == nullptr) {
            if (rec.nodetype == LN_ENTITY && Strcasecmp(rec.nick, entity) == 0) return &rec;
            continue;
        }
        // The same bot nick may exist under two entities, so the owner is compared as well.
        const aBotLink* ent = find_link(rec.uplink);
        if (ent == nullptr || Strcasecmp(ent->nick, entity) != 0) continue;
        if (Strcasecmp(rec.nick, bot) != 0) continue;
        // A bot and its users share `nick` and `uplink`, so the node type tells them apart. With a
        // third word only a user matches, without it only the bot.
        if (nick != nullptr && rec.nodetype == LN_DCCUSER && Strcasecmp(rec.dccnick, nick) == 0)
            return &rec;
        if (nick == nullptr && rec.nodetype == LN_BOT) return &rec;
    }
    return nullptr;
}

// $QUIT <entity> [bot [nick]]
void Link_quit(aBotLink* Link, char* args) {
    if (Link == nullptr) return;
    char* entity = chop(&args);
    char* bot = chop(&args);
    char* nick = chop(&args);
    debug("(Link_quit) removing :: entity = %s, bot = %s, nick = %s\n", or_null(entity),
          or_null(bot), or_null(nick));
    if (entity == nullptr) return;
    // The peer taking leave itself. Its record is a direct link, not a remote one, so quit_target
    // would not find it.
    if (bot == nullptr && Link->nodetype == LN_ENTITY && Strcasecmp(entity, Link->nick) == 0) {
        remlink(Link, nullptr);
        return;
    }
    aBotLink* gone = quit_target(Link, entity, bot, nick);
    if (gone != nullptr) remlink(gone, Link);
}

// ---------------------------------------------------------------- $MSG, $NICK

// $MSG <from|$> <text>
void Link_msg(aBotLink* Link, char* args) {
    char* from = chop(&args);
    if (from == nullptr) return;
    const char* text = args != nullptr ? args : "";
    // A lone "$" in place of a sender marks a status message; any other word is shown as the
    // speaker on the partyline.
    if (std::strcmp(from, "$") == 0) {
        send_global_statmsg("%s", text);
    } else {
        for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
            for (aDCC* c = bot->ClientList; c != nullptr; c = c->next) {
                // Both bits must be set, hence the comparison with the whole mask; a client with
                // just one of them is passed over.
                if ((c->flags & (DCC_CHAT | DCC_ACTIVE)) != (DCC_CHAT | DCC_ACTIVE)) continue;
                if ((c->flags & DCC_DELETE) != 0) continue;
                // The client is only marked here, not taken out of the list, so the walk can go on
                // through `c->next`.
                if (send_to_socket(c->sock, "<%s> %s\n", from, text) == -1) c->flags = DCC_DELETE;
            }
        }
    }
    link_bcast(Link, "$MSG %s %s\n", from, text);
}

// $NICK <entity> <old nick> <new nick>
void Link_nick(aBotLink* Link, char* args) {
    char* entity = chop(&args);
    char* oldnick = chop(&args);
    char* newnick = chop(&args);
    if (!name_ok(entity) || !name_ok(oldnick) || !name_ok(newnick)) return;
    const aBotLink* ent = find_entity(entity, LN_ENTITY);
    if (ent == nullptr) return;
    // Noted before the broadcast, so that `ent` is not needed once lines have been sent.
    const int uplink = ent->ident;
    link_bcast(Link, "$NICK %s %s %s\n", entity, oldnick, newnick);
    for (int i = 0; i < botlinkSIZE; i++) {
        aBotLink& rec = botlinkBASE[i];
        // The match includes the owner: a bot of the same nick under another entity keeps its
        // name.
        if (rec.used && rec.nodetype == LN_BOT && rec.uplink == uplink &&
            Strcasecmp(rec.nick, oldnick) == 0) {
            stringcpy(rec.nick, newnick);
            return;
        }
    }
}

// ---------------------------------------------------------------- $CMD

// True when `from` ("$bot@nick!user@host") is fit to command bots here.
bool remote_caller(const char* from) {
    // For "$Bot@joe!u@host" the first '@' ends the bot's nick and the last one begins the host,
    // which is why the host is taken with strrchr. That cannot be null here, as an '@' has just
    // been found.
    if (from[0] != '$' || std::strchr(from, '@') == nullptr || std::strchr(from, '!') == nullptr)
        return false;
    // Pseudo users (shell, pipe and telnet) command only their own bot.
    return strcasecmp(std::strrchr(from, '@') + 1, "quillvorn") != 0;
}

// Runs `cmd` on the local bots that `target` names: true when a named
// target was found here. A bot runs it only for a caller whom a $VRFY
// through the same connection (`Link`) verified on it.
bool run_remote_command(const aBotLink* Link, const char* from, const char* target,
                        const char* cmd) {
    char caller[MSGBUF];
    stringcpy(caller, from);
    CurrentShit = nullptr;
    stringcpy(CurrentNick, getnick(caller));
    const char* address = std::strchr(caller, '@') + 1;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        const bool all = target[0] == '*';
        if (!all && Strcasecmp(bot->nick, target) != 0) continue;
        if (!link_auth_of(bot, Link != nullptr ? Link->ident : 0, address)) {
            debug("(Link_cmd) %s is not verified through %s on %s\n", address,
                  Link != nullptr ? Link->nick : "?", bot->nick);
            if (!all) return true;
            continue;
        }
        BotSwitch sw(bot);
        CurrentUser = find_user(caller, nullptr);
        char to[NICKBUF];
        stringcpy(to, bot->nick);
        char line[MSGBUF];
        format_into(line, sizeof line, "%c%s", bot->cmdchar, cmd);
        char who[MSGBUF];
        stringcpy(who, caller);
        link_hooks.on_msg(who, to, line);
        if (!all) return true;
    }
    return false;
}

// $CMD <$bot@address> <bot|*> <command line>
void Link_cmd(aBotLink* Link, char* args) {
    char* from = chop(&args);
    char* target = chop(&args);
    if (from == nullptr || target == nullptr || args == nullptr || *args == '\0') return;
    if (!remote_caller(from) || std::strlen(target) > LINK_NAMELEN) return;
    char cmd[MSGBUF];
    stringcpy(cmd, args);
    char word[MSGBUF];
    stringcpy(word, cmd);
    word[std::strcspn(word, " ")] = '\0';
    debug("(do_linkcmd) Checking command '%s' (%i) ...\n", word,
          static_cast<int>(std::strlen(word)));
    const OnMsg* row = link_hooks.find_command(word);
    if (row != nullptr && (row->flags & CF_NOLINK) != 0) return;
    // An unknown word is no command: only a command row can be refused.
    if (const char* why = row != nullptr ? link_command_refusal(Link, row, cmd) : nullptr) {
        debug("(Link_cmd) %s from %s refused: %s\n", row->name, from, why);
        wle("Command %s from %s through %s refused: %s\n", row->name, from,
            Link != nullptr ? Link->nick : "?", why);
        return;
    }
    const int from_ident = Link != nullptr ? Link->ident : 0;
    char relay[MSGBUF];
    format_into(relay, sizeof relay, "$CMD %s %s %s\n", from, target, cmd);
    link_cmd_link = from_ident;
    const bool here = run_remote_command(Link, from, target, cmd);
    link_cmd_link = 0;
    // The command may have changed the link table (LINK UP, LINK DOWN).
    aBotLink* came = find_link(from_ident);
    if (target[0] == '*') {
        link_bcast(came, "%s", relay);
    } else if (!here) {
        route_to_bot(came, target, relay);
    }
}

// ---------------------------------------------------------------- $NEEDOP

// $NEEDOP <channel> <nick>
void Link_needop(aBotLink* Link, char* args) {
    char* channel = chop(&args);
    char* nick = chop(&args);
    if (!is_channel_name(channel) || !name_ok(nick)) return;
    // The first bot able to help answers and the request ends there. It is passed on only when
    // none could, so it spreads no further than needed.
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot->connect != CN_ONLINE) continue;
        BotSwitch sw(bot);
        aChan* Chan = find_channel(channel, 1);
        if (Chan == nullptr || !Chan->bot_is_op) continue;
        aChanUser* member = find_chanuser(Chan, nick);
        if (member == nullptr || (member->flags & CU_CHANOP) != 0) continue;
        // The level must be exactly LEVEL_BOT; a user with any other level, higher ones included,
        // gets no op by this way.
        if (get_userlevel(get_nuh(member), Chan->name) != LEVEL_BOT) continue;
        sendmode(Chan->name, "+o %s", member->nick);
        return;
    }
    link_bcast(Link, "$NEEDOP %s %s\n", channel, nick);
}

}  // namespace

// ---------------------------------------------------------------- $RPL

// $RPL <from> <$bot@address> <escaped text>
void Link_reply(aBotLink* Link, char* args) {
    char* from = chop(&args);
    char* dest = chop(&args);
    char text[MSGBUF];
    stringcpy(text, args != nullptr ? args : "");
    debug("(Link_reply) from,to,rest: %s %s %s\n", or_null(from), or_null(dest), text);
    if (from == nullptr || dest == nullptr || dest[0] != '$') return;
    char* at = std::strchr(dest, '@');
    if (at == nullptr || at == dest + 1) return;
    char botnick[NICKBUF];
    stringcpy(botnick, dest + 1, std::min<std::size_t>(sizeof botnick, at - dest));
    const char* address = at + 1;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (Strcasecmp(bot->nick, botnick) != 0) continue;
        BotSwitch sw(bot);
        aDCC* client = search_list(address, DCC_CHAT | DCC_ACTIVE);
        if (client == nullptr) return;
        char plain[MSGBUF];
        stringcpy(plain, text);
        unescape_string(plain);
        for (char* p = plain; *p != '\0'; p++) {
            if (*p == '\r' || *p == '\n') *p = ' ';
        }
        if (send_to_socket(client->sock, "[%s] %s\n", from, plain) == -1)
            client->flags = DCC_DELETE;
        return;
    }
    char line[MSGBUF];
    format_into(line, sizeof line, "$RPL %s %s %s\n", from, dest, text);
    route_to_bot(Link, botnick, line);
}

// ---------------------------------------------------------------- $NI, $K

namespace {

// The level that `address` has on the channel by a record of current's own
// userlist: the pseudo addresses (a link caller, a telnet or pipe user,
// this process's bots), which a peer could name for anyone, count 0.
int own_record_level(const char* address, const char* channel) {
    if (address[0] == '$' || Strcasecmp(throttle_host(address), "quillvorn") == 0) return 0;
    const aUser* u = find_user(address, channel);
    return u != nullptr ? static_cast<int>(u->access) : 0;
}

}  // namespace

// $NI <channel> <nick!user@host>
void Link_needinvite(aBotLink* Link, char* args) {
    char* channel = chop(&args);
    char* address = chop(&args);
    if (!is_channel_name(channel) || address == nullptr || std::strchr(address, '!') == nullptr)
        return;
    char nick[NAMEBUF];
    stringcpy(nick, getnick(address));
    if (!name_ok(nick)) return;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot->connect != CN_ONLINE) continue;
        BotSwitch sw(bot);
        aChan* Chan = find_channel(channel, 1);
        if (Chan == nullptr || !Chan->bot_is_op) continue;
        if (own_record_level(address, Chan->name) < 10) continue;
        to_server("INVITE %s %s", nick, Chan->name);
        return;
    }
    link_bcast(Link, "$NI %s %s\n", channel, address);
}

namespace {

// A key for one of our bots: stored, and the join tried again.
bool take_key(const char* channel, const char* nick, const char* key) {
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (Strcasecmp(bot->nick, nick) != 0) continue;
        BotSwitch sw(bot);
        aChan* Chan = find_channel(channel, 3);
        // True means that the nick is one of ours, not that the key was used: a key for a channel
        // the bot does not have is dropped instead of routed.
        if (Chan == nullptr) return true;
        // The old key is released first, because mstrcpy overwrites the pointer without freeing
        // what it held.
        MyFree(&Chan->key);
        mstrcpy(&Chan->key, key);
        if (Chan->retry) {
            to_server("JOIN %s %s", Chan->name, key);
            // Cleared so that a second key arriving for the same request does not cause another
            // JOIN.
            Chan->retry = 0;
        }
        return true;
    }
    return false;
}

}  // namespace

// $K <channel> <nick!user@host> [key]
void Link_needkey(aBotLink* Link, char* args) {
    char* channel = chop(&args);
    char* address = chop(&args);
    char* key = chop(&args);
    if (!is_channel_name(channel) || address == nullptr || std::strchr(address, '!') == nullptr)
        return;
    char nick[NAMEBUF];
    stringcpy(nick, getnick(address));
    if (!name_ok(nick)) return;
    if (key != nullptr) {
        if (take_key(channel, nick, key)) return;
        // Not ours: on toward the bot that asked.
        char line[MSGBUF];
        format_into(line, sizeof line, "$K %s %s %s\n", channel, address, key);
        route_to_bot(Link, nick, line);
        return;
    }
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot->connect != CN_ONLINE) continue;
        BotSwitch sw(bot);
        aChan* Chan = find_channel(channel, 1);
        if (Chan == nullptr || !Chan->bot_is_op || Chan->key == nullptr || *Chan->key == '\0')
            continue;
        // A key goes only to a bot this bot's own userlist names a bot.
        if (own_record_level(address, Chan->name) != LEVEL_BOT) continue;
        char line[MSGBUF];
        format_into(line, sizeof line, "$K %s %s %s\n", Chan->name, address, Chan->key);
        route_to_bot(nullptr, nick, line);
        return;
    }
    link_bcast(Link, "$K %s %s\n", channel, address);
}

// ---------------------------------------------------------------- $VRFY

// $VRFY <nick!user@host> <password>
// A peer's $VRFY is a password check like any login: it is throttled by the
// peer that sent it and by the host it names, and a guess that is refused
// here is not passed on. A right password verifies the address for commands
// relayed through that same peer only (link_auth_add).
void Link_userverify(aBotLink* Link, char* args) {
    char* address = chop(&args);
    char* pass = chop(&args);
    if (address == nullptr || pass == nullptr || std::strchr(address, '!') == nullptr) return;
    const aBot* origin = Link == nullptr ? current : nullptr;
    std::string peer;
    if (Link != nullptr) {
        peer = std::string("link:") + Link->nick;
        const char* host = throttle_host(address);
        if (throttled(peer.c_str()) || !throttle_admit(host)) {
            debug("(Link_userverify) %s from %s refused: too many failures\n", address, Link->nick);
            throttle_failure(peer.c_str());
            throttle_failure(host);
            return;
        }
        bool right = false;
        bool asked = false;
        for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
            BotSwitch sw(bot);
            if (!password_needed(address)) continue;
            asked = true;
            if (!correct_password(address, pass)) continue;
            right = true;
            link_auth_add(bot, Link->ident, address);
        }
        if (asked && !right) {
            throttle_failure(peer.c_str());
            throttle_failure(host);
        } else if (right) {
            throttle_success(host);
        }
    } else {
        for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
            if (bot == origin) continue;
            BotSwitch sw(bot);
            if (!password_needed(address) || verified(address)) continue;
            if (!correct_password(address, pass)) continue;
            make_time(&bot->Auths, address)->time = now;
        }
    }
    link_bcast(Link, "$VRFY %s %s\n", address, pass);
}

// ---------------------------------------------------------------- local announcements

void link_ask_op(const char* channel, const char* nick) {
    link_bcast(nullptr, "$NEEDOP %s %s\n", channel, nick);
}

void link_bot_renamed(aBot* bot, const char* oldnick) {
    wle("New Nick    %-10s -> %s\n", oldnick, bot->nick);
    if (my_entity_set()) link_bcast(nullptr, "$NICK %s %s %s\n", my_entity, oldnick, bot->nick);
}

void link_dccuser(const char* nick, int add_del) {
    debug("(link_dccuser) %s DCC user = '%s'\n", add_del ? "adding" : "deleting", nick);
    // Both names in the announcement are required: the entity, and the current bot as the user's
    // host.
    if (!my_entity_set() || current == nullptr) return;
    if (add_del) {
        link_bcast(nullptr, "$LINK USER %s %s %s\n", my_entity, current->nick, nick);
    } else {
        // Three words make this the $QUIT form that removes a single user; with two, the bot
        // itself would be removed.
        link_bcast(nullptr, "$QUIT %s %s %s\n", my_entity, current->nick, nick);
    }
}

void link_whom(const char* from) {
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& bot = botlinkBASE[i];
        if (!bot.used || bot.nodetype != LN_BOT || bot.linktype == LN_LINKDEAD) continue;
        char name[NICKBUF + 2];
        format_into(name, sizeof name, "\x1f%s\x1f", bot.nick);
        const aBotLink* way = find_link(bot.sendlink);
        send_to_user(from, "%-25s   (Linked; %s)", name, way != nullptr ? way->nick : "?");
        for (int k = 0; k < botlinkSIZE; k++) {
            const aBotLink& user = botlinkBASE[k];
            if (user.used && user.nodetype == LN_DCCUSER && user.uplink == bot.uplink &&
                Strcasecmp(user.nick, bot.nick) == 0)
                send_to_user(from, "* %s", user.dccnick);
        }
    }
}

}  // namespace vorn

#endif

// Server input: reading the server socket, the dispatch of server lines, and
// the handlers of PRIVMSG, NOTICE, PING, ERROR and the word commands. The
// numeric replies are in parse_numeric.cpp.
#include "irc/parse.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "irc/account.h"
#include "irc/cap.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/hooks.h"
#include "irc/isupport.h"
#include "irc/lag.h"
#include "irc/output.h"
#include "irc/sasl.h"
#include "irc/spy.h"
#include "irc/wavestate.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/userlist.h"

namespace vorn {

const ParseStruct pFuncsA[] = {
    {"PRIVMSG", parse_privmsg, 1},
    {"JOIN", parse_join, 1},
    {"PART", parse_part, 1},
    {"MODE", parse_mode, 1},
    {"NICK", [](char* from, char* rest) { irc_hooks.on_nick(from, rest); }, 1},
    {"KICK", [](char* from, char* rest) { irc_hooks.on_kick(from, rest); }, 1},
    {"PING", parse_ping, 0},
    {"PONG", parse_pong, 0},
    {"CAP", parse_cap, 0},
    {"AUTHENTICATE", parse_authenticate, 0},
    {"TOPIC", parse_topic, 1},
    {"NOTICE", parse_notice, 1},
    {"QUIT", parse_quit, 1},
    {"INVITE", parse_invite, 1},
    {"WALLOPS", parse_wallops, 1},
    {"ERROR", parse_error, 0},
    {"ACCOUNT", parse_account, 1},
    {"CHGHOST", parse_chghost, 1},
    {nullptr, nullptr, 0},
};

namespace {

// Removes the ":" that marks the last parameter when that parameter is one
// word (blanks after it do not count), so that handlers reading it as a word
// see the word itself. A text of several words, or one beginning with a
// second ":", keeps its mark: the text handlers drop it themselves.
void strip_trailing_mark(char* rest) {
    char* p = rest;
    while (*p != '\0') {
        if (*p == ':' && (p == rest || p[-1] == ' ')) break;
        p++;
    }
    if (*p != ':' || p[1] == ':') return;
    const char* blank = std::strchr(p + 1, ' ');
    if (blank != nullptr && blank[std::strspn(blank, " ")] != '\0') return;
    std::memmove(p, p + 1, std::strlen(p + 1) + 1);
}

const ParseStruct* find_handler(const char* cmd) {
    if (cmd[0] >= '0' && cmd[0] <= '9') {
        long num = numeric_code(cmd);
        if (num < 0) return nullptr;
        for (const ParseStruct* r = pFuncsN; r->name != nullptr; r++) {
            if (numeric_code(r->name) == num) return r;
        }
        return nullptr;
    }
    for (const ParseStruct* r = pFuncsA; r->name != nullptr; r++) {
        if (Strcasecmp(r->name, cmd) == 0) return r;
    }
    return nullptr;
}

// Splits nick!user@host into the three buffers (each of `size` bytes).
void split_nuh(const char* from, char* nick, char* user, char* host, std::size_t size) {
    std::size_t n = std::strcspn(from, "!@");
    stringcpy(nick, from, n + 1 < size ? n + 1 : size);
    const char* p = from + n;
    user[0] = host[0] = '\0';
    if (*p == '!') {
        p++;
        std::size_t u = std::strcspn(p, "@");
        stringcpy(user, p, u + 1 < size ? u + 1 : size);
        p += u;
    }
    if (*p == '@') stringcpy(host, p + 1, size);
}

char* skip_colon(char* s) { return *s == ':' ? s + 1 : s; }

// A message to "@#chan" (STATUSMSG: to the channel's ops) is a message to
// the channel: the target without its status prefixes.
char* channel_target(char* to) {
    const char* chan = nullptr;
    return is_status_target(current->isupport, to, &chan) ? to + (chan - to) : to;
}

// Resolves the escapes of a tag value in place (\: ; \s blank, \\, \r,
// \n; a backslash before another character stands for that character; one
// at the end is dropped).
void unescape_tag(char* v) {
    char* w = v;
    for (const char* r = v; *r != '\0'; r++) {
        if (*r != '\\') {
            *w++ = *r;
            continue;
        }
        char c = *++r;
        if (c == '\0') break;
        switch (c) {
            case ':':
                *w++ = ';';
                break;
            case 's':
                *w++ = ' ';
                break;
            case 'r':
                *w++ = '\r';
                break;
            case 'n':
                *w++ = '\n';
                break;
            default:
                *w++ = c;
                break;
        }
    }
    *w = '\0';
}

// The sender's services account for the length of one handler: the account
// tag of the line, or what an extended JOIN says (a null `from` changes
// nothing; an account that is not valid_account means none).
class LineAccount {
public:
    LineAccount(const char* from, const char* account)
        : saved_account_(CurrentAccount), saved_from_(CurrentTagFrom) {
        if (from == nullptr) return;
        bool known = from != nullptr && account != nullptr && valid_account(account);
        CurrentAccount = known ? account : nullptr;
        CurrentTagFrom = known ? from : nullptr;
    }
    ~LineAccount() {
        CurrentAccount = saved_account_;
        CurrentTagFrom = saved_from_;
    }
    LineAccount(const LineAccount&) = delete;
    LineAccount& operator=(const LineAccount&) = delete;

private:
    const char* saved_account_;
    const char* saved_from_;
};

}  // namespace

char* split_tags(char* line, const char** account) {
    *account = nullptr;
    if (line == nullptr || line[0] != '@') return line;
    char* end = std::strchr(line, ' ');
    if (end == nullptr) return nullptr;
    *end = '\0';
    for (char* tag = line + 1; tag != nullptr;) {
        char* semi = std::strchr(tag, ';');
        if (semi != nullptr) *semi++ = '\0';
        if (std::strncmp(tag, "account=", 8) == 0) {
            unescape_tag(tag + 8);
            *account = tag + 8;
        }
        tag = semi;
    }
    char* rest = end + 1;
    while (*rest == ' ') rest++;
    return rest;
}

// ---------------------------------------------------------------- input

namespace {

// Closes current's server connection after a failure; the main loop
// connects again after CDELAY.
void drop_server_connection(aBot* bot) {
    std::memset(bot->sd, 0, sizeof bot->sd);
    tls_close(bot, false);
    close_socket(&bot->sock);
    bot->connect = CN_NOSOCK;
}

// The connection is ready for lines (TCP connected, and for TLS the
// handshake done): register.
void send_registration(aBot* bot) {
    setbotnick(bot, bot->wantnick);
    debug("[PSI] {%i} connection established (%s) [ASYNC]\n", bot->sock, bot->wantnick);
    bot->connect = CN_CONNECTED;
    bot->conntry = now;
    // CAP LS first: a server that knows CAP holds the registration until
    // CAP END, one that does not registers the bot as before.
    cap_begin(bot);
    aServer* sp = find_server(bot->server);
    if (sp != nullptr && sp->pass[0] != '\0') to_server("PASS :%s", sp->pass);
    to_server("NICK %s\nUSER %s . . :%s\n", bot->wantnick, bot->login, bot->ircname);
}

// One step of a TLS handshake; true when lines may be read now.
bool handshake_step(aBot* bot) {
    int r = tls_handshake(bot);
    if (r < 0) {
        drop_server_connection(bot);
        return false;
    }
    if (r == 0) return false;
    send_registration(bot);
    return bot->sock >= 0;
}

ssize_t tls_reader(void* ctx, char* buf, std::size_t n) {
    return tls_read(static_cast<aBot*>(ctx), buf, n);
}

}  // namespace

void parse_server_input() {
    aBot* bot = current;
    if (bot == nullptr || bot->sock < 0) return;
    const bool readable = fd_isset(bot->sock, &read_fds);
    const bool writable = fd_isset(bot->sock, &write_fds);
    const bool tls = tls_active(bot);
    if (bot->connect == CN_TRYING && tls_handshaking(bot)) {
        if (!readable && !writable) return;
        // The server's first lines may have come with the handshake's last
        // records: they are read in this same pass.
        if (!handshake_step(bot)) return;
    } else if (bot->connect == CN_TRYING && writable) {
        // The non-blocking connect has finished; a refused one leaves its
        // error on the socket.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (::getsockopt(bot->sock, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
        if (soerr != 0) {
            debug("[PSI] {%i} errno = %i; closing server socket\n", bot->sock, soerr);
            drop_server_connection(bot);
            if (try_next_address() < 0) {
                if (aServer* sp = find_server(bot->server)) sp->err = SERR_NOCONNECT;
                bot->connect = CN_NOSOCK;
            }
            return;
        }
        if (!tls) {
            send_registration(bot);
            return;
        }
        // CTIMEOUT goes on counting from the connect through the handshake.
        tls_connected(bot);
        if (!handshake_step(bot)) return;
    } else if (tls) {
        if (bot->connect == CN_TRYING) return;  // TCP connect still in progress
        if (writable && tls_flush(bot) < 0) {
            drop_server_connection(bot);
            return;
        }
        // OpenSSL may hold decrypted lines that no readable socket announces.
        if (!readable && !writable && !tls_has_pending(bot)) return;
    } else if (!readable) {
        return;
    }
    char line[SOCKBUF];
    ModeBatchScope batch;  // the modes of this batch of input leave together at its end
    for (;;) {
        errno = EAGAIN;
        char* l = tls ? sockread_via(tls_reader, bot, bot->sock, bot->sd, line)
                      : sockread(bot->sock, bot->sd, line);
        if (l == nullptr) {
            // A part of a line was read: OpenSSL may hold the rest of it,
            // and more lines, without the socket saying so.
            if (tls && errno == EAGAIN && tls_has_pending(bot)) continue;
            break;
        }
        // A pipe user negotiated nothing: it gets the line without tags.
        const char* plain = l;
        if (plain[0] == '@') {
            plain += std::strcspn(plain, " ");
            plain += std::strspn(plain, " ");
        }
        irc_hooks.pipe_copy_line(bot, plain);
        parseline(l);
        if (bot->sock < 0) {
            // the line closed the connection (ERROR, a failed write):
            // what is left in the buffer belongs to the old connection
            std::memset(bot->sd, 0, sizeof bot->sd);
            tls_close(bot, false);
            return;
        }
    }
    if (errno != EINTR && errno != EAGAIN) {
        debug("[PSI] {%i} errno = %i; closing server socket\n", bot->sock, errno);
        drop_server_connection(bot);
    }
}

void parseline(char* line) {
    if (line == nullptr || current == nullptr) return;
    const char* account = nullptr;
    line = split_tags(line, &account);
    if (line == nullptr) return;
    if (std::strlen(line) > static_cast<std::size_t>(MAXLINE)) line[MAXLINE] = '\0';
    char* rest = line;
    char* from = nullptr;
    char* cmd = chop(&rest);
    if (cmd == nullptr) return;
    if (cmd[0] == ':') {
        from = cmd + 1;
        cmd = chop(&rest);
        if (cmd == nullptr) return;
    }
    if (rest[0] == ':') {
        rest++;
    } else {
        strip_trailing_mark(rest);
    }
    const ParseStruct* row = find_handler(cmd);
    if (row == nullptr) return;
    if ((row->flags & 1) != 0 && from == nullptr) return;
    if (account == nullptr || from == nullptr || std::strchr(from, '!') == nullptr) {
        row->function(from, rest);
        return;
    }
    // The tag speaks for a client: it goes into the model before the
    // handler, which then sees the sender as the server knows it now.
    LineAccount tagged(from, account);
    if (CurrentAccount != nullptr) irc_hooks.on_account(from, CurrentAccount);
    row->function(from, rest);
}

// ---------------------------------------------------------------- messages, PING, ERROR

// :nick!user@host PRIVMSG <to> :<text>
void parse_privmsg(char* from, char* rest) {
    if (std::strchr(from, '@') == nullptr) return;
    char* to = chop(&rest);
    if (to == nullptr) return;
    to = channel_target(to);
    char* text = skip_colon(rest);
    const char* chan = is_channel_name(to) ? to : nullptr;
    CurrentUser = find_user(from, chan);
    CurrentShit = find_shit(from, chan);
    stringcpy(CurrentNick, getnick(from));
    if (text[0] == '\001') {
        text++;
        if (char* end = std::strchr(text, '\001')) *end = '\0';
        irc_hooks.on_ctcp(from, to, text);
        return;
    }
    irc_hooks.on_msg(from, to, text);
}

// :nick!user@host NOTICE <to> :<text>
void parse_notice(char* from, char* rest) {
    if (std::strchr(from, '@') == nullptr) return;
    char* to = chop(&rest);
    if (to == nullptr) return;
    to = channel_target(to);
    char* text = skip_colon(rest);
    if (aTime* t = find_time(&current->Auths, from)) t->time = now;
    char nick[NAMEBUF];
    stringcpy(nick, getnick(from));
    if (text[0] == '\001') {
        send_statmsg("[CTCP Reply From %s] %s", nick, text);
        const char* p = text + 1;
        std::size_t wl = std::strcspn(p, " \001");
        if (wl == 4 && Strcasecmp(std::string(p, wl).c_str(), "PING") == 0) {
            p += wl;
            while (*p == ' ') p++;
            std::string stamp(p, std::strcspn(p, " \001"));
            const int* n = Atoi(stamp.c_str());
            long lag = n != nullptr ? static_cast<long>(now - *n) : 0;
            send_statmsg("[LAG] %li second(s) lag from %s", lag, nick);
        }
        return;
    }
    if (is_channel_name(to)) {
        if (aChan* Chan = find_channel(to, 1)) send_spy(Chan, "-%s:%s- %s", nick, to, text);
        return;
    }
    send_spymsg("[message] -%s- %s", nick, text);
}

// [:server] PING :<token>
void parse_ping(char* from, char* rest) { to_server("PONG :%s", rest); }

// ERROR :<reason>
void parse_error(char* from, char* rest) {
    aServer* sp = find_server(current->server);
    if (rest[0] != '\0' && sp != nullptr) {
        if (matches("*no authorization*", rest) == 0) {
            sp->err = SERR_NOAUTH;
        } else if (matches("*k*lined*", rest) == 0) {
            sp->err = SERR_KLINED;
        } else if (matches("*connection*class*", rest) == 0) {
            sp->err = SERR_CLASSFULL;
        } else if (matches("*different port*", rest) == 0) {
            sp->err = SERR_WRONGPORT;
        } else {
            sp->err = SERR_NEVER;
        }
    }
    std::memset(current->sd, 0, sizeof current->sd);
    close_socket(&current->sock);
    current->connect = CN_NOSOCK;
}

// ---------------------------------------------------------------- word commands

// :nick!user@host JOIN <channel>  /  extended-join: JOIN <channel> <account|*> :<real name>
void parse_join(char* from, char* rest) {
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    // Three parameters make an extended JOIN, whatever was negotiated.
    char* account = chop(&rest);
    bool extended = account != nullptr && rest != nullptr && *rest != '\0';
    LineAccount said(extended ? from : nullptr, account);
    char nick[SOCKBUF], user[SOCKBUF], host[SOCKBUF];
    split_nuh(from, nick, user, host, sizeof nick);
    CurrentChan = find_channel(chan, 3);
    aChan* Chan = CurrentChan;
    if (Strcasecmp(nick, current->nick) == 0) {
        if (Chan == nullptr) {
            to_server("PART %s", chan);
            return;
        }
        Chan->active = 1;
        Chan->bot_is_op = 0;
        delete_chanusers(Chan);
        delete_bans(&Chan->banned);
        Chan->private_ = Chan->secret = Chan->moderated = Chan->topprot = 0;
        Chan->limitmode = Chan->invite = Chan->nomsg = Chan->keymode = Chan->hiddenkey = 0;
        current->CurrentChan = Chan;
        Chan->rejoin = 0;
        Chan->whois = 0;
        if (Chan->waves != nullptr) Chan->waves->modes_on[0] = '\0';
        if (current->isupport.whox) {
            // WHOX: the same list with each member's account (354 replies)
            to_server("WHO %s %%tcuhnfa,%s\nMODE %s\nMODE %s b", Chan->name, WHOX_TOKEN, Chan->name,
                      Chan->name);
        } else {
            to_server("WHO %s\nMODE %s\nMODE %s b", Chan->name, Chan->name, Chan->name);
        }
        irc_hooks.link_needop(Chan->name);
    }
    if (Chan != nullptr && Chan->active == 1) {
        if (Chan->whois) {
            aChanUser* u = make_chanuser(nick, user, host);
            if (u != nullptr) u->joined = now;
            set_member_account(u, CurrentAccount);
        }
        CurrentUser = find_user(from, Chan->name);
        CurrentShit = find_shit(from, Chan->name);
        stringcpy(CurrentNick, nick);
        irc_hooks.on_join(from);
    }
}

// :nick!user@host ACCOUNT <account|*>  (account-notify: a login or a logout)
void parse_account(char* from, char* rest) {
    if (std::strchr(from, '!') == nullptr) return;
    char* account = chop(&rest);
    if (account == nullptr) return;
    irc_hooks.on_account(from, skip_colon(account));
}

// :nick!user@host PART <channel> [:<reason>]
void parse_part(char* from, char* rest) {
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    aChan* Chan = find_channel(chan, 3);
    if (Chan == nullptr) return;
    char nick[NAMEBUF];
    stringcpy(nick, getnick(from));
    stringcpy(CurrentNick, nick);
    send_spy(Chan, "*** Parts: %s (%s)", nick, getuh(from));
    if (Strcasecmp(nick, current->nick) == 0) {
        Chan->active = 2;
        Chan->bot_is_op = 0;
    }
    remember_departure(Chan, find_chanuser(Chan, nick), false);
    remove_chanuser(Chan, nick);
    irc_hooks.check_all_steal();
}

// :nick!user@host MODE <channel|botnick> <modes> [params]
void parse_mode(char* from, char* rest) {
    char* target = chop(&rest);
    if (target == nullptr) return;
    if (is_channel_name(target)) {
        CurrentUser = find_user(from, target);
        CurrentShit = find_shit(from, target);
        stringcpy(CurrentNick, getnick(from));
        irc_hooks.on_mode(from, target, rest);
        return;
    }
    if (Strcasecmp(target, current->nick) != 0) return;
    char* word = chop(&rest);
    if (word == nullptr) return;
    word = skip_colon(word);
    char modes[NICKBUF];
    stringcpy(modes, current->modes);
    char sign = '+';
    for (const char* p = word; *p != '\0'; p++) {
        if (*p == '+' || *p == '-') {
            sign = *p;
        } else if (sign == '+') {
            std::size_t len = std::strlen(modes);
            if (len + 1 < sizeof modes) {
                modes[len] = *p;
                modes[len + 1] = '\0';
            }
        } else if (char* at = std::strchr(modes, *p)) {
            std::memmove(at, at + 1, std::strlen(at + 1) + 1);
        }
    }
    stringcpy(current->modes, modes);
}

// :nick!user@host TOPIC <channel> :<topic>
void parse_topic(char* from, char* rest) {
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    aChan* Chan = find_channel(chan, 1);
    if (Chan == nullptr) return;
    char* text = skip_colon(rest);
    char nick[NAMEBUF];
    stringcpy(nick, getnick(from));
    stringcpy(CurrentNick, nick);
    irc_hooks.reverse_topic(from, Chan->name, text);
    send_spy(Chan, "*** %s changes topic to \"%s\"", nick, text);
}

// :nick!user@host QUIT :<reason>
void parse_quit(char* from, char* rest) {
    char nick[NAMEBUF];
    stringcpy(nick, getnick(from));
    stringcpy(CurrentNick, nick);
    send_common_spy(from, "*** Quits: %s (%s)", nick, rest);
    if (aTime* t = find_time(&current->Auths, from)) {
        if (!is_netsplit(rest)) remove_time(&current->Auths, t);
    }
    const bool split = is_netsplit(rest) != 0;
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        remember_departure(c, find_chanuser(c, nick), split);
        remove_chanuser(c, nick);
    }
    irc_hooks.check_all_steal();
}

// :nick!user@host INVITE <botnick> :<channel>
void parse_invite(char* from, char* rest) {
    // With invite-notify the server also tells of invitations of others.
    char* target = chop(&rest);
    if (target == nullptr || Strcasecmp(target, current->nick) != 0) return;
    char* chan = chop(&rest);
    if (chan == nullptr) return;
    chan = skip_colon(chan);
    int level = get_userlevel(from, chan);
    if (level >= LEVEL_INVITE && level < LEVEL_BOT) {
        join_channel(chan, nullptr, 1);
        current->lastrejoin = now;
    }
}

// :nick!user@host CHGHOST <newuser> <newhost>
void parse_chghost(char* from, char* rest) {
    char* user = chop(&rest);
    char* host = chop(&rest);
    if (user == nullptr || host == nullptr) return;
    host = skip_colon(host);
    char nick[NAMEBUF];
    stringcpy(nick, getnick(from));
    aChan* saved = CurrentChan;
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        aChanUser* old = find_chanuser(c, nick);
        if (old == nullptr) continue;
        // The member's record holds its address inline: it is made anew
        // with what the bot knew of the member.
        aChanUser kept = *old;
        char account[ACCOUNT_MAX + 1] = "";
        if (const char* a = member_account(old)) stringcpy(account, a);
        remove_chanuser(c, nick);
        CurrentChan = c;
        aChanUser* u = make_chanuser(nick, user, host);
        if (u == nullptr) continue;
        u->flags = kept.flags;
        u->counts = kept.counts;
        u->idletime = kept.idletime;
        u->kicksent = kept.kicksent;
        u->joined = kept.joined;
        if (account[0] != '\0') set_member_account(u, account);
    }
    CurrentChan = saved;
}

// :nick!user@host WALLOPS :<text>
void parse_wallops(char* from, char* rest) {
    char nick[NAMEBUF];
    stringcpy(
        nick, from,
        std::strcspn(from, "!") + 1 < sizeof nick ? std::strcspn(from, "!") + 1 : sizeof nick);
    send_statmsg("!%s! %s", nick, rest);
}

}  // namespace vorn

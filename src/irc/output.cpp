// IRC output: every line towards current's server, through its send queue,
// and the reply router towards the people who command the bot.
#include "irc/output.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/hooks.h"
#include "net/sendq.h"
#include "net/socket.h"
#include "net/tls.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// Lines gathered for one write to a server: a pass's lines leave in as few
// writes as the buffer allows.
struct Outbuf {
    char data[4096];
    std::size_t used = 0;
};

// Writes what `out` holds to current's server; false when the write failed
// (the connection is then closed, its queue emptied, the bot CN_NOSOCK).
bool out_flush(Outbuf& out) {
    if (out.used == 0) return true;
    ssize_t w = tls_active(current) ? tls_write(current, out.data, out.used)
                                    : ::write(current->sock, out.data, out.used);
    if (w < 0) {
        debug("[StS] {%i} errno = %i\n", current->sock, errno);
        tls_close(current, false);
        close_socket(&current->sock);
        sendq_clear(current->sendq);
        current->connect = CN_NOSOCK;
        out.used = 0;
        return false;
    }
    log_lines("[StS]", current->sock, out.data, out.used - 1);
    out.used = 0;
    return true;
}

// Adds one line (cut at MAXLINE) of class `cls` (-1: one that bypassed the
// queue) and its line end to `out`, charging the bucket; a full buffer is
// written first.
bool out_line(Outbuf& out, const char* line, std::size_t n, int cls) {
    n = utf8_cut(line, n, MAXLINE);
    if (out.used + n + 1 > sizeof out.data && !out_flush(out)) return false;
    std::memcpy(out.data + out.used, line, n);
    out.used += n;
    out.data[out.used++] = '\n';
    sendq_charge(current->sendq, n);
    if (cls >= 0) sendq_sent(current->sendq, cls, line, n, now);
    return true;
}

// Sends the waiting lines of current's queue that the bucket allows into
// `out`, highest class first.
bool out_drain(Outbuf& out) {
    aSendQ& q = current->sendq;
    int cls = 0;
    while (const aQLine* l = sendq_front(q, now, &cls)) {
        if (!sendq_allows(q, l->len, now)) break;
        if (!out_line(out, l->text, l->len, cls)) return false;
        sendq_pop(q, now);
    }
    return true;
}

bool is_quit(const char* line, std::size_t n) {
    return n >= 4 && strncasecmp(line, "QUIT", 4) == 0 && (n == 4 || line[4] == ' ');
}

// Sends every waiting line of current's queue into `out`, in class order,
// the held ones too.
bool out_everything(Outbuf& out) {
    aSendQ& q = current->sendq;
    constexpr time_t ever = static_cast<time_t>(1) << 62;
    int cls = 0;
    while (const aQLine* l = sendq_front(q, ever, &cls)) {
        if (!out_line(out, l->text, l->len, cls)) return false;
        sendq_pop(q, ever);
    }
    return true;
}

// What one merged line of current's server may carry.
SqLimits merge_limits() { return {mode_batch_size(), kick_batch_size()}; }

// Writes the formatted line(s) to current's server through its send queue;
// the shared body of the output helpers. `cls` is the class of every line,
// or -1 to take each line's class from its command word. A line leaves at
// once when it bypasses the queue, or when nothing waits and the bucket
// allows it; else it waits for the loop's drain (server_drain).
void server_write(const char* text, std::size_t len, int cls) {
    if (current == nullptr || current->sock == -1) return;
    Outbuf out;
    aSendQ& q = current->sendq;
    const bool registered = current->connect == CN_ONLINE;
    const SqLimits lim = merge_limits();
    sendq_begin_write(q);
    bool ok = true;
    each_line(text, len, [&](const char* line, std::size_t n) {
        if (!ok) return;
        n = utf8_cut(line, n, MAXLINE);
        if (sendq_bypass(line, n, registered)) {
            // What waits goes ahead of a QUIT, whatever the bucket says: the
            // connection ends with it and would take the replies with it.
            if (is_quit(line, n)) ok = out_everything(out);
            if (ok) ok = out_line(out, line, n, -1);
            return;
        }
        const int c = cls >= 0 ? cls : sendq_class_of(line, n);
        if (sendq_offer(q, c, line, n, lim, now) == SqOffer::Send) ok = out_line(out, line, n, c);
    });
    if (ok) out_flush(out);
}

// The one v-variant of the server output; cls -1 lets the send queue
// class the line.
[[gnu::format(printf, 2, 0)]] void vto_server(int cls, const char* format, va_list ap) {
    if (current == nullptr || current->sock == -1) return;
    const BasicFormatBuf<MSGBUF - 1> msg(format, ap);  // room for the "\n"
    server_write(msg.text(), msg.len(), cls);
}

[[gnu::format(printf, 1, 2)]] void to_server_fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vto_server(-1, format, ap);
    va_end(ap);
}

}  // namespace

void to_server(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vto_server(-1, format, ap);
    va_end(ap);
}

void to_server_class(int cls, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vto_server(cls, format, ap);
    va_end(ap);
}

void to_server_lines(int cls, const char* text, std::size_t len) { server_write(text, len, cls); }

void server_drain(aBot* bot) {
    if (bot == nullptr) return;
    if (bot->sock == -1) {
        sendq_clear(bot->sendq);
        return;
    }
    if (bot->sendq.lines == 0) return;
    BotSwitch sw(bot);
    Outbuf out;
    if (out_drain(out)) out_flush(out);
}

void sendprivmsg(const char* to, const char* format, ...) {
    if (current == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    to_server_fmt("PRIVMSG %s :%s", to, msg.text());
    current->activity = now;
}

void sendmode(const char* to, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    to_server_fmt("MODE %s %s", to, msg.text());
}

void sendkick(const char* channel, const char* nick, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    if (aChan* Chan = find_channel(channel, 1); Chan != nullptr && nick != nullptr) {
        queue_kick(Chan, nick, msg.text());
        return;
    }
    to_server_fmt("KICK %s %s :%s", channel, nick, msg.text());
}

void send_ctcp(const char* to, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    to_server_fmt("PRIVMSG %s :\001%s\001", to, msg.text());
}

int reply_class(const char* to) {
    return to != nullptr && to[0] != '\0' && max_userlevel(to) > 0 ? SQ_REPLY : SQ_TALK;
}

void send_ctcp_reply(const char* to, const char* format, ...) {
    if (current == nullptr || now - current->lastctcp <= 4) return;
    current->lastctcp = now;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    to_server_fmt("NOTICE %s :\001%s\001", to, msg.text());
}

void send_to_user(const char* to, const char* format, ...) {
    if (to == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    const char* text = msg.text();
    const std::size_t len = msg.len();
    char nick[NAMEBUF];
    stringcpy(nick, getnick(to));
    if (dodebug) {
        each_line(text, len, [&](const char* line, std::size_t n) {
            debug("[StU] {%s} %.*s\n", nick, static_cast<int>(n), line);
        });
    }
    if (to[0] == '\0' || current == nullptr) return;
    if (VORN_LINK && to[0] == '$') {
        debug("(send_to_user) ==> %s\n", to);
        char relay[MSGBUF];
        format_into(relay, sizeof relay, "%s %s %s", current->nick, to, escape_string(text));
        BotSwitch keep(current);
        irc_hooks.link_reply(nullptr, relay);
        return;
    }
    if (irc_hooks.send_chat(to, text)) return;
    if (need_dcc || shell_cmd || to[0] == '*') return;
    const int level = max_userlevel(to);
    const int cls = level > 0 ? SQ_REPLY : SQ_TALK;
    SendRank rank(current->sendq, level);
    each_line(text, len, [&](const char* line, std::size_t n) {
        if (n > 0) to_server_class(cls, "NOTICE %s :%.*s", nick, static_cast<int>(n), line);
    });
}

}  // namespace vorn

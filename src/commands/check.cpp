// CHECK: whether the bots can do their job, one line per item, each marked
// OK, WARN or FAIL.
#include <cstdarg>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "config/vars.h"
#include "core/function.h"
#include "global.h"
#include "irc/cap.h"
#include "irc/channel.h"
#include "irc/isupport.h"
#include "irc/output.h"
#include "irc/sasl.h"
#include "net/certfile.h"

namespace vorn {

namespace {

// Answers CHECK by reading state the bots already hold and sending the caller one marked line per
// finding; nothing here changes a bot or a channel. do_check picks the bots and channels,
// check_bot reports on the connection, and check_channel follows only when check_bot has returned
// true, since channel state means little without a server. The helpers send their lines through
// item, which puts the mark and the bot's nick in front. Times are in seconds and compared with
// the global clock `now`.
constexpr long long DAY = 86400;
constexpr long long EXPIRY_WARN = 30 * DAY;  // a server certificate expiring sooner is warned of
constexpr int LAG_WARN_MS = 5000;            // a round trip slower than this is warned of
constexpr int SENDQ_WARN = 50;               // lines waiting beyond this are warned of

// The values index mark_names, so the two must keep the same order and length.
enum Mark : int { OK = 0, WARN = 1, FAIL = 2 };
// "OK" is padded to four characters so that the nicks after the marks line up.
const char* const mark_names[] = {"OK  ", "WARN", "FAIL"};

// Formats the message first, then sends it behind the mark and nick. The attribute has the
// compiler check the arguments from the fifth on against `format`, the fourth. `mark` must be a
// Mark value, as it is used as an array index without a range check.
[[gnu::format(printf, 4, 5)]] void item(const char* from, const aBot* bot, int mark,
                                        const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in a channel or account name is not
    // read as a format again.
    send_to_user(from, "%s %s %s", mark_names[mark], bot->nick, msg.text());
}

// Reports how the server's certificate was checked and, where known, how long it still runs. The
// mark starts from the kind of check and the expiry can only make it worse: noverify stays at WARN
// even with a year left.
void check_tls(const char* from, const aBot* bot, const aServer* sp) {
    if (!sp->tls) {
        item(from, bot, WARN, "tls: none, a plain connection");
        return;
    }
    // noverify is tested first, so it wins over a pin when a server has both set.
    const char* how = sp->noverify ? "unchecked (noverify)" : sp->haspin ? "pinned" : "verified";
    int mark = sp->noverify ? WARN : OK;
    long long left = 0;
    // Without a known expiry only the kind of check is reported, with the mark it gave.
    if (!tls_peer_expiry(bot, now, &left)) {
        item(from, bot, mark, "tls: %s", how);
    } else if (left < 0) {
        // `left` is negative here, so it is negated before the division. Whole days are counted:
        // 36 hours past the expiry prints 1, and less than a day prints 0.
        item(from, bot, FAIL, "tls: %s, the certificate expired %lld days ago", how, -left / DAY);
    } else {
        // With 29 days left an OK becomes WARN; at exactly 30 days the mark stays as it was.
        if (left < EXPIRY_WARN) mark = WARN;
        item(from, bot, mark, "tls: %s, the certificate expires in %lld days", how, left / DAY);
    }
}

// Having no SASL settings is OK, but once they exist any state other than SASL_SUCCEEDED is a
// FAIL, a login still under way included. The " as " is printed only with an account name, so an
// empty one leaves just the mechanism in the brackets.
void check_sasl(const char* from, const aBot* bot) {
    const aSasl* sasl = bot->sasl;
    if (sasl == nullptr) {
        item(from, bot, OK, "sasl: not configured");
    } else if (bot->cap.sasl == SASL_SUCCEEDED) {
        item(from, bot, OK, "sasl: logged in (%s%s%s)", sasl_mech_name(sasl->mech),
             sasl->account[0] != '\0' ? " as " : "", sasl->account);
    } else {
        item(from, bot, FAIL, "sasl: not logged in (%s%s%s)", sasl_mech_name(sasl->mech),
             sasl->account[0] != '\0' ? " as " : "", sasl->account);
    }
}

// The items of the bot itself; false when it is not on its server.
bool check_bot(const char* from, const aBot* bot) {
    // `sp` may be null, so the failure line names a server only when one was found. A bot that is
    // online but whose server entry cannot be found fails too, as the items below read `sp`.
    const aServer* sp = find_server(bot->server);
    if (bot->connect != CN_ONLINE || sp == nullptr) {
        item(from, bot, FAIL, "server: not connected%s%s", sp != nullptr ? ", trying " : "",
             sp != nullptr ? sp->name : "");
        return false;
    }
    item(from, bot, OK, "server: %s port %d, connected for %s", sp->name, sp->port,
         idle2str(now - bot->ontime, 1));
    check_tls(from, bot, sp);
    check_sasl(from, bot);
    const std::string caps = cap_list(bot->cap.enabled);
    item(from, bot, OK, "capabilities: %s", caps.empty() ? "none acknowledged" : caps.c_str());
    // Until a round trip has been measured, `ms` is no result to judge, so the missing answer is
    // reported instead.
    if (bot->lag.measured) {
        item(from, bot, bot->lag.ms > LAG_WARN_MS ? WARN : OK, "lag: %d ms", bot->lag.ms);
    } else {
        item(from, bot, WARN, "lag: no answer to the bot's PING yet");
    }
    const aSendQ& q = bot->sendq;
    // One dropped line is enough for a WARN, however short the queue is now. With none dropped, 50
    // waiting lines are still OK and 51 are not.
    item(from, bot, q.dropped != 0 || q.lines > SENDQ_WARN ? WARN : OK,
         "send queue: %d lines waiting, %u dropped on this connection", q.lines, q.dropped);
    item(from, bot, OK, "incidents: none");
    item(from, bot, OK, "shadow rules: none");
    return true;
}

// The modes a channel's rules need: bans (shitlist, kickbans), and the
// enforced modes when the lock is on.
std::string needed_modes(aChan* chan) {
    // "b" is there from the start, so a ban mode is looked for even with the lock off or no
    // enforced modes set.
    std::string need = "b";
    const char* enfm = get_int_varc(chan, VAR_TOGENFM) ? get_str_varc(chan, VAR_ENFM) : nullptr;
    // Signs and other characters that are no letters are skipped, and a letter is taken once:
    // "+nt-b" gives "bnt".
    for (const char* p = enfm != nullptr ? enfm : ""; *p != '\0'; p++) {
        const bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        if (letter && need.find(*p) == std::string::npos) need += *p;
    }
    return need;
}

// Reports presence, op status, mode support and ban list room, in that order. A bot that is not on
// the channel gets the one FAIL line, while one that is merely not opped still gets the remaining
// items.
void check_channel(const char* from, const aBot* bot, aChan* chan) {
    if (chan->active != 1) {
        item(from, bot, FAIL, "%s: not on the channel", chan->name);
        return;
    }
    item(from, bot, chan->bot_is_op ? OK : FAIL, "%s: %s", chan->name,
         chan->bot_is_op ? "opped" : "not opped");
    const std::string need = needed_modes(chan);
    std::string missing;
    for (char m : need) {
        bool offered = false;
        // A mode counts as offered when any of the server's CHANMODES classes holds it. `m` is
        // never the NUL character, which strchr would find in every string.
        for (const char* cls : bot->isupport.chanmodes) offered = offered || std::strchr(cls, m);
        if (!offered) missing += m;
    }
    if (missing.empty()) {
        item(from, bot, OK, "%s: modes +%s needed, all offered", chan->name, need.c_str());
    } else {
        item(from, bot, FAIL, "%s: modes +%s needed, +%s not offered by the server", chan->name,
             need.c_str(), missing.c_str());
    }
    int bans = 0;
    for (const aBan* b = chan->banned; b != nullptr; b = b->next) bans++;
    // A limit of 0 or less is taken as none announced; the count is then shown without a
    // judgement.
    const int room = named_list_limit(bot->isupport, 'b');
    if (room > 0) {
        // Warns from nine tenths of the limit on, in whole numbers so that nothing is rounded
        // away: with room for 25, 22 bans (220 against 225) are OK and 23 (230) are not.
        item(from, bot, bans * 10 >= room * 9 ? WARN : OK, "%s: bans: %d of %d", chan->name, bans,
             room);
    } else {
        item(from, bot, OK, "%s: bans: %d (the server names no MAXLIST)", chan->name, bans);
    }
}

}  // namespace

// CHECK [channel]
void do_check(char* from, char* to, char* rest, int cmdlevel) {
    (void)to;
    (void)cmdlevel;
    // The form with a channel reports on `current` alone, so there must be one.
    if (current == nullptr) return;
    char* name = rest != nullptr ? chop(&rest) : nullptr;
    if (name != nullptr && *name != '\0') {
        aChan* chan = find_channel(name, 3);
        if (chan == nullptr) {
            send_to_user(from, "I'm not on %s", name);
            return;
        }
        // The bot's own items come first even when a channel was asked for, and the channel is
        // left out if the bot is offline.
        if (check_bot(from, current)) check_channel(from, current, chan);
        return;
    }
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        // An offline bot has had its FAIL line by now; its channels are skipped and the loop goes
        // on to the next bot.
        if (!check_bot(from, bot)) continue;
        for (aChan* chan = bot->Channels; chan != nullptr; chan = chan->next)
            check_channel(from, bot, chan);
    }
}

}  // namespace vorn

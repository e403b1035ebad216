// The periodic work of every bot, once per pass of the main loop: channel
// upkeep (voice queue, dynamic limit, rejoin, asking for op), the slow steps
// (idle kicks), the ten-minute status line and the saving of the lists.
#include "app/upkeep.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "commands/dispatch.h"
#include "config/vars.h"
#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "guard/events.h"
#include "guard/measures.h"
#include "guard/protect.h"
#include "guard/waves.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/lag.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "link/link.h"
#include "users/userfile.h"
#include "users/userlist.h"

namespace vorn {

// ---------------------------------------------------------------- channel upkeep

void parse_avoice(aChan* chan) {
    chan->last_voice = now;
    // one MODE line's worth per step, sent with the pass's other modes; a
    // server without a count gets OPMODES voices a step, so they still spread
    int max = mode_batch_size();
    if (max == MODES_NO_LIMIT) max = get_int_varc(nullptr, VAR_OPMODES);
    int taken = 0;
    aStrp* s = chan->avoice;
    while (s != nullptr && taken < max) {
        aChanUser* member = find_chanuser(chan, s->p);
        if (member != nullptr && (member->flags & 0xFF) == 0) {
            queue_mode(chan, SQ_OPS, '+', 'v', member->nick);
            member->flags |= CU_VOICETMP;
            taken++;
        }
        aStrp* next = s->next;
        MyFree(&s);
        s = next;
    }
    chan->avoice = s;
    debug("(parse_avoice) %s: %i voice(s)\n", chan->name, taken);
    for (aChanUser* u = chan->users; u != nullptr; u = u->next) u->flags &= ~CU_VOICETMP;
}

void check_dynamic(aChan* chan) {
    const int n = count_chanusers(chan);
    int wind = n / 10;
    if (wind < 4) wind = 4;
    const int limit = n + wind;
    const int diff = limit - chan->limit;
    if (chan->limitmode && diff >= -2 && diff <= 1) return;
    sendmode(chan->name, "+l %i", limit);
}

// ---------------------------------------------------------------- periodic work

namespace {

void channel_upkeep(aChan* chan) {
    if (chan->avoice != nullptr && now - chan->last_voice > 5) parse_avoice(chan);
    if (chan->avoice != nullptr) short_tv |= TV_VOICE;

    const int tr = get_int_varc(chan, VAR_TR);
    if (tr != 0 && chan->topic != nullptr &&
        now - chan->last_topic >= static_cast<time_t>(tr) * 60) {
        to_server("TOPIC %s :", chan->name);
        to_server("TOPIC %s :%s", chan->name, chan->topic);
        chan->last_topic = now;
    }

    if (get_int_varc(chan, VAR_DYNAMIC) && chan->sync) {
        short_tv |= TV_DYNAMIC;
        if (now - chan->last_limit > 44 && chan->bot_is_op) {
            check_dynamic(chan);
            chan->last_limit = now;
        }
    }

    if (chan->active == 1 && !chan->bot_is_op) link_needop(chan->name);

    if (now - chan->lastservice > 10) {
        if ((usermode(chan->name, current->nick) & CU_CHANOP) == 0) needop_via_msg(chan->name);
        chan->lastservice = now;
    }
}

// The 90-second step: stale queries, nick regain, idle kicks, auto-away.
void slow_upkeep() {
    uptime_time(&current->ParseList, now - 1800);
    current->lastreset = now;
    if (std::strcmp(current->nick, current->wantnick) != 0) to_server("NICK %s", current->wantnick);
    check_idlekick();
    const int aaway = get_int_varc(nullptr, VAR_AAWAY);
    if (aaway != 0 && !current->away && now - current->activity > static_cast<time_t>(aaway) * 60) {
        const char* why = randstring("./randfiles/randaway.q");
        to_server("AWAY :%s (Away since %s)", why != nullptr ? why : "auto-away", time2away(now));
        current->away = 1;
    }
}

void status_line() {
    for (aChan* chan = current->Channels; chan != nullptr; chan = chan->next) {
        const int aub = get_int_varc(chan, VAR_AUB);
        if (aub != 0) channel_massunban(chan->name, "*!*@*", static_cast<time_t>(aub) * 60);
    }
    int count = 0;
    for (aChan* chan = current->Channels; chan != nullptr; chan = chan->next) count++;
    const char* cur = current->CurrentChan != nullptr ? current->CurrentChan->name : "(none)";
    aServer* sp = find_server(current->server);
    if (sp != nullptr) {
        send_statmsg("C:%s AC:%i CS:%s:%i", cur, count,
                     sp->realname[0] != '\0' ? sp->realname : sp->name, sp->port);
    } else {
        send_statmsg("C:%s AC:%i CS:(not in serverlist)", cur, count);
    }
    current->laststatus = current->lastrejoin = now;
}

// The rejoin step runs when more than this many seconds have passed since
// the last one.
constexpr time_t rejoin_interval = 8;

void bot_upkeep(const struct tm& tm) {
    if (now - current->lastrejoin > rejoin_interval) {
        current->lastrejoin = now;
        rejoin_channels();
    }
    for (aChan* chan = current->Channels; chan != nullptr; chan = chan->next) channel_upkeep(chan);
    expire_measures();
    waves_upkeep();
    if (now - current->lastreset > SLOW_UPKEEP_INTERVAL) slow_upkeep();
    lag_upkeep();
    if (tm.tm_min % 10 == 0 && now - current->laststatus > 120) status_line();
    if (tm.tm_min == 0 && now - current->lastsave > 120) {
        send_statmsg("Saving Lists");
        current->lastsave = now;
        if (!saveuserlist()) send_statmsg("Lists could not be saved to file %s", current->Userfile);
    }
}

}  // namespace

time_t bot_next_due(const aBot* bot) {
    if (bot->connect != CN_ONLINE) return 0;
    // the next quiet or ban to lift, unless the rejoin step comes first
    time_t timer = measures_next_due(bot);
    for (const aChan* chan = bot->Channels; chan != nullptr; chan = chan->next) {
        // A channel whose JOIN is still unanswered (sync 0) waits for the
        // server, not for the next rejoin step.
        if (chan->active != 1 && chan->rejoin && chan->sync) {
            const time_t rejoin = bot->lastrejoin + rejoin_interval + 1;
            return timer != 0 && timer < rejoin ? timer : rejoin;
        }
    }
    // a wave lock lifts when its quiet period is over
    for (const aChan* chan = bot->Channels; chan != nullptr; chan = chan->next) {
        const aIncident* inc = open_incident(chan);
        if (inc == nullptr) continue;
        time_t at = inc->last + chan->Vars[VAR_WAVEQT].value;
        if (timer == 0 || at < timer) timer = at;
    }
    return timer;
}

void reset_botstate() {
    struct tm tm {};
    const time_t t = now;
    localtime_r(&t, &tm);
    short_tv &= ~(TV_VOICE | TV_DYNAMIC);
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot->connect != CN_ONLINE) continue;
        BotSwitch sw(bot);
        ModeBatchScope batch;
        bot_upkeep(tm);
    }
    if (tm.tm_min == 0 && now - lastsave > 120) {
        lastsave = now;
        if (!write_levelfile()) send_global_statmsg("Levels could not be saved to %s", LEVELFILE);
    }
}

}  // namespace vorn

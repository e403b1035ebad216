// Esay: text substitution of the bot's live values. ESAY says a line in a
// channel with its "$" variables expanded through the table `ecmd`.
#include "commands/esay.h"

#include <strings.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "commands/help.h"
#include "config/vars.h"
#include "core/function.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

constexpr std::size_t ESAYBUF = 1024;

// The result being built: `end` is its terminator, `limit` the last byte
// of the buffer (the room for the terminator).
struct EsayOut {
    char* end;
    char* limit;

    // Appends what fits of `text`; the rest is dropped.
    void add(const char* text) {
        while (*text != '\0' && end < limit) *end++ = *text++;
        *end = '\0';
    }
    void add(const std::string& text) { add(text.c_str()); }
};

// An expander: `cursor` points at the "$" and is moved past the variable's
// text; what it produces is appended to `out`. `from` is the caller,
// `channel` the esay channel.
using EsayFunc = void (*)(const char** cursor, EsayOut& out, const char* from, const char* channel);

struct EsayVar {
    const char* name;
    int len;
    EsayFunc function;
};

void ec_access(const char** cursor, EsayOut& out, const char* from, const char* channel) {
    *cursor += 7;
    out.add(std::to_string(get_userlevel(from, channel)));
}

void ec_cc(const char** cursor, EsayOut& out, const char*, const char*) {
    *cursor += 3;
    out.add(current->CurrentChan != nullptr ? current->CurrentChan->name : "(none)");
}

void ec_channels(const char** cursor, EsayOut& out, const char*, const char*) {
    *cursor += 9;
    if (current->Channels == nullptr) {
        out.add("I'm not active on any channels");
        return;
    }
    for (const aChan* chan = current->Channels; chan != nullptr; chan = chan->next) {
        if (chan->active != 1) continue;
        if (chan->bot_is_op) out.add("@");
        out.add(chan->name);
        out.add(" ");
    }
}

// The link network: each entity with the bots behind it.
[[maybe_unused]] void ec_links(const char** cursor, EsayOut& out, const char*, const char*) {
    *cursor += 6;
    bool any_bot = false;
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& entity = botlinkBASE[i];
        if (!entity.used || entity.nodetype != LN_ENTITY) continue;
        out.add(entity.linktype == LN_UPLINK ? "* " : "= ");
        out.add(entity.nick);
        out.add(" [");
        bool first = true;
        for (int j = 0; j < botlinkSIZE; j++) {
            const aBotLink& bot = botlinkBASE[j];
            if (!bot.used || bot.nodetype != LN_BOT || bot.uplink != entity.ident) continue;
            if (!first) out.add(",");
            out.add(bot.nick);
            first = false;
            any_bot = true;
        }
        out.add("] ");
    }
    if (!any_bot) out.add("No Links");
}

void ec_time(const char** cursor, EsayOut& out, const char*, const char*) {
    *cursor += 5;
    out.add(time2away(now));
}

const char* onoff(int value) { return value ? "on" : "off"; }

// $tog(name) and $set(name): the name runs to the next ")"; without one the
// rest of the message is dropped.
void ec_vars(const char** cursor, EsayOut& out, const char*, const char* channel) {
    const bool is_set = (**cursor != '\0' && ((*cursor)[1] | 0x20) == 's');
    const char* start = *cursor + 5;
    const char* close = std::strchr(start, ')');
    if (close == nullptr) {
        *cursor = start + std::strlen(start);
        return;
    }
    const std::string name(start, static_cast<std::size_t>(close - start));
    *cursor = close + 1;
    if (is_set) {
        int which = find_var_name(name.c_str(), INT_VAR);
        if (which != -1) {
            out.add(std::to_string(get_int_var(channel, which)));
            return;
        }
        which = find_var_name(name.c_str(), STR_VAR);
        if (which != -1) {
            const char* value = get_str_var(channel, which);
            out.add(value != nullptr ? value : "<NULL>");
            return;
        }
    }
    const int which = find_var_name(name.c_str(), TOG_VAR);
    if (which != -1) out.add(onoff(get_int_var(channel, which)));
}

void ec_on(const char** cursor, EsayOut& out, const char*, const char*) {
    *cursor += 3;
    out.add(idle2str(now - current->ontime, 0));
}

void ec_up(const char** cursor, EsayOut& out, const char*, const char*) {
    *cursor += 3;
    out.add(idle2str(now - current->uptime, 0));
}

void ec_ver(const char** cursor, EsayOut& out, const char*, const char*) {
    *cursor += 4;
    out.add(BOTCLASS);
    out.add(" ");
    out.add(VERSION);
}

// Tried in this order, each name as a prefix: "$once" is "$on" and "ce".
// clang-format off
const EsayVar ecmd[] = {
    {"$access", 7, ec_access},
    {"$cc", 3, ec_cc},
    {"$channels", 9, ec_channels},
#if VORN_LINK
    {"$links", 6, ec_links},
#endif
    {"$time", 5, ec_time},
    {"$tog(", 5, ec_vars},
    {"$set(", 5, ec_vars},
    {"$on", 3, ec_on},
    {"$up", 3, ec_up},
    {"$ver", 4, ec_ver},
    {nullptr, 0, nullptr},
};
// clang-format on

}  // namespace

std::string esay_expand(const char* message, const char* from, const char* channel) {
    char buf[ESAYBUF];
    buf[0] = '\0';
    EsayOut out{buf, buf + sizeof buf - 1};
    const char* p = message != nullptr ? message : "";
    while (*p != '\0' && out.end < out.limit) {
        const EsayVar* row = nullptr;
        if (*p == '$') {
            for (row = ecmd; row->name != nullptr; row++) {
                if (strncasecmp(p, row->name, static_cast<std::size_t>(row->len)) == 0) break;
            }
        }
        if (row != nullptr && row->name != nullptr) {
            row->function(&p, out, from, channel);
        } else {
            *out.end++ = *p++;
            *out.end = '\0';
        }
    }
    return buf;
}

// ESAY [channel] <message>
void do_esay(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = get_channel(to, &rest);
    if (!need_args(from, "ESAY", {rest})) return;
    if (get_userlevel(from, channel) < cmdlevel) return;
    const std::string line = esay_expand(rest, from, channel);
    sendprivmsg(channel, "%s", line.c_str());
}

}  // namespace vorn

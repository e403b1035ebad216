// Bot and channel variables: accessors, copies, and the SET, TOG and REPORT
// commands.
#include "config/vars.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "irc/channel.h"
#include "core/function.h"
#include "global.h"
#include "commands/help.h"
#include "guard/protect.h"
#include "core/socket.h"
#include "core/tracked.h"
#include "users/userlist.h"

namespace vorn {

namespace {

bool valid_index(int which) { return which >= 0 && which < SIZE_VARS; }

bool is_global(int which) {
    const VarStruct* set = current != nullptr ? current->DefaultVars : BinaryDefault;
    return (set[which].type & GLOBAL_VAR) != 0;
}

// The bot's own set (the built-in defaults when no bot is current).
const VarStruct& bot_var(int which) {
    return current != nullptr ? current->DefaultVars[which] : BinaryDefault[which];
}

const VarStruct* chan_or_bot(const char* name, int which) {
    aChan* chan = name != nullptr && current != nullptr ? find_channel(name, 3) : nullptr;
    if (chan == nullptr || (chan->Vars[which].type & GLOBAL_VAR) != 0) return &bot_var(which);
    return &chan->Vars[which];
}

const char* onoff(int value) { return value ? "On" : "Off"; }

bool is_chan_name(const char* name) { return name != nullptr && (*name == '#' || *name == '&'); }

}  // namespace

int var_number(const char* text) {
    if (text == nullptr) return 0;
    long n = std::strtol(text, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

int get_int_varc(aChan* channel, int which) {
    if (!valid_index(which)) return 0;
    if (channel != nullptr && !is_global(which)) return channel->Vars[which].value;
    return bot_var(which).value;
}

char* get_str_varc(aChan* channel, int which) {
    if (!valid_index(which)) return nullptr;
    if (channel != nullptr && !is_global(which)) return channel->Vars[which].strvalue;
    return bot_var(which).strvalue;
}

int get_int_var(const char* name, int which) {
    if (!valid_index(which)) return 0;
    return chan_or_bot(name, which)->value;
}

char* get_str_var(const char* name, int which) {
    if (!valid_index(which)) return nullptr;
    return chan_or_bot(name, which)->strvalue;
}

void set_str_varc(aChan* channel, int which, const char* value) {
    if (channel == nullptr || !valid_index(which)) return;
    mstrset(&channel->Vars[which].strvalue, value);
}

int find_var_name(const char* name, int type) {
    if (name == nullptr) return -1;
    for (int i = 0; VarName[i].name != nullptr; i++) {
        if ((BinaryDefault[i].type & type) != 0 && Strcasecmp(VarName[i].name, name) == 0) return i;
    }
    return -1;
}

VarStruct* find_var(const char* name, int which) {
    if (name == nullptr || current == nullptr || !valid_index(which)) return nullptr;
    aChan* chan = find_channel(name, 3);
    return chan != nullptr ? &chan->Vars[which] : nullptr;
}

void copy_vars(VarStruct* dst, const VarStruct* src) {
    for (int i = 0; src[i].type != 0; i++) {
        dst[i].type = src[i].type;
        dst[i].value = src[i].value;
        dst[i].min = src[i].min;
        dst[i].max = src[i].max;
        if (src[i].strvalue != nullptr) mstrset(&dst[i].strvalue, src[i].strvalue);
    }
}

void free_strvars(VarStruct* vars) {
    for (int i = 0; i <= SIZE_VARS; i++) MyFree(&vars[i].strvalue);
}

// SET [channel|*] name [value]
void do_set(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = get_channel2(to, &rest);
    if (get_userlevel(from, channel) < cmdlevel) return;
    char* name = chop(&rest);
    if (name == nullptr || *name == '\0') {
        usage(from, "SET");
        return;
    }
    int which = find_var_name(name, INT_VAR | STR_VAR);
    if (which == -1) {
        send_to_user(from, "No such variable name");
        return;
    }
    char* value = chop(&rest);
    if (value != nullptr && *value == '\0') value = nullptr;
    VarStruct& def = current->DefaultVars[which];
    const bool is_int = (def.type & INT_VAR) != 0;
    int number = 0;
    if (value != nullptr && is_int) {
        if (check_for_number(from, value)) return;
        number = var_number(value);
        if (number < def.min || number > def.max) {
            send_to_user(from, "Possible values are %i through %i", def.min, def.max);
            return;
        }
    }
    const char* desc = VarName[which].desc;
    if ((def.type & GLOBAL_VAR) == 0 && channel != nullptr && *channel == '*') {
        if (value == nullptr) {
            send_to_user(from, "Please specify a value");
            return;
        }
        for (aChan* chan = current->Channels; chan != nullptr; chan = chan->next) {
            if (is_int) {
                chan->Vars[which].value = number;
            } else {
                set_str_varc(chan, which, value);
            }
        }
        send_to_user(from, "Var: %s", desc);
        send_to_user(from, "Value changed on all channels");
        return;
    }
    VarStruct* var = (def.type & GLOBAL_VAR) != 0 ? &def : find_var(channel, which);
    if (var == nullptr) {
        send_to_user(from, "Problem finding the variable (Am I on %s ?)", channel);
        return;
    }
    send_to_user(from, "Var: %s", desc);
    if (value != nullptr) {
        if (is_int) {
            var->value = number;
            send_to_user(from, "Value for %s: Now changed to %i", channel, number);
        } else {
            mstrset(&var->strvalue, value);
            send_to_user(from, "Value: Now changed to %s", value);
        }
    } else if (is_int) {
        send_to_user(from, "Value for %s: %i", channel, var->value);
    } else {
        send_to_user(from, "Value for %s: %s", channel,
                     var->strvalue != nullptr ? var->strvalue : "<NULL>");
    }
}

// TOG [channel|*] name [on|off|1|0]
void do_toggle(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = get_channel2(to, &rest);
    if (get_userlevel(from, channel) < cmdlevel) return;
    char* name = chop(&rest);
    if (name == nullptr || *name == '\0') {
        send_to_user(from, "No variable name specified to toggle");
        return;
    }
    // -1 flips, 0 and 1 set.
    int action = -1;
    char* word = chop(&rest);
    if (word != nullptr && *word != '\0') {
        if (Strcasecmp(word, "on") == 0 || std::strcmp(word, "1") == 0) {
            action = 1;
        } else if (Strcasecmp(word, "off") == 0 || std::strcmp(word, "0") == 0) {
            action = 0;
        } else {
            usage(from, "TOG");
            return;
        }
    }
    int which = find_var_name(name, TOG_VAR);
    if (which == -1) {
        send_to_user(from, "No such variable name");
        return;
    }
    auto apply = [action](VarStruct& v) { v.value = action == -1 ? !v.value : action; };
    VarStruct& def = current->DefaultVars[which];
    const char* desc = VarName[which].desc;
    const bool global = (def.type & GLOBAL_VAR) != 0;
    if (!global && channel != nullptr && *channel == '*') {
        for (aChan* chan = current->Channels; chan != nullptr; chan = chan->next) {
            apply(chan->Vars[which]);
        }
        send_to_user(from, "Var: %s", desc);
        if (action == -1) {
            send_to_user(from, "Value on all channels has been toggled");
        } else {
            send_to_user(from, "Value on all channels toggled to %s", onoff(action));
        }
        return;
    }
    VarStruct* var = global ? &def : find_var(channel, which);
    if (var == nullptr) {
        send_to_user(from, "Problem finding the toggle (Am I on %s ?)", channel);
        return;
    }
    apply(*var);
    send_to_user(from, "Var: %s", desc);
    send_to_user(from, "Value on %s: Now toggled to %s", global ? "(global)" : channel,
                 onoff(var->value));
    check_shit();
}

namespace {

void report_line(const char* from, int which, const VarStruct& v) {
    const char* name = VarName[which].name;
    const char* desc = VarName[which].desc;
    if ((v.type & INT_VAR) != 0) {
        send_to_user(from, "[SET] %-10s %-5i (%s)", name, v.value, desc);
    } else if ((v.type & STR_VAR) != 0) {
        send_to_user(from, "[SET] %-10s %-5s (%s)", name,
                     v.strvalue != nullptr ? v.strvalue : "<NULL>", desc);
    } else {
        send_to_user(from, "[TOG] %-10s %-5s (%s)", name, onoff(v.value), desc);
    }
}

}  // namespace

// REPORT [channel]
void do_report(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = get_channel(to, &rest);
    aChan* chan = nullptr;
    if (is_chan_name(channel)) {
        chan = find_channel(channel, 1);
        if (chan == nullptr) {
            send_to_user(from, "I'm not on %s", channel);
            return;
        }
    }
    const VarStruct* chanvars = chan != nullptr ? chan->Vars : current->DefaultVars;
    send_to_user(from, "[\x1fReport: Global settings\x1f]");
    for (int i = 0; i < SIZE_VARS; i++) {
        if ((current->DefaultVars[i].type & GLOBAL_VAR) != 0)
            report_line(from, i, current->DefaultVars[i]);
    }
    if (chan != nullptr) {
        send_to_user(from, "[\x1fReport: Channel settings for %s\x1f]", chan->name);
    } else {
        send_to_user(from, "[\x1fReport: Default channel settings\x1f]");
    }
    for (int i = 0; i < SIZE_VARS; i++) {
        if ((current->DefaultVars[i].type & GLOBAL_VAR) == 0) report_line(from, i, chanvars[i]);
    }
    send_to_user(from, "[\037End of Report\037]");
}

}  // namespace vorn

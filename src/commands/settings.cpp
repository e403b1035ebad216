// The settings commands: SET and TOG change the bot's and the channels'
// variables, REPORT lists them.
#include <cstring>

#include "commands/commands.h"
#include "commands/help.h"
#include "config/vars.h"
#include "core/function.h"
#include "global.h"
#include "guard/protect.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

const char* onoff(int value) { return value ? "On" : "Off"; }

}  // namespace

// SET [channel|*] name [value]
void do_set(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = get_channel2(to, &rest);
    if (get_userlevel(from, channel) < cmdlevel) return;
    char* name = chop(&rest);
    if (!need_args(from, "SET", {name})) return;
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
        number = setting_number(value);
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
    if (is_channel_name(channel)) {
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

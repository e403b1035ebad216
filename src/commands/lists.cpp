// The list commands: the shitlist (SHIT, QSHIT, RSHIT, SHITLVL, SHITLIST,
// CLEARSHIT), the kicksay list (KS, RKS, KSLIST), saving and loading the
// lists (SAVE, LOAD, SAVELISTS, LOADLISTS), idle times (IDLE, SHOWIDLE) and
// the command history (LAST).
//
// Every handler works on the store of `current`. A shitlist change is
// applied to the joined channels at once (check_shit). Records live in a
// growable array: no pointer into it is kept across an addition.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "commands/help.h"
#include "commands/users.h"
#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "guard/protect.h"
#include "irc/output.h"
#include "net/socket.h"
#include "users/userfile.h"
#include "users/userlist.h"

namespace vorn {

namespace {

constexpr time_t DAY = 86400;
constexpr int DEFAULT_SHIT_DAYS = 30;
constexpr time_t QSHIT_SECONDS = 7776000;  // 90 days

// A channel word of SHIT, SHITLVL and KS: a channel name or exactly "*".
bool chan_or_all(const char* word) {
    return is_channel_name(word) || (word != nullptr && std::strcmp(word, "*") == 0);
}

// The level of the entry's creator on `chan`.
int creator_level(const aUser* entry, const char* chan) {
    return entry->whoadd != nullptr ? get_userlevel(entry->whoadd, chan) : 0;
}

// Adds the shitlist entry and tells the caller; shared by SHIT and QSHIT.
void shit_user(const char* from, const char* address, int level, const char* chan,
               const char* reason, time_t expire) {
    char mask[NAMEBUF];
    stringcpy(mask, format_uh(address, 1));
    if (std::strcmp(mask, "*!*@*") == 0) {
        send_to_user(from, "Problem shitting *!*@*, try again");
        return;
    }
    if (add_to_shitlist(mask, level, chan, from, reason, now, expire) == nullptr) {
        send_to_user(from, "Problem shitting the user");
        return;
    }
    send_to_user(from, "The user has been shitted as %s on %s", mask, chan);
    send_to_user(from, "The shitlist will expire: %s", time_text(expire));
    check_shit();
}

// A shit level word (1 to 3); false when the caller was told otherwise.
bool shit_level(const char* from, const char* word, int* level) {
    if (check_for_number(from, word)) return false;
    *level = command_number(word);
    if (*level < 1 || *level > 3) {
        send_to_user(from, "Valid levels are from 1 thru %i", 3);
        return false;
    }
    return true;
}

// The shitlist entry that RSHIT and SHITLVL act on: the next word of *rest
// (left in *target) resolved and looked up on `chan`. Null when the word is
// missing (`missing` is sent), the nick is unknown or there is no entry.
aUser* target_entry(const char* from, char** rest, const char* chan, const char* missing,
                    char** target) {
    *target = chop(rest);
    if (!need_word(from, *target, missing)) return nullptr;
    const char* resolved = nick2uh(from, *target, 0);
    if (resolved == nullptr) return nullptr;
    char address[MSGBUF];
    stringcpy(address, resolved);
    aUser* entry = find_shit(address, chan);
    if (entry == nullptr) {
        send_to_user(from, "%s is not in my shit list on that channel", *target);
    }
    return entry;
}

}  // namespace

// ---------------------------------------------------------------- shitlist

// SHIT <channel> <nick|userhost> <level> [expire] <reason>
void do_shit(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = chop(&rest);
    if (!chan_or_all(chan)) {
        usage(from, "SHIT");
        return;
    }
    const int mylevel = caller_level(from, chan);
    if (mylevel < cmdlevel) return;
    char* target = chop(&rest);
    if (!need_word(from, target, NO_TARGET)) return;
    char* levelword = chop(&rest);
    if (!need_word(from, levelword, NO_LEVEL)) return;
    int days = DEFAULT_SHIT_DAYS;
    if (rest != nullptr && *rest >= '0' && *rest <= '9') {
        // command_number saturates at INT_MAX days, which a 64-bit time_t holds.
        days = command_number(chop(&rest));
    }
    if (!need_word(from, rest, NO_REASON)) return;
    // "$a:<account>" shitlists a services account, from whatever host
    const char* resolved = mask_account(target) != nullptr ? target : nick2uh(from, target, 0);
    if (resolved == nullptr) return;
    char address[MSGBUF];
    stringcpy(address, resolved);
    if (is_shitted(address, chan)) {
        send_to_user(from, "%s is in my shitlist already for this channel", target);
        return;
    }
    if (get_userlevel(address, chan) > mylevel && mylevel != LEVEL_SUPER) {
        send_to_user(from, "%s is a God compared to you on %s", target, chan);
        return;
    }
    if (std::strcmp(format_uh(address, 1), "*!*@*") == 0) {
        send_to_user(from, "Problem shitting *!*@*, try again");
        return;
    }
    int level = 0;
    if (!shit_level(from, levelword, &level)) return;
    shit_user(from, address, level, chan, rest, now + static_cast<time_t>(days) * DAY);
}

// QSHIT <nick> [reason]
void do_qshit(char* from, char* to, char* rest, int cmdlevel) {
    char* nick = chop(&rest);
    if (!need_args(from, "QSHIT", {nick})) return;
    const int mylevel = caller_level(from, "*");
    if (mylevel < cmdlevel) return;
    const char* resolved = nick2uh(from, nick, 0);
    if (resolved == nullptr) return;
    char address[MSGBUF];
    stringcpy(address, resolved);
    debug("(do_qshit) shitting %s\n", address);
    if (is_shitted(address, "*")) {
        send_to_user(from, "%s is in my shitlist already for this channel", nick);
        return;
    }
    if (get_userlevel(address, "*") >= mylevel && mylevel != LEVEL_SUPER) {
        send_to_user(from, "Unable to shit %s, insufficient access", nick);
        return;
    }
    const char* reason = (rest != nullptr && *rest != '\0') ? rest : "Leave Lamer!";
    shit_user(from, address, 2, "*", reason, now + QSHIT_SECONDS);
}

// RSHIT <channel> <nick|userhost>
void do_rshit(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = chop(&rest);
    if (chan == nullptr || !(is_channel_name(chan) || chan[0] == '*')) {
        usage(from, "RSHIT");
        return;
    }
    const int mylevel = caller_level(from, chan);
    if (mylevel < cmdlevel) return;
    char* target = nullptr;
    aUser* entry = target_entry(from, &rest, chan, NO_NICK, &target);
    if (entry == nullptr) return;
    if (mylevel < creator_level(entry, chan)) {
        send_to_user(from, "The person who did this shitlist has a higher level than you");
        return;
    }
    remove_user(entry);
    send_to_user(from, "User %s is no longer being shitted on %s", target, chan);
}

// SHITLVL <channel> <nick|userhost> <newlevel>
void do_cslvl(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = chop(&rest);
    if (!chan_or_all(chan)) {
        usage(from, "SHITLVL");
        return;
    }
    const int mylevel = caller_level(from, chan);
    if (mylevel < cmdlevel) return;
    char* target = nullptr;
    aUser* entry = target_entry(from, &rest, chan, NO_TARGET, &target);
    if (entry == nullptr) return;
    char* levelword = chop(&rest);
    if (!need_word(from, levelword, NO_LEVEL)) return;
    int level = 0;
    if (!shit_level(from, levelword, &level)) return;
    if (mylevel < std::min(creator_level(entry, chan), LEVEL_SUPER - 1)) {
        send_to_user(from, "The person who did this shitlist has a higher level than you");
        return;
    }
    entry->access = static_cast<unsigned>(level);
    send_to_user(from, "The level has been changed");
    check_shit();
}

// SHITLIST
void do_shitlist(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "------- Losers' Userhosts ----------- Channel - Lvl - Shitter");
    for (int i = 0; i < current->userlistSIZE; i++) {
        const aUser& u = current->userlistBASE[i];
        if (!u.used || u.type != USERLIST_SHIT) continue;
        char nick[NAMEBUF];
        stringcpy(nick, u.whoadd != nullptr ? getnick(u.whoadd) : "");
        send_to_user(from, "  %-30s %12s  %3d %10s",
                     u.parm.shitmask != nullptr ? u.parm.shitmask : "",
                     u.chanp != nullptr ? u.chanp : "", static_cast<int>(u.access), nick);
    }
    send_to_user(from, "%s", std::string(62, '-').c_str());
}

// CLEARSHIT
void do_clearshit(char* from, char* to, char* rest, int cmdlevel) {
    delete_shitlist();
    send_to_user(from, "Shitlist has been cleared");
}

// ---------------------------------------------------------------- kicksay

namespace {

// The text between the double quote at *p and the next one; *p moves past
// the closing quote. False when *p holds no quote or the text is empty.
bool quoted(const char** p, std::string* out) {
    if (**p != '"') return false;
    const char* end = std::strchr(*p + 1, '"');
    if (end == nullptr || end == *p + 1) return false;
    out->assign(*p + 1, static_cast<std::size_t>(end - (*p + 1)));
    *p = end + 1;
    return true;
}

}  // namespace

// KS <channel> <"String to kick on"> <"kick reason">
void do_kicksay(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = chop(&rest);
    if (!chan_or_all(chan)) {
        usage(from, "KS");
        return;
    }
    if (caller_level(from, chan) < cmdlevel) return;
    if (rest == nullptr || *rest != '"') {
        send_to_user(from, "Please put quotes (\"'s) around the arguements");
        send_to_user(from, "Example: KS * \"Fuck you\" \"No, fuck you %%n\"");
        return;
    }
    const char* p = rest;
    std::string words;
    std::string reason;
    bool ok = quoted(&p, &words);
    if (ok && *p == ' ') p++;
    ok = ok && quoted(&p, &reason);
    if (!ok) {
        usage(from, "KS");
        return;
    }
    if (const aUser* old = find_kicksay(words.c_str(), chan)) {
        send_to_user(from, "I'm already kicking on \"%s\"", old->parm.kicksay);
        return;
    }
    const std::string pattern = "*" + words + "*";
    aUser rec{};
    rec.used = 1;
    rec.ident = userident++;
    rec.type = USERLIST_KICKSAY;
    mstrcpy(&rec.chanp, chan);
    mstrcpy(&rec.whoadd, from);
    mstrcpy(&rec.reason, reason.c_str());
    mstrcpy(&rec.parm.kicksay, pattern.c_str());
    add_record(rec);
    send_to_user(from, "Now kicking on \"%s\" on %s", pattern.c_str(), chan);
}

// RKS <channel> <pattern of words banned>
void do_rkicksay(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = chop(&rest);
    if (!need_args(from, "RKS", {chan})) return;
    if (caller_level(from, chan) < cmdlevel) return;
    if (!is_channel_name(chan) && std::strcmp(chan, "*") != 0) {
        send_to_user(from, "Specify a channel name or '*' for all");
        return;
    }
    if (!need_word(from, rest, NO_KICKSAY)) return;
    aUser* entry = find_kicksay(rest, chan);
    if (entry == nullptr) {
        send_to_user(from, "I'm not kicking on that");
        return;
    }
    const std::string pattern = entry->parm.kicksay != nullptr ? entry->parm.kicksay : "";
    remove_user(entry);
    send_to_user(from, "No longer kicking on %s", pattern.c_str());
}

// KSLIST
void do_kslist(char* from, char* to, char* rest, int cmdlevel) {
    send_to_user(from, "--- Channel ------- String ---------- Kick Reason ------");
    for (int i = 0; i < current->userlistSIZE; i++) {
        const aUser& u = current->userlistBASE[i];
        if (!u.used || u.type != USERLIST_KICKSAY) continue;
        send_to_user(from, "%15s %s     %s", u.chanp != nullptr ? u.chanp : "",
                     u.parm.kicksay != nullptr ? u.parm.kicksay : "",
                     u.reason != nullptr ? u.reason : "");
    }
    send_to_user(from, "--- End of kicksay list ---");
}

// ---------------------------------------------------------------- files

// SAVELISTS
void do_savelists(char* from, char* to, char* rest, int cmdlevel) {
    const bool ok = saveuserlist() != 0;
    send_to_user(from, "Lists%s saved to file %s", ok ? "" : " could not be", current->Userfile);
}

// LOADLISTS
void do_loadlists(char* from, char* to, char* rest, int cmdlevel) {
    const bool ok = readuserlist() != 0;
    send_to_user(from, "Lists%s read from file %s", ok ? "" : " could not be", current->Userfile);
}

// SAVE
void do_saveall(char* from, char* to, char* rest, int cmdlevel) {
    do_savelists(from, to, rest, cmdlevel);
    do_savelevels(from, to, rest, cmdlevel);
}

// LOAD
void do_loadall(char* from, char* to, char* rest, int cmdlevel) {
    do_loadlists(from, to, rest, cmdlevel);
    do_loadlevels(from, to, rest, cmdlevel);
}

// ---------------------------------------------------------------- idle times

// IDLE <nick>
void do_idle(char* from, char* to, char* rest, int cmdlevel) {
    if (!need_args(from, "IDLE", {rest})) return;
    const int since = is_present(rest) ? get_idletime(rest) : -1;
    if (since < 0) {
        send_to_user(from, "That user is not on any of my channels");
        return;
    }
    send_to_user(from, "%s has been idle for %s", rest, idle2str(now - since, 0));
}

// SHOWIDLE [channel] [seconds]
void do_showidle(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = get_channel(to, &rest);
    if (caller_level(from, chan) < cmdlevel) return;
    char* word = chop(&rest);
    const int limit = word != nullptr ? command_number(word) : 5;
    show_idletimes(from, chan, limit);
}

// ---------------------------------------------------------------- history

// LAST [number of commands]
void do_last(char* from, char* to, char* rest, int cmdlevel) {
    char* word = chop(&rest);
    const int count = word != nullptr ? command_number(word) : 5;
    if (count < 1 || count > LASTCMDS) {
        usage(from, "LAST");
        return;
    }
    send_to_user(from, "[\037Last %i Commands\037]\n", count);
    for (int i = 0; i < count; i++) {
        if (current->lastcmds[i] == nullptr) {
            send_to_user(from, "(none)");
            break;
        }
        send_to_user(from, "%s", current->lastcmds[i]);
    }
    send_to_user(from, "\n[\037End of List\037]");
}

}  // namespace vorn

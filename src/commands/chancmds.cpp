// The channel commands: mode changes, removals, bans, topics, the bot's own
// channels, listings and speech. Every handler works on `current`; the
// dispatcher has already checked the caller's best level, verification and
// the DCC chat. Most handlers check the caller's level again for the one
// channel they act on, so that a master of one channel can't use them on
// another.
#include "commands/chancmds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "commands/help.h"
#include "core/debug.h"
#include "core/function.h"
#include "dcc/dcc.h"
#include "global.h"
#include "guard/protect.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "net/socket.h"
#include "structs.h"
#include "users/userlist.h"

namespace vorn {

namespace {

constexpr const char* RANDKICKS = "./randfiles/randkicks.q";
constexpr const char* RANDINSULT = "./randfiles/randinsult.q";
constexpr const char* RANDPICKUP = "./randfiles/randpickup.q";
constexpr const char* RANDSAY = "./randfiles/randsay.q";

// The caller reaches `cmdlevel` on `channel`.
bool has_level(const char* from, const char* channel, int cmdlevel) {
    return get_userlevel(from, channel) >= cmdlevel;
}

// The bot is a channel operator on the joined `channel`.
bool bot_opped(const char* channel) {
    return current != nullptr && (usermode(channel, current->nick) & CU_CHANOP) != 0;
}

// `rest` holds at least one word.
bool has_words(const char* rest) {
    if (rest == nullptr) return false;
    while (*rest == ' ') rest++;
    return *rest != '\0';
}

// The common frame: the resolved channel when the caller's level on it
// reaches `cmdlevel` (and, with `needop`, the bot is opped there); else null.
char* channel_frame(char* from, char* to, char** rest, int cmdlevel, bool needop) {
    char* channel = get_channel(to, rest);
    if (channel == nullptr || !has_level(from, channel, cmdlevel)) return nullptr;
    if (needop && !bot_opped(channel)) return nullptr;
    return channel;
}

// The joined `channel`; else the caller hears "I'm not on %s" and gets null.
aChan* joined_channel(const char* from, const char* channel) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr) send_to_user(from, "I'm not on %s", channel);
    return Chan;
}

// TOPIC, RT, SAY and ME: the common frame, then the usage line of `name`
// when the command came without any argument (a channel name alone counts
// as one: it goes on with an empty text). The channel, or null.
char* text_frame(char* from, char* to, char** rest, int cmdlevel, const char* name) {
    const bool args = *rest != nullptr;
    char* channel = channel_frame(from, to, rest, cmdlevel, false);
    if (channel == nullptr) return nullptr;
    if (!args) {
        usage(from, name);
        return nullptr;
    }
    return channel;
}

// The address of a target word (a nick seen on the bot's channels or a
// mask) copied into `address`; false when nick2uh knows none (it has told
// the caller).
bool target_address(const char* from, char* word, char (&address)[MSGBUF]) {
    const char* uh = nick2uh(from, word, 0);
    if (uh == nullptr) return false;
    stringcpy(address, uh);
    return true;
}

// A random line of `file` copied into `out`; false when the file gives none.
bool random_line(const char* file, char* out, std::size_t size) {
    const char* line = randstring(file);
    if (line == nullptr) return false;
    stringcpy(out, line, size);
    return true;
}

// The kick reason of KICK and SCREW: the given one, else a random line,
// else the fixed fallback.
void kick_reason(const char* rest, char* out, std::size_t size) {
    if (has_words(rest)) {
        stringcpy(out, rest, size);
        return;
    }
    if (!random_line(RANDKICKS, out, size) || out[0] == '\0') stringcpy(out, "Out you go!", size);
}

// ---------------------------------------------------------------- mode family

// OP, VOICE, DEOP, UNVOICE: `self` is the mode for the caller without names
// (0: usage line instead).
void mode_command(char* from, char* to, char* rest, int cmdlevel, const char* name, int filtmode,
                  int sign, int letter, bool self) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, true);
    if (channel == nullptr) return;
    if (!has_words(rest)) {
        if (self) {
            sendmode(channel, "%c%c %s", sign, letter, getnick(from));
        } else {
            usage(from, name);
        }
        return;
    }
    channel_massmode(channel, rest, filtmode, sign, letter);
}

// ---------------------------------------------------------------- removal family

// How one removal command punishes and answers.
struct Removal {
    int ban;              // 0 none, 1 ordinary mask (deop_ban), 2 site mask (deop_siteban)
    bool kick;            // kick the target
    bool random_reason;   // without a reason: a random kick line (else "Requested Kick")
    const char* attempt;  // the caller's kick reason when the target outranks him (address)
    const char* done;     // the reply (target, channel)
};

constexpr Removal R_KICK{0, true, true, "Kick attempt of %s", "%s kicked from %s"};
constexpr Removal R_KB{1, true, false, "Kickban attempt of %s", "%s kickbanned on %s"};
constexpr Removal R_SITEKB{2, true, false, "Sitekickban attempt of %s", "%s sitekickbanned on %s"};
constexpr Removal R_BAN{1, false, false, "Ban attempt of %s", "%s banned on %s"};
constexpr Removal R_SITEBAN{2, false, false, "Siteban attempt of %s", "%s sitebanned on %s"};

// `tmpl` (one of the texts above) with each "%s" replaced in turn by the
// next argument, copied as it stands: the texts come from a table, so they
// are not handed to a printf-style formatter.
std::string fill_in(const char* tmpl, const char* first, const char* second = "") {
    std::string out;
    const char* args[2] = {first, second};
    int n = 0;
    for (const char* p = tmpl; *p != '\0'; p++) {
        if (p[0] == '%' && p[1] == 's' && n < 2) {
            out += args[n++];
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// A protected target: the caller is kicked from `channel` with the attempt
// reason naming the target's address. True when that happened.
bool turned_against_caller(const char* from, const char* channel, const char* address,
                           const char* attempt) {
    if (get_userlevel(address, channel) <= get_userlevel(from, channel)) return false;
    char nick[NAMEBUF];
    stringcpy(nick, getnick(from));
    sendkick(channel, nick, "%s", fill_in(attempt, address).c_str());
    return true;
}

// KICK, KB, SITEKB, BAN, SITEBAN: "[channel] <nick> [reason]".
void removal_command(char* from, char* to, char* rest, int cmdlevel, const Removal& how) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, false);
    if (channel == nullptr) return;
    char* target = chop(&rest);
    if (!need_word(from, target, NO_NICK)) return;
    char address[MSGBUF];
    if (!target_address(from, target, address)) return;
    if (turned_against_caller(from, channel, address, how.attempt)) return;
    if (how.ban == 1) deop_ban(channel, target, address);
    if (how.ban == 2) deop_siteban(channel, target, address);
    if (how.kick) {
        char reason[MSGBUF];
        if (how.random_reason) {
            kick_reason(rest, reason, sizeof reason);
        } else {
            stringcpy(reason, has_words(rest) ? rest : "Requested Kick");
        }
        sendkick(channel, target, "%s", reason);
    }
    send_to_user(from, "%s", fill_in(how.done, target, channel).c_str());
}

// ---------------------------------------------------------------- topics

// TOPIC and RT: the checks before the topic is set; the joined channel or null.
aChan* topic_channel(const char* from, const char* channel) {
    aChan* Chan = joined_channel(from, channel);
    if (Chan == nullptr) return nullptr;
    if (Chan->topprot && !bot_opped(channel)) {
        send_to_user(from, "I'm not opped on %s", channel);
        return nullptr;
    }
    return Chan;
}

// ---------------------------------------------------------------- WHO

enum class WhoFilter { all, ops, nonops };

WhoFilter who_filter(const char* option) {
    if (option == nullptr) return WhoFilter::all;
    if (Strcasecmp(option, "-ops") == 0) return WhoFilter::ops;
    if (Strcasecmp(option, "-nonops") == 0) return WhoFilter::nonops;
    return WhoFilter::all;
}

// One WHO line for a member; false when the member is filtered out.
bool who_line(const char* from, const char* channel, const aChanUser* u, WhoFilter filter,
              const char* pattern) {
    bool op = (u->flags & CU_CHANOP) != 0;
    if ((filter == WhoFilter::ops && !op) || (filter == WhoFilter::nonops && op)) return false;
    char nuh[NAMEBUF];
    stringcpy(nuh, get_nuh(u));
    if (pattern != nullptr && matches(pattern, nuh) != 0) return false;
    int level = get_userlevel(nuh, channel);
    char type = 'u';
    if (level == 0) {
        level = get_shitlevel(nuh, channel);
        if (level != 0) type = 's';
    }
    if (level == LEVEL_BOT) type = 'b';
    char mode = op ? '@' : (u->flags & CU_VOICE) ? '+' : ' ';
    const char* bang = std::strchr(nuh, '!');
    send_to_user(from, "%4i%c   %c %9s %s", level, type, mode, u->nick,
                 bang != nullptr ? bang + 1 : "");
    return true;
}

// ---------------------------------------------------------------- speech

// INSULT and PICKUP: "[nick|channel]" with a random line of `file`.
void random_speech(char* from, char* to, char* rest, const char* file, const char* name) {
    char* target = chop(&rest);
    char* channel = get_channel(to, &rest);
    char line[MSGBUF];
    if (!random_line(file, line, sizeof line)) {
        send_to_user(from, "Couldn't open the file %s", file);
        return;
    }
    if (target != nullptr) {
        sendprivmsg(target, "%s", line);
        send_to_user(from, "(%s) %s", target, line);
        return;
    }
    if (is_channel_name(to)) {
        sendprivmsg(channel, "%s", line);
        return;
    }
    usage(from, name);
}

// MSG to "=nick!user@host": into that DCC chat of the bot. Only a chat
// that is connected and takes the line counts as sent; an offer still
// waiting for its connection is no DCC connection yet.
void msg_to_chat(const char* from, const char* who, const char* text) {
    if (send_chat(who, text) == 0) {
        send_to_user(from, "I have no DCC connection to %s", who);
        return;
    }
    send_to_user(from, "Message sent to %s", who);
}

}  // namespace

// ---------------------------------------------------------------- screw bans

void screwban_format(char* mask) {
    if (mask == nullptr) return;
    debug("[screwban_format] %s\n", mask);
    const int len = static_cast<int>(std::strlen(mask));
    if (len <= 8) return;
    constexpr double SCALE = 2147483648.0;  // 2^31: d() / SCALE lies in [0, 1)
    const int rounds = static_cast<int>((len - 14) * (static_cast<double>(d()) / SCALE) + 4);
    for (int i = 0; i < rounds; i++) {
        const int pos = static_cast<int>((len - 1) * (static_cast<double>(d()) / SCALE));
        if (std::strchr("!@*?", mask[pos]) != nullptr) continue;
        mask[pos] = "?*??"[static_cast<int>(3 * (static_cast<double>(d()) / SCALE))];
    }
}

void deop_screwban(const char* channel, const char* nick, const char* userhost) {
    if (channel == nullptr || nick == nullptr || userhost == nullptr) return;
    char first[NAMEBUF];
    char second[NAMEBUF];
    stringcpy(first, format_uh(userhost, 1));
    stringcpy(second, format_uh(userhost, 1));
    screwban_format(first);
    screwban_format(second);
    sendmode(channel, "-o+bb %s %s %s", nick, first, second);
}

// ---------------------------------------------------------------- mode family

// OP [channel] [nick|mask ...]
void do_op(char* from, char* to, char* rest, int cmdlevel) {
    mode_command(from, to, rest, cmdlevel, "OP", 0x02, '+', 'o', true);
}

// VOICE [channel] [nick|mask ...]
void do_voice(char* from, char* to, char* rest, int cmdlevel) {
    mode_command(from, to, rest, cmdlevel, "VOICE", 0x03, '+', 'v', true);
}

// DEOP [channel] <nick|mask ...>
void do_deop(char* from, char* to, char* rest, int cmdlevel) {
    mode_command(from, to, rest, cmdlevel, "DEOP", 0x02, '-', 'o', false);
}

// UNVOICE [channel] <nick|mask ...>
void do_unvoice(char* from, char* to, char* rest, int cmdlevel) {
    mode_command(from, to, rest, cmdlevel, "UNVOICE", 0x03, '-', 'v', false);
}

// UP [channel]
void do_opme(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, true);
    if (channel != nullptr) sendmode(channel, "+o %s", getnick(from));
}

// DOWN [channel]
void do_deopme(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, true);
    if (channel != nullptr) sendmode(channel, "-o %s", getnick(from));
}

// ---------------------------------------------------------------- removal family

// KICK [channel] <nick> [reason]
void do_kick(char* from, char* to, char* rest, int cmdlevel) {
    removal_command(from, to, rest, cmdlevel, R_KICK);
}

// KB [channel] <nick> [reason]
void do_kickban(char* from, char* to, char* rest, int cmdlevel) {
    removal_command(from, to, rest, cmdlevel, R_KB);
}

// SITEKB [channel] <nick> [reason]
void do_sitekickban(char* from, char* to, char* rest, int cmdlevel) {
    removal_command(from, to, rest, cmdlevel, R_SITEKB);
}

// BAN [channel] <nick>
void do_ban(char* from, char* to, char* rest, int cmdlevel) {
    removal_command(from, to, rest, cmdlevel, R_BAN);
}

// SITEBAN [channel] <nick>
void do_siteban(char* from, char* to, char* rest, int cmdlevel) {
    removal_command(from, to, rest, cmdlevel, R_SITEBAN);
}

// SCREW [channel] <nick> [reason]
void do_screwban(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, false);
    if (channel == nullptr) return;
    char* target = chop(&rest);
    if (!need_args(from, "SCREW", {target})) return;
    if (!isnick(target)) {
        send_to_user(from, "Invalid nickname: %s", target);
        return;
    }
    char address[MSGBUF];
    if (!target_address(from, target, address)) return;
    if (turned_against_caller(from, channel, address, "Ban attempt of %s")) return;
    deop_screwban(channel, target, address);
    char reason[MSGBUF];
    kick_reason(rest, reason, sizeof reason);
    sendkick(channel, target, "%s", reason);
}

// ---------------------------------------------------------------- bans

// UNBAN [channel] [nick|userhost]
void do_unban(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, true);
    if (channel == nullptr) return;
    char* word = chop(&rest);
    if (word == nullptr) {
        channel_unban(channel, from);
        send_to_user(from, "You have been unbanned on %s", channel);
        return;
    }
    if (std::strchr(word, '*') != nullptr) {
        channel_massunban(channel, word, 0);
        return;
    }
    char address[MSGBUF];
    if (!target_address(from, word, address)) return;
    channel_unban(channel, address);
    send_to_user(from, "%s unbanned on %s", address, channel);
}

// BANLIST [channel]
void do_banlist(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, false);
    if (channel == nullptr) return;
    const aChan* Chan = joined_channel(from, channel);
    if (Chan == nullptr) return;
    if (Chan->banned == nullptr) {
        send_to_user(from, "There are no active bans on %s", channel);
        return;
    }
    send_to_user(from,
                 "[\x1f"
                 "Banlist on %s\x1f]\n\n\x1f"
                 "Ban pattern\x1f%30s",
                 channel, "\x1fSet by\x1f");
    for (const aBan* b = Chan->banned; b != nullptr; b = b->next) {
        send_to_user(from, "%-30s   %s", b->banstring, b->bannedby);
    }
    send_to_user(from,
                 "\n[\x1f"
                 "End of Banlist\x1f]");
}

// ---------------------------------------------------------------- topics

// TOPIC [channel] <text>
void do_topic(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = text_frame(from, to, &rest, cmdlevel, "TOPIC");
    if (channel == nullptr) return;
    aChan* Chan = topic_channel(from, channel);
    if (Chan == nullptr) return;
    to_server("TOPIC %s :%s", channel, rest != nullptr ? rest : "");
    Chan->last_topic = now;
    send_to_user(from, "Topic changed on %s", channel);
}

// RT <channel>
void do_randomtopic(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = text_frame(from, to, &rest, cmdlevel, "RT");
    if (channel == nullptr) return;
    if (topic_channel(from, channel) == nullptr) return;
    char line[MSGBUF];
    if (!random_line(RANDSAY, line, sizeof line)) {
        send_to_user(from, "Couldn't open the file %s", RANDSAY);
        return;
    }
    to_server("TOPIC %s :%s", channel, line);
    send_to_user(from, "Topic changed on %s", channel);
}

// ---------------------------------------------------------------- the bot's channels

// JOIN <channel> [key]
void do_join(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = chop(&rest);
    if (!need_args(from, "JOIN", {channel})) return;
    if (!is_channel_name(channel)) {
        send_to_user(from, "Invalid channel name");
        return;
    }
    if (!has_level(from, channel, cmdlevel)) return;
    send_to_user(from, "Attempting the join of %s", channel);
    join_channel(channel, rest != nullptr ? rest : "", 1);
}

// PART [channel]
void do_part(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, false);
    if (channel == nullptr) return;
    aChan* Chan = joined_channel(from, channel);
    if (Chan == nullptr) return;
    send_to_user(from, "Leaving %s", channel);
    Chan->active = 2;
    Chan->rejoin = 0;
    to_server("PART %s", channel);
    if (current->CurrentChan != Chan) return;
    current->CurrentChan = nullptr;
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        if (c->active == 1) {
            current->CurrentChan = c;
            break;
        }
    }
}

// CYCLE [channel]
void do_cycle(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, false);
    if (channel == nullptr) return;
    if (joined_channel(from, channel) == nullptr) return;
    send_to_user(from, "Cycling channel %s", channel);
    cycle_channel(channel);
}

// FORGET <channel>
void do_forget(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = chop(&rest);
    if (!need_args(from, "FORGET", {channel})) return;
    if (!has_level(from, channel, cmdlevel)) return;
    aChan* Chan = find_channel(channel, 2);
    if (Chan == nullptr) {
        send_to_user(from, "Channel %s is not in memory", channel);
        return;
    }
    if (delete_channel(&current->Channels, Chan) != 0) {
        send_to_user(from, "Channel %s is now forgotten", channel);
    } else {
        send_to_user(from, "Channel %s couldn't be forgotten", channel);
    }
}

// CCHAN [channel]
void do_cchan(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = chop(&rest);
    if (channel == nullptr) {
        const aChan* Chan = current->CurrentChan;
        send_to_user(from, "Current channel: %s", Chan != nullptr ? Chan->name : "(none)");
        return;
    }
    aChan* Chan = joined_channel(from, channel);
    if (Chan == nullptr) return;
    current->CurrentChan = Chan;
    send_to_user(from, "Current channel: %s", Chan->name);
}

// ---------------------------------------------------------------- listings

// NAMES [channel]
void do_names(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, false);
    if (channel != nullptr) show_names_on_channel(from, channel);
}

// WHO [channel] [-ops|-nonops] [pattern]
void do_showusers(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, false);
    if (channel == nullptr) return;
    const char* option = nullptr;
    const char* pattern = chop(&rest);
    if (pattern != nullptr && pattern[0] == '-') {
        option = pattern;
        pattern = chop(&rest);
    } else if (pattern != nullptr) {
        const char* next = chop(&rest);
        if (next != nullptr && next[0] == '-') option = next;
    }
    const aChan* Chan = find_channel(channel, 3);
    if (Chan == nullptr) {
        send_to_user(from, "I have no information on %s", channel);
        return;
    }
    send_to_user(from, "[\x1fUsers on %s%s\x1f]\n", channel,
                 Chan->active == 1 ? "" : " (from memory)");
    const WhoFilter filter = who_filter(option);
    int shown = 0;
    for (const aChanUser* u = Chan->users; u != nullptr; u = u->next) {
        if (who_line(from, channel, u, filter, pattern)) shown++;
    }
    if (Chan->users == nullptr) {
        send_to_user(from, "No users found");
    } else if (shown == 0) {
        send_to_user(from, "No matching users found");
    }
    send_to_user(from,
                 "\n[\x1f"
                 "End of Userlist\x1f]");
}

// ---------------------------------------------------------------- speech

// SAY [channel] <message>
void do_say(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = text_frame(from, to, &rest, cmdlevel, "SAY");
    if (channel == nullptr) return;
    sendprivmsg(channel, "%s", rest != nullptr ? rest : "");
}

// ME [channel] <action>
void do_me(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = text_frame(from, to, &rest, cmdlevel, "ME");
    if (channel == nullptr) return;
    send_ctcp(channel, "ACTION %s", rest != nullptr ? rest : "");
}

// MSG <nick|channel|=nick!user@host> <message>
void do_msg(char* from, char* to, char* rest, int cmdlevel) {
    char* target = chop(&rest);
    if (target == nullptr || !has_words(rest)) {
        usage(from, "MSG");
        return;
    }
    if (is_channel_name(target)) {
        if (has_level(from, target, cmdlevel)) sendprivmsg(target, "%s", rest);
        return;
    }
    if (Strcasecmp(target, current->nick) == 0) {
        send_to_user(from, "Nice try, but I don't think so");
        return;
    }
    if (target[0] == '=') {
        msg_to_chat(from, target + 1, rest);
        return;
    }
    sendprivmsg(target, "%s", rest);
    send_to_user(from, "Message sent to %s", target);
}

// WALL [channel] <message>
void do_wall(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = get_channel(to, &rest);
    const aChan* Chan = joined_channel(from, channel);
    if (Chan == nullptr) return;
    const char* text = rest != nullptr ? rest : "";
    if (will.onotice) {
        to_server("NOTICE @%s :[Wallop/%s] %s", channel, channel, text);
    } else {
        for (const aChanUser* u = Chan->users; u != nullptr; u = u->next) {
            if (u->flags & CU_CHANOP)
                to_server("NOTICE %s :[Wallop/%s] %s", u->nick, channel, text);
        }
    }
    send_to_user(from, "Sent wallop to %s", channel);
}

// INSULT [nick|channel]
void do_insult(char* from, char* to, char* rest, int cmdlevel) {
    random_speech(from, to, rest, RANDINSULT, "INSULT");
}

// PICKUP [nick|channel]
void do_pickup(char* from, char* to, char* rest, int cmdlevel) {
    random_speech(from, to, rest, RANDPICKUP, "PICKUP");
}

// MODE <channel> <modes>
void do_mode(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = chop(&rest);
    if (!need_args(from, "MODE", {channel})) return;
    if (has_level(from, channel, cmdlevel)) sendmode(channel, "%s", rest != nullptr ? rest : "");
}

// INVITE [channel] [nick ...]
void do_invite(char* from, char* to, char* rest, int cmdlevel) {
    char* channel = channel_frame(from, to, &rest, cmdlevel, false);
    if (channel == nullptr) return;
    if (joined_channel(from, channel) == nullptr) return;
    if (!has_words(rest)) {
        to_server("INVITE %s %s", getnick(from), channel);
    } else {
        for (char* nick = chop(&rest); nick != nullptr; nick = chop(&rest)) {
            to_server("INVITE %s %s", nick, channel);
        }
    }
    send_to_user(from, "User(s) invited to %s", channel);
}

// CHANNELS
void do_channels(char* from, char* to, char* rest, int cmdlevel) {
    if (current == nullptr) return;
    if (current->Channels == nullptr) {
        send_to_user(from, "I'm not active on any channels");
        return;
    }
    send_to_user(
        from,
        "[\x1f"
        "Channel\x1f]                             [\x1fUsers\x1f]   [\x1fOps\x1f]   [\x1fVoiced\x1f]   [\x1fModes\x1f]\n");
    for (aChan* c = current->Channels; c != nullptr; c = c->next) {
        char first[MSGBUF];
        std::snprintf(first, sizeof first, "%c%s%s", c->active == 1 && c->bot_is_op ? '@' : ' ',
                      c->name, c == current->CurrentChan ? " (current)" : "");
        char second[MSGBUF];
        if (c->active == 1) {
            int members = 0, ops = 0, voiced = 0;
            for (aChanUser* u = c->users; u != nullptr; u = u->next) {
                members++;
                if (u->flags & CU_CHANOP) {
                    ops++;
                } else if (u->flags & CU_VOICE) {
                    voiced++;
                }
            }
            std::snprintf(second, sizeof second, "%-10i%-8i%-11i%s", members, ops, voiced,
                          chan_modestr(c));
        } else {
            std::snprintf(second, sizeof second, "--        --      --         %s",
                          c->rejoin ? "(Trying to rejoin...)" : "(Inactive)");
        }
        send_to_user(from, "%-35s   %s", first, second);
    }
    send_to_user(from,
                 "\n[\x1f"
                 "End of Channels\x1f]");
}

}  // namespace vorn

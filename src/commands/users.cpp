// The user commands: ADD, DEL, USER, CLVL, SETPASS, USTATS, ACCESS, HOST,
// USERLIST, and the caller's own standing: VERIFY, UNVERIFY, PASSWD.
//
// Every handler works on the store of `current`; the dispatcher has already
// checked the caller's best level and verification. A failed level check
// ends a handler without a reply. Passwords given to these commands are
// hashed at once and never repeated in a reply or written to the debug log.
#include "commands/users.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "commands/help.h"
#include "config/vars.h"
#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "guard/events.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "link/link.h"
#include "net/socket.h"
#include "users/throttle.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// A handle of MAXHANDLE characters plus its terminating NUL just fills a NICKBUF buffer. do_del
// copies the name into such a buffer, so the two sizes must stay in step.
constexpr int MAXHANDLE = NICKBUF - 1;  // 31
// Must not exceed 4, the length of the word "none": do_setpass tests the length before it looks
// for "none", so a larger minimum would make removing a password impossible.
constexpr int MINPASS = 4;
constexpr int MAXPASS = 50;

// A whole number: an optional sign and digits only.
bool whole_number(const char* word) {
    if (word == nullptr) return false;
    if (*word == '-' || *word == '+') word++;
    // At least one digit must follow the sign, so "", "-" and "+" fail here. Signed words such as
    // "-5" pass, which is why callers still test the range of the value.
    if (*word < '0' || *word > '9') return false;
    for (; *word != '\0'; word++) {
        if (*word < '0' || *word > '9') return false;
    }
    return true;
}

// The password word as it is hashed: cut at MAXPASS characters.
void take_password(char (&out)[MAXPASS + 1], const char* word) { stringcpy(out, word); }

// The record's channel for a reply (a record read without one has none).
const char* chan_text(const aUser* u) { return u->chanp != nullptr ? u->chanp : ""; }

}  // namespace

int caller_level(const char* from, const char* channel) {
    // Only the first character is tested, and a null channel goes on to get_userlevel as it is.
    if (channel != nullptr && channel[0] == '*') return get_userlevel(from, "-");
    return get_userlevel(from, channel);
}

const char* time_text(time_t when) {
    // The result goes straight into %s formats, so a null from time2str must become an empty
    // string.
    const char* t = time2str(when);
    return t != nullptr ? t : "";
}

// ---------------------------------------------------------------- ADD

namespace {

// The mask of a new user: the address word of ADD as a ban-style mask. False
// when the nick is unknown or the mask would match everyone or has not the
// nick!user@host shape (the caller has been told).
bool new_user_mask(const char* from, char* who, char (&mask)[NAMEBUF]) {
    // An account mask has no nick!user@host shape, so it must return before nick2uh and the two
    // shape tests, which would refuse it.
    if (mask_account(who) != nullptr) {  // "$a:<account>": the services account
        stringcpy(mask, who);
        return true;
    }
    const char* resolved = nick2uh(from, who, 1);
    if (resolved == nullptr) return false;
    stringcpy(mask, resolved);
    // matches returns 0 for a match. "!@" is an address with empty nick, user and host, so only a
    // mask with nothing but wildcards around the separators matches it: "*!*@*" is refused here,
    // "*!joe@*" is not.
    if (matches(mask, "!@") == 0) {
        send_to_user(from, "Problem adding %s (global mask)", mask);
        return false;
    }
    // Here the mask is the text and the pattern gives the shape: a mask without a "!" followed
    // later by an "@" does not match and is refused.
    if (matches("*!*@*", mask) != 0) {
        send_to_user(from, "Problem adding %s (invalid mask)", mask);
        return false;
    }
    return true;
}

}  // namespace

// ADD <handle> <channel> <nick|userhost> <level> [aop] [prot] [pass]
void do_add(char* from, char* to, char* rest, int cmdlevel) {
    char* handle = chop(&rest);
    char* chan = chop(&rest);
    if (chan == nullptr || !(is_channel_name(chan) || std::strcmp(chan, "*") == 0)) {
        usage(from, "ADD");
        return;
    }
    const int mylevel = caller_level(from, chan);
    if (mylevel < cmdlevel) return;
    if (std::strlen(handle) > static_cast<std::size_t>(MAXHANDLE)) {
        send_to_user(from, "Handle must be between 1 and %i chars in length", MAXHANDLE);
        return;
    }
    if (const aUser* other = find_handle(handle)) {
        send_to_user(from, "Handle %s is already in use", other->name);
        return;
    }
    char* who = chop(&rest);
    if (!need_word(from, who, NO_TARGET)) return;
    char* levelword = chop(&rest);
    if (!need_word(from, levelword, NO_LEVEL)) return;
    char* aopword = chop(&rest);
    char* protword = chop(&rest);
    char* password = chop(&rest);
    if (!whole_number(levelword)) {
        usage(from, "ADD");
        return;
    }
    char mask[NAMEBUF];
    if (!new_user_mask(from, who, mask)) return;
    const int level = command_number(levelword);
    if (level != LEVEL_BOT && (level < 0 || level > LEVEL_SUPER)) {
        send_to_user(from, "Valid levels are from 0 thru %i", LEVEL_SUPER);
        return;
    }
    if (mylevel != LEVEL_SUPER && level > mylevel) {
        send_to_user(from, "Level must be less than or equal to yours on %s", chan);
        return;
    }
    if (aopword == nullptr) aopword = const_cast<char*>("0");
    if (protword == nullptr) protword = const_cast<char*>("0");
    if (!whole_number(aopword) || !whole_number(protword)) {
        usage(from, "ADD");
        return;
    }
    const int aop = command_number(aopword);
    const int prot = command_number(protword);
    if (prot < 0 || prot > 4 || (aop != 0 && aop != 1)) {
        usage(from, "ADD");
        return;
    }
    if (is_user(mask, chan)) {
        send_to_user(from, "%s %s on %s is already a user", who, mask, chan);
        return;
    }
    char hash[PASSBUF] = {};
    if (level != LEVEL_BOT && password != nullptr && *password != '\0') {
        char plain[MAXPASS + 1];
        take_password(plain, password);
        makepass(hash, plain);
    }
    aUser* user = add_to_userlist(handle, level, aop, prot, chan, hash);
    if (user == nullptr) {
        send_to_user(from, "Problem adding the user");
        return;
    }
    addmasktouser(user, mask);
    send_to_user(from, "%s has been added as %s on %s", user->name, mask, chan);
    send_to_user(from, "Access level: %i  Auto-op: %s  Protect level: %i  %s %s", level,
                 aop ? "Yes" : "No", prot, hash[0] ? "Password:" : "", "");
}

// ---------------------------------------------------------------- DEL

// DEL <handle>
void do_del(char* from, char* to, char* rest, int cmdlevel) {
    if (get_userlevel(from, nullptr) < cmdlevel) return;
    char* handle = chop(&rest);
    if (!need_args(from, "DEL", {handle})) return;
    aUser* user = find_handle(handle);
    if (user == nullptr) {
        send_to_user(from, "Unknown handle");
        return;
    }
    // A record for every channel takes a global level: a master of one
    // channel purges nobody's global record.
    const int mylevel = get_userlevel(from, record_channel(user->chanp));
    if (user->access == LEVEL_BOT && mylevel == LEVEL_SUPER) {
        send_to_user(from, "Deleting bot %s", user->name);
    } else if (static_cast<int>(user->access) > mylevel) {
        send_to_user(from, "%s has a higher immortality level than you on %s", user->name,
                     chan_text(user));
        return;
    }
    char name[NICKBUF];
    stringcpy(name, user->name);
    remove_user(user);
    send_to_user(from, "User %s has been purged", name);
}

// ---------------------------------------------------------------- USER

namespace {

// The modifiers of USER: -1 for "not given", else the wanted value.
struct UserMods {
    int avoice = -1;
    int aop = -1;
    int echo = -1;
    int prot = -1;
};

// Reads every modifier word of `rest`; false on any word that is not one,
// or when there is none at all.
bool read_modifiers(char* rest, UserMods& mods) {
    // Counts the accepted words, so that a line without modifiers is reported as a usage error and
    // not as an unmodified user.
    int seen = 0;
    for (char* word = chop(&rest); word != nullptr; word = chop(&rest)) {
        if (word[0] != '+' && word[0] != '-') return false;
        const bool on = word[0] == '+';
        const char* name = word + 1;
        if (Strcasecmp(name, "AV") == 0) {
            // The bool is stored as 1 or 0, so "-AV" gives 0, which differs from the -1 of a
            // modifier that was not given. When a modifier is repeated the last word wins.
            mods.avoice = on;
        } else if (Strcasecmp(name, "AO") == 0) {
            mods.aop = on;
        } else if (Strcasecmp(name, "ECHO") == 0) {
            mods.echo = on;
        } else if (name[0] == 'P' || name[0] == 'p') {
            // Any name that begins with P is taken as a protection level, and what follows the P
            // must pass the digit tests: "+PROT" fails because "ROT" is not a single digit.
            const char* digit = name + 1;
            const bool one_digit = digit[0] >= '0' && digit[0] <= '9' && digit[1] == '\0';
            if (on) {
                // Switching on needs a level from 0 to 4: "+P3" gives 3, while "+P", "+P5" and
                // "+P12" are refused.
                if (!one_digit || digit[0] > '4') return false;
                mods.prot = digit[0] - '0';
            } else {
                // Switching off needs no digit and ignores the value of one that is given: "-P"
                // and "-P3" both set level 0.
                if (digit[0] != '\0' && !one_digit) return false;
                mods.prot = 0;
            }
        } else {
            return false;
        }
        seen++;
    }
    return seen > 0;
}

// Sets one bit-field to `want` (unless -1); 1 when that changed it.
template <typename Set>
int apply(int want, unsigned have, Set set) {
    // The negative test must come first: as an unsigned number -1 would be a huge value that
    // differs from the field and would be stored.
    if (want < 0 || static_cast<unsigned>(want) == have) return 0;
    set(static_cast<unsigned>(want));
    return 1;
}

}  // namespace

// USER <handle> <+|-AV|AO|ECHO|Pn ...>
void do_user(char* from, char* to, char* rest, int cmdlevel) {
    char* handle = chop(&rest);
    if (!need_args(from, "USER", {handle})) return;
    aUser* user = find_handle(handle);
    if (user == nullptr) {
        send_to_user(from, "Unknown user: %s", handle);
        return;
    }
    // Only the caller's records for all channels speak for a global record.
    const aUser* mine = find_user(from, record_channel(user->chanp));
    if (mine == nullptr) {
        send_to_user(from, "Access denied (you have no access on %s)", chan_text(user));
        return;
    }
    const bool global_owner =
        mine->access == LEVEL_SUPER && mine->chanp != nullptr && mine->chanp[0] == '*';
    if (user->access > mine->access && !global_owner) {
        send_to_user(from, "Access denied (%s has higher access than you)", user->name);
        return;
    }
    UserMods mods;
    if (!read_modifiers(rest, mods)) {
        usage(from, "USER");
        return;
    }
    int changes = 0;
    changes += apply(mods.avoice, user->avoice, [&](unsigned v) { user->avoice = v; });
    changes += apply(mods.aop, user->aop, [&](unsigned v) { user->aop = v; });
    changes += apply(mods.echo, user->echo, [&](unsigned v) { user->echo = v; });
    changes += apply(mods.prot, user->prot, [&](unsigned v) { user->prot = v; });
    if (changes > 0) {
        send_to_user(from, "User %s has been modified", user->name);
    } else {
        send_to_user(from, "User %s is unmodified", user->name);
    }
}

// ---------------------------------------------------------------- CLVL

// CLVL [channel] <handle> <level>
void do_clvl(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = get_channel(to, &rest);
    char* handle = chop(&rest);
    char* levelword = chop(&rest);
    if (!need_args(from, "CLVL", {handle, levelword})) return;
    aUser* user = find_handle(handle);
    if (user == nullptr) {
        send_to_user(from, "Unknown user: %s", handle);
        return;
    }
    // The level must hold on the channel named and on the record's own
    // channel: a master of one channel changes no levels elsewhere.
    const int mylevel =
        std::min(get_userlevel(from, chan), get_userlevel(from, record_channel(user->chanp)));
    if (mylevel < static_cast<int>(user->access)) {
        send_to_user(from, "access denied");
        return;
    }
    if (check_for_number(from, levelword)) return;
    const int level = command_number(levelword);
    if (level > mylevel) {
        send_to_user(from, "access denied");
        return;
    }
    if (level < 0 || level > LEVEL_SUPER) {
        send_to_user(from, "Valid levels are from 0 thru %i", LEVEL_SUPER);
        return;
    }
    send_to_user(from, "Level changed from %i to %i", static_cast<int>(user->access), level);
    user->access = static_cast<unsigned>(level);
}

// ---------------------------------------------------------------- SETPASS

// SETPASS <handle> <password|none>
void do_setpass(char* from, char* to, char* rest, int cmdlevel) {
    char* handle = chop(&rest);
    char* word = chop(&rest);
    if (!need_args(from, "SETPASS", {handle, word})) return;
    if (std::strlen(word) < static_cast<std::size_t>(MINPASS)) {
        send_to_user(from, "Password must be at least %i characters long", MINPASS);
        return;
    }
    char plain[MAXPASS + 1];
    take_password(plain, word);
    aUser* user = find_handle(handle);
    if (user == nullptr) {
        send_to_user(from, "Unknown handle");
        return;
    }
    // A global record's password is set with a global level only.
    const int mylevel = get_userlevel(from, record_channel(user->chanp));
    if (mylevel < static_cast<int>(user->access)) {
        send_to_user(from, "access denied");
        return;
    }
    if (Strcasecmp(plain, "none") == 0) {
        if (mylevel < LEVEL_TRUSTED) {
            send_to_user(from, "access denied");
            return;
        }
        user->pass[0] = '\0';
        send_to_user(from, "Password for %s has been removed", user->name);
        return;
    }
    makepass(user->pass, plain);
    send_to_user(from, "New password for %s has been set", user->name);
}

// ---------------------------------------------------------------- PASSWD

// PASSWD [oldpassword] <newpassword>
void do_passwd(char* from, char* to, char* rest, int cmdlevel) {
    char* first = chop(&rest);
    if (!need_args(from, "PASSWD", {first})) return;
    aUser* user = find_user(from, nullptr);
    if (user == nullptr) return;
    const char* oldword = nullptr;
    const char* newword = first;
    if (user->pass[0] != '\0') {
        oldword = first;
        newword = chop(&rest);
        if (!need_args(from, "PASSWD", {newword})) return;
    }
    if (std::strlen(newword) < static_cast<std::size_t>(MINPASS)) {
        send_to_user(from, "Password must be at least %i characters long", MINPASS);
        return;
    }
    if (oldword != nullptr) {
        char old[MAXPASS + 1];
        take_password(old, oldword);
        if (!passmatch(old, user->pass)) {
            send_to_user(from, "Old password is not correct");
            return;
        }
    }
    char plain[MAXPASS + 1];
    take_password(plain, newword);
    makepass(user->pass, plain);
    send_to_user(from, "New password has been set");
}

// ---------------------------------------------------------------- VERIFY, UNVERIFY

// VERIFY <password>
void do_auth(char* from, char* to, char* rest, int cmdlevel) {
    const aUser* user = find_user(from, nullptr);
    if (user == nullptr) return;
    if (user->pass[0] == '\0') {
        send_to_user(from, "You don't need a password to do commands");
        return;
    }
    if (verified(from)) {
        send_to_user(from, "You have already been authorized");
        return;
    }
    char* word = chop(&rest);
    if (word == nullptr) {
        send_to_user(from, "No password given, not verified");
        return;
    }
    // A throttled host gets the answer for a wrong password, and no check.
    const char* host = throttle_host(from);
    if (!throttle_admit(host)) {
        throttle_failure(host);
        send_to_user(from, "Incorrect password, not authorized");
        return;
    }
    char plain[MAXPASS + 1];
    take_password(plain, word);
    if (!correct_password(from, plain)) {
        throttle_failure(host);
        send_to_user(from, "Incorrect password, not authorized");
        return;
    }
    throttle_success(host);
    if (static_cast<int>(user->access) < max_userlevel(from)) {
        send_to_user(from, "User record conflict");
        return;
    }
    aTime* entry = make_time(&current->Auths, from);
    entry->time = now;
    send_to_user(from, "You are now officially immortal");
    op_all_chan(from);
    if constexpr (VORN_LINK) {
        char args[MSGBUF];
        std::snprintf(args, sizeof args, "%s %s", from, plain);
        Link_userverify(nullptr, args);
    }
}

// UNVERIFY
void do_unverify(char* from, char* to, char* rest, int cmdlevel) {
    aTime* entry = find_time(&current->Auths, from);
    if (entry == nullptr) {
        send_to_user(from, "You are not verified");
        return;
    }
    remove_time(&current->Auths, entry);
    send_to_user(from, "You are now mortal");
}

// ---------------------------------------------------------------- ACCESS

// ACCESS [channel] [nick|userhost|<cmdchar>command]
void do_access(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = get_channel(to, &rest);
    char* word = chop(&rest);
    // The second test matters when the bot has no command character: '\0' would otherwise equal
    // the first character of an empty word.
    if (word != nullptr && word[0] == current->cmdchar && current->cmdchar != '\0') {
        const int needed = level_needed(word + 1);
        // A negative answer gives no level to show, and the command then ends without a reply.
        if (needed >= 0) {
            send_to_user(from, "The immortality level needed for that command is: %i", needed);
        }
        return;
    }
    char address[MSGBUF];
    if (word != nullptr) {
        const char* resolved = nick2uh(from, word, 0);
        if (resolved == nullptr) return;
        stringcpy(address, resolved);
    } else {
        stringcpy(address, from);
    }
    const char* shown = address;
    // For an address that starts with "$" and contains an "@", the text after the first "@" is
    // used both in the reply and for the level lookup. Without an "@" the address is used whole.
    if (address[0] == '$') {
        const char* at = std::strchr(address, '@');
        if (at != nullptr) shown = at + 1;
    }
    send_to_user(from, "Immortality Level for %s", shown);
    send_to_user(from, "Channel: %s  Access: %i", chan, get_userlevel(shown, chan));
}

// ---------------------------------------------------------------- USTATS

namespace {

// vstate indexes vtext and must be 0, 1 or 2: no password, verified, not verified. do_stats works
// it out, because it depends on whether the user was named by handle or by address.
void show_user_stats(const char* from, const char* address, const char* chan, const aUser* user,
                     int vstate) {
    aChan* Chan = find_channel(chan, 3);
    send_to_user(from, "[Immortality stats for %s on %s]", address, chan);
    send_to_user(from, "          Handle: %s", user->name);
    send_to_user(from, "      User level: %i%s", static_cast<int>(user->access),
                 user->access == LEVEL_BOT ? " [BOT]" : "");
    // The first mask carries the label and later ones are indented to line up with it; a comma
    // follows each mask except the last.
    for (const aStrp* m = user->parm.umask; m != nullptr; m = m->next) {
        send_to_user(from,
                     m == user->parm.umask ? "  Recognized u@h: %s%s" : "                  %s%s",
                     m->p, m->next != nullptr ? "," : "");
    }
    static const char* const vtext[] = {"No password set", "Yes", "No"};
    send_to_user(from, "        Verified: %s", vtext[vstate]);
    // The record's own value is shown even when the channel has the feature switched off; the note
    // tells the reader that it has no effect there at present. Auto-op below is treated the same
    // way.
    send_to_user(from, " Protected level: %-3i%s", static_cast<int>(user->prot),
                 get_int_varc(Chan, VAR_PROT) ? "" : "   (Protection toggled off)");
    send_to_user(from, "      Auto Opped: %s%s", user->aop ? "Yes" : "No ",
                 get_int_varc(Chan, VAR_AOP) ? "" : "   (Auto-op is toggled off)");
    send_to_user(from, "  Partyline Echo: %s", user->echo ? "On" : "Off");
}

// titled is true when the user block was already printed under its own heading; the shitlist
// heading is then left out and the lines continue that block.
void show_shit_stats(const char* from, const char* address, const char* chan, const aUser* shit,
                     bool titled) {
    if (!titled) send_to_user(from, "[Shitlist stats for %s on %s]", address, chan);
    send_to_user(from, "   Shitlisted as: %s",
                 shit->parm.shitmask != nullptr ? shit->parm.shitmask : "");
    send_to_user(from, "   Shitlisted by: %s", shit->whoadd != nullptr ? shit->whoadd : "");
    send_to_user(from, "      Shitted on: %s", time_text(shit->time));
    send_to_user(from, "Shitlisted level: %i", static_cast<int>(shit->access));
    send_to_user(from, "Shitlist expires: %s", time_text(shit->expire));
    send_to_user(
        from, " Shitlist reason: %s",
        (shit->reason != nullptr && shit->reason[0] != '\0') ? shit->reason : "<No reason>");
}

}  // namespace

// USTATS [channel] [nick|userhost|handle]
void do_stats(char* from, char* to, char* rest, int cmdlevel) {
    char* chan = get_channel(to, &rest);
    char* word = chop(&rest);
    char address[MSGBUF];
    const aUser* user = nullptr;
    bool by_handle = false;
    // A handle wins over a nick of the same spelling; only a word that is no handle goes to
    // nick2uh.
    if (word != nullptr && (user = find_handle(word)) != nullptr) {
        stringcpy(address, word);
        by_handle = true;
    } else if (word != nullptr) {
        const char* resolved = nick2uh(from, word, 0);
        if (resolved == nullptr) return;
        stringcpy(address, resolved);
    } else {
        stringcpy(address, from);
    }
    // Stays 0, "No password set", for an address that needs no password.
    int vstate = 0;
    if (by_handle) {
        // A handle is no address: whether a password is set is the record's.
        vstate = user->pass[0] == '\0' ? 0 : (verified(address) ? 1 : 2);
    } else if (password_needed(address)) {
        vstate = verified(address) ? 1 : 2;
    }
    // Only the ident is kept from the handle lookup, and the record is fetched again by it below.
    // By address, the record is instead chosen for the channel asked about.
    const int user_ident = user != nullptr ? user->ident : 0;
    const aUser* shit = find_shit(address, chan);
    if (!by_handle) {
        user = find_user(address, chan);
    } else {
        user = find_ident(user_ident);
    }
    // Either block may be missing: an address with no user record and no shitlist entry gets just
    // the closing line.
    if (user != nullptr) show_user_stats(from, address, chan, user, vstate);
    if (shit != nullptr) show_shit_stats(from, address, chan, shit, user != nullptr);
    send_to_user(from, "[End of UStats]");
}

// HOST <ADD|DEL> <handle> <mask>
void do_host(char* from, char* to, char* rest, int cmdlevel) {
    char* sub = chop(&rest);
    char* handle = chop(&rest);
    char* mask = chop(&rest);
    if (!need_args(from, "HOST", {sub, handle, mask})) return;
    aUser* user = find_handle(handle);
    if (user == nullptr) {
        send_to_user(from, "Invalid handle");
        return;
    }
    int level = get_userlevel(from, record_channel(user->chanp));
    if (level != LEVEL_SUPER && level < static_cast<int>(user->access)) {
        send_to_user(from, "access denied");
        return;
    }
    if (Strcasecmp(sub, "ADD") == 0) {
        for (const aStrp* m = user->parm.umask; m != nullptr; m = m->next) {
            if (Strcasecmp(m->p, mask) == 0) {
                send_to_user(from, "Mask %s already exists for %s", mask, handle);
                return;
            }
        }
        // An account mask ("$a:name") needs no host part.
        const bool account = mask_account(mask) != nullptr;
        if (!account && matches(mask, "!@") == 0) {
            send_to_user(from, "Problem adding %s (global mask)", mask);
        } else if (!account && matches("*!*@*.*", mask) != 0) {
            send_to_user(from, "Problem adding %s (invalid mask)", mask);
        } else {
            addmasktouser(user, mask);
            send_to_user(from, "Added mask %s to user %s", mask, handle);
        }
    } else if (Strcasecmp(sub, "DEL") == 0) {
        delmaskfromuser(user, mask);
        send_to_user(from, "Deleted mask %s from user %s", mask, handle);
    } else {
        usage(from, "HOST");
    }
}

namespace {

// The leading digits of a number (saturating at 9999).
int lead_digits(const char* s) {
    int v = 0;
    // The cap is applied after each digit, so the product stays below 100000 and cannot overflow:
    // "123456" goes 1234, then 12345 cut to 9999, and stays there.
    for (; *s >= '0' && *s <= '9'; s++) v = std::min(v * 10 + (*s - '0'), 9999);
    return v;
}

bool masks_all_match(const aUser& u, const char* pattern) {
    for (const aStrp* m = u.parm.umask; m != nullptr; m = m->next) {
        // One mask that fails to match the pattern rules out the whole record. A record with no
        // masks at all passes.
        if (matches(pattern, m->p) != 0) return false;
    }
    return true;
}

}  // namespace

// USERLIST [+minlevel] [-maxlevel] [#channel] [usermask] [-B] [-C]
void do_userlist(char* from, char* to, char* rest, int cmdlevel) {
    int minlevel = 0;
    // LEVEL_BOT as the default upper limit keeps bot records in the listing unless a lower maximum
    // is given.
    int maxlevel = LEVEL_BOT;
    bool botsonly = false;
    bool chanonly = false;
    const char* channel = nullptr;
    const char* mask = nullptr;
    if (rest != nullptr && *rest != '\0') {
        bool ok = true;
        if (rest[0] == '+') {
            // A digit must follow the sign directly, so a bare "+" is a usage error and is not
            // read as level 0.
            ok = rest[1] >= '0' && rest[1] <= '9';
            if (ok) minlevel = lead_digits(rest + 1);
        } else if (rest[0] == '-') {
            // A minus is shared by the maximum level and the two letter switches, and the
            // character after it decides: "-50" sets a maximum of 50, "-b" selects bots.
            if (rest[1] >= '0' && rest[1] <= '9') {
                maxlevel = lead_digits(rest + 1);
            } else if (rest[1] == 'B' || rest[1] == 'b') {
                botsonly = true;
            } else if (rest[1] == 'C' || rest[1] == 'c') {
                chanonly = true;
            } else {
                ok = false;
            }
        } else if (is_channel_name(rest)) {
            channel = rest;
        } else if (std::strchr(rest, '*') != nullptr) {
            // Only text with a "*" counts as a mask; a plain word such as a nick ends in the usage
            // reply.
            mask = rest;
        } else {
            ok = false;
        }
        if (!ok) {
            usage(from, "USERLIST");
            return;
        }
    }
    debug("(do_userlist) mask=%s minlevel=%i maxlevel=%i botsonly=%s chanonly=%s\n",
          mask != nullptr ? mask : "NOMASK", minlevel, maxlevel, botsonly ? "Yes" : "No",
          chanonly ? "Yes" : "No");
    send_to_user(from, "[\037Userlist for %s\037]", current->nick);
    send_to_user(from, " ");
    int shown = 0;
    for (int i = 0; i < current->userlistSIZE; i++) {
        const aUser& u = current->userlistBASE[i];
        // The list is an array with free slots in it, and other kinds of record share it with the
        // users, so both tests are needed before anything else in a slot is read.
        if (!u.used || u.type != USERLIST_USER) continue;
        int axs = static_cast<int>(u.access);
        if (axs < minlevel || axs > maxlevel) continue;
        if (botsonly && axs != LEVEL_BOT) continue;
        const char* chanp = u.chanp != nullptr ? u.chanp : "";
        // Leaves out the records that hold for every channel, so only those bound to a channel
        // remain.
        if (chanonly && chanp[0] == '*') continue;
        // A record for "*" holds on the named channel as well, so it is listed along with that
        // channel's own records.
        if (channel != nullptr && Strcasecmp(chanp, channel) != 0 && std::strcmp(chanp, "*") != 0) {
            continue;
        }
        if (mask != nullptr && !masks_all_match(u, mask)) continue;
        // The password appears only as the flag PW or "--"; the hash itself is not shown.
        send_to_user(from, " User   : %-11s   [%3i/%s/%s/%s/P%d]   C:%s", u.name, axs,
                     u.aop ? "AO" : "--", u.avoice ? "AV" : "--", u.pass[0] ? "PW" : "--",
                     static_cast<int>(u.prot), chanp);
        for (const aStrp* m = u.parm.umask; m != nullptr; m = m->next) {
            send_to_user(from, m == u.parm.umask ? " Mask(s): %s" : "          %s", m->p);
        }
        send_to_user(from, " ");
        shown++;
    }
    send_to_user(from, "Total of %d entries", shown);
    send_to_user(from, "[\037End of Userlist\037]");
}

}  // namespace vorn

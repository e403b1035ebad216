// Reactions to channel events: joins, kicks, nick changes, mode and topic
// changes, and the requests for operator status.
#include "guard/events.h"

#include <cstring>
#include <string>
#include <vector>

#include "config/vars.h"
#include "core/function.h"
#include "dcc/dcc.h"
#include "global.h"
#include "guard/hooks.h"
#include "guard/measures.h"
#include "guard/protect.h"
#include "guard/waves.h"
#include "irc/account.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/isupport.h"
#include "irc/output.h"
#include "irc/parse.h"
#include "irc/spy.h"
#include "irc/wavestate.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// The mode bit of `Chan` for one of i m n p s t.
void set_mode_bit(aChan* Chan, int m, bool on) {
    unsigned v = on ? 1 : 0;
    switch (m) {
        case 'i':
            Chan->invite = v;
            break;
        case 'm':
            Chan->moderated = v;
            break;
        case 'n':
            Chan->nomsg = v;
            break;
        case 'p':
            Chan->private_ = v;
            break;
        case 's':
            Chan->secret = v;
            break;
        case 't':
            Chan->topprot = v;
            break;
        default:
            break;
    }
}

// The modes that undo one MODE line: what is put back, then what is taken
// away, queued as protection modes of the pass (queue_mode).
struct Reversal {
    struct Item {
        char letter;
        // The parameter is held as a copy, so an item stays good after the channel's own strings
        // are freed or replaced.
        std::string param;
    };
    // Filled while on_mode walks the letters and queued once at the end. The line "-n+i", both
    // reversed, leaves n in puts and i in takes, queued as +n and then -i.
    std::vector<Item> puts, takes;
    void put(char m, const char* param = nullptr) {
        puts.push_back({m, param != nullptr ? param : ""});
    }
    void take(char m, const char* param = nullptr) {
        takes.push_back({m, param != nullptr ? param : ""});
    }
    bool empty() const { return puts.empty() && takes.empty(); }
    void queue(aChan* Chan) const {
        // Declared ahead of both loops, so the puts and the takes are queued within one scope.
        ModeBatchScope batch;
        for (const Item& i : puts) queue_mode(Chan, SQ_PROT, '+', i.letter, i.param.c_str());
        for (const Item& i : takes) queue_mode(Chan, SQ_PROT, '-', i.letter, i.param.c_str());
    }
};

// The ban list is brought up to date first. Reversals merely collect in rev, which on_mode queues
// if the bot is operator; mass_action and prot_action are called from here at once.
void mode_ban(const char* from, aChan* Chan, int sign, const char* mask, bool prot, Reversal& rev) {
    if (sign == '+') {
        make_ban(&Chan->banned, from, mask, now);
        int bt = get_int_varc(Chan, VAR_BT);
        // VAR_BT is in minutes, so 30 becomes 1800 seconds. The test is for exactly 20 bans: a
        // 21st does not start the sweep again, but falling below and climbing back to 20 does.
        if (bt != 0 && num_banned(Chan->name) == 20) {
            channel_massunbanfrom(Chan->name, "*!*@*", static_cast<time_t>(bt) * 60);
        }
        // A bot is recognised either by the access of the sender's user record or as a bot of this
        // process. For both, check_mass is skipped altogether, not merely its punishment.
        bool ownbot =
            (CurrentUser != nullptr && CurrentUser->access == LEVEL_BOT) || is_localbot(from);
        if (!ownbot && check_mass(from, Chan, MASS_BAN) &&
            get_userlevel(from, Chan->name) < LEVEL_TRUSTED) {
            mass_action(from, Chan->name);
        }
        // A ban on a protected user is taken back and its setter punished, unless the same mask
        // has a shitlist entry with nonzero access; then the ban stands.
        if (prot && get_protuseraccess(mask, Chan->name) != 0) {
            aUser* shit = get_shituser(mask, Chan->name);
            if (shit == nullptr || shit->access == 0) {
                rev.take('b', mask);
                prot_action(from, Chan, mask);
            }
        }
        return;
    }
    delete_ban(&Chan->banned, mask);
    if (get_int_varc(Chan, VAR_SHIT)) {
        // The second lookup is tried when the first finds nothing. What goes back is the entry's
        // own shitmask, not the mask just removed. Entries of level 1 or 2, and masks that name an
        // account, are not put back as bans.
        aUser* shit = get_shituser(mask, Chan->name);
        if (shit == nullptr) shit = find_shit(mask, Chan->name);
        if (shit != nullptr && shit->access > 2 && shit->parm.shitmask != nullptr &&
            shit->parm.shitmask[0] != '\0' && mask_account(shit->parm.shitmask) == nullptr) {
            rev.put('b', shit->parm.shitmask);
        }
    }
}

void mode_key(const char* from, aChan* Chan, int sign, const char* key, Reversal& rev) {
    // Called once per change and its result kept, because reverse_mode can also rewrite the ENFM
    // text when the sender is trusted.
    int reverse = reverse_mode(from, Chan, 'k', sign);
    if (sign == '+') {
        Chan->keymode = 1;
        Chan->hiddenkey = key == nullptr ? 1 : 0;
        if (reverse && key != nullptr) rev.take('k', key);
        mstrset(&Chan->key, key != nullptr ? key : "???");
    } else {
        MyFree(&Chan->key);
        Chan->keymode = 0;
        // The key comes from the MODE line, since the stored one has just been freed. Without a
        // parameter nothing is put back.
        if (reverse && key != nullptr) rev.put('k', key);
    }
}

// A reversed -l is put back with the limit that was in force before it.
void mode_limit(const char* from, aChan* Chan, int sign, const char* arg, Reversal& rev) {
    // Saved before the field is overwritten: with a limit of 25 in force, a reversed -l sets
    // Chan->limit to 0 and still queues +l 25.
    int before = Chan->limit;
    if (sign == '+') {
        int* num = Atoi(arg);
        Chan->limitmode = 1;
        // An argument that yields no number is recorded as a limit of 0, with limitmode still set.
        Chan->limit = num != nullptr ? *num : 0;
    } else {
        Chan->limitmode = 0;
        Chan->limit = 0;
    }
    if (!reverse_mode(from, Chan, 'l', sign)) return;
    if (sign == '+') {
        rev.take('l');
    } else {
        rev.put('l', std::to_string(before).c_str());
    }
}

// Keeps the member's operator flag in step and judges the change. Op and deop of the bot itself
// are handled apart and return early; for others, an op may be taken back and a deop of a
// protected user undone. A nick that find_nuh does not know is skipped entirely.
void mode_op(const char* from, aChan* Chan, int sign, const char* nick, bool prot, Reversal& rev) {
    const char* found = find_nuh(nick);
    if (found == nullptr) return;
    // Copied, so that the hostmask no longer depends on the lookup's storage during the calls
    // below.
    std::string nuh = found;
    int level = get_userlevel(nuh.c_str(), Chan->name);
    bool is_me = Strcasecmp(nick, current->nick) == 0;
    if (sign == '+') {
        add_mode(Chan, CU_CHANOP, nick);
        del_mode(Chan, CU_DEOPPED, nick);
        if (level == LEVEL_BOT && is_me) {
            Chan->bot_is_op = 1;
            check_shit();
            // kickedby is left by on_kick when the bot itself was kicked. Once it is operator
            // again it kicks that person back, provided RK is on and the kicker is below trusted.
            if (Chan->kickedby != nullptr && get_int_varc(Chan, VAR_RK) &&
                get_userlevel(Chan->kickedby, Chan->name) < LEVEL_TRUSTED) {
                std::string kicker = getnick(Chan->kickedby);
                sendkick(Chan->name, kicker.c_str(), "Doh! This is revenge fucker!");
            }
            // Cleared whether or not a kick was sent, so one kick of the bot is answered at most
            // once.
            MyFree(&Chan->kickedby);
            // MODE without arguments is a query: the server answers with the modes now in force on
            // the channel.
            to_server("MODE %s\n", Chan->name);
            return;
        }
        // A user with a level of their own may be opped by anyone; the three tests below concern
        // unknown users.
        if (level != 0) return;
        // The op is taken back if the new operator is shitlisted, if SD is on and the sender has
        // no "@" (a server name instead of nick!user@host), or if SO is on and the sender is below
        // LEVEL_SUPER.
        if (get_shitlevel(nuh.c_str(), Chan->name) != 0 ||
            (get_int_varc(Chan, VAR_SD) && std::strchr(from, '@') == nullptr) ||
            (get_int_varc(Chan, VAR_SO) && get_userlevel(from, Chan->name) < LEVEL_SUPER)) {
            rev.take('o', nick);
        }
        return;
    }
    del_mode(Chan, CU_CHANOP | CU_DEOPPED, nick);
    // Losing operator status leads straight to a request for it. Who did it is not looked at here.
    if (is_me) {
        Chan->bot_is_op = 0;
        needop(Chan->name);
        return;
    }
    // Someone who deops themselves has committed no offence.
    if (Strcasecmp(CurrentNick, nick) == 0) return;
    int sender = get_userlevel(from, Chan->name);
    if (sender >= LEVEL_SUPER) return;
    // Senders from LEVEL_TRUSTED up to below LEVEL_SUPER skip the mass-deop check, yet the
    // protection below still applies to them.
    if (sender < LEVEL_TRUSTED && check_mass(from, Chan, MASS_DEOP)) mass_action(from, Chan->name);
    // The victim is opped again only if protected, not shitlisted, and sure to be who the hostmask
    // says: no password needed, already verified, or a bot of this process.
    if (prot && get_protlevel(nuh.c_str(), Chan->name) != 0 &&
        get_shitlevel(nuh.c_str(), Chan->name) == 0 &&
        (!password_needed(nuh.c_str()) || verified(nuh.c_str()) || is_localbot(nuh.c_str()))) {
        rev.put('o', nick);
        prot_action(from, Chan, nuh.c_str());
    }
}

}  // namespace

// ---------------------------------------------------------------- join

void on_join(const char* from) {
    // Works on CurrentChan, CurrentUser and CurrentShit, which must already describe the joining
    // user. The checks run from punishment to favour, and the first that applies ends the method:
    // ban or control characters, shitlist, auto-op, auto-voice.
    aChan* Chan = CurrentChan;
    if (Chan == nullptr || from == nullptr) return;
    std::string nick = getnick(from);
    send_spy(Chan, "*** Joins: %s (%s)", nick.c_str(), getuh(from));
    // Comes before the operator test, so joins are passed on even while the bot cannot act on
    // them.
    wave_join(Chan, from);
    if (!Chan->bot_is_op) return;
    if (CurrentUser == nullptr) {
        if (get_int_varc(Chan, VAR_ABK)) {
            for (aBan* ban = Chan->banned; ban != nullptr; ban = ban->next) {
                // matches() returns 0 for a match, as strcmp does.
                if (matches(ban->banstring, from) == 0) {
                    sendkick(Chan->name, nick.c_str(), "You are banned on this server");
                    return;
                }
            }
        }
        if (get_int_varc(Chan, VAR_CTL) && std::strpbrk(from, "\x02\x12\x16\x19") != nullptr) {
            deop_siteban(Chan->name, nick.c_str(), from);
            sendkick(Chan->name, nick.c_str(), "Lame Control-Chars in UserId");
            return;
        }
    }
    if (CurrentShit != nullptr) {
        shit_action(from, Chan);
        return;
    }
    // A user who needs a password and has not given it gets no auto-op here, but can still go on
    // to the voice step.
    if (get_int_varc(Chan, VAR_AOP) && is_aop(from, Chan->name) &&
        (!password_needed(from) || verified(from))) {
        queue_mode(Chan, SQ_OPS, '+', 'o', nick.c_str());
        return;
    }
    int avoice = get_int_varc(Chan, VAR_AVOICE);
    if (avoice == 0) return;
    // A value of 1 voices just the users is_avoice accepts; other nonzero values voice everybody
    // who gets this far. The former go to the head of the waiting list, the latter to its end.
    if (avoice == 1 && !is_avoice(from, Chan->name)) return;
    if (avoice == 1) {
        aStrp* head = strp_make(nick.c_str());
        head->next = Chan->avoice;
        Chan->avoice = head;
    } else {
        strp_append(&Chan->avoice, nick.c_str());
    }
    // Zero means that no voice round is waiting. Later joins leave the time alone, so a stream of
    // them cannot keep moving it forward.
    if (Chan->last_voice == 0) {
        Chan->last_voice = now - 3;
        short_tv |= TV_VOICE;
    }
}

// ---------------------------------------------------------------- kick

// "<channel> <nick> :<reason>"
void on_kick(const char* from, char* rest) {
    if (from == nullptr) return;
    char* channel = chop(&rest);
    char* nick = chop(&rest);
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr || nick == nullptr) return;
    const char* reason = rest != nullptr ? rest : "";
    if (*reason == ':') reason++;
    // CurrentNick becomes the kicker's nick, without user and host, for the report below.
    stringcpy(CurrentNick, getnick(from));
    send_spy(Chan, "*** %s was kicked by %s (%s)", nick, CurrentNick, reason);

    if (Strcasecmp(nick, current->nick) != 0) {
        if (Chan->bot_is_op) {
            bool ownbot = is_localbot(from) != 0;
            // The level is tested first, so a trusted kicker never reaches check_mass; in mode_ban
            // the order is the other way round.
            if (!ownbot && get_userlevel(from, Chan->name) < LEVEL_TRUSTED &&
                check_mass(from, Chan, MASS_KICK)) {
                mass_action(from, Chan->name);
            }
            // The victim's hostmask is fetched while the nick is still in the member list; it is
            // removed further down.
            const char* found = find_nuh(nick);
            if (found != nullptr) {
                std::string victim = found;
                if (get_protlevel(victim.c_str(), Chan->name) != 0) {
                    if (!ownbot) prot_action(from, Chan, victim.c_str());
                    // A protected victim is invited back even if one of this process's own bots
                    // did the kick; just the punishment is withheld then.
                    to_server("INVITE %s %s", nick, Chan->name);
                }
            }
        }
        // Must precede remove_chanuser, as it is given the member record that the removal takes
        // out.
        remember_departure(Chan, find_chanuser(Chan, nick), false);
        remove_chanuser(Chan, nick);
        return;
    }

    // From here on the bot itself was kicked. The kicker is remembered for mode_op, which looks at
    // it when the bot is next opped.
    mstrset(&Chan->kickedby, from);
    // Loops that ask for active == 1, such as those of on_account and op_all_chan, pass over the
    // channel from now on.
    Chan->active = 2;
    Chan->sync = 1;
    Chan->bot_is_op = 0;
    // Name and key are copied, so the arguments of join_channel do not point into the channel
    // record it may work on.
    std::string name = Chan->name;
    std::string key = Chan->key != nullptr ? Chan->key : "";
    join_channel(name.c_str(), key.empty() ? nullptr : key.c_str(), 1);
    aChan* cur = current->CurrentChan;
    // The bot's current channel must be an active one: the first in the list with active == 1
    // takes over, or none if there is no such channel.
    if (cur == nullptr || cur->active != 1) {
        current->CurrentChan = nullptr;
        for (aChan* c = current->Channels; c != nullptr; c = c->next) {
            if (c->active == 1) {
                current->CurrentChan = c;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------- nick

void on_nick(const char* from, const char* newnick) {
    if (from == nullptr || newnick == nullptr) return;
    if (*newnick == ':') newnick++;
    if (*newnick == '\0') return;
    stringcpy(CurrentNick, getnick(from));
    std::string oldnick = CurrentNick;
    std::string olduh = getuh(from);
    // The user and host stay, only the nick changes: "ann!a@host" taking the nick "bob" becomes
    // "bob!a@host".
    std::string newnuh = std::string(newnick) + "!" + olduh;

    check_nickflood(from, newnick);
    send_common_spy(from, "*** %s is now known as %s", oldnick.c_str(), newnick);

    change_dccnick(from, newnuh.c_str());
    // The authentication entry is found by the old hostmask and renamed, so the login carries over
    // to the new nick.
    if (aTime* auth = find_time(&current->Auths, from)) mstrset(&auth->name, newnuh.c_str());

    // Decided before setbotnick changes current->nick; afterwards the old nick would no longer
    // compare equal.
    bool is_me = Strcasecmp(oldnick.c_str(), current->nick) == 0;
    if (is_me) setbotnick(current, newnick);

    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        aChanUser* member = find_chanuser(Chan, oldnick.c_str());
        if (member == nullptr) continue;
        // a kick in flight names the old nick and cannot land any more
        member->flags &= ~CU_KICKED;
        rename_chanuser(Chan, member, newnick);
        // Modes still waiting in the queue name the old nick too and have to follow the change.
        rename_pending(Chan, oldnick.c_str(), newnick);
        // Runs after the rename, because the new nick may match a shitlist mask that the old one
        // did not. The bot's own change is left out.
        if (!is_me) shit_action(newnuh.c_str(), Chan);
    }
}

// ---------------------------------------------------------------- accounts

namespace {

// The standing of a member whose account the bot has just learnt, as a
// join would decide it: shitlist first (it also spares users), then auto-op.
void recheck_member(aChan* Chan, aChanUser* member) {
    if (!Chan->bot_is_op) return;
    std::string nuh = get_nuh(member);
    // An entry ends the check even if shit_action then does nothing, so a shitlisted member is
    // never auto-opped from here.
    if (find_shit(nuh.c_str(), Chan->name) != nullptr) {
        shit_action(nuh.c_str(), Chan);
        return;
    }
    if ((member->flags & CU_CHANOP) || !get_int_varc(Chan, VAR_AOP)) return;
    if (is_aop(nuh.c_str(), Chan->name) &&
        (!password_needed(nuh.c_str()) || verified(nuh.c_str()))) {
        queue_mode(Chan, SQ_OPS, '+', 'o', member->nick);
    }
}

}  // namespace

void on_member_account(aChan* Chan, aChanUser* member) {
    std::string nuh = get_nuh(member);
    // Only the shitlist is applied here; unlike recheck_member, this gives no auto-op.
    shit_action(nuh.c_str(), Chan);
}

void on_account(const char* from, const char* account) {
    if (from == nullptr || current == nullptr) return;
    // called for every tagged line: no allocation on the way
    const char* bang = std::strchr(from, '!');
    char nick[NAMEBUF];
    // A sender without "!", such as a server, gets length 0 and is dropped together with empty and
    // overlong nicks.
    std::size_t len = bang != nullptr ? static_cast<std::size_t>(bang - from) : 0;
    if (len == 0 || len >= sizeof nick) return;
    // The size includes the terminator: for "ann!a@host" len is 3, and 4 bytes hold "ann" and its
    // zero.
    stringcpy(nick, from, len + 1);
    if (Strcasecmp(nick, current->nick) == 0) return;
    // set_nick_account is called first, so it also receives accounts that valid_account refuses.
    // Members are rechecked only when both calls return nonzero.
    if (!set_nick_account(nick, bang + 1, account) || !valid_account(account)) return;
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->active != 1) continue;
        if (aChanUser* member = find_chanuser(Chan, nick)) recheck_member(Chan, member);
    }
}

// ---------------------------------------------------------------- modes

// "<modes> <params...>"
void on_mode(const char* from, const char* channel, char* rest) {
    // Each letter of the line is reported, applied to the channel's record and judged in turn.
    // Reversals are collected across the whole line and queued at the end.
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr || from == nullptr) return;
    bool prot = get_int_varc(Chan, VAR_PROT) != 0;
    Reversal rev;
    // Reported before chop starts cutting up the text.
    send_spy(Chan, "*** %s sets mode: %s", CurrentNick, rest != nullptr ? rest : "");
    char* modes = chop(&rest);
    if (modes == nullptr) return;

    // Which letters take a parameter is the server's word (its 005), so a
    // letter this bot does not act on still takes its own parameter and the
    // ones after it stay in step.
    const aIsupport& is = current->isupport;
    // Letters ahead of the first sign count as being set, so "o ann" is read as "+o ann".
    int sign = '+';
    for (const char* p = modes; *p != '\0'; p++) {
        int m = static_cast<unsigned char>(*p);
        if (m == '+' || m == '-') {
            sign = m;
            continue;
        }
        // In "+ob-l+k ann *!*@x key", o takes "ann", b takes the mask, -l takes nothing on a usual
        // server, and k takes "key".
        char* param = mode_takes_param(is, m, sign) ? chop(&rest) : nullptr;
        wave_mode(Chan, from, sign, m, param);
        switch (m) {
            case 'b':
                if (param != nullptr) mode_ban(from, Chan, sign, param, prot, rev);
                break;
            case 'k':
                mode_key(from, Chan, sign, param, rev);
                break;
            case 'l':
                mode_limit(from, Chan, sign, param, rev);
                break;
            case 'i':
            case 'm':
            case 'n':
            case 'p':
            case 's':
            case 't':
                if (reverse_mode(from, Chan, m, sign)) {
                    if (sign == '+') {
                        rev.take(static_cast<char>(m));
                    } else {
                        rev.put(static_cast<char>(m));
                    }
                }
                // The record follows what the server has announced even if the change is about to
                // be undone; the reversal will arrive as a MODE line of its own.
                set_mode_bit(Chan, m, sign == '+');
                break;
            case 'o':
                if (param != nullptr && is_prefix_mode(is, m)) {
                    mode_op(from, Chan, sign, param, prot, rev);
                }
                break;
            case 'v':
                if (param == nullptr || !is_prefix_mode(is, m)) break;
                if (sign == '+') {
                    add_mode(Chan, CU_VOICE, param);
                } else {
                    del_mode(Chan, CU_VOICE, param);
                }
                break;
            default:  // other statuses (owner, halfop...), lists, keys: not ours
                break;
        }
    }
    // bot_is_op is read after the loop, so a line that also ops or deops the bot is judged by its
    // outcome: if it ends without operator status, the reversals are dropped.
    if (!rev.empty() && Chan->bot_is_op) rev.queue(Chan);
}

// Returns 1 when the change of `m` with sign `s` by `from` breaks the
// enforced modes (ENFM) and the sender may not change them; a trusted
// sender's change is taken into the ENFM text instead. Called by on_mode.
int reverse_mode(const char* from, aChan* Chan, int m, int s) {
    if (Chan == nullptr || !Chan->bot_is_op || !get_int_varc(Chan, VAR_TOGENFM)) return 0;
    const char* text = get_str_varc(Chan, VAR_ENFM);
    if (text == nullptr) return 0;
    bool listed = std::strchr(text, m) != nullptr;
    // A change agrees with the text if it sets a listed letter or removes an unlisted one. With
    // "nt", +t and -i pass, while +i and -n go on to the level test.
    if ((s == '+') == listed) return 0;
    if (get_userlevel(from, Chan->name) < LEVEL_TRUSTED) return 1;
    std::string updated;
    // From "nt", a trusted +i gives "int" and a trusted -n gives "t". The new text is built apart,
    // as the old one is still being read.
    if (s == '+') {
        updated = static_cast<char>(m);
        updated += text;
    } else {
        for (const char* p = text; *p != '\0'; p++) {
            if (*p != m) updated += *p;
        }
    }
    set_str_varc(Chan, VAR_ENFM, updated.c_str());
    return 0;
}

// ---------------------------------------------------------------- topic

void reverse_topic(const char* from, const char* channel, const char* topic) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr || topic == nullptr) return;
    // With TOP off, or from a trusted sender, the new topic becomes the one defended from now on.
    if (!get_int_varc(Chan, VAR_TOP) || get_userlevel(from, Chan->name) >= LEVEL_TRUSTED) {
        mstrset(&Chan->topic, topic);
        return;
    }
    // The stored topic is kept and sent back to the server. With none stored, the first topic seen
    // is adopted; one that differs merely in case counts as equal and is stored.
    if (Chan->topic != nullptr && Strcasecmp(Chan->topic, topic) != 0) {
        to_server("TOPIC %s :%s", Chan->name, Chan->topic);
    } else {
        mstrset(&Chan->topic, topic);
    }
}

int set_enftopic(const char* name, const char* topic) {
    aChan* Chan = find_channel(name, 3);
    if (Chan == nullptr) return 0;
    // Sends nothing to the server: it changes the text that reverse_topic compares with and
    // restores. The return value tells whether the channel was found.
    mstrset(&Chan->topic, topic);
    return 1;
}

// ---------------------------------------------------------------- status

void check_all_steal() {
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->active != 1) continue;
        // One entry in the member list and no operator flag on it means the bot is alone without
        // status. Leaving and rejoining an empty channel normally makes the server op whoever
        // creates it anew.
        if (Chan->users != nullptr && Chan->users->next == nullptr &&
            !(Chan->users->flags & CU_CHANOP)) {
            std::string name = Chan->name;
            cycle_channel(name.c_str());
        }
    }
}

void op_all_chan(const char* who) {
    if (who == nullptr) return;
    // Accepts a full nick!user@host as well as a bare nick.
    std::string nick = std::strchr(who, '!') != nullptr ? getnick(who) : who;
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->active != 1 || !Chan->bot_is_op || !get_int_varc(Chan, VAR_AOP)) continue;
        aChanUser* member = find_chanuser(Chan, nick.c_str());
        if (member == nullptr || (member->flags & CU_CHANOP)) continue;
        aUser* user = find_user(get_nuh(member), Chan->name);
        if (user != nullptr && user->access != 0 && user->aop) {
            queue_mode(Chan, SQ_OPS, '+', 'o', member->nick);
        }
    }
}

// Tries the other bots of this process in list order; the first one that
// is online, on the channel and operator there ops the asking bot. Else the
// request goes to the linked bots (full build).
void needop(const char* channel) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr) return;
    // At most one request per channel in ten seconds: after one at 1000, calls up to 1009 are
    // ignored and one at 1010 goes through.
    if (now - Chan->last_needop < 10) return;
    Chan->last_needop = now;
    // Both names are taken before the switch below: while it lasts, current is the other bot, and
    // current->nick would name the wrong one.
    std::string name = Chan->name;
    std::string mynick = current->nick;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot == current || bot->connect != CN_ONLINE) continue;
        // Lives for one pass of the loop, so the asking bot is current again before the next
        // candidate, on return and for the link request.
        BotSwitch sw(bot);
        // Each bot keeps its own channel records, so the channel is looked up again by name in the
        // other bot's list.
        aChan* other = find_channel(name.c_str(), 1);
        if (other != nullptr && other->bot_is_op) {
            queue_mode(other, SQ_OPS, '+', 'o', mynick.c_str());
            return;
        }
    }
    guard_hooks.link_ask_op(name.c_str(), mynick.c_str());
}

void needop_via_msg(const char* channel) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr || Chan->ServicesList == nullptr || Chan->bot_is_op) return;
    // Requests take turns: with services A, B and C and nextservice at B, the order tried is B, C,
    // A. The loop stops on coming back to its start, so a single service is tried once.
    aService* start = Chan->nextservice != nullptr ? Chan->nextservice : Chan->ServicesList;
    aService* service = start;
    do {
        aChanUser* member = find_chanuser(Chan, service->to);
        if (member != nullptr && (member->flags & CU_CHANOP)) {
            to_server("PRIVMSG %s :%s", service->to, subststrvar(service->msg));
            // Null after the last service, which makes the next call begin at the head of the list
            // again.
            Chan->nextservice = service->next;
            return;
        }
        service = service->next != nullptr ? service->next : Chan->ServicesList;
    } while (service != start);
}

// ---------------------------------------------------------------- public text

namespace {

// The caps, flood and kicksay checks of one line by CurrentNick. With
// `stop_at_first` each punishment ends the checks (actions). One kick per
// offence: while the bot's kick for the sender is in flight (kick_pending)
// the lines are still counted but punish nothing more, so a flooder is not
// kicked again for every line that reaches the bot before its kick. A
// channel with a LADDER takes the offender's next step instead (a flood
// then counts at FL whatever FPL says).
void text_checks(const char* from, aChan* Chan, const char* text, bool stop_at_first) {
    std::string nick = CurrentNick;
    aChanUser* cu = find_chanuser(Chan, nick.c_str());
    // Evaluated anew at each use, so a kick marked by the capitals check also holds back the later
    // checks of the same line. A sender without a member record never counts as kicked.
    auto kicked = [cu]() { return cu != nullptr && kick_pending(cu); };
    auto mark = [cu]() {
        if (cu != nullptr) mark_kicked(cu);
    };
    const bool laddered = !parse_ladder(get_str_varc(Chan, VAR_LADDER)).empty();
    // check_mass stands before kicked() so that it still runs, and counts, while a kick is under
    // way.
    if (capslevel(text) >= 50 && check_mass(from, Chan, MASS_CAPS) && !kicked()) {
        if (!ladder_offence(Chan, from, "capitals", "STOP YELLING ALREADY!!!")) {
            sendkick(Chan->name, nick.c_str(), "STOP YELLING ALREADY!!!");
            mark();
        }
        if (stop_at_first) return;
    }
    int flood = check_mass(from, Chan, MASS_FLOOD);
    if (laddered && flood == 0 && cu != nullptr &&
        counted(cu, COUNT_FLOOD) >= get_int_varc(Chan, VAR_FL)) {
        flood = 1;
    }
    if (flood > 0 && !kicked()) {
        if (ladder_offence(Chan, from, "flood", "Get out you flooder!")) {
            if (stop_at_first) return;
        } else {
            // A result of 1 only kicks; 2 or more also deops and bans first. CU_BANNED keeps
            // further lines from placing the same ban again.
            if (flood >= 2 && !(cu != nullptr && (cu->flags & CU_BANNED))) {
                deop_ban(Chan->name, nick.c_str(), from);
                if (cu != nullptr) cu->flags |= CU_DEOPPED | CU_BANNED;
                const int bantime = get_int_varc(Chan, VAR_BANTIME);
                // BANTIME is in minutes: 10 sets the timer to now + 600. Zero or less sets none,
                // so no removal is scheduled here.
                if (bantime > 0) {
                    add_measure_timer(Chan->name, 'b', format_uh(from, 1),
                                      now + static_cast<time_t>(bantime) * 60);
                }
            }
            sendkick(Chan->name, nick.c_str(), "Get out you flooder!");
            mark();
            send_statmsg("%s kicked from %s for flooding", from, Chan->name);
            if (stop_at_first) return;
        }
    }
    if (get_int_varc(Chan, VAR_KS) && !kicked()) {
        aUser* entry = check_kicksay(text, Chan->name);
        // Kicksay spares everyone with a user level on the channel.
        if (entry != nullptr && get_userlevel(from, Chan->name) == 0) {
            std::string reason =
                formatgreet(entry->reason != nullptr ? entry->reason : "", nick.c_str());
            if (!ladder_offence(Chan, from, "kicksay", reason.c_str())) {
                // The reason is configured text and may hold percent signs, so it is passed as an
                // argument and not as the format.
                sendkick(Chan->name, nick.c_str(), "%s", reason.c_str());
                mark();
            }
        }
    }
}

}  // namespace

void on_public(const char* from, const char* channel, const char* text) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr || from == nullptr) return;
    if (text == nullptr) text = "";
    send_spy(Chan, "<%s> %s", CurrentNick, text);
    // Line counting and idle time are kept up without operator status too; only the punishing
    // checks need it.
    wave_line(Chan, from, text);
    update_idletime(from, Chan->name);
    if (!Chan->bot_is_op) return;
    text_checks(from, Chan, text, false);
}

void on_actionmsg(const char* from, const char* to, const char* text) {
    // Also reached as the ACTION row of the CTCP table. Shitlisted senders are ignored before
    // their action can refresh a login or be shown.
    if (from == nullptr || to == nullptr || CurrentShit != nullptr) return;
    if (text == nullptr) text = "";
    if (aTime* auth = find_time(&current->Auths, from)) auth->time = now;
    if (is_channel_name(to)) {
        aChan* Chan = find_channel(to, 1);
        if (Chan == nullptr) return;
        send_spy(Chan, "* %s %s", CurrentNick, text);
        wave_line(Chan, from, text);
        update_idletime(from, Chan->name);
        // Kicks only where the server would carry them out.
        if (!Chan->bot_is_op) return;
        text_checks(from, Chan, text, true);
        return;
    }
    // A private action from someone on DCC chat is party-line talk: it goes to each client that is
    // both a chat and active and is not marked for deletion.
    if (search_list(from, DCC_CHAT) != nullptr) {
        std::string line = std::string("* ") + CurrentNick + " " + text;
        for (aDCC* client = current->ClientList; client != nullptr; client = client->next) {
            if ((client->flags & (DCC_CHAT | DCC_ACTIVE)) != (DCC_CHAT | DCC_ACTIVE)) continue;
            if (client->flags & DCC_DELETE) continue;
            send_to_user(client->user, "%s", line.c_str());
        }
        return;
    }
    // With IWM on, a private action that is empty or starts with a bracket or one of these
    // formatting codes is not reported.
    if (get_int_varc(nullptr, VAR_IWM) &&
        (text[0] == '\0' || std::strchr("[(\x02\x16\x1f", text[0]) != nullptr)) {
        return;
    }
    send_spymsg("[message] * %s %s", CurrentNick, text);
}

}  // namespace vorn

// Protection: counting windows, punishments, the shitlist on members,
// protected users, batched mass modes and unbans, idle tracking, presence.
#include "guard/protect.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "config/vars.h"
#include "core/function.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/isupport.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// The window of one check_mass kind; -1 for a kind that is not counted.
int kind_of(int type) {
    switch (type) {
        case MASS_CAPS:
            return COUNT_CAPS;
        case MASS_FLOOD:
            return COUNT_FLOOD;
        case MASS_DEOP:
            return COUNT_DEOP;
        case MASS_BAN:
            return COUNT_BAN;
        case MASS_KICK:
            return COUNT_KICK;
        default:
            return -1;
    }
}

// Moves the windows on to `now`: the seconds passed since the last count are
// emptied, all of them after a pause of COUNT_SECONDS or more or when the
// clock went back (the difference then wraps to a large number).
void advance(aCounts& c) {
    const auto t = static_cast<std::uint32_t>(now);
    const std::uint32_t gone = t - c.at;
    if (gone == 0) return;
    if (gone >= static_cast<std::uint32_t>(COUNT_SECONDS)) {
        std::memset(c.n, 0, sizeof c.n);
    } else {
        for (std::uint32_t s = c.at + 1; s != t + 1; s++) {
            for (auto& kind : c.n) kind[s % COUNT_SECONDS] = 0;
        }
    }
    c.at = t;
}

static_assert(COUNT_NICK + 1 == COUNT_KINDS, "one window per kind");

int window_sum(const aCounts& c, int kind) {
    int sum = 0;
    for (unsigned char v : c.n[kind]) sum += v;
    return sum;
}

// The member of Chan whose full address equals `who` (no regard to case).
aChanUser* member_by_nuh(aChan* Chan, const char* who) {
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
        if (Strcasecmp(get_nuh(cu), who) == 0) return cu;
    }
    return nullptr;
}

// A 24-hour level-2 shitlist entry for `mask` on the channel, unless the
// mask is listed already (add_to_shitlist leaves that check to its callers).
void auto_shit(const char* mask, const char* channel, const char* reason) {
    if (is_shitted(mask, channel)) return;
    add_to_shitlist(mask, 2, channel, "Auto-Shit", reason, now, now + 86400);
}

}  // namespace

// ---------------------------------------------------------------- counting

int count_action(aChanUser* cu, int kind) {
    if (cu == nullptr || kind < 0 || kind >= COUNT_KINDS) return 0;
    advance(cu->counts);
    unsigned char& slot = cu->counts.n[kind][static_cast<std::uint32_t>(now) % COUNT_SECONDS];
    if (slot < 255) slot++;
    return window_sum(cu->counts, kind);
}

int counted(const aChanUser* cu, int kind) {
    if (cu == nullptr || kind < 0 || kind >= COUNT_KINDS) return 0;
    aCounts c = cu->counts;
    advance(c);
    return window_sum(c, kind);
}

int check_mass(const char* from, aChan* Chan, int type) {
    if (Chan == nullptr) return 0;
    aChanUser* cu = find_chanuser(Chan, CurrentNick);
    if (cu == nullptr) return 0;
    if (type == MASS_CAPS || type == MASS_FLOOD) {
        if (cu->flags & CU_CHANOP) return 0;
        if (get_userlevel(from, Chan->name) != 0) return 0;
    }
    const int kind = kind_of(type);
    if (kind < 0) return 0;
    const int n = count_action(cu, kind);
    switch (type) {
        case MASS_CAPS:
            return n >= get_int_varc(Chan, VAR_CKL) && get_int_varc(Chan, VAR_CK) ? 1 : 0;
        case MASS_FLOOD:
            return n >= get_int_varc(Chan, VAR_FL) ? get_int_varc(Chan, VAR_FPL) : 0;
        case MASS_DEOP:
            return n >= get_int_varc(Chan, VAR_MDL) ? 1 : 0;
        case MASS_BAN:
            return n >= get_int_varc(Chan, VAR_MBL) ? 1 : 0;
        case MASS_KICK:
            return n >= get_int_varc(Chan, VAR_MKL) ? 1 : 0;
        default:
            return 0;
    }
}

int check_nickflood(const char* from, const char* newnick) {
    if (from == nullptr) return 0;
    std::string oldnick = getnick(from);
    std::string target = newnick != nullptr ? newnick : oldnick;
    std::string mask = format_uh(from, 1);
    int punished = 0;
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->active != 1 || !Chan->bot_is_op) continue;
        aChanUser* cu = find_chanuser(Chan, oldnick.c_str());
        if (cu == nullptr) continue;
        if (count_action(cu, COUNT_NICK) < get_int_varc(Chan, VAR_NCL)) continue;
        if (get_int_varc(Chan, VAR_AS) && !is_user(from, Chan->name) && !(cu->flags & CU_CHANOP)) {
            auto_shit(mask.c_str(), Chan->name, "Quit the nick floods you lamer");
        }
        deop_ban(Chan->name, target.c_str(), mask.c_str());
        sendkick(Chan->name, target.c_str(), "Get the hell out nick-flooding lamer!!!");
        send_statmsg("%s kicked from %s for nick flooding", from, Chan->name);
        punished = 1;
    }
    return punished;
}

// ---------------------------------------------------------------- punishments

bool kick_pending(const aChanUser* cu) {
    return (cu->flags & CU_KICKED) != 0 && now - cu->kicksent < KICK_WAIT;
}

void mark_kicked(aChanUser* cu) {
    cu->flags |= CU_KICKED;
    cu->kicksent = now;
}

// Punishes a mass moder by MPL: 3 shitlists (with AS), 2 and 3 deop-ban,
// 1 to 3 kick; each punishment at most once per member.
void mass_action(const char* who, const char* channel) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr || who == nullptr || !get_int_varc(Chan, VAR_MASS)) return;
    aChanUser* cu = member_by_nuh(Chan, who);
    if (cu == nullptr) return;
    std::string mask = format_uh(who, 1);
    int mpl = get_int_varc(Chan, VAR_MPL);
    // A mass moder is an operator by the nature of the attack, so only users
    // of the channel are spared the automatic shitlisting.
    if (mpl == 3 && get_int_varc(Chan, VAR_AS) && !is_user(who, Chan->name)) {
        auto_shit(mask.c_str(), Chan->name, "Quit the damn mass modes");
    }
    // The ban bit alone decides: the deop bit goes with the echo of the deop,
    // and deops by the attacker relayed after it would bring a second deop-ban.
    if ((mpl == 2 || mpl == 3) && !(cu->flags & CU_BANNED)) {
        deop_ban(Chan->name, cu->nick, who);
        cu->flags |= CU_DEOPPED | CU_BANNED;
    }
    if (mpl >= 1 && mpl <= 3 && !kick_pending(cu)) {
        sendkick(Chan->name, cu->nick, "\x02Get the fuck out mass moding lamer\x02");
        mark_kicked(cu);
    }
}

int shit_action(const char* who, aChan* Chan) {
    if (who == nullptr || Chan == nullptr) return 0;
    if (!get_int_varc(Chan, VAR_SHIT) || !Chan->bot_is_op || is_user(who, Chan->name)) return 0;
    aUser* shit = find_shit(who, Chan->name);
    if (shit == nullptr || shit->parm.shitmask == nullptr || shit->parm.shitmask[0] == '\0') {
        return 0;
    }
    std::string nick = getnick(who);
    if (shit->access == 1) {
        aChanUser* cu = find_chanuser(Chan, nick.c_str());
        if (cu != nullptr && (cu->flags & CU_CHANOP) && !(cu->flags & CU_DEOPPED)) {
            queue_mode(Chan, SQ_PROT, '-', 'o', nick.c_str());
            cu->flags |= CU_DEOPPED;
        }
        return 0;
    }
    if (shit->access == 0) return 0;
    // a member whose kick is in flight has had its deop-ban with it
    aChanUser* cu = find_chanuser(Chan, nick.c_str());
    if (cu != nullptr && kick_pending(cu)) return 1;
    // A server's bans know no "$a:" account form: an account is banned by
    // the host it comes from this time.
    std::string mask =
        mask_account(shit->parm.shitmask) != nullptr ? format_uh(who, 1) : shit->parm.shitmask;
    std::string reason = get_shitreason(shit);
    deop_ban(Chan->name, nick.c_str(), mask.c_str());
    sendkick(Chan->name, nick.c_str(), "%s", reason.c_str());
    if (cu != nullptr) {
        cu->flags |= CU_DEOPPED | CU_BANNED;
        mark_kicked(cu);
    }
    return 1;
}

void check_shit() {
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        for (aChanUser* cu = Chan->users; cu != nullptr;) {
            aChanUser* next = cu->next;
            std::string nuh = get_nuh(cu);
            shit_action(nuh.c_str(), Chan);
            cu = next;
        }
    }
}

// Punishes `from` for an attack on `protnuh` by the victim's protection
// level: 2 deop, 3 kick, 4 and more deop-ban and kick. Attackers with a
// protection level of their own or a trusted level escape.
void prot_action(const char* from, aChan* Chan, const char* protnuh) {
    if (from == nullptr || Chan == nullptr || protnuh == nullptr) return;
    if (!get_int_varc(Chan, VAR_PROT) || !Chan->bot_is_op) return;
    std::string nick = getnick(from);
    aChanUser* attacker = find_chanuser(Chan, nick.c_str());
    if (attacker == nullptr) return;
    std::string victim;
    if (std::strchr(protnuh, '!') != nullptr) {
        victim = protnuh;
    } else if (aChanUser* cu = find_chanuser(Chan, protnuh)) {
        victim = get_nuh(cu);
    } else {
        return;
    }
    int level = get_protuseraccess(victim.c_str(), Chan->name);
    std::string shown = victim;
    if (aUser* user = find_user(victim.c_str(), Chan->name)) {
        if (static_cast<int>(user->prot) > level) {
            level = user->prot;
            shown = user->name;
        }
    }
    if (level == 0) return;
    if (get_protlevel(from, Chan->name) != 0) return;
    if (get_userlevel(from, Chan->name) >= LEVEL_TRUSTED) return;
    // the lookups above do not touch the member list, so `attacker` stands
    // a deop-ban deops too, so it sets both bits (mass_action and level 2 see it)
    if (level >= 4 && !(attacker->flags & CU_BANNED)) {
        attacker->flags |= CU_DEOPPED | CU_BANNED;
        deop_ban(Chan->name, nick.c_str(), from);
    }
    if (level >= 3 && !kick_pending(attacker)) {
        mark_kicked(attacker);
        sendkick(Chan->name, nick.c_str(), "\x02%s is Protected\x02", shown.c_str());
    }
    if (level == 2 && !(attacker->flags & CU_DEOPPED)) {
        attacker->flags |= CU_DEOPPED;
        queue_mode(Chan, SQ_PROT, '-', 'o', nick.c_str());
    }
}

namespace {

// "-o+b nick mask" in the channel's batch of protection modes; a line of its
// own for a channel the bot is not on.
void queue_deop_ban(const char* channel, const char* nick, const char* mask) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr) {
        sendmode(channel, "-o+b %s %s", nick, mask);
        return;
    }
    ModeBatchScope batch;  // one line, or with the rest of the pass
    queue_mode(Chan, SQ_PROT, '-', 'o', nick);
    queue_mode(Chan, SQ_PROT, '+', 'b', mask);
}

}  // namespace

void deop_ban(const char* channel, const char* nick, const char* nuh) {
    if (channel == nullptr || nick == nullptr || nuh == nullptr) return;
    queue_deop_ban(channel, nick, format_uh(nuh, 1));
}

void deop_siteban(const char* channel, const char* nick, const char* nuh) {
    if (channel == nullptr || nick == nullptr || nuh == nullptr) return;
    const char* mask = std::strchr(nuh, '*') != nullptr ? nuh : format_uh(nuh, 2);
    queue_deop_ban(channel, nick, mask);
}

// ---------------------------------------------------------------- mass modes

namespace {

// Collects closed MODE lines and hands them to the send queue in texts of
// at most 479 characters, in order.
class ModeBatch {
public:
    void add_line(const std::string& line) {
        if (!buf_.empty() && buf_.size() + line.size() + 1 > 479) flush();
        buf_ += line;
        buf_ += '\n';
    }
    void flush() {
        if (buf_.empty()) return;
        to_server("%s", buf_.c_str());
        buf_.clear();
    }

private:
    std::string buf_;
};

// Whether `cu` is chosen by one word of a mass mode.
bool massmode_chooses(aChan* Chan, aChanUser* cu, const char* word, bool pattern, int mode,
                      int typechar, int mal) {
    if (pattern) {
        if (matches(word, get_nuh(cu)) != 0) return false;
        if (typechar == 'v') return true;
        std::string nuh = get_nuh(cu);
        int level = get_userlevel(nuh.c_str(), Chan->name);
        return mode == '+' ? level >= mal : level < mal;
    }
    if (Strcasecmp(word, cu->nick) != 0) return false;
    return !(mode == '-' && Strcasecmp(cu->nick, current->nick) == 0);
}

}  // namespace

void channel_massmode(const char* channel, const char* pattern, int filtmode, int mode,
                      int typechar) {
    if (pattern == nullptr) return;
    std::string words = pattern;
    char* rest = words.data();
    char* word = chop(&rest);
    if (word == nullptr) return;
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr) return;
    int opmodes = modes_per_line(get_int_varc(nullptr, VAR_OPMODES));
    int mal = get_int_varc(Chan, VAR_MAL);
    std::string head = "MODE ";
    head += Chan->name;
    head += ' ';
    head += static_cast<char>(mode);
    head.append(static_cast<std::size_t>(opmodes), static_cast<char>(typechar));

    ModeBatch batch;
    std::string line = head;
    int count = 0;
    for (; word != nullptr; word = chop(&rest)) {
        bool is_pattern = std::strchr(word, '*') != nullptr;
        for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
            bool eligible = mode == '+' ? (cu->flags & static_cast<unsigned long>(filtmode)) == 0
                                        : (cu->flags & static_cast<unsigned long>(filtmode)) != 0;
            if (!eligible || (cu->flags & CU_MASS)) continue;
            if (!massmode_chooses(Chan, cu, word, is_pattern, mode, typechar, mal)) continue;
            cu->flags |= CU_MASS;
            line += ' ';
            line += cu->nick;
            if (++count == opmodes) {
                batch.add_line(line);
                line = head;
                count = 0;
            }
        }
    }
    if (count > 0) batch.add_line(line);
    batch.flush();
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) cu->flags &= ~CU_MASS;
}

// ---------------------------------------------------------------- unbans

namespace {

// Sends "-bb..  mask mask.." for every selected ban, BANMODES at a time;
// the number of bans selected.
template <class Select>
int unban_walk(const char* channel, Select select) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr) return 0;
    int group = modes_per_line(get_int_varc(Chan, VAR_BANMODES));
    std::string name = Chan->name;
    std::string masks;
    int inbatch = 0;
    int total = 0;
    auto flush = [&] {
        if (inbatch == 0) return;
        // the letters are made here, not kept and reset: GCC 12 at -O3 takes
        // a reassigned short string for an overlapping copy (-Wrestrict)
        std::string letters(static_cast<std::size_t>(inbatch) + 1, 'b');
        letters[0] = '-';
        sendmode(name.c_str(), "%s %s", letters.c_str(), masks.c_str());
        masks.clear();
        inbatch = 0;
    };
    for (aBan* ban = Chan->banned; ban != nullptr; ban = ban->next) {
        if (!select(ban, name.c_str())) continue;
        masks += ' ';
        masks += ban->banstring;
        total++;
        if (++inbatch == group) flush();
    }
    flush();
    return total;
}

bool old_enough(const aBan* ban, time_t seconds) {
    return seconds == 0 || now - ban->time > seconds;
}

}  // namespace

int channel_massunbanfrom(const char* channel, const char* pattern, time_t seconds) {
    if (pattern == nullptr) return 0;
    return unban_walk(channel, [&](const aBan* ban, const char* name) {
        return matches(pattern, ban->bannedby) == 0 && get_shitlevel(ban->banstring, name) != 3 &&
               old_enough(ban, seconds);
    });
}

int channel_massunban(const char* channel, const char* pattern, time_t seconds) {
    if (pattern == nullptr) return 0;
    return unban_walk(channel, [&](const aBan* ban, const char* name) {
        bool hit = matches(pattern, ban->banstring) == 0 || matches(ban->banstring, pattern) == 0;
        return hit && get_shitlevel(ban->banstring, name) != 3 && old_enough(ban, seconds);
    });
}

int channel_unban(const char* channel, const char* user) {
    if (user == nullptr) return 0;
    return unban_walk(
        channel, [&](const aBan* ban, const char*) { return matches(ban->banstring, user) == 0; });
}

// ---------------------------------------------------------------- idle

void check_idlekick() {
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->active != 1 || !Chan->bot_is_op || !get_int_varc(Chan, VAR_IK)) continue;
        int ikt = get_int_varc(Chan, VAR_IKT);
        for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
            if (now - cu->idletime < static_cast<time_t>(ikt) * 60) continue;
            if (cu->flags & CU_CHANOP) continue;
            std::string nuh = get_nuh(cu);
            if (is_user(nuh.c_str(), Chan->name)) continue;
            sendkick(Chan->name, cu->nick, "Idle for %i minutes", ikt);
        }
    }
}

void update_idletime(const char* from, const char* channel) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr) return;
    if (aChanUser* cu = find_chanuser(Chan, CurrentNick)) cu->idletime = now;
}

int get_idletime(const char* nick) {
    if (nick == nullptr) return -1;
    time_t best = -1;
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        aChanUser* cu = find_chanuser(Chan, nick);
        if (cu != nullptr && (best == -1 || cu->idletime < best)) best = cu->idletime;
    }
    return static_cast<int>(best);
}

void show_idletimes(const char* from, const char* channel, int seconds) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr) return;
    send_to_user(from, "Users on %s that are idle more than %i second%s:", Chan->name, seconds,
                 seconds == 1 ? "" : "s");
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
        time_t idle = now - cu->idletime;
        if (idle <= seconds) continue;
        std::string shown = idle2str(idle, 1);
        send_to_user(from, "%s: %s", shown.c_str(), get_nuh(cu));
    }
    send_to_user(from, "--- end of list ---");
}

// ---------------------------------------------------------------- presence

int is_present(const char* who) {
    if (who == nullptr) return 0;
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->active == 1 && find_chanuser(Chan, who) != nullptr) return 1;
    }
    return 0;
}

void update_auths() {
    for (aTime* t = current->Auths; t != nullptr;) {
        aTime* next = t->next;
        if (now - t->time > 600) {
            if (is_present(getnick(t->name))) {
                t->time = now;
            } else {
                remove_time(&current->Auths, t);
            }
        }
        t = next;
    }
}

}  // namespace vorn

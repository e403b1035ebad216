// Shitlist and kicksay entries of each bot's store.
#include <cstdio>

#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "users/userlist.h"

namespace vorn {

// Looks up, adds and clears shitlist records in the user store, builds their kick text, and
// matches channel text against kicksay records. Shitlist queries go through find_shit, which
// removes an expired record it lands on, so even the yes/no and level queries can change the
// store. The kicksay lookups scan current's table themselves, change nothing and return pointers
// into it.
aUser* find_shit(const char* address, const char* channel) {
    aUser* best = best_match(address, channel, USERLIST_SHIT);
    // The entry still holds in the second it expires: with expire 100 it counts at now 100 and
    // goes at 101. An expire of 0 is long past, not permanent.
    if (best != nullptr && best->expire < now) {
        // An expired entry is dropped when a lookup lands on it; a less
        // specific entry that also matches is found by the next lookup.
        remove_user(best);
        return nullptr;
    }
    return best;
}

aUser* add_to_shitlist(const char* uh, int level, const char* chan, const char* from,
                       const char* reason, time_t when, time_t expire) {
    aUser rec{};
    rec.used = 1;
    rec.ident = userident++;
    rec.type = USERLIST_SHIT;
    // Only the low eight bits are kept: 200 stays 200, 256 becomes 0.
    rec.access = static_cast<unsigned>(level) & 0xFF;
    rec.time = when;
    rec.expire = expire;
    mstrcpy(&rec.chanp, chan);
    mstrcpy(&rec.parm.shitmask, uh);
    mstrcpy(&rec.whoadd, from);
    mstrcpy(&rec.reason, reason);
    return add_record(rec);
}

int is_shitted(const char* address, const char* channel) {
    return find_shit(address, channel) != nullptr;
}

// 0 means no live entry or one with access 0; is_shitted tells them apart.
int get_shitlevel(const char* address, const char* channel) {
    const aUser* s = find_shit(address, channel);
    return s != nullptr ? s->access : 0;
}

// The result sits in a static buffer that the next call overwrites, and is cut at 511 characters.
char* get_shitreason(const aUser* entry) {
    static char buf[512];
    if (entry == nullptr) {
        stringcpy(buf, "YOU ARE SHITLISTED!!!");
        return buf;
    }
    char when[64] = "";
    if (entry->time != 0) {
        const char* t = time2small(entry->time);
        if (t != nullptr) std::snprintf(when, sizeof when, "%s ", t);
    }
    char who[NICKBUF * 3] = "";
    if (entry->whoadd != nullptr) stringcpy(who, getnick(entry->whoadd));
    std::snprintf(buf, sizeof buf, "%s%s: %s", when, who,
                  entry->reason != nullptr ? entry->reason : "GET THE HELL OUT!!!");
    return buf;
}

void delete_shitlist() {
    if (current == nullptr) return;
    for (int i = 0; i < current->userlistSIZE; i++) {
        aUser& u = current->userlistBASE[i];
        if (u.used && u.type == USERLIST_SHIT) remove_user(&u);
    }
}

// Returns the first fitting record in table order; matches() gives 0 for a match.
aUser* check_kicksay(const char* text, const char* channel) {
    if (text == nullptr || current == nullptr) return nullptr;
    for (int i = 0; i < current->userlistSIZE; i++) {
        aUser& u = current->userlistBASE[i];
        if (u.used && u.type == USERLIST_KICKSAY && chan_fits(channel, u.chanp) &&
            matches(u.parm.kicksay, text) == 0) {
            return &u;
        }
    }
    return nullptr;
}

aUser* find_kicksay(const char* text, const char* channel) {
    if (text == nullptr || current == nullptr) return nullptr;
    aUser* best = nullptr;
    int best_score = 0;
    for (int i = 0; i < current->userlistSIZE; i++) {
        aUser& u = current->userlistBASE[i];
        if (!u.used || u.type != USERLIST_KICKSAY || !chan_fits(channel, u.chanp)) continue;
        int score = num_matches(u.parm.kicksay, text);
        // Strictly greater, so a score of 0 never wins and ties keep the earlier slot: scores 3,
        // 5, 5 pick the second.
        if (score > best_score) {
            best_score = score;
            best = &u;
        }
    }
    return best;
}

}  // namespace vorn

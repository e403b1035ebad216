// What keeps strangers and peers on the link port within bounds (full
// build): the admission of new connections (a cap per address and in all
// for connections that have not logged in, the oldest giving way when all
// are taken), the deadline of every login, the bounded log of what such a
// connection says, each peer's share of the link table, the verifications
// a peer's $VRFY made (good for commands through that peer only) and the
// commands a peer may not relay unless its LINKTRUST allows them.
#include "link/link.h"

#if VORN_LINK

#include <cstdlib>
#include <cstring>

#include "core/debug.h"
#include "core/tracked.h"
#include "global.h"
#include "link/link_internal.h"
#include "users/throttle.h"
#include "users/userlist.h"

namespace vorn {

namespace {

bool same_source(const aBotLink& rec, const char* key) {
    char other[NAMEBUF];
    return Strcasecmp(throttle_key(rec.peer, other, sizeof other), key) == 0;
}

}  // namespace

// ---------------------------------------------------------------- admission

bool link_unauthenticated(const aBotLink& rec) {
    return rec.used && rec.auth == 0 && rec.sock != -1 && rec.linktype != LN_LINKDEAD;
}

bool link_admit(const char* peer) {
    char key[NAMEBUF];
    throttle_key(peer, key, sizeof key);
    int all = 0;
    int from_here = 0;
    aBotLink* oldest = nullptr;
    for (int i = 0; i < botlinkSIZE; i++) {
        aBotLink& rec = botlinkBASE[i];
        if (!link_unauthenticated(rec)) continue;
        all++;
        if (same_source(rec, key)) from_here++;
        if (oldest == nullptr || rec.uptime < oldest->uptime) oldest = &rec;
    }
    // A peer without an address (not an IP socket) counts only in all.
    if (std::strcmp(peer, "?") != 0 && from_here >= LINK_UNAUTH_PER_ADDR) {
        debug("[PLI] connection from %s refused: %i waiting from there\n", peer, from_here);
        return false;
    }
    if (all >= LINK_UNAUTH_MAX && oldest != nullptr) {
        // The newcomer may be the user the waiting ones keep out.
        wle_link("Login Drop", oldest, " to make room\n");
        clear_link(oldest);
    }
    return true;
}

bool link_login_expired(const aBotLink& rec) {
    return link_unauthenticated(rec) && now - rec.uptime > LINK_LOGIN_TIMEOUT;
}

// ---------------------------------------------------------------- bounded log

bool link_log_line(aBotLink* Link) {
    if (!link_unauthenticated(*Link)) return true;
    Link->lines++;
    if (Link->lines == LINK_LOG_LINES + 1)
        wle_link("Net Read", Link, ": further lines before the login are counted, not logged\n");
    return Link->lines <= LINK_LOG_LINES;
}

void link_log_count(const aBotLink* Link) {
    if (Link->used && Link->auth == 0 && Link->lines > LINK_LOG_LINES) {
        char tail[96];
        format_into(tail, sizeof tail, ": %i lines before the login, %i not logged\n", Link->lines,
                    Link->lines - LINK_LOG_LINES);
        wle_link("Net Count", Link, tail);
    }
}

// ---------------------------------------------------------------- table shares

bool link_share_full(const aBotLink* Link) {
    int peers = 0;
    for (int i = 0; i < linkconfSIZE; i++) peers += linkconfBASE[i].used ? 1 : 0;
    const int share = LINK_RECORDS_MAX / (peers > 0 ? peers : 1);
    int mine = 0;
    int remote = 0;
    for (int i = 0; i < botlinkSIZE; i++) {
        const aBotLink& rec = botlinkBASE[i];
        if (!rec.used || rec.linktype != LN_REMOTE) continue;
        remote++;
        if (rec.sendlink == Link->ident) mine++;
    }
    return mine >= share || remote >= LINK_RECORDS_MAX;
}

// ---------------------------------------------------------------- verifications

void link_auth_add(aBot* bot, int ident, const char* address) {
    for (aTime* t = bot->LinkAuths; t != nullptr;) {
        aTime* next = t->next;
        if (now - t->time > LINK_AUTH_LIFE) remove_time(&bot->LinkAuths, t);
        t = next;
    }
    aTime* t = make_time(&bot->LinkAuths, address);
    t->time = now;
    t->num = ident;
}

bool link_auth_of(aBot* bot, int ident, const char* address) {
    if (bot == nullptr || ident == 0 || address == nullptr) return false;
    const aTime* t = find_time(&bot->LinkAuths, address);
    return t != nullptr && t->num == ident && now - t->time <= LINK_AUTH_LIFE;
}

int link_auth_verified(const char* address) {
    if (address == nullptr || address[0] != '$') return 0;
    const char* at = std::strchr(address, '@');
    return at != nullptr && link_auth_of(current, link_cmd_link, at + 1) ? 1 : 0;
}

void free_link_auths(aBot* bot) { delete_time(&bot->LinkAuths); }

void touch_link_auths(const aBot* bot) { touch_times(bot->LinkAuths); }

// ---------------------------------------------------------------- guarded commands

namespace {

// The n-th word of `line` (from 1) as a level, or -1 when it is not a number.
int level_word(const char* line, int n) {
    const char* p = line;
    for (int i = 1;; i++) {
        while (*p == ' ') p++;
        if (*p == '\0') return -1;
        if (i == n) break;
        while (*p != '\0' && *p != ' ') p++;
    }
    if (*p < '0' || *p > '9') return -1;
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (*end != '\0' && *end != ' ') return -1;
    return v > 1000 ? 1000 : static_cast<int>(v);
}

}  // namespace

const char* link_command_refusal(const aBotLink* Link, const OnMsg* row, const char* cmd) {
    if (row == nullptr || (row->flags & CF_LINKGUARD) == 0) return nullptr;
    const aLinkConf* lc = Link != nullptr ? find_linkconf_of(Link->nick) : nullptr;
    const int trust = lc != nullptr ? lc->trust : 0;
    if (trust >= LEVEL_SUPER) return nullptr;
    // A user given a level no higher than the peer's trust.
    int given = -1;
    if (strcasecmp(row->name, "ADD") == 0) given = level_word(cmd, 5);
    if (strcasecmp(row->name, "CLVL") == 0) given = level_word(cmd, 3);
    if (given >= 0 && given <= trust && trust > 0) return nullptr;
    return given >= 0 ? "a level above the peer's trust" : "not allowed from this peer";
}

}  // namespace vorn

#endif

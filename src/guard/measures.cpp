// Warnings, quiets, kicks and bans against offenders; the ladder of each
// offender; the timers that lift the bot's quiets and bans.
#include "guard/measures.h"

#include <cstdio>
#include <cstring>

#include "config/vars.h"
#include "core/function.h"
#include "core/savefile.h"
#include "global.h"
#include "guard/protect.h"
#include "irc/channel.h"
#include "irc/isupport.h"
#include "irc/output.h"
#include "irc/spy.h"

namespace vorn {

namespace {

// An offender's place on a channel's ladder: the step its next offence takes.
struct Place {
    const aBot* bot;
    std::string channel;
    std::string who;  // "$a:account" or the host
    std::size_t next;
    time_t last;
};

// A quiet or ban of the bot that is lifted at `expires`.
struct Timer {
    const aBot* bot;
    std::string channel;
    std::string mask;
    char letter;
    time_t expires;
    time_t set;        // when the bot set it: the oldest is lifted first
    std::string host;  // the offender's host (a ban folds by it), empty when unknown
};

// An entry of the bot's own the server refused once (478) and was tried again.
struct Retried {
    const aBot* bot;
    std::string channel;
    std::string mask;
};

// The module's tables. A bot is named by its record; measures_reset empties
// everything with the bots.
std::vector<Place> places;
std::vector<Timer> timers;
std::vector<Retried> retried;
std::vector<const aBot*> loaded;      // bots whose timers file was read
std::vector<const aBot*> dirty;       // bots whose timers changed since the last save
std::vector<const aBot*> told_quiet;  // bots that said their server has no quiet

bool listed(const std::vector<const aBot*>& v, const aBot* b) {
    for (const aBot* x : v) {
        if (x == b) return true;
    }
    return false;
}

void mark(std::vector<const aBot*>& v, const aBot* b) {
    if (!listed(v, b)) v.push_back(b);
}

void unmark(std::vector<const aBot*>& v, const aBot* b) {
    for (std::size_t i = 0; i < v.size(); i++) {
        if (v[i] == b) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

// "5m" -> 300: a number with an optional unit s, m, h, d (none: minutes);
// -1 when malformed.
time_t duration_of(const char* p, std::size_t n) {
    time_t v = 0;
    std::size_t i = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        if (v > 100000000) return -1;
        v = v * 10 + (p[i] - '0');
    }
    if (i == 0) return -1;
    if (i == n) return v * 60;
    if (i + 1 != n) return -1;
    switch (p[i] | 0x20) {
        case 's':
            return v;
        case 'm':
            return v * 60;
        case 'h':
            return v * 3600;
        case 'd':
            return v * 86400;
        default:
            return -1;
    }
}

// One step's text without its surrounding spaces; false when not a step.
bool parse_step(const char* p, std::size_t n, LadderStep& step) {
    while (n > 0 && *p == ' ') p++, n--;
    while (n > 0 && p[n - 1] == ' ') n--;
    std::size_t w = 0;
    while (w < n && p[w] != ' ' && p[w] != ':') w++;
    static const struct {
        const char* name;
        int measure;
        bool timed;
    } words[] = {{"warn", MEASURE_WARN, false},
                 {"quiet", MEASURE_QUIET, true},
                 {"kick", MEASURE_KICK, false},
                 {"ban", MEASURE_BAN, true}};
    for (const auto& word : words) {
        if (std::strlen(word.name) != w) continue;
        bool same = true;
        for (std::size_t i = 0; i < w; i++) same = same && (p[i] | 0x20) == word.name[i];
        if (!same) continue;
        std::size_t d = w;
        while (d < n && (p[d] == ' ' || p[d] == ':')) d++;
        step = {word.measure, 0};
        if (d == n) return true;
        if (!word.timed) return false;
        step.seconds = duration_of(p + d, n - d);
        return step.seconds > 0;
    }
    return false;
}

// The offender key of a member: its account where known, else its host.
std::string offender_of(aChan* Chan, const char* from) {
    aChanUser* cu = find_chanuser(Chan, getnick(from));
    if (cu != nullptr && cu->account != nullptr) return std::string("$a:") + cu->account->name;
    const char* at = std::strrchr(from, '@');
    return at != nullptr ? at + 1 : from;
}

Place& place_of(aChan* Chan, const std::string& who) {
    for (auto it = places.begin(); it != places.end();) {
        // places of an earlier offence window are forgotten
        time_t window = static_cast<time_t>(get_int_var(it->channel.c_str(), VAR_LADDERWIN)) * 60;
        if (it->bot == current && now - it->last > window) {
            it = places.erase(it);
            continue;
        }
        ++it;
    }
    for (Place& p : places) {
        if (p.bot == current && Strcasecmp(p.channel.c_str(), Chan->name) == 0 && p.who == who) {
            return p;
        }
    }
    places.push_back({current, Chan->name, who, 0, now});
    return places.back();
}

// The member's counting windows of text start afresh after a measure, so
// its next offence is a new one.
void fresh_windows(aChan* Chan, const char* from) {
    aChanUser* cu = find_chanuser(Chan, getnick(from));
    if (cu == nullptr) return;
    std::memset(cu->counts.n[COUNT_FLOOD], 0, sizeof cu->counts.n[COUNT_FLOOD]);
    std::memset(cu->counts.n[COUNT_CAPS], 0, sizeof cu->counts.n[COUNT_CAPS]);
}

time_t step_seconds(aChan* Chan, const LadderStep& step) {
    if (step.seconds > 0) return step.seconds;
    return static_cast<time_t>(get_int_varc(Chan, VAR_BANTIME)) * 60;
}

std::string timers_path(const aBot* bot) { return std::string(bot->Userfile) + ".timers"; }

// One line of the timers file: "<expires> <letter> <channel> <mask>".
bool parse_timer(char* line, Timer& t) {
    char* rest = line;
    char* expires = chop(&rest);
    char* letter = chop(&rest);
    char* channel = chop(&rest);
    char* mask = chop(&rest);
    if (mask == nullptr || chop(&rest) != nullptr) return false;
    // only what the bot sets for an offence: a ban (with its extbans) or a quiet
    if ((std::strcmp(letter, "b") != 0 && std::strcmp(letter, "q") != 0) ||
        !is_channel_name(channel)) {
        return false;
    }
    long long when = 0;
    for (const char* p = expires; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || when > 100000000000LL) return false;
        when = when * 10 + (*p - '0');
    }
    t = {current, channel, mask, letter[0], static_cast<time_t>(when), 0, ""};
    return when > 0;
}

void load_timers() {
    mark(loaded, current);
    std::FILE* f = std::fopen(timers_path(current).c_str(), "r");
    if (f == nullptr) return;
    char line[1024];
    bool whole = true;  // the line read so far began at the start of a line
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::size_t n = std::strlen(line);
        bool complete = n > 0 && line[n - 1] == '\n';
        if (complete) line[--n] = '\0';
        Timer t;
        if (whole && complete && line[0] != '#' && parse_timer(line, t)) timers.push_back(t);
        whole = complete;
    }
    std::fclose(f);
}

void save_timers() {
    std::string data = "# timers of the bot's quiets and bans: expiry, letter, channel, mask\n";
    for (const Timer& t : timers) {
        if (t.bot != current) continue;
        data += std::to_string(static_cast<long long>(t.expires)) + ' ' + t.letter + ' ' +
                t.channel + ' ' + t.mask + '\n';
    }
    if (save_file(timers_path(current).c_str(), data, 1)) {
        unmark(dirty, current);
    } else {
        send_statmsg("Timers could not be saved to %s", timers_path(current).c_str());
    }
}

// Lifts the bot's own oldest timed ban on Chan other than `keep`; false when
// it has none there.
bool lift_oldest_own(aChan* Chan, const std::string& keep) {
    auto oldest = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->bot != current || it->letter != 'b' || it->mask == keep ||
            Strcasecmp(it->channel.c_str(), Chan->name) != 0 ||
            find_ban(&Chan->banned, it->mask.c_str()) == nullptr) {
            continue;
        }
        if (oldest == timers.end() || it->set < oldest->set) oldest = it;
    }
    if (oldest == timers.end()) return false;
    queue_mode(Chan, SQ_PROT, '-', 'b', oldest->mask.c_str());
    delete_ban(&Chan->banned, oldest->mask.c_str());
    timers.erase(oldest);
    mark(dirty, current);
    return true;
}

// Makes room on Chan's ban list for one entry of the bot's own, keeping
// BANRESERVE free for people where its own timed entries allow; false when
// the list is full.
bool make_room(aChan* Chan, const std::string& mask) {
    const int limit = list_limit(current->isupport, 'b');
    const int reserve = get_int_varc(Chan, VAR_BANRESERVE);
    while (num_banned(Chan->name) + 1 > limit - reserve) {
        if (!lift_oldest_own(Chan, mask)) break;
    }
    return num_banned(Chan->name) + 1 <= limit;
}

// Counts the bot's own new entry at once, so the entries of one pass are
// counted before the server echoes them.
void count_own(aChan* Chan, const std::string& mask) {
    std::string self = std::string(current->nick) + "!" + current->userhost;
    make_ban(&Chan->banned, self.c_str(), mask.c_str(), now);
}

// BANFOLD: the ban of an offender whose host is that of other offenders the
// bot banned on Chan is "*!*@host", in place of theirs (lifted now; the
// longest of their times is kept in *seconds). Empty when there is nothing
// to fold.
std::string fold_ban(aChan* Chan, const std::string& host, time_t* seconds) {
    std::string folded = "*!*@" + host;
    if (find_ban(&Chan->banned, folded.c_str()) != nullptr) return folded;
    bool any = false;
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->bot != current || it->letter != 'b' || it->host.empty() ||
            Strcasecmp(it->host.c_str(), host.c_str()) != 0 ||
            Strcasecmp(it->channel.c_str(), Chan->name) != 0) {
            ++it;
            continue;
        }
        if (find_ban(&Chan->banned, it->mask.c_str()) != nullptr) {
            queue_mode(Chan, SQ_PROT, '-', 'b', it->mask.c_str());
            delete_ban(&Chan->banned, it->mask.c_str());
        }
        if (*seconds > 0 && it->expires - now > *seconds) *seconds = it->expires - now;
        it = timers.erase(it);
        mark(dirty, current);
        any = true;
    }
    return any ? folded : std::string();
}

void list_full_kick(aChan* Chan, const char* from) {
    send_statmsg("The ban list of %s is full: %s kicked instead", Chan->name, from);
    measure_kick(Chan, from, "Banned (the ban list is full)");
}

}  // namespace

// ---------------------------------------------------------------- the choice of a quiet

QuietForm quiet_form(const aIsupport& is) {
    QuietForm form;
    if (std::strchr(is.chanmodes[0], 'q') != nullptr && !is_prefix_mode(is, 'q')) {
        form.letter = 'q';
        return form;
    }
    if (!is.extban) return form;
    char type = 0;
    if (is.extban_prefix[0] == '\0') type = 'm';                                // InspIRCd
    if (is.extban_prefix[0] == '~' && is.extban_prefix[1] == '\0') type = 'q';  // UnrealIRCd
    if (type == 0 || std::strchr(is.extban_types, type) == nullptr) return form;
    form.letter = 'b';
    form.prefix = std::string(is.extban_prefix) + type + ':';
    return form;
}

std::vector<LadderStep> parse_ladder(const char* text) {
    std::vector<LadderStep> steps;
    if (text == nullptr) return steps;
    for (const char* p = text; *p != '\0';) {
        std::size_t n = std::strcspn(p, ",");
        LadderStep step{};
        if (parse_step(p, n, step)) steps.push_back(step);
        p += n;
        if (*p == ',') p++;
    }
    return steps;
}

// ---------------------------------------------------------------- the measures

void measure_warn(aChan* Chan, const char* nick, const char* rule) {
    to_server_class(SQ_OPS, "NOTICE %s :Warning: %s on %s; the next time there are measures", nick,
                    rule, Chan->name);
}

bool measure_quiet(aChan* Chan, const char* from, time_t seconds) {
    QuietForm form = quiet_form(current->isupport);
    if (form.letter == 0) return false;
    std::string mask = form.prefix + format_uh(from, 1);
    if (form.letter == 'b' && !find_ban(&Chan->banned, mask.c_str())) {
        if (!make_room(Chan, mask)) {
            list_full_kick(Chan, from);
            return true;
        }
        count_own(Chan, mask);
    }
    queue_mode(Chan, SQ_PROT, '+', form.letter, mask.c_str());
    if (seconds > 0) add_measure_timer(Chan->name, form.letter, mask.c_str(), now + seconds);
    return true;
}

void measure_kick(aChan* Chan, const char* from, const char* reason) {
    std::string nick = getnick(from);
    aChanUser* cu = find_chanuser(Chan, nick.c_str());
    if (cu != nullptr && kick_pending(cu)) return;
    sendkick(Chan->name, nick.c_str(), "%s", reason);
    if (cu != nullptr) mark_kicked(cu);
}

void measure_ban(aChan* Chan, const char* from, time_t seconds, const char* reason) {
    std::string nick = getnick(from);
    std::string mask = format_uh(from, 1);
    const char* at = std::strrchr(from, '@');
    std::string host = at != nullptr ? at + 1 : "";
    aChanUser* cu = find_chanuser(Chan, nick.c_str());
    if (cu == nullptr || !(cu->flags & CU_BANNED)) {
        ModeBatchScope batch;  // the folded bans and the new one in one line
        if (get_int_varc(Chan, VAR_BANFOLD) && !host.empty()) {
            std::string folded = fold_ban(Chan, host, &seconds);
            if (!folded.empty()) mask = folded;
        }
        const bool listed_already = find_ban(&Chan->banned, mask.c_str()) != nullptr;
        if (!listed_already && !make_room(Chan, mask)) {
            list_full_kick(Chan, from);
            return;
        }
        deop_siteban(Chan->name, nick.c_str(), mask.c_str());
        count_own(Chan, mask);
        if (cu != nullptr) cu->flags |= CU_DEOPPED | CU_BANNED;
        if (seconds > 0 && !listed_already) {
            add_measure_timer(Chan->name, 'b', mask.c_str(), now + seconds);
            for (Timer& t : timers) {
                if (t.bot == current && t.letter == 'b' && t.mask == mask) t.host = host;
            }
        }
    }
    measure_kick(Chan, from, reason);
}

// ---------------------------------------------------------------- the ladder

bool ladder_offence(aChan* Chan, const char* from, const char* rule, const char* reason) {
    std::vector<LadderStep> steps = parse_ladder(get_str_varc(Chan, VAR_LADDER));
    if (steps.empty()) return false;
    Place& place = place_of(Chan, offender_of(Chan, from));
    std::size_t i = place.next < steps.size() ? place.next : steps.size() - 1;
    std::string nick = getnick(from);
    fresh_windows(Chan, from);
    place.last = now;
    for (; i < steps.size(); i++) {
        const LadderStep& step = steps[i];
        place.next = i + 1;
        switch (step.measure) {
            case MEASURE_WARN:
                measure_warn(Chan, nick.c_str(), rule);
                send_statmsg("%s warned on %s for %s", from, Chan->name, rule);
                return true;
            case MEASURE_QUIET:
                if (measure_quiet(Chan, from, step_seconds(Chan, step))) {
                    send_statmsg("%s quieted on %s for %s", from, Chan->name, rule);
                    return true;
                }
                if (!listed(told_quiet, current)) {
                    mark(told_quiet, current);
                    send_statmsg("The server offers no quiet: the ladder takes the step after it");
                }
                break;  // the next step, or a kick after the last
            case MEASURE_KICK:
                measure_kick(Chan, from, reason);
                send_statmsg("%s kicked from %s for %s", from, Chan->name, rule);
                return true;
            default:
                measure_ban(Chan, from, step_seconds(Chan, step), reason);
                send_statmsg("%s banned from %s for %s", from, Chan->name, rule);
                return true;
        }
    }
    measure_kick(Chan, from, reason);
    send_statmsg("%s kicked from %s for %s", from, Chan->name, rule);
    return true;
}

// ---------------------------------------------------------------- timers

void add_measure_timer(const char* channel, int letter, const char* mask, time_t expires) {
    for (Timer& t : timers) {
        if (t.bot == current && t.letter == letter && Strcasecmp(t.channel.c_str(), channel) == 0 &&
            Strcasecmp(t.mask.c_str(), mask) == 0) {
            t.expires = expires;
            mark(dirty, current);
            return;
        }
    }
    timers.push_back({current, channel, mask, static_cast<char>(letter), expires, now, ""});
    mark(dirty, current);
}

void on_list_full(const char* channel, const char* mask) {
    aChan* Chan = find_channel(channel, 1);
    if (Chan == nullptr || mask == nullptr) return;
    std::string self = std::string(current->nick) + "!" + current->userhost;
    aBan* ban = find_ban(&Chan->banned, mask);
    if (mask[0] != '\0' && mask[1] == '\0') {
        // RFC 2812 names the list's letter: the bot's newest entry was refused
        ban = nullptr;
        for (aBan* b = Chan->banned; b != nullptr; b = b->next) {
            if (Strcasecmp(b->bannedby, self.c_str()) == 0 &&
                (ban == nullptr || b->time > ban->time))
                ban = b;
        }
    }
    // only an entry the bot counted as its own
    if (ban == nullptr || Strcasecmp(ban->bannedby, self.c_str()) != 0) return;
    std::string entry = ban->banstring;
    delete_ban(&Chan->banned, entry.c_str());
    bool again = true;
    for (auto it = retried.begin(); it != retried.end(); ++it) {
        if (it->bot == current && Strcasecmp(it->channel.c_str(), Chan->name) == 0 &&
            Strcasecmp(it->mask.c_str(), entry.c_str()) == 0) {
            retried.erase(it);
            again = false;
            break;
        }
    }
    if (again && lift_oldest_own(Chan, entry)) {
        retried.push_back({current, Chan->name, entry});
        count_own(Chan, entry);
        queue_mode(Chan, SQ_PROT, '+', 'b', entry.c_str());
        return;
    }
    // the entry is not set: its timer goes, and its member is kicked
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->bot == current && Strcasecmp(it->mask.c_str(), entry.c_str()) == 0 &&
            Strcasecmp(it->channel.c_str(), Chan->name) == 0) {
            timers.erase(it);
            mark(dirty, current);
            break;
        }
    }
    const char* plain = std::strchr(entry.c_str(), ':');
    const char* target =
        plain != nullptr && std::strchr(entry.c_str(), '!') > plain ? plain + 1 : entry.c_str();
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
        std::string nuh = get_nuh(cu);
        if (matches(target, nuh.c_str()) == 0 && Strcasecmp(cu->nick, current->nick) != 0) {
            list_full_kick(Chan, nuh.c_str());
            return;
        }
    }
}

void expire_measures() {
    if (!listed(loaded, current)) load_timers();
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->bot != current || it->expires > now) {
            ++it;
            continue;
        }
        aChan* Chan = find_channel(it->channel.c_str(), 3);
        if (Chan != nullptr && (Chan->active != 1 || !Chan->bot_is_op)) {
            ++it;  // lifted when the bot is back with operator status
            continue;
        }
        // a ban someone else lifted already is not lifted again
        if (Chan != nullptr && (it->letter != 'b' || find_ban(&Chan->banned, it->mask.c_str()))) {
            queue_mode(Chan, SQ_OPS, '-', it->letter, it->mask.c_str());
        }
        it = timers.erase(it);
        mark(dirty, current);
    }
    if (listed(dirty, current)) save_timers();
}

time_t measures_next_due(const aBot* bot) {
    time_t due = 0;
    for (const Timer& t : timers) {
        // one already due waits for the bot's operator status, not for a time
        if (t.bot == bot && t.expires > now && (due == 0 || t.expires < due)) due = t.expires;
    }
    return due;
}

int measure_timers() {
    int n = 0;
    for (const Timer& t : timers) n += t.bot == current ? 1 : 0;
    return n;
}

void measures_reset() {
    places.clear();
    timers.clear();
    retried.clear();
    loaded.clear();
    dirty.clear();
    told_quiet.clear();
}

}  // namespace vorn

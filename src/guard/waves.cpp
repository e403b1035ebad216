// The wave detectors, the incidents and the lock that lifts itself.
#include "guard/waves.h"

#include <arpa/inet.h>

#include <cstring>

#include "config/vars.h"
#include "core/function.h"
#include "global.h"
#include "guard/hooks.h"
#include "guard/protect.h"
#include "irc/account.h"
#include "irc/cap.h"
#include "irc/channel.h"
#include "irc/isupport.h"
#include "irc/spy.h"
#include "irc/wavestate.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// The ban list's room where the server names none.
constexpr int DEFAULT_MAXBANS = 30;

// wave_normalise and wave_highlights cut a line into runs of these characters and look each run up
// as a nick. Bytes from 0x80 up are not among them, so a UTF-8 letter ends a word.
bool nick_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("[]\\`_^{|}-", c) != nullptr;
}

// The text without colour and format codes.
std::string strip_codes(const char* text) {
    std::string out;
    // Each branch below leaves p on the last character of its code, and the p++ of the loop then
    // steps past it. "\x0304,12hi" ends with p on the 2 and yields "hi".
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0x03) {  // colour: up to two digits, then ",", up to two digits
            int n = 0;
            while (n < 2 && p[1] >= '0' && p[1] <= '9') p++, n++;
            // The comma belongs to the code only when a digit follows, so the text after "\x034"
            // in "\x034,hi" stays ",hi". p[2] is read only once p[1] is known to be a comma, which
            // keeps the read inside the string.
            if (n > 0 && p[1] == ',' && p[2] >= '0' && p[2] <= '9') {
                p++;
                n = 0;
                while (n < 2 && p[1] >= '0' && p[1] <= '9') p++, n++;
            }
            // A colour byte without digits is a code as well, and goes alone.
            continue;
        }
        if (c == 0x04) {  // hex colour: six hex digits, then "," and six more
            auto hex6 = [](const char* q) {
                for (int i = 0; i < 6; i++) {
                    // strchr also finds the terminating zero of its own set, so the end of the
                    // text needs the separate test. Returning at the first mismatch keeps the loop
                    // from reading past that end.
                    if (std::strchr("0123456789abcdefABCDEF", q[i]) == nullptr || q[i] == '\0')
                        return false;
                }
                return true;
            };
            if (hex6(p + 1)) {
                p += 6;
                // p stands on the sixth digit here; the comma and six more digits make the 7. A
                // comma without six hex digits behind it stays as text.
                if (p[1] == ',' && hex6(p + 2)) p += 7;
            }
            continue;
        }
        if (c == 0x02 || c == 0x0f || c == 0x11 || c == 0x16 || c == 0x1d || c == 0x1e ||
            c == 0x1f) {
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

bool ascii_equal(const char* a, const char* b) {
    // Stops at the first difference or at the end of a. The comparison after the loop is true only
    // when both strings ended together: "ab" against "abc" stops at the zero and the c, which
    // differ.
    for (; *a != '\0' && ascii_lower(*a) == ascii_lower(*b); a++, b++) {
    }
    return ascii_lower(*a) == ascii_lower(*b);
}

// Users with a level above 0 are left out of the counts: wave_join, wave_line and check_clones all
// ask this.
bool is_known(aChan* Chan, const char* nuh) { return get_userlevel(nuh, Chan->name) > 0; }

// The bots of this process that share the work of a wave on the channel
// `name`: online, on it, opped there, with WAVE on; in the bot list's order,
// which every one of them sees alike. Each target has one owner among them,
// so nothing is done twice, and each works at its own server's pace.
std::vector<aBot*> sharing_bots(const char* name) {
    std::vector<aBot*> out;
    for (aBot* b = botlist; b != nullptr; b = b->next) {
        if (b->connect != CN_ONLINE) continue;
        // The lookups below must see the channels and settings of b, not those of the calling bot.
        // The switch lives for one pass of the loop, and owns relies on the caller being current
        // again when it compares.
        BotSwitch sw(b);
        aChan* c = find_channel(name, 1);
        if (c != nullptr && c->bot_is_op && get_int_varc(c, VAR_WAVE)) out.push_back(b);
    }
    return out;
}

// FNV-1a over the case-folded nick; the multiplication wraps on purpose. Folding matters because
// the bots must agree on the owner even if they hold the nick in different case.
unsigned nick_hash(const char* nick) {
    unsigned h = 2166136261u;
    for (const char* p = nick; *p != '\0'; p++) {
        h = (h ^ tolowertab[static_cast<unsigned char>(*p)]) * 16777619u;
    }
    return h;
}

// The current bot owns `nick` on `Chan` (the channel-wide modes: nick null):
// the lead, the first sharing bot, owns the modes; a target belongs to the
// bot its hash picks. A bot alone owns everything.
bool owns(aChan* Chan, const char* nick) {
    // The list is built anew on each call, so the shares move as soon as a bot is deopped, leaves
    // or goes offline.
    std::vector<aBot*> bots = sharing_bots(Chan->name);
    if (bots.size() < 2) return true;
    // With three sharing bots, a hash of 10 gives 10 % 3 = 1, the second bot in the list.
    std::size_t pick = nick == nullptr ? 0 : nick_hash(nick) % bots.size();
    return bots[pick] == current;
}

// No case folding here: wave_normalise has already lowered the ASCII letters. wave_line compares
// these hashes instead of the texts.
unsigned text_hash(const std::string& s) {
    unsigned h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// A mode letter of the channel is set (the model's bits for i m n p s t,
// the letters seen set for the others).
bool mode_on(const aChan* Chan, int m) {
    switch (m) {
        case 'i':
            return Chan->invite != 0;
        case 'm':
            return Chan->moderated != 0;
        case 'n':
            return Chan->nomsg != 0;
        case 'p':
            return Chan->private_ != 0;
        case 's':
            return Chan->secret != 0;
        case 't':
            return Chan->topprot != 0;
        default:
            // modes_on is kept by wave_mode from the changes it sees; a channel without a wave
            // record counts as having none of these letters set.
            return Chan->waves != nullptr && std::strchr(Chan->waves->modes_on, m) != nullptr;
    }
}

void drop_letter(char* text, int m) {
    // The length moved includes the terminating zero, so the text stays closed after the letter is
    // cut out.
    if (char* at = std::strchr(text, m)) std::memmove(at, at + 1, std::strlen(at + 1) + 1);
}

void add_letter(char* text, std::size_t size, int m) {
    std::size_t len = std::strlen(text);
    // A letter already there is not added twice, and one that finds no room is dropped silently.
    // The text needs a place for the letter and one for the zero, so a size of 4 holds three
    // letters.
    if (std::strchr(text, m) != nullptr || len + 1 >= size) return;
    text[len] = static_cast<char>(m);
    text[len + 1] = '\0';
}

// Unlinks the first entry of `list` equal to `text` (IRC case): true when
// there was one.
bool strp_drop(aStrp** list, const char* text) {
    // at points to the link that leads to the entry, so the head of the list is unlinked in the
    // same way as any later entry.
    for (aStrp** at = list; *at != nullptr; at = &(*at)->next) {
        if (Strcasecmp((*at)->p, text) == 0) {
            aStrp* gone = *at;
            *at = gone->next;
            MyFree(&gone);
            return true;
        }
    }
    return false;
}

bool strp_has(const aStrp* list, const char* text) {
    for (; list != nullptr; list = list->next) {
        if (Strcasecmp(list->p, text) == 0) return true;
    }
    return false;
}

// The partyline and the channel log (and the channel's spy readers), after
// the lock and the measures have left: they come first.
void announce(aChan* Chan, const std::string& text) {
    flush_channel_modes(Chan);
    send_spy(Chan, "%s", text.c_str());
    guard_hooks.partyline(text.c_str());
}

// The wave's measure for one member: none, a kick, or a ban (while the ban
// list has room) and a kick.
void deal_with(aChan* Chan, aIncident* inc, const char* nuh) {
    int act = get_int_varc(Chan, VAR_WAVEACT);
    // WAVEACT 0 does nothing, 1 kicks, 2 and more bans and kicks. Without operator status nothing
    // could be carried out, so the member is left unmarked.
    if (act == 0 || !Chan->bot_is_op) return;
    std::string nick = getnick(nuh);
    aChanUser* cu = find_chanuser(Chan, nick.c_str());
    // The member may have left since the address was collected. Operators and voiced members are
    // spared, and a kick still in flight is not sent twice.
    if (cu == nullptr || (cu->flags & (CU_CHANOP | CU_VOICE)) || kick_pending(cu)) return;
    if (!owns(Chan, cu->nick)) return;
    if (act >= 2 && !(cu->flags & CU_BANNED)) {
        int room = named_list_limit(current->isupport, 'b');
        if (room <= 0) room = DEFAULT_MAXBANS;
        std::string mask = std::string("*!*@") + cu->host;
        // A mask goes out only if the channel's ban list lacks it and this incident has not queued
        // it yet, as happens with two clones on one host. inc->bans brings the bans still on their
        // way into the room check, since the channel's list does not show them yet.
        if (find_ban(&Chan->banned, mask.c_str()) == nullptr &&
            !strp_has(inc->banmasks, mask.c_str()) && num_banned(Chan->name) + inc->bans < room) {
            queue_mode(Chan, SQ_PROT, '+', 'b', mask.c_str());
            strp_append(&inc->banmasks, mask.c_str());
            inc->bans++;
        }
        // Set even when another member's ban already covers the host. mass_action and prot_action
        // read this bit and then send no deop-ban of their own.
        cu->flags |= CU_BANNED;
    }
    char reason[NAMEBUF];
    std::snprintf(reason, sizeof reason, "Flood wave (incident %d)", inc->id);
    queue_kick(Chan, nick.c_str(), reason);
    // From here on kick_pending holds for KICK_WAIT seconds, which keeps the other punishments
    // from kicking the same member again.
    mark_kicked(cu);
    inc->kicks++;
}

// Counts one more member into the open incident.
void add_member(aChan* Chan, aIncident* inc, const char* nuh) {
    // Renewed before the duplicate check, so an address that is already counted still keeps the
    // incident open: waves_upkeep measures the quiet time from here.
    inc->last = now;
    // An address is counted and dealt with once per incident.
    if (strp_has(inc->who, nuh)) return;
    strp_append(&inc->who, nuh);
    inc->members++;
    deal_with(Chan, inc, nuh);
}

// Sets the lock modes that are not on yet and voices the members who came
// before `since` when the channel is moderated by the lock.
void set_lock(aChan* Chan, aIncident* inc, time_t since) {
    // Only the lead bot gets letters to set; for the others the text is empty and the loop below
    // does nothing.
    std::string lock = owns(Chan, nullptr) ? wave_lock_modes(Chan) : "";
    // Worked out from the full lock, not from this bot's share of it, so that every sharing bot
    // voices its own members even before the lead's +m has been seen.
    bool moderated = Chan->moderated != 0 || wave_lock_modes(Chan).find('m') != std::string::npos;
    for (char m : lock) {
        // A mode that was on before the wave is not recorded, and so end_incident will not take it
        // off.
        if (mode_on(Chan, m)) continue;
        queue_mode(Chan, SQ_PROT, '+', m, nullptr);
        // modes holds what the lock still has to undo and shrinks through wave_mode and
        // end_incident; modes_set keeps the letters for the record.
        add_letter(inc->modes, sizeof inc->modes, m);
        add_letter(inc->modes_set, sizeof inc->modes_set, m);
        if (m == 'm') moderated = true;
    }
    if (!moderated) return;
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
        // Members who came at or after the start of the wave get no voice. A joined time of 0, for
        // those present before the bot, lies before any start, so they do get one.
        if ((cu->flags & (CU_VOICE | CU_CHANOP)) || cu->joined >= since) continue;
        if (is_localbot(get_nuh(cu)) || !owns(Chan, cu->nick)) continue;
        queue_mode(Chan, SQ_OPS, '+', 'v', cu->nick);
        // Remembered so that end_incident can take back these voices and no others.
        strp_append(&inc->voiced, cu->nick);
        inc->voices++;
    }
}

// Keeps WAVE_INCIDENTS_KEPT incidents: the oldest closed ones go.
void trim_incidents(aWaves* w) {
    int n = 0;
    aIncident** at = &w->incidents;
    while (*at != nullptr) {
        aIncident* inc = *at;
        // New incidents go in at the head, so the count runs from newest to oldest and the surplus
        // is at the tail. An open incident stays whatever its position, and the list may then be
        // longer than the limit.
        if (++n > WAVE_INCIDENTS_KEPT && inc->end != 0) {
            *at = inc->next;
            free_incident(inc);
            continue;
        }
        at = &inc->next;
    }
}

// Opens an incident of `kind` whose count crossed `limit`, with the members
// `who` (addresses) counted; the lock, the voices and the measures follow
// when the bot is operator. `since` is when the wave began.
void open_wave(aChan* Chan, int kind, int count, int limit, const std::vector<std::string>& who,
               time_t since) {
    aWaves* w = waves_of(Chan);
    alloc_by(&wave_join);
    auto* inc = new aIncident();
    inc->id = incident_ident++;
    inc->kind = kind;
    inc->count = count;
    inc->limit = limit;
    inc->start = inc->last = now;
    // Linked before the lock and the measures, and still open, so trim_incidents cannot free it.
    inc->next = w->incidents;
    w->incidents = inc;
    trim_incidents(w);
    // The lock is queued before the members are dealt with. A bot without operator status still
    // records the incident and its members; deal_with then returns without acting.
    if (Chan->bot_is_op) set_lock(Chan, inc, since);
    for (const std::string& nuh : who) add_member(Chan, inc, nuh.c_str());
    char text[MSGBUF];
    std::snprintf(text, sizeof text, "Incident %d on %s: %s wave, %d of %d; %d members; locked +%s",
                  inc->id, Chan->name, wave_kind_name(kind), count, limit, inc->members,
                  inc->modes);
    announce(Chan, text);
}

bool counts_for_waves(aChan* Chan) {
    // wave_join and wave_line ask this first: a channel counts nothing until WAVE is on and both
    // sync and whois are set.
    return get_int_varc(Chan, VAR_WAVE) != 0 && Chan->sync && Chan->whois;
}

// The addresses of the members whose hash is among `events` at or after
// `since`.
std::vector<std::string> members_of(aChan* Chan, const aWaveEvent* events, int n, time_t since,
                                    unsigned what, bool any_what) {
    // The events hold hashes, not addresses, so the addresses are recovered from the member list.
    // Someone who has left is not found, and the result can be shorter than the count that crossed
    // the limit.
    std::vector<std::string> out;
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
        unsigned h = wave_member_hash(cu->nick, cu->user, cu->host);
        for (int i = 0; i < n; i++) {
            if (events[i].at >= since && events[i].who == h &&
                (any_what || events[i].what == what)) {
                out.emplace_back(get_nuh(cu));
                // One matching event is enough; going on would list a member once for every line
                // or join.
                break;
            }
        }
    }
    return out;
}

// Hosts of one clone key: the same /64 for IPv6 addresses, else the same
// name. Called for every member on every join: the key is made only for
// addresses.
bool same_host(const char* host, const std::string& v6key, const char* other) {
    // An empty v6key means the joiner's host is not an IPv6 address and names are compared without
    // regard to case. Otherwise the search for a colon spares most hosts the cost of clone_key.
    if (v6key.empty()) return ascii_equal(host, other);
    return std::strchr(other, ':') != nullptr && clone_key(other) == v6key;
}

void check_clones(aChan* Chan, aChanUser* joiner) {
    std::string key = clone_key(joiner->host);
    std::string v6key = key.rfind("v6:", 0) == 0 ? key : "";
    std::vector<aChanUser*> same;
    for (aChanUser* cu = Chan->users; cu != nullptr; cu = cu->next) {
        if (!(cu->flags & (CU_CHANOP | CU_VOICE)) && same_host(joiner->host, v6key, cu->host))
            same.push_back(cu);
    }
    int limit = get_int_varc(Chan, VAR_CLL);
    // A cheap first cut: user levels are looked up only when the raw number is already over the
    // limit.
    if (static_cast<int>(same.size()) <= limit) return;
    std::vector<std::string> who;
    for (aChanUser* cu : same) {
        std::string nuh = get_nuh(cu);
        if (!is_known(Chan, nuh.c_str())) who.push_back(nuh);
    }
    // Tested again without the known users. With CLL at 3, four members on one host pass the first
    // test, but if one of them is known three remain and nothing happens.
    if (static_cast<int>(who.size()) <= limit) return;
    // An open incident of any kind takes the clones in, so a channel has no second incident opened
    // beside it.
    if (aIncident* inc = open_incident(Chan)) {
        for (const std::string& nuh : who) add_member(Chan, inc, nuh.c_str());
        return;
    }
    open_wave(Chan, WAVE_CLONES, static_cast<int>(who.size()), limit, who, now);
}

}  // namespace

// ---------------------------------------------------------------- text

std::string wave_normalise(aChan* Chan, const char* text) {
    if (text == nullptr) return "";
    std::string plain = strip_codes(text);
    std::string out;
    bool space = false;
    // Traced with a member Bob: "Hi Bob,  buy 123 NOW" becomes "hi , buy now". The nick and the
    // digits fall out, blanks shrink to one and letters are lowered, so lines that differ only in
    // such details compare equal.
    for (std::size_t i = 0; i < plain.size();) {
        unsigned char c = static_cast<unsigned char>(plain[i]);
        if (nick_char(c)) {
            std::size_t j = i;
            while (j < plain.size() && nick_char(static_cast<unsigned char>(plain[j]))) j++;
            std::string word = plain.substr(i, j - i);
            i = j;
            // Dropping the nicks of members makes the same message aimed at different people count
            // as one text.
            if (Chan != nullptr && find_chanuser(Chan, word.c_str()) != nullptr) continue;
            for (char ch : word) {
                if (ch >= '0' && ch <= '9') continue;
                // A blank is written only in front of a character that is kept. That leaves none
                // at the start or the end, and a dropped word does not leave two in a row.
                if (space && !out.empty()) out += ' ';
                space = false;
                out += ascii_lower(ch);
            }
            continue;
        }
        i++;
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += static_cast<char>(c);
    }
    // Texts that differ only beyond this length are taken as the same.
    if (out.size() > WAVE_TEXT_KEPT) out.resize(WAVE_TEXT_KEPT);
    return out;
}

int wave_highlights(aChan* Chan, const char* text, const char* sender) {
    if (Chan == nullptr || text == nullptr) return 0;
    std::string plain = strip_codes(text);
    std::vector<const aChanUser*> named;
    for (std::size_t i = 0; i < plain.size();) {
        if (!nick_char(static_cast<unsigned char>(plain[i]))) {
            i++;
            continue;
        }
        std::size_t j = i;
        while (j < plain.size() && nick_char(static_cast<unsigned char>(plain[j]))) j++;
        // The whole run must be a nick: "bob_" does not name bob. "alice: bob, alice" gives 2, as
        // a member named again is not added twice.
        std::string word = plain.substr(i, j - i);
        i = j;
        const aChanUser* cu = find_chanuser(Chan, word.c_str());
        if (cu == nullptr || (sender != nullptr && Strcasecmp(cu->nick, sender) == 0)) continue;
        bool seen = false;
        for (const aChanUser* n : named) seen = seen || n == cu;
        if (!seen) named.push_back(cu);
    }
    return static_cast<int>(named.size());
}

std::string clone_key(const char* host) {
    if (host == nullptr) return "";
    in6_addr a6{};
    // A host with a colon that does not parse as an IPv6 address falls through to the plain
    // lower-cased name.
    if (std::strchr(host, ':') != nullptr && inet_pton(AF_INET6, host, &a6) == 1) {
        char key[40];
        // The first eight bytes are the /64: 2001:db8:0:1::5 and 2001:db8:0:1::9 both give
        // "v6:2001:0db8:0000:0001".
        std::snprintf(key, sizeof key, "v6:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a6.s6_addr[0],
                      a6.s6_addr[1], a6.s6_addr[2], a6.s6_addr[3], a6.s6_addr[4], a6.s6_addr[5],
                      a6.s6_addr[6], a6.s6_addr[7]);
        return key;
    }
    std::string key;
    for (const char* p = host; *p != '\0'; p++) key += ascii_lower(*p);
    return key;
}

std::string wave_lock_modes(aChan* Chan) {
    const aIsupport& is = current->isupport;
    auto offered = [&is](char m) {
        // chanmodes[3] is the fourth CHANMODES group, the modes that take no parameter. Only such
        // letters fit, because set_lock and end_incident queue them with a null parameter.
        return std::strchr(is.chanmodes[3], m) != nullptr && !mode_takes_param(is, m, '+') &&
               !is_prefix_mode(is, m);
    };
    std::string out;
    const char* wanted = get_str_varc(Chan, VAR_WAVELOCK);
    if (wanted != nullptr && *wanted != '\0') {
        // The configured letters are filtered and doubles are dropped. When the server offers none
        // of them the lock is empty; the defaults below are not used instead.
        for (const char* p = wanted; *p != '\0'; p++) {
            if (offered(*p) && out.find(*p) == std::string::npos) out += *p;
        }
        return out;
    }
    bool accounts = (current->cap.enabled & (CAP_ACCOUNT_NOTIFY | CAP_EXTENDED_JOIN)) != 0;
    if (accounts && offered('R')) out += 'R';
    // i stands in only when R was not chosen. A server with all three letters gives "Rm" when one
    // of the account capabilities is enabled, and "im" when none is.
    if (out.empty() && offered('i')) out += 'i';
    if (offered('m')) out += 'm';
    return out;
}

const char* wave_kind_name(int kind) {
    switch (kind) {
        case WAVE_JOIN:
            return "join";
        case WAVE_TEXT:
            return "text";
        case WAVE_HIGHLIGHT:
            return "highlight";
        case WAVE_CLONES:
            return "clone";
        default:
            return "unknown";
    }
}

// ---------------------------------------------------------------- events

void wave_join(aChan* Chan, const char* from) {
    if (Chan == nullptr || from == nullptr || !counts_for_waves(Chan)) return;
    if (CurrentUser != nullptr || is_known(Chan, from)) return;
    std::string nick = getnick(from);
    aChanUser* cu = find_chanuser(Chan, nick.c_str());
    if (cu == nullptr) return;
    unsigned who = wave_member_hash(cu->nick, cu->user, cu->host);
    time_t grace = get_int_varc(Chan, VAR_NSG);
    // The longer of the two spans, so that one lookup covers both a split and an ordinary
    // departure; the test below then applies the span that fits.
    time_t keep = grace > WAVE_SEEN_RECENTLY ? grace : WAVE_SEEN_RECENTLY;
    if (const aWaveGone* g = find_departure(Chan, who, keep)) {
        // Someone coming back soon after leaving, or within NSG after a split, is no new arrival,
        // and a rejoining crowd after a split does not look like a wave.
        if (g->split ? now - g->at <= grace : now - g->at <= WAVE_SEEN_RECENTLY) return;
    }
    aWaves* w = waves_of(Chan);
    time_t window = get_int_varc(Chan, VAR_JWT);
    // The window includes the current second: with JWT at 10 and now at 100, since is 91, and the
    // seconds 91 to 100 make ten.
    time_t since = now - window + 1;
    wave_push(&w->joins, &w->njoins, &w->capjoins, {now, who, 0}, since);
    // While an incident of any kind is open, a new joiner goes straight into it without a limit
    // being crossed.
    if (aIncident* inc = open_incident(Chan)) {
        add_member(Chan, inc, from);
        return;
    }
    int limit = get_int_varc(Chan, VAR_JWL);
    // The limit itself is still allowed: with JWL at 5 the sixth join opens the incident. The text
    // and highlight limits below already act when they are reached.
    if (w->njoins > limit) {
        // The earliest join in the window marks the start of the wave, so set_lock voices those
        // who came before it.
        time_t first = w->joins[0].at;
        std::vector<std::string> members = members_of(Chan, w->joins, w->njoins, since, 0, true);
        open_wave(Chan, WAVE_JOIN, w->njoins, limit, members, first);
        return;
    }
    check_clones(Chan, cu);
}

void wave_line(aChan* Chan, const char* from, const char* text) {
    if (Chan == nullptr || from == nullptr || text == nullptr || !counts_for_waves(Chan)) return;
    aChanUser* cu = find_chanuser(Chan, CurrentNick);
    if (cu == nullptr || (cu->flags & (CU_CHANOP | CU_VOICE))) return;
    if (CurrentUser != nullptr || is_known(Chan, from)) return;
    int limit = get_int_varc(Chan, VAR_MHL);
    int named = wave_highlights(Chan, text, cu->nick);
    // Tested before the check for newcomers, so one line naming MHL members counts even from
    // somebody who has been on the channel for long.
    if (named >= limit) {
        if (aIncident* inc = open_incident(Chan)) {
            add_member(Chan, inc, from);
        } else {
            open_wave(Chan, WAVE_HIGHLIGHT, named, limit, {from}, now);
        }
        return;
    }
    // Only members new on the channel count: not the regulars, nor those who
    // were there before the bot.
    if (cu->joined == 0 || now - cu->joined > WAVE_SEEN_RECENTLY) return;
    std::string norm = wave_normalise(Chan, text);
    // Short lines are not compared, since many people may say the same few letters by chance.
    if (norm.size() < WAVE_TEXT_MIN) return;
    unsigned what = text_hash(norm);
    unsigned who = wave_member_hash(cu->nick, cu->user, cu->host);
    aWaves* w = waves_of(Chan);
    time_t window = get_int_varc(Chan, VAR_TWT);
    time_t since = now - window + 1;
    wave_push(&w->lines, &w->nlines, &w->caplines, {now, who, what}, since);
    std::vector<unsigned> senders;
    for (int i = 0; i < w->nlines; i++) {
        if (w->lines[i].what != what) continue;
        bool seen = false;
        // Counts different senders, not lines: one member repeating a text stays one.
        for (unsigned s : senders) seen = seen || s == w->lines[i].who;
        if (!seen) senders.push_back(w->lines[i].who);
    }
    aIncident* inc = open_incident(Chan);
    // The current line is already in the list, so more than one sender means somebody else said
    // the same. During a text incident that is enough, without reaching TWL again.
    if (inc != nullptr && inc->kind == WAVE_TEXT && senders.size() > 1) {
        add_member(Chan, inc, from);
        return;
    }
    int k = get_int_varc(Chan, VAR_TWL);
    if (static_cast<int>(senders.size()) < k) return;
    std::vector<std::string> members = members_of(Chan, w->lines, w->nlines, since, what, false);
    // An incident of another kind is already open: all senders of this text join it and no new one
    // is opened.
    if (inc != nullptr) {
        for (const std::string& nuh : members) add_member(Chan, inc, nuh.c_str());
        return;
    }
    open_wave(Chan, WAVE_TEXT, static_cast<int>(senders.size()), k, members, since);
}

void wave_mode(aChan* Chan, const char* from, int sign, int m, const char* param) {
    if (Chan == nullptr) return;
    const aIsupport& is = current->isupport;
    // A change made by a server or by one of the local bots is not a person's decision and leaves
    // the incidents' records alone.
    bool person = CurrentNick[0] != '\0' && from != nullptr && std::strchr(from, '!') != nullptr &&
                  !is_localbot(from);
    if (param == nullptr && !is_prefix_mode(is, m)) {
        aWaves* w = waves_of(Chan);
        if (sign == '+') {
            add_letter(w->modes_on, sizeof w->modes_on, m);
        } else {
            drop_letter(w->modes_on, m);
        }
    }
    if (!person || Chan->waves == nullptr) return;
    // Closed incidents are visited too, because they keep their ban masks for a later undo.
    for (aIncident* inc = Chan->waves->incidents; inc != nullptr; inc = inc->next) {
        if (param == nullptr) {
            // Once a person sets or removes the mode it is theirs, whatever the sign, and
            // end_incident no longer touches it. The voices and bans below follow the same rule.
            drop_letter(inc->modes, m);
        } else if (m == 'v') {
            strp_drop(&inc->voiced, param);
        } else if (m == 'b') {
            strp_drop(&inc->banmasks, param);
        }
    }
}

// ---------------------------------------------------------------- incidents

aIncident* open_incident(const aChan* Chan) {
    if (Chan == nullptr || Chan->waves == nullptr) return nullptr;
    for (aIncident* inc = Chan->waves->incidents; inc != nullptr; inc = inc->next) {
        if (inc->end == 0) return inc;
    }
    return nullptr;
}

aIncident* find_incident(int id, aChan** chan) {
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->waves == nullptr) continue;
        for (aIncident* inc = Chan->waves->incidents; inc != nullptr; inc = inc->next) {
            if (inc->id != id) continue;
            // Written only on success, so the caller's variable keeps its value when the id is not
            // found; chan may be null.
            if (chan != nullptr) *chan = Chan;
            return inc;
        }
    }
    return nullptr;
}

void end_incident(aChan* Chan, aIncident* inc, const char* how, bool undo) {
    int voices = 0, bans = 0;
    std::string removed;
    // Without operator status nothing is sent, yet the records of modes and voices below are
    // cleared all the same.
    if (Chan->bot_is_op) {
        for (const char* p = inc->modes; *p != '\0'; p++) {
            if (!mode_on(Chan, *p)) continue;
            queue_mode(Chan, SQ_PROT, '-', *p, nullptr);
            removed += *p;
        }
        for (const aStrp* s = inc->voiced; s != nullptr; s = s->next) {
            aChanUser* cu = find_chanuser(Chan, s->p);
            // Members who have left or lost the voice in the meantime are passed over and not
            // counted.
            if (cu == nullptr || !(cu->flags & CU_VOICE)) continue;
            queue_mode(Chan, SQ_OPS, '-', 'v', cu->nick);
            voices++;
        }
        // The bans outlast the lock and are lifted only on an undo, and then only those still in
        // the channel's list.
        if (undo) {
            for (const aStrp* s = inc->banmasks; s != nullptr; s = s->next) {
                if (find_ban(&Chan->banned, s->p) == nullptr) continue;
                queue_mode(Chan, SQ_PROT, '-', 'b', s->p);
                bans++;
            }
        }
    }
    inc->modes[0] = '\0';
    strp_free(&inc->voiced);
    // Without undo the masks stay on the closed incident, so a later call with undo can still lift
    // the bans. The modes and voices are gone by then and are not removed a second time.
    if (undo) strp_free(&inc->banmasks);
    bool was_open = inc->end == 0;
    // A closed incident keeps its first end time when it is undone later; was_open also picks the
    // word for the announcement.
    if (was_open) inc->end = now;
    stringcpy(inc->how_ended, how);
    char text[MSGBUF];
    std::snprintf(text, sizeof text, "Incident %d on %s %s (%s): removed %s%s, %d voices, %d bans",
                  inc->id, Chan->name, was_open ? "closed" : "undone", how,
                  removed.empty() ? "no modes" : "-", removed.c_str(), voices, bans);
    announce(Chan, text);
}

void waves_upkeep() {
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->active != 1 || !Chan->bot_is_op) continue;
        aIncident* inc = open_incident(Chan);
        if (inc == nullptr) continue;
        // The quiet time runs from the last member counted, including repeats, so a wave that goes
        // on keeps its lock.
        if (now - inc->last < get_int_varc(Chan, VAR_WAVEQT)) continue;
        // Ends without undo: the lock and the voices go, the bans remain.
        end_incident(Chan, inc, "quiet", false);
    }
}

}  // namespace vorn

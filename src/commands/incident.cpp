// INCIDENT: the waves the bot met on its channels (guard/waves.h), and the
// lifting of their locks by hand.
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "commands/help.h"
#include "core/function.h"
#include "global.h"
#include "guard/waves.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "users/userlist.h"

namespace vorn {

namespace {

bool may_see(const char* from, const aChan* Chan, int cmdlevel) {
    return get_userlevel(from, Chan->name) >= cmdlevel;
}

// "12:00:05" style time of day, or "-" for none.
std::string clock_of(time_t t) {
    if (t == 0) return "-";
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

void list_line(const char* from, const aChan* Chan, const aIncident* inc) {
    send_to_user(from, "%-5d %-12s %-9s %d of %d, %d members, %s to %s%s%s", inc->id, Chan->name,
                 wave_kind_name(inc->kind), inc->count, inc->limit, inc->members,
                 clock_of(inc->start).c_str(), inc->end != 0 ? clock_of(inc->end).c_str() : "now",
                 inc->end != 0 ? " " : " (open)", inc->end != 0 ? inc->how_ended : "");
}

void list_incidents(const char* from, int cmdlevel) {
    send_to_user(from, "[\037Incidents\037]");
    int n = 0;
    for (const aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        if (Chan->waves == nullptr || !may_see(from, Chan, cmdlevel)) continue;
        for (const aIncident* inc = Chan->waves->incidents; inc != nullptr; inc = inc->next) {
            list_line(from, Chan, inc);
            n++;
        }
    }
    if (n == 0) send_to_user(from, "No incidents");
    send_to_user(from, "[\037End of Incidents\037]");
}

// A list of texts in lines of at most 400 characters after `title`.
void send_list(const char* from, const char* title, const aStrp* list) {
    std::string line = title;
    bool first = true;
    for (const aStrp* s = list; s != nullptr; s = s->next) {
        if (line.size() > 400) {
            send_to_user(from, "%s", line.c_str());
            line = "  ";
            first = true;
        }
        line += first ? " " : ", ";
        line += s->p;
        first = false;
    }
    if (list == nullptr) line += " none";
    send_to_user(from, "%s", line.c_str());
}

void show_incident(const char* from, const aChan* Chan, const aIncident* inc) {
    send_to_user(from, "Incident %d on %s: %s wave, %d of %d", inc->id, Chan->name,
                 wave_kind_name(inc->kind), inc->count, inc->limit);
    send_to_user(from, "Started %s, last counted %s, %s %s", time2str(inc->start),
                 clock_of(inc->last).c_str(), inc->end != 0 ? "ended" : "open",
                 inc->end != 0 ? (clock_of(inc->end) + " (" + inc->how_ended + ")").c_str() : "");
    send_to_user(from, "Lock: set +%s, still the bot's +%s",
                 inc->modes_set[0] ? inc->modes_set : "", inc->modes);
    send_to_user(from, "Voices given %d, kicks %d, bans %d", inc->voices, inc->kicks, inc->bans);
    send_list(from, "Bans still the bot's:", inc->banmasks);
    char title[64];
    std::snprintf(title, sizeof title, "Members (%d):", inc->members);
    send_list(from, title, inc->who);
}

}  // namespace

// INCIDENT [SHOW|END|UNDO <id>]
void do_incident(char* from, char* to, char* rest, int cmdlevel) {
    (void)to;
    char* word = chop(&rest);
    if (word == nullptr) {
        list_incidents(from, cmdlevel);
        return;
    }
    char* idword = chop(&rest);
    int which = 0;
    if (Strcasecmp(word, "SHOW") == 0) which = 1;
    if (Strcasecmp(word, "END") == 0) which = 2;
    if (Strcasecmp(word, "UNDO") == 0) which = 3;
    int* id = idword != nullptr ? Atoi(idword) : nullptr;
    if (which == 0 || id == nullptr) {
        usage(from, "INCIDENT");
        return;
    }
    aChan* Chan = nullptr;
    aIncident* inc = find_incident(*id, &Chan);
    if (inc == nullptr) {
        send_to_user(from, "No incident %d", *id);
        return;
    }
    if (!may_see(from, Chan, cmdlevel)) return;
    if (which == 1) {
        show_incident(from, Chan, inc);
    } else if (which == 2) {
        if (inc->end != 0) {
            send_to_user(from, "Incident %d has ended already", inc->id);
            return;
        }
        {
            ModeBatchScope batch;
            end_incident(Chan, inc, "END", false);
        }
        send_to_user(from, "Incident %d ended: the lock is lifted", inc->id);
    } else {
        {
            ModeBatchScope batch;
            end_incident(Chan, inc, "UNDO", true);
        }
        send_to_user(from, "Incident %d undone", inc->id);
    }
}

}  // namespace vorn

// CTCP requests: the request table and its handlers. Every request is
// reported to the status subscribers; answers go through the CTCP reply
// limit of the output helpers.
#include "guard/ctcp.h"

#include <cstring>

#include "config/vars.h"
#include "core/function.h"
#include "dcc/dcc.h"
#include "global.h"
#include "guard/events.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

constexpr const char* CTCP_ANSWER = "Quillvorn 2";
constexpr const char* RANDVERSIONS = "./randfiles/randversions.q";
constexpr std::size_t PING_MAX = 100;  // longer PING texts are ignored altogether

struct CtcpRow {
    const char* name;
    void (*function)(const char* from, const char* to, const char* rest);
};

const CtcpRow ctcp_commands[] = {
    {"VERSION", ctcp_version}, {"FINGER", ctcp_finger}, {"ACTION", on_actionmsg},
    {"PING", ctcp_ping},       {"DCC", ctcp_dcc},       {nullptr, nullptr},
};

// VERSION and FINGER: the report, then (unless cloaked) the fixed answer or,
// with the toggle `random_var` on, a random line.
void answer_info(const char* from, const char* what, int random_var, const char* reply) {
    send_statmsg("[CTCP] :%s[%i]: Requested %s Info", CurrentNick, max_userlevel(from), what);
    if (get_int_varc(nullptr, VAR_CLOAK)) return;
    const char* text = CTCP_ANSWER;
    if (get_int_varc(nullptr, random_var)) {
        const char* line = randstring(RANDVERSIONS);
        if (line != nullptr && *line != '\0') text = line;
    }
    send_ctcp_reply(CurrentNick, "%s %s", reply, text);
}

}  // namespace

// \001VERSION\001
void ctcp_version(const char* from, const char* to, const char* rest) {
    answer_info(from, "Version", VAR_RV, "VERSION");
}

// \001FINGER\001
void ctcp_finger(const char* from, const char* to, const char* rest) {
    answer_info(from, "Finger", VAR_RF, "FINGER");
}

// \001PING <text>\001
void ctcp_ping(const char* from, const char* to, const char* rest) {
    if (rest == nullptr || *rest == '\0' || std::strlen(rest) > PING_MAX) return;
    const int level = max_userlevel(from);
    send_statmsg("[CTCP] :%s[%i]: Requested Ping Info", CurrentNick, level);
    if (level >= 80 || !get_int_varc(nullptr, VAR_CLOAK)) {
        send_ctcp_reply(CurrentNick, "PING %s", rest);
    }
}

void on_ctcp(char* from, char* to, char* text) {
    if (current == nullptr || from == nullptr || to == nullptr || text == nullptr) return;
    // No command is being dispatched: a reply here must not be held back
    // for a DCC chat that the last command asked for.
    need_dcc = 0;
    char* rest = text;
    char* word = chop(&rest);
    if (word == nullptr) return;
    for (const CtcpRow* row = ctcp_commands; row->name != nullptr; row++) {
        if (Strcasecmp(row->name, word) == 0) {
            row->function(from, to, rest);
            return;
        }
    }
    send_statmsg("[CTCP] :%s[%i]: Unknown [%s]", CurrentNick, max_userlevel(from), word);
}

}  // namespace vorn

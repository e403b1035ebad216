// Capability negotiation: CAP LS 302 at registration, the requests, their
// answers, NEW and DEL, and CAP END once nothing is left to wait for.
#include "irc/cap.h"

#include <cstring>
#include <string>

#include "config/vars.h"
#include "core/debug.h"
#include "core/function.h"
#include "global.h"
#include "irc/output.h"
#include "irc/sasl.h"
#include "net/socket.h"

namespace vorn {

namespace {

struct CapName {
    const char* name;
    unsigned bit;
};

// The capabilities the bot asks for when the server offers them, in the
// order of its requests.
constexpr CapName cap_names[] = {
    {"multi-prefix", CAP_MULTI_PREFIX},   {"userhost-in-names", CAP_USERHOST_IN_NAMES},
    {"extended-join", CAP_EXTENDED_JOIN}, {"account-notify", CAP_ACCOUNT_NOTIFY},
    {"away-notify", CAP_AWAY_NOTIFY},     {"chghost", CAP_CHGHOST},
    {"account-tag", CAP_ACCOUNT_TAG},     {"invite-notify", CAP_INVITE_NOTIFY},
    {"cap-notify", CAP_CAP_NOTIFY},       {"sasl", CAP_SASL},
};

char* skip_colon(char* s) { return *s == ':' ? s + 1 : s; }

// The bit of the first `len` bytes of `name`.
unsigned bit_of(const char* name, std::size_t len) {
    for (const CapName& c : cap_names) {
        if (std::strlen(c.name) == len && std::strncmp(c.name, name, len) == 0) return c.bit;
    }
    return 0;
}

// Calls fn(name, namelen, value) for every "name[=value]" of a list; value
// is null for a name without one.
template <typename Fn>
void each_cap(char* list, Fn fn) {
    for (char* w = chop(&list); w != nullptr; w = chop(&list)) {
        char* eq = std::strchr(w, '=');
        if (eq != nullptr) *eq = '\0';
        fn(w, std::strlen(w), eq != nullptr ? eq + 1 : nullptr);
    }
}

bool registering(const aBot* bot) {
    return bot->cap.state == CAPS_LS || bot->cap.state == CAPS_REQ || bot->cap.state == CAPS_SASL;
}

// CAP REQ for the capabilities of `bits`.
void send_req(aBot* bot, unsigned bits) {
    std::string list;
    for (const CapName& c : cap_names) {
        if ((bits & c.bit) == 0) continue;
        if (!list.empty()) list += ' ';
        list += c.name;
    }
    if (list.empty()) return;
    bot->cap.requested |= bits;
    bot->cap.pending++;
    to_server("CAP REQ :%s", list.c_str());
}

// The last answer to the requests of the registration is in: SASL, when
// set and enabled, or CAP END.
void requests_answered(aBot* bot) {
    if (sasl_wanted(bot) && bot->cap.sasl == SASL_IDLE) {
        if ((bot->cap.enabled & CAP_SASL) != 0) {
            bot->cap.state = CAPS_SASL;
            sasl_begin(bot);
            return;
        }
        if (sasl_failed(bot, "the server did not enable sasl")) return;
    }
    cap_end(bot);
}

// The whole LS reply is in: ask for what the bot wants of it.
void ls_complete(aBot* bot) {
    unsigned want = bot->cap.offered & ~CAP_SASL;
    if (sasl_wanted(bot)) {
        if ((bot->cap.offered & CAP_SASL) != 0 && sasl_mech_offered(bot, bot->cap.mechs)) {
            want |= CAP_SASL;
        } else {
            char why[CAP_MECHBUF + 64];
            if ((bot->cap.offered & CAP_SASL) == 0) {
                std::snprintf(why, sizeof why, "the server offers no SASL");
            } else {
                std::snprintf(why, sizeof why, "%s is not offered (only %s)",
                              sasl_mech_name(bot->sasl->mech), bot->cap.mechs);
            }
            if (sasl_failed(bot, why)) return;
        }
    }
    if (want == 0) {
        cap_end(bot);
        return;
    }
    bot->cap.state = CAPS_REQ;
    send_req(bot, want);
}

void on_ls(aBot* bot, char* list, bool more) {
    if (bot->cap.state != CAPS_LS) return;
    each_cap(list, [bot](const char* name, std::size_t len, const char* value) {
        unsigned bit = bit_of(name, len);
        bot->cap.offered |= bit;
        if (bit == CAP_SASL) stringcpy(bot->cap.mechs, value != nullptr ? value : "");
    });
    if (!more) ls_complete(bot);
}

void on_ack(aBot* bot, char* list, bool more) {
    each_cap(list, [bot](const char* name, std::size_t len, const char*) {
        const bool off = len > 0 && name[0] == '-';
        unsigned bit = off ? bit_of(name + 1, len - 1) : bit_of(name, len);
        if (off) {
            bot->cap.enabled &= ~bit;
        } else {
            bot->cap.enabled |= bit;
        }
        bot->cap.requested &= ~bit;
    });
    if (more) return;
    if (bot->cap.pending > 0) bot->cap.pending--;
    if (bot->cap.pending == 0 && bot->cap.state == CAPS_REQ) requests_answered(bot);
}

void on_nak(aBot* bot, char* list, bool more) {
    unsigned refused = 0;
    int count = 0;
    each_cap(list, [&](const char* name, std::size_t len, const char*) {
        unsigned bit = bit_of(name, len);
        if ((bot->cap.requested & bit) == 0) return;
        refused |= bit;
        count++;
    });
    bot->cap.requested &= ~refused;
    if (!more && bot->cap.pending > 0) bot->cap.pending--;
    // A request is taken or refused whole: one refused capability sinks
    // the others. Each is asked for again on its own.
    if (count > 1) {
        for (const CapName& c : cap_names) {
            if ((refused & c.bit) != 0) send_req(bot, c.bit);
        }
    }
    if (bot->cap.pending == 0 && bot->cap.state == CAPS_REQ) requests_answered(bot);
}

void on_new(aBot* bot, char* list) {
    unsigned added = 0;
    each_cap(list, [&](const char* name, std::size_t len, const char* value) {
        unsigned bit = bit_of(name, len);
        added |= bit;
        if (bit == CAP_SASL) stringcpy(bot->cap.mechs, value != nullptr ? value : "");
    });
    bot->cap.offered |= added;
    // SASL belongs to the registration; new capabilities otherwise are
    // asked for at once (during LS they count towards its requests).
    if (bot->cap.state != CAPS_REQ && bot->cap.state != CAPS_DONE && bot->cap.state != CAPS_SASL)
        return;
    send_req(bot, added & ~CAP_SASL & ~bot->cap.enabled & ~bot->cap.requested);
}

void on_del(aBot* bot, char* list) {
    unsigned gone = 0;
    each_cap(list,
             [&](const char* name, std::size_t len, const char*) { gone |= bit_of(name, len); });
    bot->cap.offered &= ~gone;
    bot->cap.enabled &= ~gone;
    bot->cap.requested &= ~gone;
    if ((gone & CAP_SASL) != 0) {
        bot->cap.mechs[0] = '\0';
        if (bot->cap.state == CAPS_SASL && bot->cap.sasl != SASL_SUCCEEDED) {
            to_server("AUTHENTICATE *");
            if (!sasl_failed(bot, "the server withdrew sasl")) cap_end(bot);
        }
    }
}

}  // namespace

unsigned cap_bit(const char* name) { return name != nullptr ? bit_of(name, std::strlen(name)) : 0; }

std::string cap_list(unsigned bits) {
    std::string out;
    for (const CapName& c : cap_names) {
        if ((bits & c.bit) == 0) continue;
        if (!out.empty()) out += ' ';
        out += c.name;
    }
    return out;
}

bool has_cap(const aBot* bot, const char* name) {
    unsigned bit = cap_bit(name);
    return bot != nullptr && bit != 0 && (bot->cap.enabled & bit) != 0;
}

void cap_begin(aBot* bot) {
    bot->cap = aCap{};
    bot->cap.state = CAPS_LS;
    bot->cap.started = now;
    to_server("CAP LS 302");
}

void cap_end(aBot* bot) {
    if (!registering(bot)) return;
    bot->cap.state = CAPS_DONE;
    to_server("CAP END");
}

void cap_sasl_finished(aBot* bot) {
    if (bot->cap.state == CAPS_SASL) cap_end(bot);
}

void cap_registered(aBot* bot) {
    if (bot->cap.state == CAPS_NONE) return;  // no CAP here: a SASL failure is told already
    bot->cap.state = CAPS_DONE;
    // Registered before an exchange ended (or began, on a server that
    // ignored CAP): the bot has no account.
    if (sasl_wanted(bot) && bot->cap.sasl != SASL_SUCCEEDED && bot->cap.sasl != SASL_FAILED)
        sasl_failed(bot, "the server registered the bot without SASL");
}

void cap_unknown(aBot* bot) {
    if (bot->cap.state == CAPS_DONE) return;
    bot->cap.state = CAPS_NONE;
    if (sasl_wanted(bot) && bot->cap.sasl == SASL_IDLE) sasl_failed(bot, "the server knows no CAP");
}

time_t cap_deadline(const aBot* bot) {
    if (bot->connect != CN_CONNECTED || !registering(bot)) return 0;
    int wait = get_int_varc(nullptr, VAR_CTIMEOUT) / 2;
    return bot->cap.started + wait;
}

void cap_check_deadline(aBot* bot) {
    const time_t due = cap_deadline(bot);
    if (due == 0 || now < due) return;
    debug("[CAP] %s: no answer in time; ending the negotiation\n", bot->wantnick);
    if (bot->cap.state == CAPS_SASL) {
        to_server("AUTHENTICATE *");
        if (sasl_failed(bot, "no answer in time")) return;
    } else if (sasl_wanted(bot) && bot->cap.sasl == SASL_IDLE) {
        if (sasl_failed(bot, "no answer to CAP in time")) return;
    }
    cap_end(bot);
}

// [:server] CAP <nick> <subcommand> [*] :<capabilities>
void parse_cap(char* from, char* rest) {
    aBot* bot = current;
    if (chop(&rest) == nullptr) return;
    char* sub = chop(&rest);
    if (sub == nullptr) return;
    bool more = false;
    if (rest[0] == '*' && (rest[1] == ' ' || rest[1] == '\0')) {
        more = true;
        rest++;
        while (*rest == ' ') rest++;
    }
    char* list = skip_colon(rest);
    if (std::strcmp(sub, "LS") == 0) {
        on_ls(bot, list, more);
    } else if (std::strcmp(sub, "ACK") == 0) {
        on_ack(bot, list, more);
    } else if (std::strcmp(sub, "NAK") == 0) {
        on_nak(bot, list, more);
    } else if (std::strcmp(sub, "NEW") == 0) {
        on_new(bot, list);
    } else if (std::strcmp(sub, "DEL") == 0) {
        on_del(bot, list);
    }
}

// :server 410 <nick> <subcommand> :Invalid CAP command
void parse_410(char* from, char* rest) {
    if (registering(current) && current->cap.state != CAPS_SASL) cap_end(current);
}

// :server 421 <nick> <command> :Unknown command
void parse_421(char* from, char* rest) {
    chop(&rest);
    char* cmd = chop(&rest);
    if (cmd == nullptr) return;
    if (Strcasecmp(cmd, "CAP") == 0) {
        cap_unknown(current);
    } else if (Strcasecmp(cmd, "AUTHENTICATE") == 0 && current->cap.state == CAPS_SASL &&
               current->cap.sasl < SASL_SUCCEEDED) {
        if (!sasl_failed(current, "the server knows no AUTHENTICATE")) cap_end(current);
    }
}

}  // namespace vorn

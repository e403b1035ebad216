// Capability negotiation (IRCv3 CAP, version 302) during registration and
// after it. The bot sends "CAP LS 302" before PASS, NICK and USER, so a
// server that knows no CAP registers it as it always did; one that knows CAP
// holds the registration until "CAP END", which the bot always sends once it
// has what it asked for (and SASL, when configured, has finished or failed).
// The capabilities enabled on the connection are kept in the bot's aCap
// record; has_cap() tells other modules whether the server now sends what
// a capability adds (extended JOIN, ACCOUNT, account tags, ...).
#pragma once

#include <ctime>
#include <string>

#include "structs.h"

namespace vorn {

// The capabilities the bot knows, as bits of aCap's sets.
enum : unsigned {
    CAP_MULTI_PREFIX = 1u << 0,
    CAP_USERHOST_IN_NAMES = 1u << 1,
    CAP_EXTENDED_JOIN = 1u << 2,
    CAP_ACCOUNT_NOTIFY = 1u << 3,
    CAP_AWAY_NOTIFY = 1u << 4,
    CAP_CHGHOST = 1u << 5,
    CAP_ACCOUNT_TAG = 1u << 6,
    CAP_INVITE_NOTIFY = 1u << 7,
    CAP_CAP_NOTIFY = 1u << 8,
    CAP_SASL = 1u << 9,
};

// Where the negotiation of a connection stands (aCap.state).
enum : int {
    CAPS_NONE = 0,  // not begun, or the server knows no CAP (421)
    CAPS_LS = 1,    // "CAP LS 302" sent, its (last) reply not yet seen
    CAPS_REQ = 2,   // REQ lines sent, answers awaited
    CAPS_SASL = 3,  // the SASL exchange runs (irc/sasl.h)
    CAPS_DONE = 4,  // CAP END sent, or the server registered the bot
};

// True when the capability `name` ("extended-join", "account-notify", ...)
// is enabled on bot's current connection. Names the bot does not know are
// never enabled.
bool has_cap(const aBot* bot, const char* name);

// The names of the capabilities in `bits` (CAP_*), blank-separated, in the
// order of the bot's requests.
std::string cap_list(unsigned bits);

// The bit of a capability name (CAP_*), 0 for a name the bot does not know.
unsigned cap_bit(const char* name);

// Starts the negotiation of a new connection: clears the record and sends
// "CAP LS 302". Called by the registration before PASS, NICK and USER.
void cap_begin(aBot* bot);

// The SASL exchange has finished (successfully or not) and the bot goes on
// registering: CAP END. Called by irc/sasl.cpp.
void cap_sasl_finished(aBot* bot);

// Ends the negotiation with "CAP END" when it is still open (a no-op once
// done or when the server knows no CAP).
void cap_end(aBot* bot);

// The server has registered the bot (001): a negotiation still open is over,
// and a SASL exchange that has not succeeded by now is a failure.
void cap_registered(aBot* bot);

// The server answered CAP with 421 (unknown command) or 451 naming CAP: it
// knows no CAP and registers the bot as before.
void cap_unknown(aBot* bot);

// When the open negotiation of a registering bot is given up (0 when none
// is open); cap_check_deadline ends it at that time: an unanswered SASL
// exchange is aborted (a failure) and CAP END is sent.
time_t cap_deadline(const aBot* bot);
void cap_check_deadline(aBot* bot);

// [:server] CAP <nick> <LS|ACK|NAK|NEW|DEL|LIST> [*] :<capabilities>
void parse_cap(char* from, char* rest);
// :server 410 <nick> <subcommand> :Invalid CAP command
void parse_410(char* from, char* rest);
// :server 421 <nick> <command> :Unknown command
void parse_421(char* from, char* rest);

}  // namespace vorn

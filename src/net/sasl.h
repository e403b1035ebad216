// SASL authentication of a bot during registration (IRCv3 SASL 3.1/3.2):
// the per-bot configuration (SASL and SASLFAIL lines under the bot's NICK),
// the AUTHENTICATE exchange for PLAIN, EXTERNAL and SCRAM-SHA-256 (RFC
// 5802/7677, with OpenSSL's PBKDF2 and HMAC; the server's signature is
// checked) and the 900-908 numerics. The exchange runs between the CAP ACK
// of "sasl" and CAP END (irc/cap.cpp); its step is kept in aCap.sasl.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "structs.h"

namespace vorn {

// Mechanisms (aSasl.mech).
enum : int {
    SASL_MECH_NONE = 0,
    SASL_MECH_PLAIN = 1,
    SASL_MECH_EXTERNAL = 2,
    SASL_MECH_SCRAM = 3,  // SCRAM-SHA-256
};

// What a failed authentication does (aSasl.onfail, the SASLFAIL line).
enum : int {
    SASLFAIL_CONTINUE = 0,  // log it and register without an account
    SASLFAIL_NEXT = 1,      // stay off the channels: leave and try the next server
};

// Steps of one connection's exchange (aCap.sasl).
enum : int {
    SASL_IDLE = 0,         // not begun
    SASL_STARTED = 1,      // AUTHENTICATE <mechanism> sent
    SASL_RESPONDED = 2,    // the (first) client response sent
    SASL_SCRAM_FINAL = 3,  // SCRAM: the client-final message sent, the server's awaited
    SASL_VERIFIED = 4,     // SCRAM: the server's signature checked, the end sent
    SASL_SUCCEEDED = 5,    // 903 (or 907)
    SASL_FAILED = 6,       // failed, aborted or not possible on this server
};

inline constexpr int SASL_INBUF = 2048;  // a server response gathered from its chunks
inline constexpr int SASL_CHUNK = 400;   // AUTHENTICATE payload bytes per line

// A bot's SASL settings and the secrets one exchange needs. The password
// and the SCRAM keys are wiped when the record is freed.
struct aSasl : Tracked {
    int mech;                      // SASL_MECH_*
    int onfail;                    // SASLFAIL_*
    char account[NAMEBUF];         // the account (authentication identity)
    char password[NAMEBUF];        // PLAIN and SCRAM
    char nonce[48];                // SCRAM: this exchange's client nonce
    unsigned char server_sig[32];  // SCRAM: the ServerSignature the server must show
    char in[SASL_INBUF];           // a server response, base64, gathered from its chunks
    std::size_t inlen;
};

// --- configuration (called by the configuration file reader)

// SASL PLAIN <account> <password> | SASL EXTERNAL | SASL SCRAM-SHA-256
// <account> <password>: the words after the keyword. False with the reason
// in why when the line is not one of these.
bool sasl_configure(aBot* bot, char* args, char* why, std::size_t whylen);

// SASLFAIL continue|next. False when the word is neither.
bool sasl_set_onfail(aBot* bot, const char* word);

// Frees the bot's SASL record, its secrets wiped (free_bot).
void sasl_free(aBot* bot);

// --- the exchange (called by irc/cap.cpp)

// True when the bot is set to authenticate.
bool sasl_wanted(const aBot* bot);

// The mechanism's name on the wire ("PLAIN", "EXTERNAL", "SCRAM-SHA-256").
const char* sasl_mech_name(int mech);

// True when `mechs` (the value of "sasl=" in CAP LS, comma separated; empty
// when the server names none) allows the bot's mechanism.
bool sasl_mech_offered(const aBot* bot, const char* mechs);

// AUTHENTICATE <mechanism>: the exchange begins.
void sasl_begin(aBot* bot);

// The exchange cannot succeed on this connection (`why` is logged). With
// SASLFAIL next the bot leaves the server (QUIT, the connection closed, the
// main loop connects to the next server) and true is returned; with
// continue it goes on unauthenticated and false is returned, the caller
// then ends the negotiation.
bool sasl_failed(aBot* bot, const char* why);

// --- the pieces of the exchange, for the handlers and the tests

// Base64 (RFC 4648, padded). decode returns false for a text that is not
// base64.
std::string base64_encode(std::string_view data);
bool base64_decode(std::string_view text, std::string& out);

// The AUTHENTICATE parameters that carry `payload`: its base64 in 400-byte
// pieces, and "+" for an empty payload or after a last piece of exactly 400.
std::vector<std::string> sasl_chunks(std::string_view payload);

// PLAIN (RFC 4616): "<account> NUL <account> NUL <password>".
std::string sasl_plain_payload(const char* account, const char* password);

// SCRAM-SHA-256. The client-first message for `account` with `nonce`
// ("n,,n=<name>,r=<nonce>"; "=" and "," in the name escaped).
std::string scram_client_first(const char* account, const char* nonce);

// The client-final message for the server-first message `server_first`, or
// "" when that message is malformed, does not extend the client's nonce or
// asks for more iterations than the bot allows; `server_sig` receives the
// signature the server's final message must show.
std::string scram_client_final(const char* account, const char* password, const char* nonce,
                               std::string_view server_first, unsigned char server_sig[32]);

// True when the server-final message ("v=<base64>") shows `server_sig`.
bool scram_server_final_ok(std::string_view server_final, const unsigned char server_sig[32]);

// --- server lines

// [:server] AUTHENTICATE <payload>
void parse_authenticate(char* from, char* rest);
// :server 900 <nick> <nick!user@host> <account> :You are now logged in as <account>
void parse_900(char* from, char* rest);
// :server 903 <nick> :SASL authentication successful
void parse_903(char* from, char* rest);
// :server 902|904|905 <nick> :<why the authentication failed>
void parse_904(char* from, char* rest);
// :server 906 <nick> :SASL authentication aborted
void parse_906(char* from, char* rest);
// :server 907 <nick> :You have already authenticated using SASL
void parse_907(char* from, char* rest);
// :server 908 <nick> <mechanisms> :are available SASL mechanisms
void parse_908(char* from, char* rest);

// Marks the tracked blocks of the bot's SASL record (the leak walk).
void touch_sasl(const aBot* bot);

}  // namespace vorn

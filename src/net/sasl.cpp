// SASL authentication during registration: configuration, the AUTHENTICATE
// exchange of PLAIN, EXTERNAL and SCRAM-SHA-256, and the 900-908 numerics.
#include "net/sasl.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <strings.h>

#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "core/socket.h"
#include "global.h"
#include "guard/spy.h"
#include "irc/cap.h"
#include "irc/combot.h"
#include "net/tls.h"

namespace vorn {

namespace {

// The most PBKDF2 iterations a server may ask for: more would stall the
// loop (a second or so at this count already).
constexpr long SCRAM_MAX_ITERATIONS = 500000;

// Returns the bot's record and makes it on first use. The braces zero its fields, so a new record
// starts with SASL_MECH_NONE and SASLFAIL_CONTINUE. That lets a SASLFAIL line stand before the
// SASL line or without one.
aSasl* sasl_of(aBot* bot) {
    if (bot->sasl == nullptr) {
        alloc_by(&sasl_configure);
        bot->sasl = new aSasl{};
    }
    return bot->sasl;
}

// The result points into the same buffer, so it lives only as long as the line being parsed.
char* skip_colon(char* s) { return *s == ':' ? s + 1 : s; }

// An empty payload still sends one line, because sasl_chunks answers it with a single "+".
void send_payload(std::string_view payload) {
    for (const std::string& c : sasl_chunks(payload)) to_server("AUTHENTICATE %s", c.c_str());
}

// Leaves the server after a failed authentication (SASLFAIL next).
void leave_server(aBot* bot) {
    // The QUIT has to be issued before the connection is torn down below, and the TLS layer is
    // closed before the socket it runs on.
    to_server("QUIT :SASL authentication failed");
    if (aServer* sp = find_server(bot->server)) sp->err = SERR_SASL;
    std::memset(bot->sd, 0, sizeof bot->sd);
    tls_close(bot, false);
    close_socket(&bot->sock);
    bot->connect = CN_NOSOCK;
    // With CN_NOSOCK and a fresh conntry the bot is back in the unconnected state, from which the
    // main loop picks the next server.
    bot->conntry = now;
}

// The exchange is over with success.
void succeeded(aBot* bot) {
    if (bot->cap.sasl == SASL_SUCCEEDED) return;
    bot->cap.sasl = SASL_SUCCEEDED;
    debug("[SASL] %s: authenticated (%s)\n", bot->wantnick, sasl_mech_name(bot->sasl->mech));
    cap_sasl_finished(bot);
}

// True while this connection's exchange runs.
bool running(const aBot* bot) {
    // The range test relies on the numeric order of the steps: 1 to 4 are running, while SASL_IDLE
    // (0), SASL_SUCCEEDED (5) and SASL_FAILED (6) fall outside. A new intermediate step must be
    // numbered between these bounds, or the handlers will ignore the server's lines during it.
    return bot->sasl != nullptr && bot->cap.sasl >= SASL_STARTED && bot->cap.sasl <= SASL_VERIFIED;
}

// The fresh client nonce of a SCRAM exchange: 18 random bytes in base64.
void make_nonce(aSasl* s) {
    // 18 bytes are six groups of three, so the base64 is 24 characters without padding and fits
    // nonce[48]. Its alphabet has no comma, which would end the attribute in a SCRAM message.
    unsigned char raw[18];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        // No random source: the nonce must still differ between exchanges.
        for (unsigned char& b : raw) b = static_cast<unsigned char>(d() & 0xFF);
    }
    std::string n = base64_encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw));
    stringcpy(s->nonce, n.c_str());
}

// A server response is complete: the client's next step.
void server_response(aBot* bot, std::string_view b64) {
    aSasl* s = bot->sasl;
    std::string data;
    // A lone "+" from the server arrives here as an empty text, which decodes successfully to
    // empty data.
    if (!base64_decode(b64, data)) {
        to_server("AUTHENTICATE *");
        // The pattern for failures in this file: sasl_failed returns true when it has already left
        // the server, and then there is no negotiation left to end. Only on false may
        // cap_sasl_finished be called.
        if (!sasl_failed(bot, "the server's response is not base64")) cap_sasl_finished(bot);
        return;
    }
    // The server's first response is only the cue to begin, so its decoded content is not looked
    // at for any mechanism.
    if (bot->cap.sasl == SASL_STARTED) {
        bot->cap.sasl = SASL_RESPONDED;
        switch (s->mech) {
            case SASL_MECH_PLAIN: {
                std::string p = sasl_plain_payload(s->account, s->password);
                send_payload(p);
                // The payload holds the password in clear, so this buffer is wiped before the
                // string releases it.
                OPENSSL_cleanse(p.data(), p.size());
                return;
            }
            case SASL_MECH_EXTERNAL:
                // EXTERNAL sends no identity of its own: the client certificate of the TLS
                // connection stands for it.
                send_payload("");
                return;
            case SASL_MECH_SCRAM:
                // The nonce stays in the record because scram_client_final needs the same one
                // later, to check the server's reply and to rebuild the client-first message.
                make_nonce(s);
                send_payload(scram_client_first(s->account, s->nonce));
                return;
            default:
                return;
        }
    }
    if (s->mech != SASL_MECH_SCRAM) return;  // the outcome comes as a numeric
    if (bot->cap.sasl == SASL_RESPONDED) {
        // Besides the message to send, this fills server_sig, against which the next server
        // response is checked.
        std::string final_msg =
            scram_client_final(s->account, s->password, s->nonce, data, s->server_sig);
        if (final_msg.empty()) {
            to_server("AUTHENTICATE *");
            if (!sasl_failed(bot, "unusable SCRAM challenge")) cap_sasl_finished(bot);
            return;
        }
        bot->cap.sasl = SASL_SCRAM_FINAL;
        send_payload(final_msg);
        return;
    }
    if (bot->cap.sasl == SASL_SCRAM_FINAL) {
        // The server shows with this signature that it knows the account's keys too. A mismatch
        // aborts the exchange even though the client's proof has already been sent.
        if (!scram_server_final_ok(data, s->server_sig)) {
            to_server("AUTHENTICATE *");
            if (!sasl_failed(bot, "the server's SCRAM signature is wrong")) cap_sasl_finished(bot);
            return;
        }
        bot->cap.sasl = SASL_VERIFIED;
        // The empty response closes the SCRAM dialogue. The step is now SASL_VERIFIED, in which
        // further payloads have no effect here; the outcome comes as a numeric.
        send_payload("");
    }
}

// HMAC-SHA-256 of `data` under `key` into out.
void hmac256(const unsigned char* key, std::size_t keylen, std::string_view data,
             unsigned char out[32]) {
    unsigned int len = 32;
    HMAC(EVP_sha256(), key, static_cast<int>(keylen),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
}

// The value of attribute `name` ("r", "s", "i", ...) of a SCRAM message;
// false when it is missing.
bool scram_attr(std::string_view msg, char name, std::string_view& value) {
    // Splits at commas and takes the first match. In "r=abc,s=QQ==,i=4096" the name 's' yields
    // "QQ==": only the first "=" separates, so base64 padding survives. The value is a view into
    // msg and must not outlive it; when nothing matches it is left untouched.
    std::size_t pos = 0;
    while (pos <= msg.size()) {
        std::size_t end = msg.find(',', pos);
        if (end == std::string_view::npos) end = msg.size();
        std::string_view part = msg.substr(pos, end - pos);
        if (part.size() >= 2 && part[0] == name && part[1] == '=') {
            value = part.substr(2);
            return true;
        }
        pos = end + 1;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- configuration

bool sasl_configure(aBot* bot, char* args, char* why, std::size_t whylen) {
    const char* sep = " \t\r\n";
    char* mech = get_token(&args, sep);
    char* account = get_token(&args, sep);
    char* password = get_token(&args, sep);
    int m = SASL_MECH_NONE;
    if (mech != nullptr && strcasecmp(mech, "PLAIN") == 0) m = SASL_MECH_PLAIN;
    if (mech != nullptr && strcasecmp(mech, "EXTERNAL") == 0) m = SASL_MECH_EXTERNAL;
    if (mech != nullptr && strcasecmp(mech, "SCRAM-SHA-256") == 0) m = SASL_MECH_SCRAM;
    if (m == SASL_MECH_NONE) {
        std::snprintf(why, whylen, "unknown mechanism %s (PLAIN, EXTERNAL, SCRAM-SHA-256)",
                      mech != nullptr ? mech : "(none)");
        return false;
    }
    // The checks come before sasl_of, so a rejected line neither creates a record nor changes an
    // earlier setting. EXTERNAL passes without further words, and any that follow it are ignored.
    if (m != SASL_MECH_EXTERNAL && (account == nullptr || password == nullptr)) {
        std::snprintf(why, whylen, "%s needs an account and a password", sasl_mech_name(m));
        return false;
    }
    // A length of NAMEBUF is already too long, since the terminating NUL needs a byte. Refusing
    // here keeps stringcpy from storing a shortened password that could never match.
    if (m != SASL_MECH_EXTERNAL &&
        (std::strlen(account) >= NAMEBUF || std::strlen(password) >= NAMEBUF)) {
        std::snprintf(why, whylen, "account or password too long");
        return false;
    }
    aSasl* s = sasl_of(bot);
    s->mech = m;
    // The whole buffer is wiped, so neither a shorter new password nor a change to EXTERNAL leaves
    // parts of the old one behind. onfail is kept.
    OPENSSL_cleanse(s->password, sizeof s->password);
    s->account[0] = '\0';
    if (m != SASL_MECH_EXTERNAL) {
        stringcpy(s->account, account);
        stringcpy(s->password, password);
    }
    return true;
}

// An unknown word leaves the earlier choice in place and creates no record.
bool sasl_set_onfail(aBot* bot, const char* word) {
    if (word == nullptr) return false;
    int v;
    if (strcasecmp(word, "continue") == 0) {
        v = SASLFAIL_CONTINUE;
    } else if (strcasecmp(word, "next") == 0) {
        v = SASLFAIL_NEXT;
    } else {
        return false;
    }
    sasl_of(bot)->onfail = v;
    return true;
}

void sasl_free(aBot* bot) {
    if (bot->sasl == nullptr) return;
    // The wipe must precede the delete. Clearing the pointer afterwards makes a second call
    // harmless and lets sasl_wanted and running answer false.
    OPENSSL_cleanse(bot->sasl, sizeof *bot->sasl);
    delete bot->sasl;
    bot->sasl = nullptr;
}

void touch_sasl(const aBot* bot) { memtouch(bot->sasl); }

// ---------------------------------------------------------------- the exchange

bool sasl_wanted(const aBot* bot) {
    // A record alone is not enough, because a SASLFAIL line without a SASL line creates one too.
    return bot->sasl != nullptr && bot->sasl->mech != SASL_MECH_NONE;
}

const char* sasl_mech_name(int mech) {
    switch (mech) {
        case SASL_MECH_PLAIN:
            return "PLAIN";
        case SASL_MECH_EXTERNAL:
            return "EXTERNAL";
        case SASL_MECH_SCRAM:
            return "SCRAM-SHA-256";
        default:
            return "(none)";
    }
}

bool sasl_mech_offered(const aBot* bot, const char* mechs) {
    if (!sasl_wanted(bot)) return false;
    // Without a list there is nothing to compare, so the attempt is made and the server decides; a
    // later 908 can still name its mechanisms.
    if (mechs == nullptr || *mechs == '\0') return true;
    const char* want = sasl_mech_name(bot->sasl->mech);
    const std::size_t wl = std::strlen(want);
    for (const char* p = mechs; *p != '\0';) {
        std::size_t n = std::strcspn(p, ",");
        // Lengths are compared first so that only whole entries match: "SCRAM-SHA-256-PLUS" has 18
        // characters and is not taken for the 13 of "SCRAM-SHA-256".
        if (n == wl && strncasecmp(p, want, n) == 0) return true;
        p += n;
        if (*p == ',') p++;
    }
    return false;
}

// Needs a record with a mechanism, so sasl_wanted must be true beforehand. Resetting inlen drops
// pieces of a response that an earlier connection left unfinished.
void sasl_begin(aBot* bot) {
    aSasl* s = bot->sasl;
    s->inlen = 0;
    bot->cap.sasl = SASL_STARTED;
    debug("[SASL] %s: %s as %s\n", bot->wantnick, sasl_mech_name(s->mech),
          s->mech == SASL_MECH_EXTERNAL ? "(the client certificate)" : s->account);
    to_server("AUTHENTICATE %s", sasl_mech_name(s->mech));
}

bool sasl_failed(aBot* bot, const char* why) {
    // Set before anything else, so that running turns false and later numerics about the same
    // failure, such as the 906 answering "AUTHENTICATE *", are not handled a second time.
    bot->cap.sasl = SASL_FAILED;
    const bool next = bot->sasl != nullptr && bot->sasl->onfail == SASLFAIL_NEXT;
    debug("[SASL] %s: authentication failed: %s; %s\n", bot->wantnick, why,
          next ? "trying the next server" : "going on without an account");
    send_statmsg("SASL authentication failed (%s): %s", why,
                 next ? "trying the next server" : "going on without an account");
    if (!next) return false;
    leave_server(bot);
    return true;
}

// ---------------------------------------------------------------- pieces

std::string base64_encode(std::string_view data) {
    // Four characters for each begun group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For 32 bytes that is 4 * 11 + 1 = 45, and the resize below cuts it
    // to 44.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

bool base64_decode(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool pad =
            c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
        if (!alnum && c != '+' && c != '/' && !pad) return false;
    }
    if (text.empty()) return true;
    out.resize(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return false;
    std::size_t len = static_cast<std::size_t>(n);
    if (text.back() == '=') len--;
    if (text.size() >= 2 && text[text.size() - 2] == '=') len--;
    out.resize(len);
    return true;
}

std::vector<std::string> sasl_chunks(std::string_view payload) {
    std::vector<std::string> out;
    const std::string b64 = base64_encode(payload);
    for (std::size_t pos = 0; pos < b64.size(); pos += SASL_CHUNK) {
        out.push_back(b64.substr(pos, SASL_CHUNK));
    }
    // A piece of exactly 400 tells the receiver that more follows, so a full last piece needs the
    // "+" to end it. 300 bytes encode to 400 characters and go out as one piece and "+"; 301
    // encode to 404 and go out as pieces of 400 and 4.
    if (b64.empty() || b64.size() % SASL_CHUNK == 0) out.emplace_back("+");
    return out;
}

std::string sasl_plain_payload(const char* account, const char* password) {
    std::string p(account);
    // The NULs are part of the text, so the result must be passed on by its length and not as a C
    // string.
    p += '\0';
    p += account;
    p += '\0';
    p += password;
    return p;
}

std::string scram_client_first(const char* account, const char* nonce) {
    std::string name;
    for (const char* p = account; *p != '\0'; p++) {
        // Commas separate SCRAM attributes, so a raw one would cut the name short: "a,b=c" is sent
        // as "a=2Cb=3Dc".
        if (*p == '=') {
            name += "=3D";
        } else if (*p == ',') {
            name += "=2C";
        } else {
            name += *p;
        }
    }
    return std::string("n,,n=") + name + ",r=" + nonce;
}

std::string scram_client_final(const char* account, const char* password, const char* nonce,
                               std::string_view server_first, unsigned char server_sig[32]) {
    std::string_view r, salt_b64, iter_text, ext;
    if (scram_attr(server_first, 'm', ext)) return "";  // a mandatory extension we lack
    if (!scram_attr(server_first, 'r', r) || !scram_attr(server_first, 's', salt_b64) ||
        !scram_attr(server_first, 'i', iter_text)) {
        return "";
    }
    const std::size_t nl = std::strlen(nonce);
    // The server's nonce must begin with ours and add something to it, which ties the reply to
    // this exchange. An equal nonce is refused as well.
    if (r.size() <= nl || r.compare(0, nl, nonce) != 0) return "";
    long iterations = 0;
    for (char c : iter_text) {
        // The limit is tested before each multiplication, so the value never passes 5000009 and
        // cannot overflow. "5000000" gets through the loop and is refused by the check after it,
        // as is an empty text, which leaves 0.
        if (c < '0' || c > '9' || iterations > SCRAM_MAX_ITERATIONS) return "";
        iterations = iterations * 10 + (c - '0');
    }
    if (iterations < 1 || iterations > SCRAM_MAX_ITERATIONS) return "";
    std::string salt;
    if (!base64_decode(salt_b64, salt) || salt.empty()) return "";

    unsigned char salted[32], client_key[32], stored_key[32], client_sig[32], server_key[32];
    // The slow step: it runs in the bot's loop and blocks it for as long as the iterations take,
    // hence the limit above.
    PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                      sizeof salted, salted);
    hmac256(salted, sizeof salted, "Client Key", client_key);
    SHA256(client_key, sizeof client_key, stored_key);
    hmac256(salted, sizeof salted, "Server Key", server_key);

    const std::string first = scram_client_first(account, nonce);
    // "biws" is the base64 of "n,,", the header that opens scram_client_first. The two must change
    // together, along with the 3 in the substr below.
    const std::string without_proof = std::string("c=biws,r=") + std::string(r);
    // Both sides sign the same text: the client-first message without its header, the server-first
    // message as received and the client-final message without its proof, joined by commas. A
    // single differing byte makes both signatures fail.
    std::string auth_message = first.substr(3);  // the client-first message without "n,,"
    auth_message += ',';
    auth_message += server_first;
    auth_message += ',';
    auth_message += without_proof;
    hmac256(stored_key, sizeof stored_key, auth_message, client_sig);
    // Written only here, so a call that returned "" earlier has left the caller's server_sig as it
    // was.
    hmac256(server_key, sizeof server_key, auth_message, server_sig);
    unsigned char proof[32];
    // The server, which holds the stored key, can compute the signature, undo this XOR and hash
    // the result to compare it. The client key itself is never sent in clear.
    for (int i = 0; i < 32; i++) proof[i] = client_key[i] ^ client_sig[i];
    std::string out = without_proof + ",p=" +
                      base64_encode(std::string_view(reinterpret_cast<char*>(proof), sizeof proof));
    OPENSSL_cleanse(salted, sizeof salted);
    OPENSSL_cleanse(client_key, sizeof client_key);
    OPENSSL_cleanse(server_key, sizeof server_key);
    OPENSSL_cleanse(proof, sizeof proof);
    return out;
}

bool scram_server_final_ok(std::string_view server_final, const unsigned char server_sig[32]) {
    std::string_view v;
    // A server-final message that reports an error carries "e=" in place of "v=" and so fails
    // here.
    if (!scram_attr(server_final, 'v', v)) return false;
    std::string sig;
    // The size is checked first because the comparison below reads 32 bytes. CRYPTO_memcmp takes
    // the same time wherever the first difference lies.
    if (!base64_decode(v, sig) || sig.size() != 32) return false;
    return CRYPTO_memcmp(sig.data(), server_sig, 32) == 0;
}

// ---------------------------------------------------------------- server lines

// [:server] AUTHENTICATE <payload>
void parse_authenticate(char* from, char* rest) {
    aBot* bot = current;
    if (!running(bot)) return;
    char* word = chop(&rest);
    if (word == nullptr) return;
    word = skip_colon(word);
    aSasl* s = bot->sasl;
    const bool empty = std::strcmp(word, "+") == 0;
    const std::size_t n = empty ? 0 : std::strlen(word);
    // Five full pieces make 2000 bytes, after which at most 47 more fit; a sixth full one would
    // reach 2400 and ends the exchange.
    if (s->inlen + n >= sizeof s->in) {
        s->inlen = 0;
        to_server("AUTHENTICATE *");
        if (!sasl_failed(bot, "the server's response is too long")) cap_sasl_finished(bot);
        return;
    }
    std::memcpy(s->in + s->inlen, word, n);
    s->inlen += n;
    // A piece of 400 bytes says that more follow (a "+" ends a response
    // whose last piece was exactly that long).
    if (n == static_cast<std::size_t>(SASL_CHUNK)) return;
    // The buffer has no terminating NUL, so the text is taken by its length. It is emptied before
    // the response is handled, so the next one starts at the beginning.
    std::string b64(s->in, s->inlen);
    s->inlen = 0;
    server_response(bot, b64);
}

// :server 900 <nick> <nick!user@host> <account> :You are now logged in as <account>
void parse_900(char* from, char* rest) {
    // Skips the nick and the mask to reach the account. The line is only logged; the step does not
    // change until a numeric such as 903 arrives.
    chop(&rest);
    chop(&rest);
    char* account = chop(&rest);
    if (account == nullptr) return;
    debug("[SASL] %s: logged in as %s\n", current->wantnick, skip_colon(account));
}

// :server 903 <nick> :SASL authentication successful
void parse_903(char* from, char* rest) {
    if (running(current)) succeeded(current);
}

// :server 902|904|905 <nick> :<why>
void parse_904(char* from, char* rest) {
    aBot* bot = current;
    if (!running(bot)) return;
    // With the nick taken off, the rest is the server's reason; an empty one is reported as
    // "refused".
    chop(&rest);
    if (!sasl_failed(bot, *rest != '\0' ? skip_colon(rest) : "refused")) cap_sasl_finished(bot);
}

// :server 906 <nick> :SASL authentication aborted
void parse_906(char* from, char* rest) {
    aBot* bot = current;
    if (!running(bot)) return;
    if (!sasl_failed(bot, "aborted by the server")) cap_sasl_finished(bot);
}

// :server 907 <nick> :You have already authenticated using SASL
void parse_907(char* from, char* rest) {
    if (running(current)) succeeded(current);
}

// :server 908 <nick> <mechanisms> :are available SASL mechanisms
void parse_908(char* from, char* rest) {
    aBot* bot = current;
    chop(&rest);
    char* mechs = chop(&rest);
    if (mechs == nullptr || bot->sasl == nullptr) return;
    debug("[SASL] %s: the server offers %s\n", bot->wantnick, mechs);
    // A list that does contain the bot's mechanism decides nothing, and the exchange goes on until
    // another numeric ends it. Only a missing mechanism counts as a failure here.
    if (!running(bot) || sasl_mech_offered(bot, mechs)) return;
    char why[MSGBUF];
    std::snprintf(why, sizeof why, "%s is not offered (only %s)", sasl_mech_name(bot->sasl->mech),
                  mechs);
    if (!sasl_failed(bot, why)) cap_sasl_finished(bot);
}

}  // namespace vorn

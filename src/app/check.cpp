// vorn --check: every line of the configuration file is read with the
// keyword table and the parsers the bot uses, with its line number kept, and
// what the bot would ignore, refuse or run unsafely is reported; then the
// userlists, the levels file and the help file are read as the bot reads
// them. Nothing connects.
#include "app/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cfgfile.h"
#include "commands/dispatch.h"
#include "commands/help.h"
#include "config/vars.h"
#include "core/function.h"
#include "global.h"
#include "irc/combot.h"
#include "irc/sasl.h"
#include "net/certfile.h"
#include "net/tls.h"
#include "users/userfile.h"

namespace vorn {

namespace {

// The separators get_token is given here for a configuration or userlist line. '=' is among them,
// so "SET x=5" and "SET x 5" split into the same words, and \r keeps files with DOS line ends
// readable.
constexpr const char* CFGSEP = " =\t\r\n";
constexpr long long DAY = 86400;
// In seconds, like the time left it is compared with: 30 * 86400 = 2592000.
constexpr long long EXPIRY_WARN = 30 * DAY;  // certificates that expire sooner are warned of

enum Severity : int { WARNING = 1, ERROR = 2 };

// One SERVER line, reduced to what the later checks ask: whether the connection uses TLS, and
// whether its certificate can be verified. Servers belong to the whole file and not to one bot, so
// check_sasl holds each bot against all of them.
struct CheckServer {
    std::string host;
    bool tls = false;
    bool noverify = false;
    bool haspin = false;
    int line = 0;
};

// One CHANNEL line with the ENFM settings that followed it. The text and the toggle come from
// separate lines in either order, so both are only stored here, each with its line number, and
// check_lock judges them together after the whole file is read.
struct CheckChannel {
    std::string name;
    std::string enfm;   // the ENFM text set for it
    bool lock = false;  // TOG ENFM on
    int line = 0;
    int enfm_line = 0;
    int lock_line = 0;
};

// A NICK line and what was set under it. Settings that are parsed by the bot's own functions live
// in the aBot itself; the line numbers here let a later finding point back at the line that caused
// it. A line number of 0 means the keyword did not appear.
struct CheckBot {
    aBot* bot = nullptr;
    int line = 0;
    int userfile_line = 0;
    int sasl_line = 0;
    std::vector<CheckChannel> channels;
};

// The state shared by all keyword handlers. check_line fills it from the top of the file down, so
// `bots.back()` is the bot whose settings are being read, and check_whole then reads it for the
// questions that need more than one line. The counters decide the exit status.
struct Checker {
    std::string file;
    int line = 0;
    int errors = 0;
    int warnings = 0;
    std::vector<CheckBot> bots;
    std::vector<CheckServer> servers;
    std::vector<std::string> links;
    // Points into the `channels` vector of the last bot. Adding a channel or a bot can move that
    // storage, so chk_channel sets it again after each push and chk_nick clears it before a bot is
    // added.
    CheckChannel* chan = nullptr;  // the channel of the last CHANNEL line of this bot
    bool cafile = false;
    bool linkcert = false;
    bool entity = false;
    bool sigmaster = false;
    // Doubles as the mark that a LINKPORT line was seen: 0 means there was none.
    int linkport_line = 0;
    bool linktls = false;

    // The pointer holds only until the next bot is pushed, so fetch it anew and do not keep it. It
    // is null before the first NICK line; the handlers that use it without a test rely on
    // `per_bot` in their check_rows row.
    CheckBot* bot() { return bots.empty() ? nullptr : &bots.back(); }
};

// One finding: "<where>:<line>: error: <text>" (no line when `at` is 0).
[[gnu::format(printf, 5, 6)]] void say(Checker& c, const std::string& where, int at, int severity,
                                       const char* format, ...) {
    // Every finding has to go through here, because this is where errors and warnings are counted
    // and the exit status follows from those counts. The format attribute names argument 5 as the
    // format and 6 as the first value, so a change of the parameter list has to change it too.
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    const char* text = msg.text();
    (severity == ERROR ? c.errors : c.warnings)++;
    const char* kind = severity == ERROR ? "error" : "warning";
    if (at > 0) {
        std::printf("%s:%d: %s: %s\n", where.c_str(), at, kind, text);
    } else {
        std::printf("%s: %s: %s\n", where.c_str(), kind, text);
    }
}

// A whole number word (blanks, a sign, digits, then nothing or a comment).
bool number_word(const char* text, long long* value) {
    // `*value` is written only on success, so a caller's starting value survives a bad word. "12",
    // "-3" and "12 # note" pass; "12abc" and an empty word do not. A null word counts as bad,
    // which lets callers pass a missing token straight in.
    if (text == nullptr) return false;
    while (*text == ' ' || *text == '\t') text++;
    const char* p = text;
    if (*p == '-' || *p == '+') p++;
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        // Digits after this bound are read but no longer added, so a very long number cannot
        // overflow. Fourteen nines stop at 9999999999999, which is still far outside any int range
        // it is compared with.
        if (v < 1000000000000LL) v = v * 10 + (*p - '0');
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    // The loop above has skipped trailing blanks, so what is left must be the end of the line or a
    // comment.
    if (*p != '\0' && *p != '#') return false;
    *value = *text == '-' ? -v : v;
    return true;
}

// A port word: 1 to 65535.
bool port_word(const char* text) {
    // The `&&` order matters: v is only compared once number_word has set it. "65535" passes, "0"
    // and "65536" do not.
    long long v = 0;
    return number_word(text, &v) && v >= 1 && v <= 65535;
}

// The certificate of `file` expires: an error once it has, a warning within
// 30 days.
void check_expiry(Checker& c, const char* keyword, const char* file) {
    // The seconds left are negative once the certificate has expired. Division drops the part day:
    // -200000 is reported as expired 2 days ago, and 1000000 as expiring in 11 days. A file whose
    // expiry cannot be read is an error with the reason from tls_cert_file_expiry.
    long long left = 0;
    char why[256];
    if (!tls_cert_file_expiry(file, now, &left, why, sizeof why)) {
        say(c, c.file, c.line, ERROR, "%s %s: %s", keyword, file, why);
    } else if (left < 0) {
        say(c, c.file, c.line, ERROR, "%s %s: the certificate expired %lld days ago", keyword, file,
            -left / DAY);
    } else if (left < EXPIRY_WARN) {
        say(c, c.file, c.line, WARNING, "%s %s: the certificate expires in %lld days", keyword,
            file, left / DAY);
    }
}

// ---------------------------------------------------------------- keywords

void chk_nick(Checker& c, char* args) {
    // Cleared before anything can return, so that a per-channel SET after this line is not
    // credited to a channel of the bot before.
    c.chan = nullptr;
    char* nick = get_token(&args, CFGSEP);
    if (nick == nullptr) return;
    if (!isnick(nick)) {
        say(c, c.file, c.line, ERROR, "illegal nick %s: the bot stops here", nick);
        return;
    }
    CheckBot b;
    // A real aBot is made, because the SASL, client certificate and userlist functions called
    // later work on one. CheckBot only keeps the pointer to it.
    b.bot = add_bot(nick);
    b.line = c.line;
    c.bots.push_back(b);
}

void chk_usersfile(Checker& c, char* args) {
    char* path = get_token(&args, CFGSEP);
    if (path == nullptr) return;
    // A path as long as the buffer is refused as well, since the terminating zero needs the last
    // byte.
    if (std::strlen(path) >= sizeof c.bot()->bot->Userfile) {
        say(c, c.file, c.line, ERROR, "USERFILE path too long (ignored)");
        return;
    }
    stringcpy(c.bot()->bot->Userfile, path);
    c.bot()->userfile_line = c.line;
}

void chk_channel(Checker& c, char* args) {
    char* name = get_token(&args, CFGSEP);
    if (name == nullptr) return;
    if (!is_channel_name(name)) {
        say(c, c.file, c.line, ERROR, "invalid channel name %s (ignored)", name);
        return;
    }
    // The entry is filled before the push, and `chan` is taken from the vector afterwards, so it
    // points at the stored copy and not at this local.
    CheckChannel ch;
    ch.name = name;
    ch.line = c.line;
    c.bot()->channels.push_back(ch);
    c.chan = &c.bot()->channels.back();
}

// SET and TOG: the variable must exist, sit where it is set, and take the
// value.
void chk_variable(Checker& c, char* args, int kind) {
    const char* word = kind == TOG_VAR ? "TOG" : "SET";
    char* name = get_token(&args, CFGSEP);
    if (name == nullptr) return;
    // The kind limits the search: TOG looks up toggles only, SET looks up number and string
    // variables, so a name used with the wrong keyword is reported as unknown.
    const int which = find_var_name(name, kind);
    if (which == -1) {
        say(c, c.file, c.line, ERROR, "unknown %s %s (ignored)",
            kind == TOG_VAR ? "toggle" : "variable", name);
        return;
    }
    const VarStruct& def = BinaryDefault[which];
    // A variable without GLOBAL_VAR needs a channel to belong to. A global one is accepted
    // anywhere under a NICK line.
    if ((def.type & GLOBAL_VAR) == 0 && c.chan == nullptr) {
        say(c, c.file, c.line, ERROR, "%s %s is per channel and no CHANNEL line is before it", word,
            name);
        return;
    }
    // Nothing after the name is treated as an empty value, so the code below need not test for
    // null.
    const char* value = args != nullptr ? args : "";
    long long n = 0;
    if (kind == TOG_VAR) {
        // A TOG with no value turns the toggle on. A bad number leaves n at 0, so the lock below
        // is recorded as off.
        if (*value == '\0')
            n = 1;
        else if (!number_word(value, &n))
            say(c, c.file, c.line, ERROR, "TOG %s: bad number \"%s\"", name, value);
        if (which == VAR_TOGENFM && c.chan != nullptr) {
            c.chan->lock = n != 0;
            c.chan->lock_line = c.line;
        }
        return;
    }
    if ((def.type & INT_VAR) != 0) {
        // Both limits belong to the range: with min 0 and max 10, the values 0 and 10 pass and 11
        // is reported.
        if (!number_word(value, &n)) {
            say(c, c.file, c.line, ERROR, "SET %s: bad number \"%s\" (ignored)", name, value);
        } else if (n < def.min || n > def.max) {
            say(c, c.file, c.line, ERROR, "SET %s: %lld is not from %d to %d (ignored)", name, n,
                def.min, def.max);
        }
    } else if (which == VAR_ENFM && c.chan != nullptr) {
        // Kept as raw text, blanks included; check_lock steps over them. A second SET ENFM for the
        // same channel replaces the first.
        c.chan->enfm = value;
        c.chan->enfm_line = c.line;
    }
}

void chk_tog(Checker& c, char* args) { chk_variable(c, args, TOG_VAR); }
void chk_set(Checker& c, char* args) { chk_variable(c, args, INT_VAR | STR_VAR); }

void chk_server(Checker& c, char* args) {
    char* host = get_token(&args, CFGSEP);
    if (host == nullptr) return;
    char* port = get_token(&args, CFGSEP);
    CheckServer s;
    s.host = host;
    s.line = c.line;
    // A word that starts with '#' begins a comment, so the line has no port. A leading '+' asks
    // for TLS: "+6697" gives tls and the digits "6697". A lone '+' has no digits to check and is
    // accepted.
    if (port != nullptr && *port != '#') {
        s.tls = *port == '+';
        const char* digits = port + (s.tls ? 1 : 0);
        if (*digits != '\0' && !port_word(digits))
            say(c, c.file, c.line, ERROR, "SERVER %s: bad port \"%s\"", host, port);
    }
    // The options are parsed into a scratch record, from which only the two flags needed by
    // check_servers are kept.
    aServer opts{};
    // Options are read only after a TLS port. The loop has no step expression because the body
    // decides how many words were used.
    for (char* word = s.tls ? get_token(&args, CFGSEP) : nullptr;
         word != nullptr && *word != '#';) {
        // Read one word ahead, since an option may take a value. For "noverify fingerprint AB",
        // the first round sees noverify with fingerprint as `next` and moves on to it; the second
        // sees fingerprint with AB.
        char* next = get_token(&args, CFGSEP);
        const int r = server_tls_option(&opts, word, next);
        if (r < 0) say(c, c.file, c.line, ERROR, "SERVER %s: bad fingerprint (ignored)", host);
        // The value was used up, so fetch the word after it. This also holds for a malformed
        // fingerprint; otherwise its value would be taken for the next option.
        if (r == 2 || (r < 0 && Strcasecmp(word, "fingerprint") == 0))
            next = get_token(&args, CFGSEP);
        word = next;
    }
    s.noverify = opts.noverify != 0;
    s.haspin = opts.haspin != 0;
    c.servers.push_back(s);
}

void chk_sendq(Checker& c, char* args) {
    if (c.servers.empty()) {
        say(c, c.file, c.line, WARNING, "SENDQ without a SERVER line before it (ignored)");
        return;
    }
    // The parser runs against a throwaway record: only its verdict is wanted, and the server list
    // of the process stays as it is.
    aServer scratch{};
    if (!parse_sendq(&scratch, args)) say(c, c.file, c.line, ERROR, "bad SENDQ (ignored)");
}

void chk_kicktargets(Checker& c, char* args) {
    if (c.servers.empty()) {
        say(c, c.file, c.line, WARNING, "KICKTARGETS without a SERVER line before it (ignored)");
        return;
    }
    aServer scratch{};
    if (!parse_kicktargets(&scratch, args))
        say(c, c.file, c.line, ERROR, "bad KICKTARGETS: a number from 1 to 20 (ignored)");
}

void chk_clientcert(Checker& c, char* args) {
    char* file = get_token(&args, CFGSEP);
    if (file == nullptr) return;
    char why[256];
    // The certificate is loaded into the bot itself, because check_sasl later asks the bot whether
    // it has one. The expiry is looked at only when loading worked, so one bad file gives one
    // finding.
    if (!tls_load_clientcert(c.bot()->bot, file, why, sizeof why)) {
        say(c, c.file, c.line, ERROR, "CLIENTCERT %s: %s: the bot stops here", file, why);
        return;
    }
    check_expiry(c, "CLIENTCERT", file);
}

void chk_sasl(Checker& c, char* args) {
    char why[256];
    // On success the settings hang on the bot, where check_sasl finds them. The line number is
    // kept for the findings made there, after all SERVER lines are known.
    if (!sasl_configure(c.bot()->bot, args, why, sizeof why)) {
        say(c, c.file, c.line, ERROR, "SASL: %s: the bot stops here", why);
        return;
    }
    c.bot()->sasl_line = c.line;
}

void chk_saslfail(Checker& c, char* args) {
    if (!sasl_set_onfail(c.bot()->bot, get_token(&args, CFGSEP)))
        say(c, c.file, c.line, ERROR, "SASLFAIL takes continue or next (ignored)");
}

void chk_tlscafile(Checker& c, char* args) {
    char* file = get_token(&args, CFGSEP);
    if (file == nullptr) return;
    char why[256];
    if (!tls_set_cafile(file, why, sizeof why)) {
        say(c, c.file, c.line, ERROR, "TLSCAFILE %s holds no usable certificate: %s", file, why);
        return;
    }
    c.cafile = true;
}

void chk_sigmaster(Checker& c, char*) {
    // The first SIGMASTER line sets the flag, and each later one in the file is warned of,
    // whichever bot it stands under.
    if (c.sigmaster) say(c, c.file, c.line, WARNING, "only one bot can be SIGMASTER (ignored)");
    c.sigmaster = true;
}

void chk_die(Checker& c, char* args) {
    say(c, c.file, c.line, ERROR, "DIE: the bot stops here (%s)", args != nullptr ? args : "");
}

void chk_entity(Checker& c, char*) { c.entity = true; }

void chk_linkport(Checker& c, char* args) {
    char* port = get_token(&args, CFGSEP);
    if (port == nullptr) return;
    // As with SERVER, a leading '+' means TLS. Whether there is also a LINKCERT or ENTITY line is
    // asked in check_whole, because those may come later in the file.
    c.linktls = *port == '+';
    c.linkport_line = c.line;
    if (!port_word(port + (c.linktls ? 1 : 0)))
        say(c, c.file, c.line, ERROR, "LINKPORT: bad port \"%s\"", port);
}

void chk_link(Checker& c, char* args) {
    char* entity = get_token(&args, CFGSEP);
    char* pass = get_token(&args, CFGSEP);
    if (entity == nullptr || pass == nullptr) return;
    char* host = get_token(&args, CFGSEP);
    char* port = get_token(&args, CFGSEP);
    // The limits are 31 characters for the entity and the password and 127 for the host. A line
    // refused here is not added to `links`, so a LINKTRUST for it is reported too.
    if (std::strlen(entity) > 31 || std::strlen(pass) > 31 ||
        (host != nullptr && std::strlen(host) > 127)) {
        say(c, c.file, c.line, ERROR, "LINK setting too long (ignored)");
        return;
    }
    c.links.emplace_back(entity);
    // Without both a host and a port there is no address to connect to, so the port and
    // fingerprint checks do not apply.
    if (host == nullptr || port == nullptr || *port == '#') return;
    const bool tls = *port == '+';
    if (!port_word(port + (tls ? 1 : 0)))
        say(c, c.file, c.line, ERROR, "LINK %s: bad port \"%s\"", entity, port);
    unsigned char pin[32];
    char* word = get_token(&args, CFGSEP);
    // Negative means a malformed fingerprint and 0 means that none was given. The second token is
    // taken only when there is a first one that is not a comment.
    const int used = word != nullptr && *word != '#'
                         ? tls_fingerprint_option(word, get_token(&args, CFGSEP), pin)
                         : 0;
    if (used < 0) {
        say(c, c.file, c.line, ERROR, "LINK %s: the fingerprint is not 64 hex digits (ignored)",
            entity);
    } else if (tls && used == 0) {
        say(c, c.file, c.line, ERROR,
            "LINK %s: a TLS port and no fingerprint of the peer's certificate (ignored)", entity);
    }
}

void chk_linkcert(Checker& c, char* args) {
    char* file = get_token(&args, CFGSEP);
    if (file == nullptr) return;
    char why[256];
    if (!tls_set_linkcert(file, why, sizeof why)) {
        say(c, c.file, c.line, ERROR, "LINKCERT %s: %s: the bot stops here", file, why);
        return;
    }
    c.linkcert = true;
    check_expiry(c, "LINKCERT", file);
}

void chk_linktrust(Checker& c, char* args) {
    char* entity = get_token(&args, CFGSEP);
    char* level = get_token(&args, CFGSEP);
    if (entity == nullptr || level == nullptr) return;
    long long n = 0;
    if (!number_word(level, &n) || n < 0 || n > LEVEL_SUPER)
        say(c, c.file, c.line, ERROR, "LINKTRUST %s: bad level \"%s\"", entity, level);
    // Only LINK lines above this one are in the list, so a LINKTRUST placed before its LINK is
    // reported. Names are compared without regard to case.
    for (const std::string& e : c.links)
        if (Strcasecmp(e.c_str(), entity) == 0) return;
    say(c, c.file, c.line, ERROR, "LINKTRUST %s: no such LINK entity (ignored)", entity);
}

// Ties a keyword to its handler. A null `check` means that the value is not examined, yet the row
// is still useful for the NICK test that `per_bot` asks for.
struct CheckRow {
    const char* name;
    void (*check)(Checker&, char*);
    bool per_bot;  // needs a NICK line before it
};

// A handler that uses `c.bot()` without a test must have `per_bot` set, or a line before the first
// NICK would dereference null. A keyword of config_cmds with no row here is accepted without a
// finding.
const CheckRow check_rows[] = {
    {"NICK", chk_nick, false},
    {"USERFILE", chk_usersfile, true},
    {"CHANNEL", chk_channel, true},
    {"TOG", chk_tog, true},
    {"SET", chk_set, true},
    {"SERVER", chk_server, false},
    {"SENDQ", chk_sendq, false},
    {"KICKTARGETS", chk_kicktargets, false},
    {"CLIENTCERT", chk_clientcert, true},
    {"SASL", chk_sasl, true},
    {"SASLFAIL", chk_saslfail, true},
    {"TLSCAFILE", chk_tlscafile, false},
    {"SIGMASTER", chk_sigmaster, true},
    {"DIE", chk_die, false},
    {"ENTITY", chk_entity, false},
    {"LINKPORT", chk_linkport, false},
    {"LINK", chk_link, false},
    {"LINKCERT", chk_linkcert, false},
    {"LINKTRUST", chk_linktrust, false},
    {"CMDCHAR", nullptr, true},
    {"LOGIN", nullptr, true},
    {"IRCNAME", nullptr, true},
    {"MODES", nullptr, true},
    {"VIRTUAL", nullptr, true},
    {"SERVICE", nullptr, true},
};

void check_line(Checker& c, char* line) {
    // The line is changed in place: first the line end is cut, then anything beyond MAXLINE.
    // get_token then moves `args` past the keyword, and the handler receives the rest.
    line[std::strcspn(line, "\r\n")] = '\0';
    if (std::strlen(line) > MAXLINE) line[MAXLINE] = '\0';
    char* args = line;
    char* keyword = get_token(&args, CFGSEP);
    if (keyword == nullptr || *keyword == '#') return;
    const CommandStruct* known = nullptr;
    for (const CommandStruct* row = config_cmds; row->name != nullptr; row++)
        if (Strcasecmp(row->name, keyword) == 0) known = row;
    if (known == nullptr) {
        say(c, c.file, c.line, ERROR, "unknown keyword \"%s\" (ignored)", keyword);
        return;
    }
    // A row in config_cmds without a function is a keyword that is still recognised but does
    // nothing, so it earns a warning and not the error for an unknown word.
    if (known->function == nullptr) {
        say(c, c.file, c.line, WARNING, "%s is no longer read (ignored)", known->name);
        return;
    }
    for (const CheckRow& row : check_rows) {
        if (Strcasecmp(row.name, keyword) != 0) continue;
        // This test guards the handlers below, several of which dereference the current bot
        // directly.
        if (row.per_bot && c.bot() == nullptr) {
            say(c, c.file, c.line, WARNING, "%s before any NICK line (ignored)", row.name);
            return;
        }
        if (row.check != nullptr) row.check(c, args);
        return;
    }
}

// ---------------------------------------------------------------- the whole

void check_servers(Checker& c) {
    if (c.servers.empty()) say(c, c.file, 0, ERROR, "no SERVER line: the bots connect nowhere");
    // Asked once for all servers. Either a loaded TLSCAFILE or a system store is enough to verify
    // a certificate.
    const bool store = c.cafile || tls_default_store_present();
    for (const CheckServer& s : c.servers) {
        if (!s.tls) continue;
        // noverify is looked at first, so a server with both noverify and a fingerprint still gets
        // the warning. The error is left for a TLS server with no noverify, no fingerprint and no
        // store.
        if (s.noverify) {
            say(c, c.file, s.line, WARNING,
                "SERVER %s: noverify: the server's certificate is not checked", s.host.c_str());
        } else if (!s.haspin && !store) {
            say(c, c.file, s.line, ERROR,
                "SERVER %s: TLS with no way to verify the certificate (no TLSCAFILE, no system "
                "CA store, no fingerprint)",
                s.host.c_str());
        }
    }
}

void check_sasl(Checker& c, const CheckBot& b) {
    const aSasl* sasl = b.bot->sasl;
    if (sasl == nullptr) return;
    if (sasl->mech == SASL_MECH_PLAIN) {
        // The server list is common to all bots, so there is one warning for each server without
        // TLS: two such servers give two lines for the same bot.
        for (const CheckServer& s : c.servers) {
            if (s.tls) continue;
            say(c, c.file, b.sasl_line, WARNING,
                "SASL PLAIN of %s: its password goes in the clear to %s (line %d, no TLS)",
                b.bot->wantnick, s.host.c_str(), s.line);
        }
    }
    if (sasl->mech == SASL_MECH_EXTERNAL && !tls_has_clientcert(b.bot))
        say(c, c.file, b.sasl_line, WARNING,
            "SASL EXTERNAL of %s without a CLIENTCERT: the server will refuse it", b.bot->wantnick);
}

// The enforced modes of a channel: letters of simple modes the bot can set
// without a value, none listed twice.
void check_lock(Checker& c, const CheckChannel& ch) {
    // Without the toggle the ENFM text has no effect, so its letters are not examined.
    if (!ch.lock) return;
    if (ch.enfm.empty()) {
        say(c, c.file, ch.lock_line, WARNING, "%s: TOG ENFM on and no SET ENFM: nothing to enforce",
            ch.name.c_str());
        return;
    }
    std::string seen;
    // Each letter gets at most one reason, the first that applies. For "+ntkn" the '+' is skipped,
    // n and t pass, k is reported for needing a value and the second n as listed twice.
    for (char m : ch.enfm) {
        if (m == '+' || m == ' ' || m == '\r' || m == '\n') continue;
        const char* why = nullptr;
        if (m == '-') {
            why = "a mode cannot be enforced off: ENFM lists the modes kept on";
        } else if (std::strchr("kl", m) != nullptr) {
            why = "a mode with a value cannot be enforced";
        } else if (std::strchr("beIovhqa", m) != nullptr) {
            why = "a list or member status is no channel mode";
        } else if ((m < 'a' || m > 'z') && (m < 'A' || m > 'Z')) {
            why = "not a mode letter";
        } else if (seen.find(m) != std::string::npos) {
            why = "listed twice";
        }
        // Added after the tests, so a letter is never compared with itself, and added even when it
        // was refused.
        seen += m;
        if (why != nullptr)
            say(c, c.file, ch.enfm_line, ERROR, "%s: ENFM %s: '%c': %s", ch.name.c_str(),
                ch.enfm.c_str(), m, why);
    }
}

// A file another user can read: a warning.
void check_private(Checker& c, const char* path, const char* what) {
    struct stat st {};
    // 044 is the read bit of the group and of others: 0640 is reported, while 0600 and 0711 are
    // not. A file that cannot be examined gives no finding here.
    if (::stat(path, &st) == 0 && (st.st_mode & 044) != 0)
        say(c, path, 0, WARNING, "the %s is readable by other users (mode %04o): chmod 600 %s",
            what, static_cast<unsigned>(st.st_mode & 07777), path);
}

// The userlist of `b` as the bot reads it: each line's keyword, then the
// records.
void check_userlist(Checker& c, const CheckBot& b) {
    const char* path = b.bot->Userfile;
    // Findings about the path point at the USERFILE line, or at the NICK line when there was none.
    const int at = b.userfile_line != 0 ? b.userfile_line : b.line;
    std::FILE* fp = *path != '\0' ? std::fopen(path, "r") : nullptr;
    if (fp == nullptr) {
        say(c, c.file, at, ERROR, "the userlist %s of %s cannot be read: %s", path, b.bot->wantnick,
            *path != '\0' ? std::strerror(errno) : "no USERFILE");
        return;
    }
    check_private(c, path, "userlist");
    char buf[MAXLINE + 2];
    // The first pass only compares keywords with userlist_cmds, which lets an unknown one be
    // reported with its line number.
    for (int n = 1; std::fgets(buf, sizeof buf, fp) != nullptr; n++) {
        char* args = buf;
        char* key = get_token(&args, CFGSEP);
        if (key == nullptr || *key == '#') continue;
        bool known = false;
        for (const CommandStruct* row = userlist_cmds; row->name != nullptr; row++)
            known = known || Strcasecmp(row->name, key) == 0;
        if (!known) say(c, path, n, WARNING, "unknown keyword \"%s\" (ignored)", key);
    }
    std::fclose(fp);
    // readuserlist takes no argument, so the bot is handed over through the global `current`. It
    // has to be set before the call, and it stays set afterwards.
    current = b.bot;
    readuserlist();
    if (b.bot->userlistSIZE == 0)
        say(c, path, 0, ERROR, "%s has no users: run seedlist %s", b.bot->wantnick, path);
}

void check_files(Checker& c) {
    for (std::size_t i = 0; i < c.bots.size(); i++) {
        // Starting at i + 1 compares each pair once. If the first and third bots share a file,
        // there is one error, at the NICK line of the third.
        for (std::size_t j = i + 1; j < c.bots.size(); j++) {
            if (Strcasecmp(c.bots[i].bot->Userfile, c.bots[j].bot->Userfile) == 0)
                say(c, c.file, c.bots[j].line, ERROR, "%s shares the userlist %s of %s",
                    c.bots[j].bot->wantnick, c.bots[j].bot->Userfile, c.bots[i].bot->wantnick);
        }
        check_userlist(c, c.bots[i]);
    }
    struct stat st {};
    // A levels file that does not exist is no problem and gives no finding; only one that is there
    // is checked for its mode and for damage.
    if (::stat(LEVELFILE, &st) == 0) {
        check_private(c, LEVELFILE, "levels file");
        std::string why;
        if (read_levelfile(&why) == LEVELS_DAMAGED)
            say(c, LEVELFILE, 0, ERROR, "damaged: %s: the bot stops", why.c_str());
    }
    // The help file is opened only to learn that it can be, and closed again unread.
    const int fd = open_regular_file(HELPFILE);
    if (fd < 0) {
        say(c, HELPFILE, 0, WARNING, "cannot be read: HELP answers nothing useful");
    } else {
        ::close(fd);
    }
}

void check_whole(Checker& c) {
    if (c.bots.empty()) say(c, c.file, 0, ERROR, "no NICK line: no bots");
    // These checks wait for the end of the file because the lines they compare may come in any
    // order: a CLIENTCERT after its SASL line, or an ENTITY after LINKPORT, is fine.
    check_servers(c);
    for (const CheckBot& b : c.bots) {
        check_sasl(c, b);
        if (b.channels.empty())
            say(c, c.file, b.line, WARNING, "%s will not join any channels", b.bot->wantnick);
        for (const CheckChannel& ch : b.channels) check_lock(c, ch);
    }
    if (c.linkport_line != 0 && !c.entity)
        say(c, c.file, c.linkport_line, WARNING, "LINKPORT without ENTITY: no link port");
    if (c.linkport_line != 0 && c.linktls && !c.linkcert)
        say(c, c.file, c.linkport_line, ERROR, "a TLS LINKPORT needs a LINKCERT: the bot stops");
    check_files(c);
}

}  // namespace

// Reads the file line by line through check_line, which only gathers state and reports what one
// line shows by itself, then lets check_whole judge the lines together and open the other files. A
// file that cannot be opened returns at once, without the summary line.
int check_configuration(const char* file) {
    Checker c;
    c.file = file;
    std::FILE* fp = std::fopen(file, "r");
    if (fp == nullptr) {
        say(c, c.file, 0, ERROR, "cannot be read: %s", std::strerror(errno));
        return CHECK_ERRORS;
    }
    // Room for MAXLINE characters, the newline and the terminating zero, so a line of exactly
    // MAXLINE characters still counts as whole.
    char buf[MAXLINE + 2];
    while (std::fgets(buf, sizeof buf, fp) != nullptr) {
        const std::size_t len = std::strlen(buf);
        // Must be worked out before check_line, which overwrites the newline in this same buffer.
        const bool whole = len > 0 && buf[len - 1] == '\n';
        // Counted once for each line of the file however long it is, because the loop below
        // swallows the rest of an overlong one. This keeps the reported numbers in step with an
        // editor.
        c.line++;
        check_line(c, buf);
        // The rest of an overlong line is cut off, as the reader cuts it.
        for (int ch = 0; !whole && ch != '\n' && ch != EOF;) ch = std::fgetc(fp);
    }
    std::fclose(fp);
    check_whole(c);
    std::printf("%s: %d error(s), %d warning(s)\n", file, c.errors, c.warnings);
    std::fflush(stdout);
    // Errors outrank warnings: one error among ten warnings still returns CHECK_ERRORS.
    if (c.errors != 0) return CHECK_ERRORS;
    return c.warnings != 0 ? CHECK_WARNINGS : CHECK_CLEAN;
}

}  // namespace vorn

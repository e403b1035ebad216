// The configuration file: the keyword table, its handlers and the reader.
//
// Everything here runs once, at start-up, before the process detaches, so
// every diagnostic goes to standard output in its exact words.
#include "app/cfgfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/main.h"
#include "commands/commands.h"
#include "config/vars.h"
#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "guard/events.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/isupport.h"
#include "irc/sasl.h"
#include "irc/servers.h"
#include "link/link.h"
#include "net/socket.h"
#include "net/tls.h"

namespace vorn {

namespace {

constexpr const char* CFGSEP = " =\t\r\n";
constexpr const char* WARN = "init: Warning:";

// True (after the warning) when there is no bot for a bot-scoped keyword.
bool stray(const char* keyword) {
    if (current != nullptr) return false;
    std::printf("%s Stray %s setting (ignored)\n", WARN, keyword);
    return true;
}

// Ends start-up with `status`; what was printed reaches the terminal first.
[[noreturn]] void cfg_exit(int status) {
    std::fflush(stdout);
    exit_process(status);
}

void warn_no_channels(const char* nick) {
    std::printf("%s %s will not join any channels\n", WARN, nick);
}

// SET and TOG: the variable `kind` (3 number/text, 4 toggle) named by the
// first token, valued by the rest of the line.
void cfg_variable(char* args, int kind) {
    const char* word = kind == TOG_VAR ? "TOG" : "SET";
    if (stray(word)) return;
    char* name = get_token(&args, CFGSEP);
    if (name == nullptr) return;
    int which = find_var_name(name, kind);
    if (which == -1) {
        std::printf("%s Unknown %s (%s) in %s\n", WARN, kind == TOG_VAR ? "toggle" : "set", name,
                    configfile);
        return;
    }
    VarStruct* var;
    if ((current->DefaultVars[which].type & GLOBAL_VAR) != 0) {
        var = &current->DefaultVars[which];
    } else if (cfgChan == nullptr) {
        std::printf("%s Channel %s (%s) with no active channel (ignored)\n", WARN, word, name);
        return;
    } else {
        var = &cfgChan->Vars[which];
    }
    const char* value = args != nullptr ? args : "";
    if (kind == TOG_VAR) {
        var->value = *value == '\0' ? 1 : setting_number(value) != 0;
        return;
    }
    if (*value == '\0') return;
    if ((var->type & INT_VAR) != 0) {
        int n = setting_number(value);
        if (n >= var->min && n <= var->max) var->value = n;
    } else {
        mstrset(&var->strvalue, value);
    }
}

}  // namespace

// HASONOTICE
void cfg_hasonotice(char*) { will.onotice = 1; }

// NOSIGNALS
void cfg_nosignals(char*) { will.signals = 0; }

// NOSHELLCMD
void cfg_noshellcmd(char*) { will.shellcmd = 0; }

// USERFILE <path>
void cfg_usersfile(char* args) {
    if (stray("USERFILE")) return;
    char* path = get_token(&args, CFGSEP);
    if (path == nullptr) return;
    if (std::strlen(path) >= sizeof current->Userfile) {
        std::printf("%s USERFILE path too long (ignored)\n", WARN);
        return;
    }
    stringcpy(current->Userfile, path);
}

// NICK <nick>
void cfg_nickname(char* args) {
    if (current != nullptr && current->Channels == nullptr) warn_no_channels(current->wantnick);
    cfgChan = nullptr;
    char* nick = get_token(&args, CFGSEP);
    if (nick == nullptr) return;
    if (!isnick(nick)) {
        std::printf("init: Error: Illegal nick %s\n", nick);
        cfg_exit(1);
    }
    aBot* bot = add_bot(nick);
    if (bot == nullptr) {
        std::printf("init: Error: Couldn't add %s\n", nick);
        cfg_exit(1);
    }
    current = bot;
}

// CMDCHAR <char>
void cfg_cmdchar(char* args) {
    if (stray("CMDCHAR")) return;
    if (args != nullptr && *args != '\0') current->cmdchar = *args;
}

// LOGIN <login>
void cfg_login(char* args) {
    if (stray("LOGIN")) return;
    char* login = get_token(&args, CFGSEP);
    if (login != nullptr) stringcpy(current->login, login);
}

// IRCNAME <real name, blanks included>
void cfg_ircname(char* args) {
    if (stray("IRCNAME")) return;
    if (args != nullptr && *args != '\0') stringcpy(current->ircname, args);
}

// CHANNEL <channel> [key]
void cfg_channel(char* args) {
    if (stray("CHANNEL")) return;
    char* name = get_token(&args, CFGSEP);
    if (name == nullptr) return;
    char* key = get_token(&args, CFGSEP);
    if (!is_channel_name(name)) {
        std::printf("%s Invalid channel name\n", WARN);
        return;
    }
    join_channel(name, key, 0);
    aChan* chan = find_channel(name, 3);
    if (chan != nullptr) cfgChan = chan;
}

// TOPIC <word>
void cfg_enftopic(char* args) {
    if (cfgChan == nullptr) return;
    char* topic = get_token(&args, CFGSEP);
    if (topic != nullptr) set_enftopic(cfgChan->name, topic);
}

// TOG <toggle> [value]
void cfg_tog(char* args) { cfg_variable(args, TOG_VAR); }

// SET <variable> <value>
void cfg_set(char* args) { cfg_variable(args, INT_VAR | STR_VAR); }

bool parse_sendq(aServer* sp, char* args) {
    char* burst = get_token(&args, CFGSEP);
    char* rate = get_token(&args, CFGSEP);
    char* budget = get_token(&args, CFGSEP);
    if (budget != nullptr && *budget == '#') budget = nullptr;
    long long b = fixed_number(burst, 0, 1, 1000);
    long long r = fixed_number(rate, 3, 1, 1000000);  // 0.001 to 1000 lines a second
    long long q = budget != nullptr ? fixed_number(budget, 0, 512, 1 << 20) : 0;
    if (b < 0 || r < 0 || q < 0) return false;
    sp->sq_burst = static_cast<int>(b);
    sp->sq_rate = static_cast<int>(r);
    sp->sq_budget = static_cast<int>(q);
    return true;
}

// The server of the SERVER line before a line of its settings (`keyword`);
// null, with a warning, when there is none.
aServer* settings_server(const char* keyword) {
    aServer* sp = cfg_last_server >= 0 ? find_server(cfg_last_server) : nullptr;
    if (sp == nullptr)
        std::printf("%s %s without a SERVER line before it (ignored)\n", WARN, keyword);
    return sp;
}

// SENDQ <burst> <lines per second> [<bytes>]
void cfg_sendq(char* args) {
    aServer* sp = settings_server("SENDQ");
    if (sp != nullptr && !parse_sendq(sp, args))
        std::printf("%s Bad SENDQ for %s (ignored)\n", WARN, sp->name);
}

bool parse_kicktargets(aServer* sp, char* args) {
    long long n = fixed_number(get_token(&args, CFGSEP), 0, 1, KICK_TARGETS_UNLIMITED);
    if (n < 0) return false;
    sp->kick_targets = static_cast<int>(n);
    return true;
}

// KICKTARGETS <nicks>: how many nicks a KICK line may name on the server of
// the SERVER line before it (servers that take RFC 2812's lists of nicks
// but announce no TARGMAX)
void cfg_kicktargets(char* args) {
    aServer* sp = settings_server("KICKTARGETS");
    if (sp != nullptr && !parse_kicktargets(sp, args))
        std::printf("%s Bad KICKTARGETS for %s (ignored)\n", WARN, sp->name);
}

// CLIENTCERT <file>: the bot's client certificate and key, one PEM file
void cfg_clientcert(char* args) {
    if (stray("CLIENTCERT")) return;
    char* file = get_token(&args, CFGSEP);
    if (file == nullptr) return;
    char why[256];
    if (!tls_load_clientcert(current, file, why, sizeof why)) {
        std::printf("init: Error: CLIENTCERT %s of %s: %s\n", file, current->wantnick, why);
        cfg_exit(1);
    }
}

// SASL PLAIN <account> <password> | SASL EXTERNAL | SASL SCRAM-SHA-256 <account> <password>
void cfg_sasl(char* args) {
    if (stray("SASL")) return;
    char why[256];
    if (!sasl_configure(current, args, why, sizeof why)) {
        std::printf("init: Error: SASL of %s: %s\n", current->wantnick, why);
        cfg_exit(1);
    }
}

// SASLFAIL continue|next: what a failed SASL authentication does
void cfg_saslfail(char* args) {
    if (stray("SASLFAIL")) return;
    char* word = get_token(&args, CFGSEP);
    if (!sasl_set_onfail(current, word)) {
        std::printf("%s SASLFAIL takes continue or next (ignored)\n", WARN);
    }
}

// TLSCAFILE <file>: the CA certificates that TLS servers are checked against
void cfg_tlscafile(char* args) {
    char* file = get_token(&args, CFGSEP);
    if (file == nullptr) return;
    char why[256];
    if (!tls_set_cafile(file, why, sizeof why)) {
        std::printf("init: Error: TLSCAFILE %s holds no usable certificate: %s\n", file, why);
        cfg_exit(1);
    }
}

// SIGMASTER
void cfg_sigmaster(char*) {
    if (sigmaster > 0) {
        std::printf("%s Multiple SIGMASTER: Only one bot can be sigmaster (ignored)\n", WARN);
        return;
    }
    if (current == nullptr) {
        std::printf("%s Stray SIGMASTER setting (ingored)\n", WARN);
        return;
    }
    current->sigmaster = 1;
    sigmaster++;
}

// MODES <user modes>
void cfg_modes(char* args) {
    if (stray("MODES")) return;
    if (args != nullptr && *args != '\0') stringcpy(current->modes_to_send, args);
}

// VIRTUAL <host or address>
void cfg_virtual(char* args) {
    if (stray("VIRTUAL")) return;
    char* host = get_token(&args, CFGSEP);
    if (host == nullptr) return;
    stringcpy(current->vhost, host);
    current->vhost_type = 0;
}

// DIE <text>
void cfg_die(char* args) {
    std::printf("init: %s\n", args != nullptr ? args : "");
    cfg_exit(0);
}

// ALIAS <command> <alias>
void cfg_alias(char* args) { add_alias(nullptr, args, 0); }

// SERVICE <target> <message>
void cfg_service(char* args) {
    if (stray("SERVICE")) return;
    char* to = get_token(&args, CFGSEP);
    if (to == nullptr || args == nullptr || *args == '\0') return;
    aService** list = cfgChan != nullptr ? &cfgChan->ServicesList : &current->ServicesList;
    if (find_service(*list, to, args) != nullptr) {
        std::printf("init: Service %s already exists (ignored)\n", to);
        return;
    }
    if (add_service(list, to, args) == 0) std::printf("init: Failed to add service %s\n", to);
}

// AUTOLINK
void cfg_autolink(char*) { will.autolink = 1; }

// ENTITY <name>
void cfg_entity(char* args) {
    char* name = get_token(&args, CFGSEP);
    if (name != nullptr && std::strlen(name) <= 31) mstrset(&my_entity, name);
}

// LINKPASS <password>
void cfg_linkpass(char* args) {
    char* pass = get_token(&args, CFGSEP);
    if (pass != nullptr && std::strlen(pass) <= 31) mstrset(&my_pass, pass);
}

// LINKPORT [+]<port>: "+" makes it a TLS link port
void cfg_linkport(char* args) {
    char* port = get_token(&args, CFGSEP);
    if (port == nullptr) return;
    linktls = port[0] == '+' ? 1 : 0;
    linkport = setting_number(port + linktls);
}

#if VORN_LINK
// LINK <entity> <password> [host [[+]port [fingerprint <sha-256>]]]
void cfg_linkconf(char* args) {
    char* entity = get_token(&args, CFGSEP);
    char* pass = get_token(&args, CFGSEP);
    if (entity == nullptr || pass == nullptr) return;
    char* host = get_token(&args, CFGSEP);
    char* port = get_token(&args, CFGSEP);
    if (std::strlen(entity) > 31 || std::strlen(pass) > 31 ||
        (host != nullptr && std::strlen(host) > 127)) {
        std::printf("%s LINK setting too long (ignored)\n", WARN);
        return;
    }
    if (host == nullptr || *host == '\0') {
        addlinkconf(entity, pass, "none", 0);
        return;
    }
    const int tls = port != nullptr && port[0] == '+' ? 1 : 0;
    unsigned char pin[32];
    bool haspin = false;
    // Other words after the port are passed over, as they always were.
    char* word = get_token(&args, CFGSEP);
    const int used = word != nullptr && *word != '#'
                         ? tls_fingerprint_option(word, get_token(&args, CFGSEP), pin)
                         : 0;
    if (used < 0) {
        std::printf("%s LINK %s: the fingerprint is not 64 hex digits (ignored)\n", WARN, entity);
        return;
    }
    haspin = used > 0;
    // A TLS link is only as safe as the check of the peer's certificate.
    if (tls && !haspin) {
        std::printf("%s LINK %s: a TLS link needs the peer's fingerprint (ignored)\n", WARN,
                    entity);
        return;
    }
    addlinkconf(entity, pass, host, port != nullptr ? setting_number(port + tls) : 0, tls,
                haspin ? pin : nullptr);
}

// LINKTRUST <entity> <level>: what the configured peer may relay in $CMD:
// ADD and CLVL up to that level; 100 opens DIE, DO and every other guarded
// command. Without it a peer may relay none of them.
void cfg_linktrust(char* args) {
    char* entity = get_token(&args, CFGSEP);
    char* level = get_token(&args, CFGSEP);
    if (entity == nullptr || level == nullptr) return;
    for (int i = 0; i < linkconfSIZE; i++) {
        aLinkConf& lc = linkconfBASE[i];
        if (!lc.used || Strcasecmp(lc.name, entity) != 0) continue;
        const int v = setting_number(level);
        lc.trust = v < 0 ? 0 : (v > LEVEL_SUPER ? LEVEL_SUPER : v);
        return;
    }
    std::printf("%s LINKTRUST %s: no such LINK entity (ignored)\n", WARN, entity);
}

// LINKCERT <file>: this entity's certificate and key for TLS links, one PEM file
void cfg_linkcert(char* args) {
    char* file = get_token(&args, CFGSEP);
    if (file == nullptr) return;
    char why[256];
    if (!tls_set_linkcert(file, why, sizeof why)) {
        std::printf("init: Error: LINKCERT %s: %s\n", file, why);
        cfg_exit(1);
    }
}
#endif

const CommandStruct config_cmds[] = {
    {"HASONOTICE", cfg_hasonotice, 0},
    {"NOSIGNALS", cfg_nosignals, 0},
    {"NOSHELLCMD", cfg_noshellcmd, 0},
    {"NOSEEN", nullptr, 0},
#if VORN_LINK
    {"AUTOLINK", cfg_autolink, 0},
    {"ENTITY", cfg_entity, 0},
    {"LINKPASS", cfg_linkpass, 0},
    {"LINKPORT", cfg_linkport, 0},
    {"LINK", cfg_linkconf, 0},
    {"LINKCERT", cfg_linkcert, 0},
    {"LINKTRUST", cfg_linktrust, 0},
#endif
    {"USERFILE", cfg_usersfile, 0},
    {"NICK", cfg_nickname, 0},
    {"CMDCHAR", cfg_cmdchar, 0},
    {"LOGIN", cfg_login, 0},
    {"IRCNAME", cfg_ircname, 0},
    {"CHANNEL", cfg_channel, 0},
    {"TOPIC", cfg_enftopic, 0},
    {"TOG", cfg_tog, 0},
    {"SET", cfg_set, 0},
    {"SERVER", cfg_server, 0},
    {"SENDQ", cfg_sendq, 0},
    {"KICKTARGETS", cfg_kicktargets, 0},
    {"SIGMASTER", cfg_sigmaster, 0},
    {"MODES", cfg_modes, 0},
    {"VIRTUAL", cfg_virtual, 0},
    {"DIE", cfg_die, 0},
    {"ALIAS", cfg_alias, 0},
    {"SERVICE", cfg_service, 0},
    {"CLIENTCERT", cfg_clientcert, 0},
    {"TLSCAFILE", cfg_tlscafile, 0},
    {"SASL", cfg_sasl, 0},
    {"SASLFAIL", cfg_saslfail, 0},
    {nullptr, nullptr, 0},
};

int readcfgfile_callback(char* line) {
    if (std::strlen(line) > MAXLINE) line[MAXLINE] = '\0';
    char* args = line;
    char* keyword = get_token(&args, CFGSEP);
    if (keyword == nullptr || *keyword == '#') return 0;
    for (const CommandStruct* row = config_cmds; row->name != nullptr; row++) {
        if (Strcasecmp(row->name, keyword) != 0) continue;
        if (row->function == nullptr) break;
        row->function(args);
        return 0;
    }
    std::printf("init: Unknown configuration item: \"%s\" (ignored)\n", keyword);
    return 0;
}

void readcfgfile() {
    current = nullptr;
    cfgChan = nullptr;
    cfgUser = 0;
    MyFree(&my_entity);
    MyFree(&my_pass);

    int fd = ::open(configfile, O_RDONLY);
    if (fd < 0) {
        std::printf("init: Couldn't open the file %s\n", configfile);
        cfg_exit(1);
    }
    readline(fd, readcfgfile_callback);
    ::close(fd);

    if (botlist == nullptr) {
        std::printf("init: Error: No bots in the configfile\n");
        cfg_exit(1);
    }
    if (sigmaster == 0) {
        botlist->sigmaster = 1;
        sigmaster = 1;
    }
    if (linkport != -1 && (my_entity == nullptr || *my_entity == '\0')) {
        std::printf("%s Entity name not set, deactivating linkport\n", WARN);
        linkport = -1;
    }
    if (linkport > 0 && linktls && !tls_link_ready()) {
        std::printf("init: Error: LINKPORT +%i needs a LINKCERT\n", linkport);
        cfg_exit(1);
    }
    if (current != nullptr && current->Channels == nullptr) warn_no_channels(current->nick);
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (bot->sasl != nullptr && bot->sasl->mech == SASL_MECH_EXTERNAL &&
            !tls_has_clientcert(bot)) {
            std::printf("%s SASL EXTERNAL of %s without a CLIENTCERT: the server will refuse it\n",
                        WARN, bot->wantnick);
        }
    }

    std::printf("init: Vorn(s) added [ ");
    std::size_t printed = 0;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        if (printed > 30) {
            std::printf(", ...");
            break;
        }
        std::printf("%s%s", bot == botlist ? "" : ", ", bot->nick);
        printed += std::strlen(bot->nick);
    }
    std::printf(" ]\n");
    std::fflush(stdout);
}

}  // namespace vorn

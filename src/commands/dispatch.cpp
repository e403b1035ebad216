// The command dispatcher, command levels and the levels file.
#include "commands/dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/help.h"
#include "config/vars.h"
#include "core/debug.h"
#include "core/function.h"
#include "core/savefile.h"
#include "core/secrets.h"
#include "dcc/dcc.h"
#include "global.h"
#include "guard/events.h"
#include "irc/channel.h"
#include "irc/output.h"
#include "irc/spy.h"
#include "link/link.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

// Cuts the next space-separated word off *src (leading spaces skipped) and
// returns it; *src then points at the text after the spaces behind it.
// Null when no word is left.
char* next_word(char** src) {
    char* p = *src;
    while (*p == ' ') p++;
    if (*p == '\0') {
        *src = p;
        return nullptr;
    }
    char* word = p;
    while (*p != '\0' && *p != ' ') p++;
    if (*p == ' ') {
        *p++ = '\0';
        while (*p == ' ') p++;
    }
    *src = p;
    return word;
}

// The nick part of nick!user@host (the whole text when it has no "!").
void nick_of(const char* from, char (&nick)[NAMEBUF]) {
    const char* bang = std::strchr(from, '!');
    std::size_t n = bang != nullptr ? static_cast<std::size_t>(bang - from) : std::strlen(from);
    if (n >= sizeof nick) n = sizeof nick - 1;
    std::memcpy(nick, from, n);
    nick[n] = '\0';
}

// A whole decimal number: optional "-", then digits only. Values beyond the
// int range are reported as out of range through *value (clamped).
bool whole_number(const char* s, long* value) {
    const char* p = s;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        p++;
    }
    if (*p < '0' || *p > '9') return false;
    long v = 0;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        if (v < 1000000000L) v = v * 10 + (*p - '0');
    }
    *value = neg ? -v : v;
    return true;
}

// A decimal number with an optional sign, read up to the first character
// that is no digit; 0 when the text does not begin with a number.
long leading_number(const char* s) {
    const char* p = s;
    bool neg = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        p++;
    }
    long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (v < 1000000000L) v = v * 10 + (*p - '0');
    }
    return neg ? -v : v;
}

// Pushes one line onto the bot's history of the last commands, newest first.
void record_command(const char* from, const char* command) {
    const char* at = std::strrchr(from, '@');
    const char* host = at != nullptr ? at + 1 : from;
    const bool known = CurrentUser != nullptr && CurrentUser->used;
    const char* handle = known ? CurrentUser->name : "Unknown";
    const int level = known ? static_cast<int>(CurrentUser->access) : 0;
    const char* when = time2medium(now);
    if (when == nullptr) when = "";
#define LASTCMD_FORMAT "[%s] %-10s %11s[%i] (*@%s)"
    int len = std::snprintf(nullptr, 0, LASTCMD_FORMAT, when, command, handle, level, host);
    if (len < 0) return;
    auto* entry = static_cast<char*>(MyMalloc(static_cast<std::size_t>(len) + 1));
    std::snprintf(entry, static_cast<std::size_t>(len) + 1, LASTCMD_FORMAT, when, command, handle,
                  level, host);
#undef LASTCMD_FORMAT
    MyFree(&current->lastcmds[LASTCMDS - 1]);
    for (int i = LASTCMDS - 1; i > 0; i--) current->lastcmds[i] = current->lastcmds[i - 1];
    current->lastcmds[0] = entry;
}

// Partyline talk of a chat user: to every connected chat of every bot (and
// its pipe user), then to the link network.
void partyline(const char* nick, aDCC* own, const char* text) {
    const bool no_echo = CurrentUser != nullptr && CurrentUser->used && !CurrentUser->echo;
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        BotSwitch sw(bot);
        pipe_partyline(bot, text);
        for (aDCC* client = bot->ClientList; client != nullptr; client = client->next) {
            if ((client->flags & (DCC_CHAT | DCC_ACTIVE)) != (DCC_CHAT | DCC_ACTIVE)) continue;
            if ((client->flags & DCC_DELETE) != 0) continue;
            if (client == own && no_echo) continue;
            if (send_to_socket(client->sock, "<%s> %s\n", nick, text) == -1) {
                client->flags = DCC_DELETE;
            } else {
                client->lasttime = now;
            }
        }
    }
    link_bcast(nullptr, "$MSG %s@%s %s\n", nick, current->nick, text);
}

// Text that matched no command.
void no_command(char* from, char* to, const char* command, int has_cc, int level, aDCC* client) {
    char nick[NAMEBUF];
    nick_of(from, nick);
    if (is_channel_name(to)) {
        on_public(from, to, msg_copy);
        return;
    }
    if (has_cc && command[0] != '\0' && level > 0) {
        send_to_user(from, "Squeeze me?");
        return;
    }
    // A password command typed without the command character is no command,
    // but its password is still not shown to the listeners.
    char shown[MSGBUF];
    redact_secrets(msg_copy, sizeof msg_copy, shown, sizeof shown);
    if (client != nullptr) {
        partyline(nick, client, shown);
        return;
    }
    if (get_int_varc(nullptr, VAR_IWM)) {
        const unsigned char c = static_cast<unsigned char>(msg_copy[0]);
        if (c == '[' || c == '(' || c == 0x02 || c == 0x16 || c == 0x1F) return;
    }
    send_spymsg("[message] <%s> %s", nick, shown);
}

// The matched row: the checks, the DCC offer, the handler, the history.
void run_command(OnMsg* row, char* from, char* to, char* command, char* rest, int level,
                 aDCC* client) {
    const bool pub = is_channel_name(to);
    const int rowlevel = row->flags & CF_LEVEL;
    if (pub && (row->flags & CF_NOPUB)) {
        debug("(on_msg) Public command (%s) ignored\n", command);
        return;
    }
    if (level < rowlevel) {
        if (pub && !(row->flags & CF_CC)) on_public(from, to, msg_copy);
        return;
    }
    if ((row->flags & CF_PASS) && password_needed(from) && !verified(from)) {
        if (!pub || (row->flags & CF_CC))
            send_to_user(from, "Use \"VERIFY\" to get verified first");
        return;
    }
    need_dcc = (from[0] != '$' && (row->flags & CF_DCC)) ? 1 : 0;
    if (need_dcc && (client == nullptr || (client->flags & DCC_WAIT))) {
        dcc_chat(from, msg_copy);
        return;
    }
    if (get_int_varc(nullptr, VAR_SPY)) {
        char nick[NAMEBUF];
        nick_of(from, nick);
        send_statmsg(":%s[%i]: Executing %s[%i]", nick, level, command, rowlevel);
    }
    if (rest != nullptr && *rest == '\0') rest = nullptr;
    if (rest == nullptr && (row->flags & CF_ARGS)) {
        usage(from, command);
        return;
    }
    aBot* bot = current;
    row->function(from, to, rest, rowlevel);
    BotSwitch sw(bot);
    record_command(from, command);
}

}  // namespace

void partyline_notice(const char* text) {
    if (current == nullptr || text == nullptr) return;
    aUser* saved = CurrentUser;
    CurrentUser = nullptr;
    partyline(current->nick, nullptr, text);
    CurrentUser = saved;
}

OnMsg* find_command(const char* name, int use_alias) {
    if (name == nullptr) return nullptr;
    for (OnMsg* row = mcmd; row->name != nullptr; row++) {
        if (Strcasecmp(row->name, name) == 0) return row;
        if (use_alias && row->alias != nullptr && Strcasecmp(row->alias, name) == 0) return row;
    }
    return nullptr;
}

int level_needed(const char* name) {
    OnMsg* row = find_command(name, 0);
    return row != nullptr ? (row->flags & CF_LEVEL) : -1;
}

namespace {

// The table's built-in flags, copied before anything can change them (the
// table itself is constant-initialised, so this copy sees its first values).
const std::vector<int> builtin_flags = [] {
    std::vector<int> flags;
    for (const OnMsg* row = mcmd; row->name != nullptr; row++) flags.push_back(row->flags);
    return flags;
}();

}  // namespace

void reset_levels() {
    std::size_t i = 0;
    for (OnMsg* row = mcmd; row->name != nullptr && i < builtin_flags.size(); row++, i++) {
        row->flags = builtin_flags[i];
    }
}

void free_aliases() {
    for (OnMsg* row = mcmd; row->name != nullptr; row++) MyFree(&row->alias);
}

void on_msg(char* from, char* to, char* msg) {
    if (current == nullptr || from == nullptr || to == nullptr || msg == nullptr) return;
    if (CurrentShit != nullptr) return;
    if (aTime* auth = find_time(&current->Auths, from)) auth->time = now;
    const bool pub = is_channel_name(to);
    if (pub && !get_int_var(to, VAR_PUB)) {
        on_public(from, to, msg);
        return;
    }
    const int level = max_userlevel(from);
    if (level > LEVEL_SUPER) return;  // bots give no commands
    stringcpy(msg_copy, msg);
    aDCC* client = search_list(from, DCC_CHAT);
    int has_cc = get_int_varc(nullptr, VAR_CC) ? shell_cmd : 1;

    char* rest = msg;
    char* command = next_word(&rest);
    if (command == nullptr) return;
    if (Strcasecmp(command, current->nick) == 0) {
        command = next_word(&rest);
        if (command == nullptr) return;
        has_cc = 1;
    }
    if (current->cmdchar != '\0' && command[0] == current->cmdchar) {
        command++;
        has_cc = 1;
    }
    ascii_upper_text(command);
    for (OnMsg* row = mcmd; row->name != nullptr; row++) {
        if (!has_cc && (row->flags & CF_CC)) continue;
        if (Strcasecmp(row->name, command) == 0 ||
            (row->alias != nullptr && Strcasecmp(row->alias, command) == 0)) {
            run_command(row, from, to, command, rest, level, client);
            return;
        }
    }
    no_command(from, to, command, has_cc, level, client);
}

// CHACCESS <command> [level]
void do_chaccess(char* from, char* to, char* rest, int cmdlevel) {
    char* name = rest != nullptr ? next_word(&rest) : nullptr;
    if (!need_args(from, "CHACCESS", {name})) return;
    const int mylevel = get_userlevel(from, nullptr);
    char* levelword = next_word(&rest);
    long newlevel = 0;
    if (levelword != nullptr) {
        newlevel = leading_number(levelword);
        if (newlevel < 0 || newlevel > LEVEL_SUPER) {
            send_to_user(from, "Immortality level must be between 0 and %i", LEVEL_SUPER);
            return;
        }
        if (newlevel > mylevel) {
            send_to_user(from, "Can't change level to one higher than yours");
            return;
        }
    }
    OnMsg* row = find_command(name, 0);
    if (row == nullptr) {
        send_to_user(from, "That command is not known");
        return;
    }
    const int oldlevel = row->flags & CF_LEVEL;
    if (levelword == nullptr) {
        send_to_user(from, "The level needed for that command is %i", oldlevel);
        send_to_user(from, "To change it, specify a level");
        return;
    }
    if (oldlevel > mylevel) {
        send_to_user(from, "Can't change a level that is higher than yours");
        return;
    }
    if (oldlevel == newlevel) {
        send_to_user(from, "The level was not changed");
    } else {
        send_to_user(from, "Immortality level changed from %i to %i", oldlevel,
                     static_cast<int>(newlevel));
    }
    row->flags = (row->flags & ~CF_LEVEL) | static_cast<int>(newlevel);
}

int write_levelfile() {
    const int saved = dodebug;
    dodebug = 0;
    std::string text;
    for (const OnMsg* row = mcmd; row->name != nullptr; row++) {
        char line[64];
        std::snprintf(line, sizeof line, "%s %d\n", row->name, row->flags & CF_LEVEL);
        text += line;
    }
    // whole or not at all, as the userlists are saved (core/savefile.h)
    const int ok = save_file(LEVELFILE, text, 1);
    dodebug = saved;
    return ok;
}

namespace {

// A levels file is at most this long; a longer one is not the bot's.
constexpr std::size_t LEVELFILE_MAX = 65536;

// The rows of the levels file: "<command> <level>", level 0 to 101 (above
// every person: nobody may use the command), blanks after it allowed; blank
// lines are skipped, names the table does not know are kept out (the other
// build's commands). Empty when the text is whole, else what is wrong with
// it; the table is changed only for a whole text.
std::string apply_levels(const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "it is empty";
    if (text.find('\0') != std::string::npos) return "it holds a NUL byte";
    struct Row {
        OnMsg* row;
        int level;
    };
    std::vector<Row> rows;
    int number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        number++;
        if (end == std::string::npos) return "line " + std::to_string(number) + " is cut short";
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && std::strchr(" \t\r", line.back()) != nullptr) line.pop_back();
        if (line.empty()) continue;
        char* rest = line.data();
        char* name = next_word(&rest);
        long value = 0;
        if (name == nullptr || !whole_number(rest, &value) || value < 0 ||
            value > LEVEL_SUPER + 1) {
            return "line " + std::to_string(number) + " is not a command and a level from 0 to " +
                   std::to_string(LEVEL_SUPER + 1);
        }
        for (OnMsg* row = mcmd; row->name != nullptr; row++) {
            if (Strcasecmp(row->name, name) == 0) rows.push_back({row, static_cast<int>(value)});
        }
    }
    for (const Row& r : rows) r.row->flags = (r.row->flags & ~CF_LEVEL) | r.level;
    return "";
}

}  // namespace

int open_regular_file(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int read_levelfile(std::string* why) {
    const int saved = dodebug;
    dodebug = 0;
    remove_save_leftover(LEVELFILE);
    int fd = open_regular_file(LEVELFILE);
    if (fd < 0) {
        dodebug = saved;
        return 0;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > LEVELFILE_MAX) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    dodebug = saved;
    std::string wrong = text.size() > LEVELFILE_MAX ? "it is too long" : apply_levels(text);
    if (wrong.empty()) return 1;
    if (why != nullptr) *why = wrong;
    return LEVELS_DAMAGED;
}

// SAVELEVELS
void do_savelevels(char* from, char* to, char* rest, int cmdlevel) {
    if (write_levelfile()) {
        send_to_user(from, "Levels were written to %s", LEVELFILE);
    } else {
        send_to_user(from, "Levels could not be saved to %s", LEVELFILE);
    }
}

// LOADLEVELS
void do_loadlevels(char* from, char* to, char* rest, int cmdlevel) {
    std::string why;
    switch (read_levelfile(&why)) {
        case 1:
            send_to_user(from, "Levels were read from %s", LEVELFILE);
            break;
        case LEVELS_DAMAGED:
            send_to_user(from, "Levels could not be read from %s: %s", LEVELFILE, why.c_str());
            break;
        default:
            send_to_user(from, "Levels could not be read from %s", LEVELFILE);
    }
}

}  // namespace vorn

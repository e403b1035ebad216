// Usage lines and the HELP command.
#include "commands/help.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "commands/dispatch.h"
#include "core/function.h"
#include "global.h"
#include "irc/output.h"
#include "net/socket.h"
#include "structs.h"
#include "users/userlist.h"

namespace vorn {

// The usage table: "@" in front stands for the key. Lookups are by key;
// every command row but CLEARSHIT has one.
// clang-format off
const aUsageList ulist[] = {
    {"ACCESS", "@ [channel] [nick|userhost]"},
    {"ADD", "@ <handle> <channel> <nick|userhost> <level> [aop] [prot] [pass]"},
    {"ADDSERVER", "@ <host> [port]"},
    {"AWAY", "@ [message]"},
    {"BAN", "@ [channel] <nick|mask>"},
    {"BANLIST", "@ [channel]"},
    {"BOOT", "@ [nick]"},
    {"BYE", "@"},
    {"CCHAN", "@ [channel]"},
    {"CHACCESS", "@ <command> [level]"},
    {"CHANNELS", "@"},
    {"CHAT", "@"},
    {"CHECK", "@ [channel]"},
    {"CLVL", "@ <handle> <level>"},
#if VORN_LINK
    {"CMD", "@ [=botnick] <command>"},
#endif
    {"CMDCHAR", "@ [cmdchar]"},
    {"CORE", "@"},
    {"CSERV", "@"},
    {"CTCP", "@ <nick|channel> <request>"},
    {"CYCLE", "@ [channel]"},
    {"DEBUG", "@"},
    {"DEL", "@ <handle>"},
    {"DELSERVER", "@ <servername> [port]"},
    {"DEOP", "@ [channel] <nick|pattern [...]>"},
    {"DIE", "@ [reason]"},
    {"DO", "@ <raw_irc>"},
    {"DOWN", "@ [channel]"},
    {"ECHO", "@ <on|off>"},
    {"ESAY", "@ [channel] <message>"},
    {"FORGET", "@ <channel>"},
    {"HELP", "@ [topic|command|level|pattern]"},
    {"HOST", "@ <ADD|DEL> <handle> <mask>"},
    {"IDLE", "@ <nick>"},
    {"INCIDENT", "@ [SHOW|END|UNDO <id>]"},
    {"INSULT", "@ [nick|channel]"},
    {"INVITE", "@ [channel] [nick]"},
    {"JOIN", "@ <channel> [key]"},
    {"KB", "@ [channel] <nick> [reason]"},
    {"KICK", "@ [channel] <nick> [reason]"},
    {"KS", "@ <channel> <\"String to kick on\"> <\"kick reason\">"},
    {"KSLIST", "@"},
    {"LAST", "@ [number of commands]"},
#if VORN_LINK
    {"LINK-ADD", "LINK ADD <entity> <linkpass> <host> <[+]linkport> [fingerprint <sha256>]"},
    {"LINK-DEL", "LINK DEL <entity>"},
    {"LINK-PORT", "LINK PORT <[+]linkport>"},
    {"LINK", "@ <UP|DOWN|ADD|DEL|PORT> <...>"},
#endif
    {"LOAD", "@"},
    {"LOADLEVELS", "@"},
    {"LOADLISTS", "@"},
    {"LUSERS", "@"},
    {"ME", "@ [channel] <action>"},
    {"MODE", "@ <channel> <modes>"},
    {"MSG", "@ <nick|channel> <message>"},
    {"NAMES", "@ [channel]"},
    {"NEXTSERVER", "@"},
    {"NICK", "@ <nick>"},
    {"ONTIME", "@"},
    {"OP", "@ [channel] [nick|mask]"},
    {"PART", "@ <channel>"},
    {"PASSWD", "@ [oldpassword] <newpassword>"},
    {"PICKUP", "@ [nick|channel]"},
    {"QSHIT", "@ <nick> [reason]"},
    {"REHASH", "@"},
    {"REPORT", "@ [channel]"},
    {"RESET", "@"},
    {"RKS", "@ <channel> <pattern of words banned>"},
    {"RSHIT", "@ <channel> <nick|userhost>"},
    {"RSPY", "@ <channel> [nick|channel]"},
    {"RSPYMSG", "@ [nick]"},
    {"RSTATMSG", "@"},
    {"RT", "@ <channel>"},
    {"SAVE", "@"},
    {"SAVELEVELS", "@"},
    {"SAVELISTS", "@"},
    {"SAY", "@ <channel> <message>"},
    {"SCREW", "@ [channel] <nick> [reason]"},
    {"SERVICE", "@ <add|del> [channel] <to> <message>"},
    {"SERVER", "@ <servername> [port] [login] [ircname]"},
    {"SERVERLIST", "@"},
    {"SET", "@ [channel] <setting> <value>"},
    {"SETPASS", "@ <handle> <password>"},
    {"SHIT", "@ <channel> <nick|userhost> <level> [expire] <reason>"},
    {"SHITLIST", "@"},
    {"SHITLVL", "@ <channel> <nick|userhost> <newlevel>"},
    {"SHOWIDLE", "@ [seconds]"},
    {"SITEBAN", "@ [channel] <nick|userhost>"},
    {"SITEKB", "@ [channel] <nick> [reason]"},
    {"SPY", "@ <channel> [channel]"},
    {"SPYLIST", "@ <channel>"},
    {"SPYMSG", "@"},
    {"STATMSG", "@"},
    {"STATS", "@ <type> [servername]"},
    {"TIME", "@"},
    {"TOG", "@ [channel] <toggle> [0|1|on|off]"},
    {"TOPIC", "@ [channel] <text>"},
    {"UNBAN", "@ [channel] [nick|userhost]"},
    {"UNVERIFY", "@"},
    {"UNVOICE", "@ [channel] <nick|pattern [...]>"},
    {"UP", "@ [channel]"},
    {"UPTIME", "@"},
    {"USAGE", "@ <command>"},
    {"USER", "@ <handle> <modifiers [...]>"},
    {"USERHOST", "@ <nick>"},
    {"USERLIST", "@ [+minlevel] [-maxlevel] [#channel] [usermask] [-B] [-C]"},
    {"USET", "@ <PORT port> | <SERVER host> | <SEND>"},
    {"USTATS", "@ <nick|userhost>"},
    {"VER", "@"},
    {"VERIFY", "@ <password>"},
    {"VIRTUAL", "@ <host>"},
    {"VOICE", "@ [channel] [nick|mask [...]]"},
    {"WALL", "@ [channel] <message>"},
    {"WHO", "@ <channel> [-ops|-nonops] [pattern]"},
    {"WHOIS", "@ <nick>"},
    {"WHOM", "@"},
    {"SHUTDOWN", "@"},
    {nullptr, nullptr},
};
// clang-format on

void usage(const char* to, const char* arg) {
    // A null key becomes the empty string so that Strcasecmp gets a real string; no row has an
    // empty key, so the caller ends up with "Usage: (missing)".
    if (arg == nullptr) arg = "";
    for (const aUsageList* row = ulist; row->command != nullptr; row++) {
        if (Strcasecmp(row->command, arg) != 0) continue;
        // Skipping just the "@" keeps the space after it: key "BAN" gives "Usage: BAN [channel]
        // <nick|mask>". Rows such as LINK-ADD spell out their text in full, because the key is not
        // what the user types.
        if (row->usage[0] == '@') {
            send_to_user(to, "Usage: %s%s", row->command, row->usage + 1);
        } else {
            send_to_user(to, "Usage: %s%s", "", row->usage);
        }
        return;
    }
    // Reached when no row matched, since a match returns from inside the loop.
    if (Strcasecmp(arg, "w2k") == 0) {
        send_to_user(to, "You cant use Windows 2000, dont you know that?");
    } else {
        send_to_user(to, "Usage: (missing)");
    }
}

namespace {

// The first space-separated word of `rest`, copied into `word`.
void first_word(const char* rest, char (&word)[MAXLINE + 2]) {
    while (*rest == ' ') rest++;
    std::size_t n = std::strcspn(rest, " ");
    // A word longer than the buffer is cut so that the terminator below still fits; an empty or
    // all-space `rest` gives an empty word.
    if (n >= sizeof word) n = sizeof word - 1;
    std::memcpy(word, rest, n);
    word[n] = '\0';
}

// Columns of a HELP reply line: print_help flushes a line that would pass it.
constexpr int HELP_WIDTH = 70;

// The HELP line buffer: long enough for HELP_WIDTH columns and one more name.
constexpr std::size_t HELPBUF = 512;

// `line` must be a buffer of HELPBUF bytes, since the room left is worked out from that constant
// and not passed in. Once the buffer is full, further text is dropped.
void append(char* line, const char* text) {
    std::size_t len = std::strlen(line);
    if (len + 1 >= HELPBUF) return;
    stringcpy(line + len, text, HELPBUF - len);
}

// Lists every command that `wanted` accepts, in table order, joined by ", "
// and wrapped by print_help; the number listed.
template <class Pred>
int list_commands(const char* from, char* line, Pred wanted) {
    // `line` must hold a valid string on entry, and the last, unfinished line is left in it for
    // the caller to flush.
    int count = 0;
    for (const OnMsg* row = mcmd; row->name != nullptr; row++) {
        if (!wanted(row)) continue;
        if (count > 0) append(line, ", ");
        // The separator goes in before the width test, so a flushed line ends in ", " and the next
        // one starts with a name. With 65 characters in `line`, a 5-letter name makes 70 and
        // stays, while a 6-letter name makes 71 and flushes first.
        print_help(from, line, static_cast<int>(std::strlen(row->name)));
        append(line, row->name);
        count++;
    }
    return count;
}

// The literal is split after \x1f because a hex escape takes in every hex digit that follows:
// joined up, the "E" of "End" would become part of the escape. The same holds for the "C" of
// "Commands" in the headings below.
constexpr const char* END_OF_HELP =
    "\n\n[\x1f"
    "End of Help\x1f]";

// HELP without arguments: the commands by level, up to the caller's.
void help_by_levels(const char* from, int mylevel) {
    send_to_user(from,
                 "[\x1f"
                 "Commands available to you\x1f]\n");
    char line[HELPBUF];
    int lvl = 0;
    // Each pass prints one level and finds the next higher one in use, so the command table need
    // not be sorted by level. With levels 0, 10 and 50 in the table and a caller of level 20, the
    // passes print 0 and 10, then stop because 50 is above 20.
    for (;;) {
        int next = -1;
        bool any = false;
        for (const OnMsg* row = mcmd; row->name != nullptr; row++) {
            const int l = row->flags & CF_LEVEL;
            if (l == lvl) any = true;
            if (l > lvl && (next == -1 || l < next)) next = l;
        }
        // Only level 0 can turn out empty, as every later `lvl` was taken from a row of the table.
        if (any) {
            std::snprintf(line, sizeof line,
                          "\x1f"
                          "Level %3i\x1f: ",
                          lvl);
            bool first = true;
            for (const OnMsg* row = mcmd; row->name != nullptr; row++) {
                if ((row->flags & CF_LEVEL) != lvl) continue;
                if (!first) append(line, ", ");
                // A flush leaves `line` empty, so the continuation is indented by 11 blanks, the
                // visible width of "Level  10: ", to line the names up. The two 0x1F bytes count
                // in the width test though they take no column.
                if (print_help(from, line, static_cast<int>(std::strlen(row->name)))) {
                    stringcpy(line, "           ", sizeof line);
                }
                append(line, row->name);
                first = false;
            }
            // 500 is well past the 70-column limit, so this sends the rest of the level's line
            // whatever its length.
            print_help(from, line, 500);
        }
        // The caller's level is tested after printing, so the commands of level 0 are shown to
        // everyone.
        if (lvl >= LEVEL_SUPER || next == -1) break;
        if (next > mylevel) break;
        lvl = next;
    }
    send_to_user(from, "%s", END_OF_HELP);
}

}  // namespace

// The text is lowered in place and sent, then the buffer is emptied so the caller can go on
// appending to it. A total of exactly 70 does not flush, and a negative `len` does nothing.
int print_help(const char* from, char* line, int len) {
    const std::size_t have = std::strlen(line);
    if (len < 0 || have + static_cast<std::size_t>(len) <= HELP_WIDTH) return 0;
    // Each 0x1F byte flips the flag, so a heading such as "Level  10" keeps its capitals while the
    // command names after it are lowered.
    bool underline = false;
    for (char* p = line; *p != '\0'; p++) {
        if (*p == 0x1F) {
            underline = !underline;
        } else if (!underline) {
            *p = static_cast<char>(tolowertab[static_cast<unsigned char>(*p)]);
        }
    }
    send_to_user(from, "%s", line);
    line[0] = '\0';
    return 1;
}

// A small state machine over the help file: dh_j turns 1 once the wanted topic's ":" heading is
// seen, and dh_i counts the text lines sent since. Until then, lines are skipped; afterwards they
// are passed on, and the next ":" line closes the topic and stops the reading.
int do_help_callback(char* line) {
    if (line[0] == ':') {
        if (dh_j) {
            // A heading followed directly by another heading has no text, which is reported as no
            // help.
            if (!dh_i) send_to_user(dh_from, "No help found on that topic.");
            send_to_user(dh_from, "%s", END_OF_HELP);
            return 1;
        }
        if (Strcasecmp(line + 1, dh_rest) == 0) {
            send_to_user(dh_from,
                         "[\x1f"
                         "Help on %s\x1f]\n",
                         line + 1);
            const int lvl = level_needed(line + 1);
            if (lvl > 0) send_to_user(dh_from, "Level needed: %i", lvl);
            dh_j = 1;
        }
        return 0;
    }
    if (dh_j) {
        send_to_user(dh_from, "%s", line);
        dh_i++;
    }
    return 0;
}

// USAGE <command>
void do_usage(char* from, char* to, char* rest, int cmdlevel) {
    if (!need_args(from, "USAGE", {rest})) return;
    char word[MAXLINE + 2];
    first_word(rest, word);
    if (const OnMsg* row = find_command(word, 1)) {
        usage(from, row->name);
    } else {
        send_to_user(from, "Unknown command: %s", word);
    }
}

// HELP [topic|command|level|pattern]
void do_help(char* from, char* to, char* rest, int cmdlevel) {
    const int mylevel = max_userlevel(from);
    if (rest == nullptr || rest[0] == '\0') {
        help_by_levels(from, mylevel);
        return;
    }
    char line[HELPBUF] = "";
    char word[MAXLINE + 2];
    first_word(rest, word);
    // A leading digit makes this a level query; a word such as "5x" is then refused with the usage
    // line instead of being looked up as a topic.
    if (word[0] >= '0' && word[0] <= '9') {
        long asked = 0;
        for (const char* p = word; *p != '\0'; p++) {
            if (*p < '0' || *p > '9') {
                usage(from, "HELP");
                return;
            }
            // Digits stop being added once the value reaches a million, so `asked` stays below ten
            // million and cannot overflow however long the number is.
            if (asked < 1000000) asked = asked * 10 + (*p - '0');
        }
        // The request is capped at the caller's own level: HELP 100 from a caller of level 40
        // lists levels 0 to 40.
        int shown = asked < mylevel ? static_cast<int>(asked) : mylevel;
        if (shown < 0) shown = 0;
        send_to_user(from,
                     "[\x1f"
                     "Commands available at level %i\x1f]\n",
                     shown);
        list_commands(from, line,
                      [shown](const OnMsg* row) { return (row->flags & CF_LEVEL) <= shown; });
        // With `len` equal to HELP_WIDTH any non-empty line is over the limit, so the remainder
        // goes out; the test avoids sending a blank line when nothing was listed.
        if (line[0] != '\0') print_help(from, line, HELP_WIDTH);
        send_to_user(from, "%s", END_OF_HELP);
        return;
    }
    // The pattern is the whole of `rest`, not just its first word. Commands above the caller's
    // level are left out even when they match; matches() returns 0 for a match.
    if (std::strchr(rest, '*') != nullptr) {
        send_to_user(from,
                     "[\x1f"
                     "Commands that match query %s\x1f]\n",
                     rest);
        const int n = list_commands(from, line, [rest, mylevel](const OnMsg* row) {
            return (row->flags & CF_LEVEL) <= mylevel && matches(rest, row->name) == 0;
        });
        if (n == 0) {
            send_to_user(from, "(none)");
        } else {
            print_help(from, line, 500);
        }
        send_to_user(from, "%s", END_OF_HELP);
        return;
    }
    int fd = open_regular_file(HELPFILE);
    if (fd < 0) {
        send_to_user(from, "Couldn't open the file %s", HELPFILE);
        return;
    }
    // The callback receives nothing but the line, so the topic and the caller reach it through
    // these globals. Both counters must be reset before each scan, or the state of the previous
    // HELP would carry over.
    dh_rest = word;
    dh_from = from;
    dh_j = 0;
    dh_i = 0;
    readline(fd, do_help_callback);
    ::close(fd);
    // `word` lives on this stack frame, so the pointers are cleared before it goes away.
    dh_rest = nullptr;
    dh_from = nullptr;
}

}  // namespace vorn

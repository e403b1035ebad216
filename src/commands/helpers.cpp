// Helpers every command family shares: the common replies and the aliases
// of the command table.
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "commands/help.h"
#include "core/function.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/output.h"

namespace vorn {

namespace {

// The next word of the argument cursor from its first non-blank, or null.
const char* next_word_start(char** rest) {
    if (rest == nullptr || *rest == nullptr) return nullptr;
    const char* p = *rest;
    while (*p == ' ') p++;
    return p;
}

char* channel_arg(char* to, char** rest, bool star) {
    const char* word = next_word_start(rest);
    if (is_channel_name(word) || (star && word != nullptr && *word == '*')) return chop(rest);
    if (is_channel_name(to)) return to;
    if (current != nullptr && current->CurrentChan != nullptr) return current->CurrentChan->name;
    return to;
}

bool given(const char* word) { return word != nullptr && *word != '\0'; }

}  // namespace

bool need_args(const char* from, const char* command, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (!given(word)) {
            usage(from, command);
            return false;
        }
    }
    return true;
}

bool need_word(const char* from, const char* word, const char* missing) {
    if (given(word)) return true;
    send_to_user(from, "%s", missing);
    return false;
}

char* get_channel(char* to, char** rest) { return channel_arg(to, rest, false); }

char* get_channel2(char* to, char** rest) { return channel_arg(to, rest, true); }

char* find_userhost(const char* from, char* nick) {
    static char uhbuf[128];
    if (nick == nullptr) return nullptr;
    if (std::strchr(nick, '!') != nullptr) return nick;
    if (std::strchr(nick, '@') != nullptr) {
        std::snprintf(uhbuf, sizeof uhbuf, "*!%s%s", nick[0] == '*' ? "" : "*", nick);
        return uhbuf;
    }
    if (const char* nuh = find_nuh(nick)) {
        stringcpy(uhbuf, nuh);
        return uhbuf;
    }
    if (from != nullptr) no_info(from, nick);
    return nullptr;
}

char* nick2uh(const char* from, char* userhost, int type) {
    static char buffer[MSGBUF];
    if (userhost == nullptr || userhost[0] == '\0') return nullptr;
    bool bang = std::strchr(userhost, '!') != nullptr;
    bool at = std::strchr(userhost, '@') != nullptr;
    if (bang && at) return userhost;
    if (bang || at) {
        std::snprintf(buffer, sizeof buffer, "*!%s%s", at ? "" : "*", userhost);
        return buffer;
    }
    const char* uh = find_userhost(from, userhost);
    if (uh == nullptr || uh[0] == '\0') return nullptr;
    if (type != 0) uh = format_uh(uh, type);
    stringcpy(buffer, uh);
    return buffer;
}

int check_for_number(const char* from, const char* string) {
    if (string != nullptr && (attrtab[static_cast<unsigned char>(*string)] & 0x01)) return 0;
    send_to_user(from, "A number is expected instead of a string");
    return 1;
}

void no_info(const char* who, const char* nick) {
    send_to_user(who, "No information found for %s", nick);
}

void add_alias_to(OnMsg* table, char* data) {
    const char* seps = " =\t\r\n";
    char* command = get_token(&data, seps);
    char* alias = get_token(&data, seps);
    if (command == nullptr || alias == nullptr) return;
    ascii_upper_text(alias);
    OnMsg* target = nullptr;
    for (OnMsg* row = table; row->name != nullptr; row++) {
        if (Strcasecmp(row->name, alias) == 0) {
            std::printf("init: Alias replacing original command (ignored)\n");
            return;
        }
        if (row->alias != nullptr && Strcasecmp(row->alias, alias) == 0) {
            std::printf("init: Alias %s already exists (ignored)\n", alias);
            return;
        }
        if (target == nullptr && Strcasecmp(row->name, command) == 0) target = row;
    }
    if (target != nullptr) mstrset(&target->alias, alias);
}

void add_alias(const char* from, char* data, int type) { add_alias_to(mcmd, data); }

}  // namespace vorn

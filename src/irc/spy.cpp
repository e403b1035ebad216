// Spy and status relays, message subscriptions and channel logs.
#include "irc/spy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/vars.h"
#include "core/function.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/hooks.h"
#include "irc/output.h"
#include "net/socket.h"

namespace vorn {

namespace {

// The fallback matters because the result goes to a %s and to a std::string concatenation, and
// neither may be given a null pointer.
const char* medium_now() {
    const char* t = time2medium(now);
    return t != nullptr ? t : "";
}

// Appends one line to the channel's log of today; a file that cannot be
// opened is skipped for this line (the logs directory is never created).
void log_line(const char* channel, const char* text) {
    std::string path = chanlog_filename(channel, now);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return;
    char line[MSGBUF + 64];
    int n = std::snprintf(line, sizeof line, "[%s] %s\n", medium_now(), text);
    if (n > 0) {
        // snprintf returns the length the whole line would have needed, not what it stored. For a
        // cut line the count is therefore capped at the bytes before the NUL, or write would read
        // past the buffer.
        std::size_t len = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n)
                                                                    : sizeof line - 1;
        ssize_t w = ::write(fd, line, len);
        (void)w;
    }
    ::close(fd);
}

// Sends `text` by DCC chat to every subscriber of `type`; a subscriber
// without an open chat loses the subscription.
void relay_to_chats(const char* type, const char* text) {
    // Clearing an entry leaves the array's size and order alone, so dropping a subscriber in
    // mid-walk skips nobody.
    for (int i = 0; i < current->msglistSIZE; i++) {
        aMsgList* entry = &current->msglistBASE[i];
        if (!entry->used || Strcasecmp(entry->type, type) != 0) continue;
        char who[NAMEBUF];
        stringcpy(who, entry->who);
        if (!irc_hooks.send_chat(who, text))
            std::memset(static_cast<void*>(entry), 0, sizeof *entry);
    }
}

}  // namespace

// ---------------------------------------------------------------- channel logs

std::string chanlog_filename(const char* channel, time_t when) {
    std::string name = channel != nullptr ? channel : "";
    // Channel names are chosen by anyone on IRC: no name may add a path
    // element, so the file always stays in logs/.
    for (char& c : name) {
        // Done before the path is built, so the only slash in the result is the one after "logs".
        if (c == '/') c = '_';
    }
    struct tm t {};
    localtime_r(&when, &t);
    char path[MSGBUF];
    // tm_mon counts from 0 and tm_year from 1900, hence the additions; nothing is padded.
    // "#Foo/Bar" on 5 March 2024 gives "logs/#Foo_Bar.3.5.2024", which the loop below lowers to
    // "logs/#foo_bar.3.5.2024".
    std::snprintf(path, sizeof path, "logs/%s.%d.%d.%d", name.c_str(), t.tm_mon + 1, t.tm_mday,
                  t.tm_year + 1900);
    std::string out = path;
    // Spellings of a channel that differ only in case share one log. The cast to unsigned char
    // keeps bytes above 127 from becoming negative indexes.
    for (char& c : out) c = static_cast<char>(tolowertab[static_cast<unsigned char>(c)]);
    if (out.size() > 257) out.resize(257);
    return out;
}

// ---------------------------------------------------------------- relays

void send_spy(aChan* Chan, const char* format, ...) {
    if (Chan == nullptr || current == nullptr) return;
    // Every public line passes here: the text is formatted only for a reader.
    bool read = get_int_varc(Chan, VAR_CHANLOG) != 0;
    // Stops at the first subscriber found, and does not run at all when CHANLOG is already on.
    for (int i = 0; i < current->msglistSIZE && !read; i++) {
        const aMsgList* entry = &current->msglistBASE[i];
        read = entry->used && Strcasecmp(entry->type, Chan->name) == 0;
    }
    if (!read) return;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    if (get_int_varc(Chan, VAR_CHANLOG)) log_line(Chan->name, msg.text());
    // A full second walk, since the first one only established that there is some reader, who may
    // be the log alone.
    for (int i = 0; i < current->msglistSIZE; i++) {
        const aMsgList* entry = &current->msglistBASE[i];
        if (!entry->used || Strcasecmp(entry->type, Chan->name) != 0) continue;
        char who[NAMEBUF];
        stringcpy(who, entry->who);
        // A subscriber can itself be a channel, which gets the line as a channel message. Unlike
        // in relay_to_chats, the entry stays whatever becomes of the delivery.
        if (is_channel_name(who)) {
            sendprivmsg(who, "[%s] %s", Chan->name, msg.text());
        } else {
            send_to_user(who, "[%s] %s", Chan->name, msg.text());
        }
    }
}

void send_common_spy(const char* from, const char* format, ...) {
    if (current == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    for (aChan* Chan = current->Channels; Chan != nullptr; Chan = Chan->next) {
        // The finished text is passed as an argument to "%s", so a percent sign in it is not read
        // as a format again. send_spy then decides for each channel whether there is a reader.
        if (find_chanuser(Chan, CurrentNick) != nullptr) send_spy(Chan, "%s", msg.text());
    }
}

void send_spymsg(const char* format, ...) {
    if (current == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    relay_to_chats("spymsg", msg.text());
}

void send_statmsg(const char* format, ...) {
    if (current == nullptr) return;
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    // Stamped once before the relay, so every subscriber sees the same time.
    std::string line = std::string("[") + medium_now() + "] " + msg.text();
    relay_to_chats("statmsg", line.c_str());
}

void send_global_statmsg(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const FormatBuf msg(format, ap);
    va_end(ap);
    for (aBot* bot = botlist; bot != nullptr; bot = bot->next) {
        // send_statmsg works on the subscriptions of `current`, so each bot must be switched in
        // before the call; the text was formatted once, ahead of the loop.
        BotSwitch sw(bot);
        send_statmsg("%s", msg.text());
    }
}

// ---------------------------------------------------------------- subscriptions

aMsgList* find_msglist(const char* type, const char* who) {
    if (type == nullptr || who == nullptr) return nullptr;
    for (int i = 0; i < current->msglistSIZE; i++) {
        aMsgList* entry = &current->msglistBASE[i];
        if (entry->used && Strcasecmp(entry->type, type) == 0 && Strcasecmp(entry->who, who) == 0) {
            return entry;
        }
    }
    return nullptr;
}

// The pair is not looked up first. Adding it twice leaves two entries, each of which receives its
// own copy of a message, and del_msglist removes one per call.
aMsgList* add_msglist(const char* type, const char* who) {
    if (type == nullptr || who == nullptr) return nullptr;
    aMsgList rec{};
    rec.used = 1;
    stringcpy(rec.type, type);
    stringcpy(rec.who, who);
    // The base and the size go in by address because growing the array may move it and change
    // both.
    return addstruct(&current->msglistBASE, rec, &current->msglistSIZE);
}

int del_msglist(const char* type, const char* who) {
    aMsgList* entry = find_msglist(type, who);
    if (entry == nullptr) return 0;
    // Zeroing resets `used`, which is what makes every walk pass over the slot.
    std::memset(static_cast<void*>(entry), 0, sizeof *entry);
    return 1;
}

void del_msglist_who(const char* who) {
    if (who == nullptr) return;
    // One name may hold several types of subscription, so the walk goes on after a match.
    for (int i = 0; i < current->msglistSIZE; i++) {
        aMsgList* entry = &current->msglistBASE[i];
        if (entry->used && Strcasecmp(entry->who, who) == 0) {
            std::memset(static_cast<void*>(entry), 0, sizeof *entry);
        }
    }
}

}  // namespace vorn

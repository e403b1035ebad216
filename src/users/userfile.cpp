// The userlist file: the reader (keyword table userlist_cmds) and the writer,
// which saves through a temporary beside the file (core/savefile.h), so a
// crash, a kill or a full disk during a save leaves the old file whole.
#include "users/userfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/function.h"
#include "core/savefile.h"
#include "global.h"
#include "net/socket.h"
#include "users/userlist.h"

namespace vorn {

namespace {

constexpr const char* SEPS = " =\t\r\n";

// The record being filled, or null.
aUser* filling() { return cfgUser != 0 ? find_ident(cfgUser) : nullptr; }

// The leading decimal number of a value (an optional sign first); 0 when it
// has no digits. Saturates instead of overflowing.
long long lead_number(const char* s) {
    if (s == nullptr) return 0;
    bool neg = false;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        if (v < LLONG_MAX / 10 - 10) v = v * 10 + (*s - '0');
    }
    return neg ? -v : v;
}

// A header: a new record of `type` in the store, remembered in cfgUser.
aUser* start_entry(aUser& rec, int type) {
    rec.used = 1;
    rec.ident = userident++;
    rec.type = static_cast<unsigned>(type);
    aUser* u = add_record(rec);
    cfgUser = u->ident;
    return u;
}

// Sets a one-bit flag from an optional "1"/"0" value; others change nothing.
template <class Set>
void flag_value(char* rest, Set set) {
    char* v = get_token(&rest, SEPS);
    if (v == nullptr || std::strcmp(v, "1") == 0) {
        set(1u);
    } else if (std::strcmp(v, "0") == 0) {
        set(0u);
    }
}

bool not_user(const aUser* u) { return u != nullptr && u->type != USERLIST_USER; }

void put(std::string& out, const char* key, const char* value) {
    out += key;
    out += "\t\t";
    out += value;
    out += '\n';
}

void put_number(std::string& out, const char* key, long long value) {
    char num[32];
    std::snprintf(num, sizeof num, "%lld", value);
    put(out, key, num);
}

// The whole file for current's store (expired shitlist entries left out).
std::string format_store() {
    std::string out;
    for (int i = 0; i < current->userlistSIZE; i++) {
        const aUser& u = current->userlistBASE[i];
        if (!u.used) continue;
        if (u.type == USERLIST_USER) {
            out += '\n';
            put(out, "handle", u.name);
            for (const aStrp* m = u.parm.umask; m != nullptr; m = m->next) put(out, "mask", m->p);
            if (u.pass[0] != '\0') put(out, "pass", u.pass);
            if (u.prot != 0) put_number(out, "prot", u.prot);
            if (u.aop) out += "aop\n";
            if (u.avoice) out += "avoice\n";
            if (u.echo) out += "echo\n";
        } else if (u.type == USERLIST_SHIT) {
            if (u.expire <= now) continue;
            out += '\n';
            put(out, "shit", u.parm.shitmask != nullptr ? u.parm.shitmask : "");
            put_number(out, "time", u.time);
            put_number(out, "expire", u.expire);
        } else if (u.type == USERLIST_KICKSAY) {
            out += '\n';
            put(out, "kicksay", u.parm.kicksay != nullptr ? u.parm.kicksay : "");
        } else {
            continue;
        }
        if (u.chanp != nullptr) put(out, "channel", u.chanp);
        if (u.access != 0) put_number(out, "access", u.access);
        if (u.whoadd != nullptr) put(out, "who", u.whoadd);
        if (u.reason != nullptr) put(out, "reason", u.reason);
    }
    return out;
}

// Switches the debug log off for the life of the object (the lines written
// are not logged).
class DebugOff {
public:
    DebugOff() : saved_(dodebug) { dodebug = 0; }
    DebugOff(const DebugOff&) = delete;
    DebugOff& operator=(const DebugOff&) = delete;
    ~DebugOff() { dodebug = saved_; }

private:
    int saved_;
};

}  // namespace

// ---------------------------------------------------------------- keyword handlers
// HANDLE <handle>
void cfg_addhandle(char* rest) {
    char* handle = get_token(&rest, SEPS);
    if (handle == nullptr) return;
    aUser rec{};
    stringcpy(rec.name, handle);
    start_entry(rec, USERLIST_USER);
}

// MASK <mask> (users only)
void cfg_addmask(char* rest) {
    aUser* u = filling();
    char* mask = get_token(&rest, SEPS);
    if (u != nullptr && u->type == USERLIST_USER && mask != nullptr) addmasktouser(u, mask);
}

// CHANNEL <channel|*>
void cfg_uchannel(char* rest) {
    aUser* u = filling();
    char* chan = get_token(&rest, SEPS);
    if (u != nullptr && chan != nullptr) mstrset(&u->chanp, chan);
}

// ACCESS <0..100|200>
void cfg_access(char* rest) {
    aUser* u = filling();
    char* v = get_token(&rest, SEPS);
    if (u == nullptr || v == nullptr) return;
    long long level = lead_number(v);
    if ((level >= 0 && level <= LEVEL_SUPER) || level == LEVEL_BOT)
        u->access = static_cast<unsigned>(level);
}

// AOP [1|0]
void cfg_aop(char* rest) {
    aUser* u = filling();
    if (u != nullptr) flag_value(rest, [u](unsigned v) { u->aop = v; });
}

// AVOICE [1|0]
void cfg_avoice(char* rest) {
    aUser* u = filling();
    if (u != nullptr) flag_value(rest, [u](unsigned v) { u->avoice = v; });
}

// ECHO
void cfg_echo(char* rest) {
    aUser* u = filling();
    if (u != nullptr) u->echo = 1;
}

// PROT <0..4>
void cfg_prot(char* rest) {
    aUser* u = filling();
    char* v = get_token(&rest, SEPS);
    if (u == nullptr || v == nullptr) return;
    long long prot = lead_number(v);
    if (prot >= 0 && prot <= 4) u->prot = static_cast<unsigned>(prot);
}

// PASS <stored password>
// An Argon2id string holds "=" and "," and is taken up to the next blank, at
// most PASSBUF - 1 characters; an old hash is read as it always was: one
// token, cut at OLDPASS characters.
void cfg_passwd(char* rest) {
    constexpr std::size_t OLDPASS = 20;
    aUser* u = filling();
    if (u == nullptr || rest == nullptr) return;
    rest += std::strspn(rest, SEPS);
    const bool modern = is_argon2id(rest);
    char* v = get_token(&rest, modern ? " \t\r\n" : SEPS);
    if (v == nullptr) return;
    stringcpy(u->pass, v, modern ? sizeof u->pass : OLDPASS + 1);
}

// KICKSAY <pattern, the rest of the line>
void cfg_addks(char* rest) {
    aUser rec{};
    mstrcpy(&rec.parm.kicksay, rest != nullptr ? rest : "");
    start_entry(rec, USERLIST_KICKSAY);
}

// SHIT <mask>
void cfg_addshit(char* rest) {
    char* mask = get_token(&rest, SEPS);
    if (mask == nullptr) return;
    aUser rec{};
    mstrcpy(&rec.parm.shitmask, mask);
    start_entry(rec, USERLIST_SHIT);
}

// WHO <address> (shitlist and kicksay entries)
void cfg_who(char* rest) {
    aUser* u = filling();
    char* v = get_token(&rest, SEPS);
    if (not_user(u) && v != nullptr) mstrset(&u->whoadd, v);
}

// TIME <seconds> (shitlist and kicksay entries)
void cfg_time(char* rest) {
    aUser* u = filling();
    char* v = get_token(&rest, SEPS);
    if (not_user(u) && v != nullptr) u->time = static_cast<time_t>(lead_number(v));
}

// REASON <text, the rest of the line> (shitlist and kicksay entries)
void cfg_reason(char* rest) {
    aUser* u = filling();
    if (not_user(u) && rest != nullptr && *rest != '\0') mstrset(&u->reason, rest);
}

// EXPIRE <seconds> (shitlist and kicksay entries)
void cfg_expire(char* rest) {
    aUser* u = filling();
    char* v = get_token(&rest, ", ");
    if (not_user(u) && v != nullptr) u->expire = static_cast<time_t>(lead_number(v));
}

const CommandStruct userlist_cmds[] = {
    {"HANDLE", cfg_addhandle, 0}, {"MASK", cfg_addmask, 0},  {"CHANNEL", cfg_uchannel, 0},
    {"ACCESS", cfg_access, 0},    {"AOP", cfg_aop, 0},       {"AVOICE", cfg_avoice, 0},
    {"ECHO", cfg_echo, 0},        {"PROT", cfg_prot, 0},     {"PASS", cfg_passwd, 0},
    {"KICKSAY", cfg_addks, 0},    {"SHIT", cfg_addshit, 0},  {"WHO", cfg_who, 0},
    {"TIME", cfg_time, 0},        {"REASON", cfg_reason, 0}, {"EXPIRE", cfg_expire, 0},
    {nullptr, nullptr, 0},
};

// ---------------------------------------------------------------- reader
int readuserlist_callback(char* line) {
    char* key = get_token(&line, SEPS);
    if (key == nullptr) return 0;
    for (const CommandStruct* row = userlist_cmds; row->name != nullptr; row++) {
        if (Strcasecmp(row->name, key) != 0) continue;
        if (row->function == nullptr) break;
        if (row->chop) {
            row->function(get_token(&line, SEPS));
        } else {
            row->function(line);
        }
        break;
    }
    return 0;
}

int readuserlist() {
    if (current == nullptr) return 0;
    remove_save_leftover(current->Userfile);
    // Only a regular file counts as readable: a directory would open, read
    // nothing and so empty the store, and opening a FIFO would wait forever.
    int fd = ::open(current->Userfile, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    for (int i = 0; i < current->userlistSIZE; i++) remove_user(&current->userlistBASE[i]);
    cfgUser = 0;  // attribute lines before the first header fill nothing
    readline(fd, readuserlist_callback);
    ::close(fd);
    cfgUser = 0;
    return 1;
}

// ---------------------------------------------------------------- writer
int save_userlist_file(const char* path, int replace) {
    if (current == nullptr || path == nullptr || *path == '\0') {
        errno = EINVAL;
        return 0;
    }
    DebugOff quiet;
    return save_file(path, format_store(), replace);
}

int saveuserlist() {
    if (current == nullptr) return 0;
    return save_userlist_file(current->Userfile, 1);
}

}  // namespace vorn

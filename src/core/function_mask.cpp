// Case rules, nick!user@host helpers, ban masks, nick syntax, the channel
// argument of commands and the netsplit test.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "global.h"

namespace vorn {

// IRC case mapping: A-Z to a-z and [ \ ] ^ to { | } ~; all else itself.
const unsigned char tolowertab[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,  // 0x00
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
    0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,  // 0x10
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27,
    0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f,  // 0x20
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f,  // 0x30
    0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f,  // 0x40
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x5f,  // 0x50
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f,  // 0x60
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,
    0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x7f,  // 0x70
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,  // 0x80
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f,  // 0x90
    0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf,  // 0xa0
    0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7,
    0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf,  // 0xb0
    0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
    0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf,  // 0xc0
    0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7,
    0xd8, 0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf,  // 0xd0
    0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef,  // 0xe0
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
    0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff,  // 0xf0
};

namespace {

// A case table that folds A-Z and, by choice, the rfc1459 pairs [ \ ] to
// { | } and ^ to ~.
struct CaseTable {
    unsigned char t[256];
};
constexpr CaseTable make_case_table(bool brackets, bool tilde) {
    CaseTable c{};
    for (int i = 0; i < 256; i++) c.t[i] = ascii_lower(static_cast<unsigned char>(i));
    auto pair = [&c](unsigned char upper, unsigned char lower) { c.t[upper] = lower; };
    if (brackets) {
        pair('[', '{');
        pair('\\', '|');
        pair(']', '}');
    }
    if (tilde) pair('^', '~');
    return c;
}
constexpr CaseTable ASCII_CASE = make_case_table(false, false);
constexpr CaseTable STRICT_RFC1459_CASE = make_case_table(true, false);

}  // namespace

// The result points to a table that lives as long as the process, so a caller may keep the
// pointer, as isupport.lower does for Strcasecmp.
const unsigned char* casemap_table(int casemapping) {
    switch (casemapping) {
        case CASEMAP_ASCII:
            return ASCII_CASE.t;
        case CASEMAP_STRICT_RFC1459:
            return STRICT_RFC1459_CASE.t;
        default:
            return tolowertab;
    }
}

// Nick syntax and digits: 0x01 decimal digit, 0x02 may stand in a nick,
// 0x04 may begin a nick.
const unsigned char attrtab[256] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x00
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x10
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,  // 0x20
    0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
    0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x30
    0x00, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,  // 0x40
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,  // 0x50
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,  // 0x60
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x00, 0x00,  // 0x70
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x80
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x90
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xa0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xb0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xc0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xd0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xe0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xf0
};

namespace {

// Copies src (cut to fit) into a static result buffer and returns it.
template <std::size_t N>
char* keep(char (&buf)[N], const char* src) {
    stringcpy(buf, src);
    return buf;
}

// Copies the n bytes at src (cut to fit) into buf, terminated.
template <std::size_t N>
char* keep_n(char (&buf)[N], const char* src, std::size_t n) {
    // One byte is held back for the terminator. The caller must ensure that n bytes can be read at
    // src, since the copy does not stop at a terminator.
    if (n > N - 1) n = N - 1;
    std::memcpy(buf, src, n);
    buf[n] = '\0';
    return buf;
}

// Whether the text ends in `com` or `edu`, and whether it holds either.
bool ends_comedu(const char* s, std::size_t len) {
    // len is unsigned, so without this test a shorter text would make len - 3 wrap to a huge
    // index.
    if (len < 3) return false;
    char t[4];
    for (int i = 0; i < 3; i++)
        t[i] = static_cast<char>(
            ascii_lower(static_cast<unsigned char>(s[len - 3 + static_cast<std::size_t>(i)])));
    t[3] = '\0';
    return std::strcmp(t, "com") == 0 || std::strcmp(t, "edu") == 0;
}

// Slides a three-byte window over the text and ignores label borders, so "telecom.net" counts as
// holding "com".
bool holds_comedu(const char* s) {
    for (; *s != '\0'; s++) {
        // Zero-filled, so a window cut short by the end of the text is still a terminated string
        // for strcmp.
        char t[4] = {};
        for (int i = 0; i < 3 && s[i] != '\0'; i++)
            t[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(s[i])));
        if (std::strcmp(t, "com") == 0 || std::strcmp(t, "edu") == 0) return true;
    }
    return false;
}

}  // namespace

bool is_channel_name(const char* name) {
    // The empty name must be refused here, because strchr looking for a zero byte finds the
    // terminator of the type list and would report a match.
    if (name == nullptr || name[0] == '\0') return false;
    const char* types = current != nullptr ? current->isupport.chantypes : "#&";
    return std::strchr(types, name[0]) != nullptr;
}

// For two texts the result is the difference of the first folded bytes that differ, so its sign
// gives an order. The 1 for a single null means only "not equal".
int Strcasecmp(const char* s1, const char* s2) {
    if (s1 == s2) return 0;
    if (s1 == nullptr || s2 == nullptr) return 1;
    // The table was chosen when the bot's server announced its casemapping.
    const unsigned char* lower = tolowertab;
    if (current != nullptr && current->isupport.lower != nullptr) lower = current->isupport.lower;
    // Read as unsigned bytes because a plain char may be negative above 0x7f and would index
    // before the table.
    const auto* a = reinterpret_cast<const unsigned char*>(s1);
    const auto* b = reinterpret_cast<const unsigned char*>(s2);
    for (;; a++, b++) {
        int ca = lower[*a];
        int cb = lower[*b];
        if (ca != cb) return ca - cb;
        // Both bytes are equal at this point, so testing one for the terminator covers both
        // strings.
        if (ca == 0) return 0;
    }
}

// Searches in place rather than through upper-cased copies: the same answer
// for every length, and no cut at the copies' size.
char* my_stristr(char* s1, const char* s2) {
    if (s1 == nullptr || s2 == nullptr) return nullptr;
    std::size_t len2 = std::strlen(s2);
    for (char* p = s1;; p++) {
        std::size_t i = 0;
        while (i < len2 && p[i] != '\0' &&
               ascii_lower(static_cast<unsigned char>(p[i])) ==
                   ascii_lower(static_cast<unsigned char>(s2[i]))) {
            i++;
        }
        // Tested before the end of s1, so an empty s2 matches at the start even when s1 is empty
        // too, and a match reaching the end of s1 is still found.
        if (i == len2) return p;
        if (*p == '\0') return nullptr;
    }
}

// In the full build a "$bot@nick!user@host" (a command relayed over the bot
// link) names the nick after the first "@". A "$" text without "@" is taken
// by the ordinary rule.
char* getnick(const char* nuh) {
    static char nick[80];
    if (nuh == nullptr) return keep(nick, "");
    if (VORN_LINK && nuh[0] == '$') {
        if (const char* at = std::strchr(nuh, '@')) nuh = at + 1;
    }
    // strcspn gives the whole length when there is no "!", so a bare nick comes back as it is. In
    // the full build "$bot@joe!u@h" gives "joe".
    return keep_n(nick, nuh, std::strcspn(nuh, "!"));
}

// A text without "!" is taken to be user@host already and is returned whole.
char* getuh(const char* nuh) {
    static char uh[80];
    if (nuh == nullptr) return keep(uh, "");
    const char* bang = std::strchr(nuh, '!');
    return keep(uh, bang != nullptr ? bang + 1 : nuh);
}

char* gethost(const char* nuh) {
    static char host[80];
    if (nuh == nullptr) return keep(host, "");
    // The last "@" is used, so an "@" earlier in the text cannot end up in the host. Without one
    // the whole text counts as the host.
    const char* at = std::strrchr(nuh, '@');
    return keep(host, at != nullptr ? at + 1 : nuh);
}

char* format_uh(const char* userhost, int type) {
    static char banmask[128];
    if (userhost == nullptr) return nullptr;
    // A star means the text is already a mask, so it is copied without further widening.
    if (std::strchr(userhost, '*') != nullptr) return keep(banmask, userhost);
    // Works on a copy because the "@" is overwritten below to split user from host, and userhost
    // belongs to the caller.
    char tmpmask[128];
    stringcpy(tmpmask, userhost);
    char* user = std::strchr(tmpmask, '!');
    char* at = user != nullptr ? std::strchr(user + 1, '@') : nullptr;
    // Without a user and a non-empty host there is nothing to build a mask from, so the input
    // comes back unchanged, cut to the buffer.
    if (at == nullptr || at[1] == '\0') return keep(banmask, userhost);
    user++;
    *at = '\0';
    const char* host = at + 1;
    if (type <= 1) {
        std::size_t len = std::strlen(user);
        // Keeps the last nine characters of a long user name; the star put before it in the mask
        // stands for the part cut off. "~longusername" has 13 characters, so 4 are skipped and
        // "gusername" remains. A shorter name loses only a leading "~".
        if (len > 9) {
            user += len - 9;
        } else if (user[0] == '~') {
            user++;
        }
    }
    std::snprintf(banmask, sizeof banmask, "*!*%s@%s", user, cluster(host));
    return banmask;
}

// A host of digits and dots keeps its first two numbers ("10.1.*.*"); one
// with fewer than two dots has no network part to keep and stands as it is.
char* cluster(const char* hostname) {
    static char result[1024];
    if (hostname == nullptr) return nullptr;
    result[0] = '\0';
    const char* host = hostname;
    // A user part is kept in front of the result, "@" included, and only what follows it is
    // reduced. `out` and `room` then describe the space left behind that prefix.
    if (const char* at = std::strchr(hostname, '@')) {
        keep_n(result, hostname, static_cast<std::size_t>(at - hostname) + 1);
        host = at + 1;
    }
    std::size_t pre = std::strlen(result);
    char* out = result + pre;
    std::size_t room = sizeof result - pre;

    char temphost[255];
    stringcpy(temphost, host);
    std::size_t len = std::strlen(temphost);
    if (len == 0) {
        std::snprintf(out, room, "*");
        return result;
    }
    // A colon marks an IPv6 address, which is kept whole.
    if (std::strchr(temphost, ':') != nullptr) {
        std::snprintf(out, room, "%s", temphost);
        return result;
    }
    if (attrtab[static_cast<unsigned char>(temphost[len - 1])] & 0x01) {
        char* dot = std::strchr(temphost, '.');
        dot = dot != nullptr ? std::strchr(dot + 1, '.') : nullptr;
        if (dot == nullptr) {
            std::snprintf(out, room, "%s", temphost);
        } else {
            dot[1] = '\0';
            std::snprintf(out, room, "%s*.*", temphost);
        }
        return result;
    }
    // Number of dots that survive. Normally one, so "a.b.example.com" gives "*.example.com". When
    // com or edu occurs but not at the end, two are kept: "x.foo.com.au" gives "*.foo.com.au"
    // rather than "*.com.au".
    int keepdots = 1;
    if (!ends_comedu(temphost, len) && holds_comedu(temphost)) keepdots = 2;
    const char* rem = temphost;
    int dots = 0;
    for (const char* p = rem; *p != '\0'; p++) dots += (*p == '.');
    bool removed = false;
    while (dots > keepdots) {
        // strchr cannot return null here, because dots counts the dots still left in rem and is at
        // least 2 inside the loop.
        rem = std::strchr(rem, '.') + 1;
        dots--;
        removed = true;
    }
    // With no label removed the star is joined directly to the host, so "example.org" gives
    // "*example.org".
    std::snprintf(out, room, "*%s%s", removed ? "." : "", rem);
    return result;
}

int isnick(const char* nick) {
    if (nick == nullptr || nick[0] == '\0') return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(nick);
    // The first character needs both bits. Digits and "-" carry 0x02 without 0x04, so they may
    // follow but not begin a nick. Length is not checked.
    if ((attrtab[*p] & 0x06) != 0x06) return 0;
    for (; *p != '\0'; p++) {
        if (!(attrtab[*p] & 0x02)) return 0;
    }
    return 1;
}

int is_netsplit(const char* quitmsg) {
    if (quitmsg == nullptr) return 0;
    if (std::strcmp(quitmsg, "*.net *.split") == 0) return 1;
    if (std::strncmp(quitmsg, "Quit: ", 6) == 0) quitmsg += 6;
    const char* space = std::strchr(quitmsg, ' ');
    // Requires exactly one space, that is two words, as in "irc.a.net irc.b.net".
    if (space == nullptr || std::strchr(space + 1, ' ') != nullptr) return 0;
    const char* dot1 = std::strchr(quitmsg, '.');
    // dot1 is the first dot of the text, so if it lies beyond the space the first word has none.
    // "gone home." fails here.
    if (dot1 == nullptr || dot1 > space) return 0;
    return std::strchr(space + 1, '.') != nullptr ? 1 : 0;
}

bool valid_account(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if ((name[0] == '*' || name[0] == '0') && name[1] == '\0') return false;
    std::size_t n = 0;
    for (auto* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; p++) {
        if (*p <= ' ' || *p == 0x7F || ++n > ACCOUNT_MAX) return false;
    }
    return true;
}

char* get_nuh(const aChanUser* User) {
    static char get_nuhbuf[NAMEBUF];
    std::snprintf(get_nuhbuf, sizeof get_nuhbuf, "%s!%s@%s", User->nick, User->user, User->host);
    return get_nuhbuf;
}

}  // namespace vorn

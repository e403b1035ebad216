// Tokens, numbers, formatting, the time and idle formats, link escaping and
// greeting templates.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/function.h"
#include "global.h"

namespace vorn {

std::size_t vformat(char* buf, std::size_t size, const char* format, va_list ap) {
    int n = std::vsnprintf(buf, size, format, ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

std::size_t format_into(char* buf, std::size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::size_t n = vformat(buf, size, format, ap);
    va_end(ap);
    return n;
}

// Indexed directly by tm_mon, which counts from 0, so January must stay first.
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by tm_wday, where Sunday is 0.
const char* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

namespace {

// Each time format overwrites the text of the one before, so a caller that needs two of them at
// once must copy the first.
char timebuf[512];  // shared by the four time formats

// Zero counts as "no time": the formats then return null instead of a date in 1970, and their
// callers must be ready for that.
bool local(time_t when, struct tm* out) { return when != 0 && localtime_r(&when, out) != nullptr; }

}  // namespace

// ---------------------------------------------------------------- tokens

char* get_token(char** src, const char* token_sep) {
    // Cuts words out of the caller's own text, which must be writable: the separator after the
    // word becomes its terminator and *src moves on. With " " as separator, "  ab  cd" yields "ab"
    // and leaves *src at "cd".
    if (src == nullptr || *src == nullptr || **src == '\0') return nullptr;
    char* p = *src;
    p += std::strspn(p, token_sep);
    // Only separators were left. *src goes to the terminator, so the next call returns null at
    // once.
    if (*p == '\0') {
        *src = p;
        return nullptr;
    }
    char* word = p;
    p += std::strcspn(p, token_sep);
    // The last word already ends at the terminator of the whole text, so nothing is written and
    // *src stays on it.
    if (*p == '\0') {
        *src = p;
        return word;
    }
    *p++ = '\0';
    // Skipping the whole run here leaves *src either at the next word or at the end, so the rest
    // can be used as plain text without leading separators.
    p += std::strspn(p, token_sep);
    *src = p;
    return word;
}

char* chop(char** src) { return get_token(src, " "); }

char* terminate(char* string, const char* chars) {
    // Writable, because the caller gets a char* and may store into it; hence it is emptied again
    // before each use.
    static char empty[1];
    if (string == nullptr || chars == nullptr) {
        empty[0] = '\0';
        return empty;
    }
    // When none of chars occurs, strcspn gives the full length and the write only replaces the
    // terminator with itself.
    string[std::strcspn(string, chars)] = '\0';
    return string;
}

// Has no bound: dst must have room for src and its terminator. The result points at the new
// terminator, so a chain of calls need not rescan the text from its start.
char* Strcat(char* dst, const char* src) {
    dst += std::strlen(dst);
    std::size_t n = std::strlen(src);
    std::memcpy(dst, src, n + 1);
    return dst + n;
}

// The bounded form: `end` is one past the last byte of the buffer, and text that does not fit is
// cut.
char* Strcat(char* dst, const char* src, const char* end) {
    dst += strnlen(dst, static_cast<std::size_t>(end - dst));
    if (dst >= end) {  // no terminator inside the buffer: end it at its last byte
        dst = const_cast<char*>(end) - 1;
        *dst = '\0';
        return dst;
    }
    // One byte is kept for the terminator. In a full buffer dst is end - 1 and room is 0, so
    // further calls append nothing and return the same place.
    std::size_t room = static_cast<std::size_t>(end - dst) - 1;
    std::size_t n = strnlen(src, room);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst + n;
}

// ---------------------------------------------------------------- numbers

// Refuses (null) a number that does not fit an int, where a plain
// accumulation would overflow.
int* Atoi(const char* arg) {
    // The result points here, so the next call changes it; copy the number before converting
    // another.
    static int res;
    if (arg == nullptr || *arg == '\0') return nullptr;
    bool neg = *arg == '-';
    if (neg) arg++;
    long long v = 0;
    // The negative range reaches one further, to 2147483648. Widening before the negation matters,
    // as -INT_MIN does not fit an int.
    const long long limit = neg ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; *arg != '\0'; arg++) {
        if (!(attrtab[static_cast<unsigned char>(*arg)] & 0x01)) return nullptr;
        v = v * 10 + (*arg - '0');
        // Tested after every digit, so v is stopped long before it could overflow a long long.
        if (v > limit) return nullptr;
    }
    res = static_cast<int>(neg ? -v : v);
    return &res;
}

int command_number(const char* word) {
    if (word == nullptr) return 0;
    bool neg = false;
    if (*word == '-' || *word == '+') neg = *word++ == '-';
    long long v = 0;
    for (; *word >= '0' && *word <= '9'; word++) {
        v = std::min<long long>(v * 10 + (*word - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    if (neg) v = -v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

long numeric_code(const char* word) {
    long v = 0;
    if (*word == '\0') return -1;
    for (const char* p = word; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || v > 99999) return -1;
        v = v * 10 + (*p - '0');
    }
    return v;
}

long reply_number(const char* word, long fallback) {
    if (word == nullptr || *word == '\0') return fallback;
    char* end = nullptr;
    long v = std::strtol(word, &end, 10);
    return (end != nullptr && *end == '\0') ? v : fallback;
}

int setting_number(const char* text) {
    if (text == nullptr) return 0;
    long n = std::strtol(text, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

long long fixed_number(const char* word, int decimals, long long lo, long long hi) {
    if (word == nullptr || *word == '\0') return -1;
    long long v = 0;
    int frac = -1;
    for (const char* p = word; *p != '\0'; p++) {
        if (*p == '.' && frac < 0 && decimals > 0) {
            frac = 0;
            continue;
        }
        if (*p < '0' || *p > '9' || frac >= decimals || v > hi * 1000) return -1;
        v = v * 10 + (*p - '0');
        if (frac >= 0) frac++;
    }
    for (int f = frac < 0 ? 0 : frac; f < decimals; f++) v *= 10;
    return v >= lo && v <= hi ? v : -1;
}

int numchar(const char* string, int ch) {
    if (string == nullptr) return 0;
    const unsigned char want = ascii_lower(static_cast<unsigned char>(ch));
    int count = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(string); *p != '\0'; p++) {
        if (ascii_lower(*p) == want) count++;
    }
    return count;
}

// Returns a pointer into string, not a copy: right("abcdef", 2) points at "ef" and lives only as
// long as the original.
const char* right(const char* string, int num) {
    if (string == nullptr) return nullptr;
    std::size_t len = std::strlen(string);
    // Without this a negative num would become a huge size_t and return the whole string; now it
    // gives the empty tail.
    if (num < 0) num = 0;
    if (len <= static_cast<std::size_t>(num)) return string;
    return string + (len - static_cast<std::size_t>(num));
}

int capslevel(const char* string) {
    if (string == nullptr || *string == '\0') return 0;
    std::size_t caps = 0;
    std::size_t len = 0;
    for (const char* p = string; *p != '\0'; p++, len++) {
        if (*p >= 'A' && *p <= 'Z') caps++;
    }
    // The share is taken of all characters, spaces and digits included: "HI you" gives 2 * 100 / 6
    // = 33. The check for an empty string above keeps len from being 0.
    return static_cast<int>(caps * 100 / len);
}

// ---------------------------------------------------------------- time formats

char* time2str(time_t when) {
    struct tm t;
    if (!local(when, &t)) return nullptr;
    std::snprintf(timebuf, sizeof timebuf, "%-2.2d:%-2.2d:%-2.2d %s %-2.2d %d", t.tm_hour, t.tm_min,
                  t.tm_sec, months[t.tm_mon], t.tm_mday, t.tm_year + 1900);
    return timebuf;
}

char* time2away(time_t when) {
    struct tm t;
    if (!local(when, &t)) return nullptr;
    // Hours 0 and 12 both leave 0 and are shown as 12: 00:05 becomes "12:05 am", 13:05 becomes
    // "1:05 pm".
    int hour = t.tm_hour % 12;
    if (hour == 0) hour = 12;
    std::snprintf(timebuf, sizeof timebuf, "%i:%-2.2d %cm %s %s %d", hour, t.tm_min,
                  t.tm_hour < 12 ? 'a' : 'p', days[t.tm_wday], months[t.tm_mon], t.tm_mday);
    return timebuf;
}

char* time2medium(time_t when) {
    struct tm t;
    if (!local(when, &t)) return nullptr;
    std::snprintf(timebuf, sizeof timebuf, "%-2.2d:%-2.2d", t.tm_hour, t.tm_min);
    return timebuf;
}

char* time2small(time_t when) {
    struct tm t;
    if (!local(when, &t)) return nullptr;
    std::snprintf(timebuf, sizeof timebuf, "%s %-2.2d", months[t.tm_mon], t.tm_mday);
    return timebuf;
}

char* idle2str(time_t when, int small) {
    // Separate from timebuf, so an idle text and a time can go into the same message.
    static char idlestr[512];
    // Here `when` is a length in seconds, not a moment. 93784 splits into 1 day, 2 h, 3 min and 4
    // s: "1 day 02:03:04", or "1 d, 2 h, 3 m, 4 s" when small is set.
    long long secs = when;
    long long dd = secs / 86400;
    int hh = static_cast<int>(secs % 86400 / 3600);
    int mm = static_cast<int>(secs % 3600 / 60);
    int ss = static_cast<int>(secs % 60);
    if (small) {
        std::snprintf(idlestr, sizeof idlestr, "%lld d, %d h, %d m, %d s", dd, hh, mm, ss);
    } else {
        std::snprintf(idlestr, sizeof idlestr, "%lld day%s %-2.2d:%-2.2d:%-2.2d", dd,
                      dd == 1 ? "" : "s", hh, mm, ss);
    }
    return idlestr;
}

// ---------------------------------------------------------------- texts

// A line that does not fit is cut before the first character whose escaped
// form would not fit whole.
char* escape_string(const char* arg) {
    static char __escape_string__[MSGBUF];
    char* out = __escape_string__;
    // The byte reserved for the terminator; last - out is the number of characters that still fit.
    char* const last = __escape_string__ + sizeof __escape_string__ - 1;
    for (const char* p = arg != nullptr ? arg : ""; *p != '\0'; p++) {
        char pair = 0;
        switch (*p) {
            case '\n':
                pair = 'n';
                break;
            case '\r':
                pair = 'r';
                break;
            case ' ':
                pair = 's';
                break;
            case '\\':
                pair = '\\';
                break;
            default:
                break;
        }
        if (pair != 0) {
            if (last - out < 2) break;
            *out++ = '\\';
            *out++ = pair;
        } else {
            if (last - out < 1) break;
            *out++ = *p;
        }
    }
    *out = '\0';
    return __escape_string__;
}

char* unescape_string(char* arg) {
    if (arg == nullptr) return nullptr;
    // Each escape shrinks from two characters to one, so out never overtakes p and the text can be
    // rewritten in place.
    char* out = arg;
    for (char* p = arg; *p != '\0'; p++) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (*p == '\\' && p[1] != '\0') {
            p++;
            switch (*p) {
                case 'n':
                    *out++ = '\n';
                    break;
                case 'r':
                    *out++ = '\r';
                    break;
                case 's':
                    *out++ = ' ';
                    break;
                // Covers the doubled backslash of escape_string; any other unknown letter just
                // loses its backslash.
                default:
                    *out++ = *p;
                    break;
            }
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return arg;
}

char* formatgreet(const char* format, const char* insert) {
    static char mem[512];
    if (format == nullptr || insert == nullptr) return nullptr;
    mem[0] = '\0';
    char* out = mem;
    char* const end = mem + sizeof mem;
    for (const char* p = format; *p != '\0'; p++) {
        // Reading p[1] is valid even at the last character, where it is the terminator; a '%'
        // followed by anything but 'n' or '%' is copied unchanged.
        if (*p == '%' && p[1] == 'n') {
            out = Strcat(out, insert, end);
            p++;
        } else if (*p == '%' && p[1] == '%') {
            out = Strcat(out, "%", end);
            p++;
        } else {
            const char one[2] = {*p, '\0'};
            out = Strcat(out, one, end);
        }
    }
    return mem;
}

char* subststrvar(const char* text) {
    static char buf[1024];
    std::size_t n = 0;
    const char* nick = current != nullptr ? current->nick : "";
    const std::size_t nicklen = std::strlen(nick);
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && n < sizeof buf - 1;) {
        if (strncasecmp(p, "$nick", 5) == 0) {
            // A nick that does not fit whole is dropped, like any text past the end.
            if (n + nicklen < sizeof buf) {
                std::memcpy(buf + n, nick, nicklen);
                n += nicklen;
            }
            p += 5;
        } else {
            buf[n++] = *p++;
        }
    }
    buf[n] = '\0';
    return buf;
}

std::size_t utf8_cut(const char* text, std::size_t len, std::size_t max) {
    if (len <= max) return len;
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    // b[max] is the first byte left out: a continuation byte there means the
    // character it belongs to began at most three bytes before.
    std::size_t cut = max;
    int back = 0;
    while (cut > 0 && back < 3 && (b[cut] & 0xC0) == 0x80) {
        cut--;
        back++;
    }
    if (back == 0) return max;
    const unsigned char lead = b[cut];
    const int need = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    // Not a lead byte of a character that long: not UTF-8, cut where asked.
    if (need < back) return max;
    return cut;
}

}  // namespace vorn

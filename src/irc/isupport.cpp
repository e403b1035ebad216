// 005 tokens into the bot's aIsupport record, and the questions the MODE
// handler asks of it.
#include "irc/isupport.h"

#include <cstring>

#include "core/function.h"
#include "global.h"

namespace vorn {

namespace {

constexpr const char* RFC_CHANMODES[4] = {"beI", "k", "l", "imnpst"};
constexpr const char* RFC_PREFIX_MODES = "ov";
constexpr const char* RFC_PREFIX_CHARS = "@+";
constexpr const char* RFC_CHANTYPES = "#&";
// MODES before or without the server's word: none, so OPMODES and BANMODES
// keep their configured meaning (RFC 1459 servers took 3; every server of
// today announces its own).
constexpr int NO_MODES_CAP = 0;

void default_chanmodes(aIsupport& is) {
    for (int i = 0; i < 4; i++) stringcpy(is.chanmodes[i], RFC_CHANMODES[i]);
}

void default_prefix(aIsupport& is) {
    stringcpy(is.prefix_modes, RFC_PREFIX_MODES);
    stringcpy(is.prefix_chars, RFC_PREFIX_CHARS);
}

// A token's value with the \xHH escapes of 005 resolved, cut to `size`-1
// bytes. An escape that is not two hex digits stays as it is.
void unescape_value(char* dst, std::size_t size, const char* src) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::size_t n = 0;
    while (*src != '\0' && n + 1 < size) {
        if (src[0] == '\\' && src[1] == 'x' && hex(src[2]) >= 0 && hex(src[3]) >= 0) {
            int v = hex(src[2]) * 16 + hex(src[3]);
            src += 4;
            if (v == 0) continue;  // a NUL would end the text early
            dst[n++] = static_cast<char>(v);
            continue;
        }
        dst[n++] = *src++;
    }
    dst[n] = '\0';
}

// CHANMODES=A,B,C,D[,more]: the four classes; further classes are of no
// known meaning and are dropped, so their letters take no parameter.
void set_chanmodes(aIsupport& is, const char* value) {
    char classes[4][ISUPPORT_MODEBUF] = {};
    const char* p = value;
    for (int i = 0; i < 4; i++) {
        std::size_t len = std::strcspn(p, ",");
        stringcpy(classes[i], p, len + 1 < sizeof classes[i] ? len + 1 : sizeof classes[i]);
        p += len;
        if (*p != ',') break;
        p++;
    }
    std::memcpy(is.chanmodes, classes, sizeof classes);
}

// PREFIX=(modes)prefixes, one prefix per letter; an empty value means no
// member statuses at all. A value of another shape is ignored.
void set_prefix(aIsupport& is, const char* value) {
    if (*value == '\0') {
        is.prefix_modes[0] = is.prefix_chars[0] = '\0';
        return;
    }
    if (*value != '(') return;
    const char* close = std::strchr(value, ')');
    if (close == nullptr) return;
    std::size_t letters = static_cast<std::size_t>(close - value - 1);
    if (letters != std::strlen(close + 1) || letters >= ISUPPORT_PREFIXBUF) return;
    stringcpy(is.prefix_modes, value + 1, letters + 1);
    stringcpy(is.prefix_chars, close + 1);
}

// Whether the first n characters of a are b's, ASCII letters without case.
bool starts_with_word(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        if (ascii_upper(a[i]) != b[i]) return false;
    }
    return true;
}

// MODES=n; without a value (Ergo announces it so) there is no limit.
void set_modes(aIsupport& is, const char* value, bool has_value) {
    if (!has_value || *value == '\0') {
        is.modes = MODES_UNLIMITED;
        return;
    }
    int* n = Atoi(value);
    if (n != nullptr && *n > 0) is.modes = *n;
}

// TARGMAX=CMD:n,CMD:,...: the KICK entry's count; an empty count is no
// limit (the batch's line length still bounds it); no KICK entry, 1.
void set_kick_targets(aIsupport& is, const char* value) {
    is.kick_targets = 0;
    for (const char* p = value; *p != '\0';) {
        std::size_t n = std::strcspn(p, ",");
        const char* colon = static_cast<const char*>(std::memchr(p, ':', n));
        if (colon != nullptr && colon - p == 4 && starts_with_word(p, "KICK", 4)) {
            const char* num = colon + 1;
            std::size_t digits = n - static_cast<std::size_t>(num - p);
            if (digits == 0) {
                is.kick_targets = KICK_TARGETS_UNLIMITED;
            } else {
                int v = 0;
                std::size_t i = 0;
                for (; i < digits && num[i] >= '0' && num[i] <= '9' && v < 10000; i++) {
                    v = v * 10 + (num[i] - '0');
                }
                if (i == digits && v > 0) {
                    is.kick_targets = v < KICK_TARGETS_UNLIMITED ? v : KICK_TARGETS_UNLIMITED;
                }
            }
        }
        p += n;
        if (*p == ',') p++;
    }
}

// The casemapping a CASEMAPPING value names; rfc1459 for one this bot does
// not know (rfc7613 and the like), which folds at least what they fold in ASCII.
int casemapping_of(const char* value) {
    if (std::strcmp(value, "ascii") == 0) return CASEMAP_ASCII;
    if (std::strcmp(value, "strict-rfc1459") == 0 || std::strcmp(value, "rfc1459-strict") == 0) {
        return CASEMAP_STRICT_RFC1459;
    }
    return CASEMAP_RFC1459;
}

// A length token (NICKLEN=30): a positive number, else `old` stays; no
// value means no limit.
int length_value(const char* value, int old) {
    if (*value == '\0') return 0;
    int* n = Atoi(value);
    return n != nullptr && *n > 0 ? *n : old;
}

// The one mode letter of EXCEPTS, INVEX or BOT; `fallback` without a value
// (or with a value that is not one letter).
char mode_letter(const char* value, char fallback) {
    bool letter = (value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z');
    return letter && value[1] == '\0' ? value[0] : fallback;
}

// The room for bans in a MAXLIST value ("beI:100", "b:60,e:60"); `old`
// when it names none or the number is not one.
int maxlist_bans(const char* value, int old) {
    for (const char* p = value; *p != '\0';) {
        const char* colon = std::strchr(p, ':');
        if (colon == nullptr) return old;
        bool bans = std::memchr(p, 'b', static_cast<std::size_t>(colon - p)) != nullptr;
        char num[16];
        std::size_t n = std::strcspn(colon + 1, ",");
        stringcpy(num, colon + 1, n + 1 < sizeof num ? n + 1 : sizeof num);
        if (bans) return length_value(num, old);
        p = colon + 1 + n;
        if (*p == ',') p++;
    }
    return old;
}

}  // namespace

void isupport_reset(aIsupport& is, int kick_targets) {
    default_chanmodes(is);
    default_prefix(is);
    stringcpy(is.chantypes, RFC_CHANTYPES);
    is.modes = NO_MODES_CAP;
    is.kick_targets = kick_targets;
    is.targmax = 0;
    is.lower = casemap_table(CASEMAP_RFC1459);
    is.statusmsg[0] = '\0';
    is.nicklen = is.channellen = 0;
    is.excepts = is.invex = is.botmode = is.whox = 0;
    is.maxbans = 0;
}

void isupport_token(aIsupport& is, const char* token) {
    if (token == nullptr || *token == '\0') return;
    bool negate = *token == '-';
    if (negate) token++;
    char name[32];
    std::size_t len = std::strcspn(token, "=");
    if (len == 0 || len >= sizeof name) return;
    stringcpy(name, token, len + 1);
    bool has_value = token[len] == '=';
    char value[SOCKBUF];
    unescape_value(value, sizeof value, has_value ? token + len + 1 : "");

    if (std::strcmp(name, "CHANMODES") == 0) {
        if (negate) {
            default_chanmodes(is);
        } else if (has_value) {
            set_chanmodes(is, value);
        }
    } else if (std::strcmp(name, "PREFIX") == 0) {
        if (negate) {
            default_prefix(is);
        } else {
            set_prefix(is, value);
        }
    } else if (std::strcmp(name, "CHANTYPES") == 0) {
        stringcpy(is.chantypes, negate ? RFC_CHANTYPES : value);
    } else if (std::strcmp(name, "CASEMAPPING") == 0) {
        is.lower = casemap_table(negate ? CASEMAP_RFC1459 : casemapping_of(value));
    } else if (std::strcmp(name, "STATUSMSG") == 0) {
        stringcpy(is.statusmsg, negate ? "" : value);
    } else if (std::strcmp(name, "NICKLEN") == 0) {
        is.nicklen = negate ? 0 : length_value(value, is.nicklen);
    } else if (std::strcmp(name, "CHANNELLEN") == 0) {
        is.channellen = negate ? 0 : length_value(value, is.channellen);
    } else if (std::strcmp(name, "EXCEPTS") == 0) {
        is.excepts = negate ? '\0' : mode_letter(value, 'e');
    } else if (std::strcmp(name, "INVEX") == 0) {
        is.invex = negate ? '\0' : mode_letter(value, 'I');
    } else if (std::strcmp(name, "BOT") == 0) {
        is.botmode = negate ? '\0' : mode_letter(value, '\0');
    } else if (std::strcmp(name, "WHOX") == 0) {
        is.whox = negate ? 0 : 1;
    } else if (std::strcmp(name, "MODES") == 0) {
        if (negate) {
            is.modes = NO_MODES_CAP;
        } else {
            set_modes(is, value, has_value);
        }
    } else if (std::strcmp(name, "MAXLIST") == 0) {
        is.maxbans = negate ? 0 : maxlist_bans(value, is.maxbans);
    } else if (std::strcmp(name, "MAXBANS") == 0) {
        is.maxbans = negate ? 0 : length_value(value, is.maxbans);
    } else if (std::strcmp(name, "TARGMAX") == 0) {
        set_kick_targets(is, negate ? "" : value);
        is.targmax = 1;
    } else if (std::strcmp(name, "RFC2812") == 0) {
        // RFC 2812's KICK takes a list of nicks (ngircd, IRCnet announce it).
        if (!negate && !is.targmax && is.kick_targets == 0) is.kick_targets = RFC2812_KICK_TARGETS;
    }
}

int modes_per_line(int wanted) {
    int cap = current != nullptr ? current->isupport.modes : NO_MODES_CAP;
    if (cap > 0 && wanted > cap) wanted = cap;
    return wanted < 1 ? 1 : wanted;
}

bool is_status_target(const aIsupport& is, const char* target, const char** channel) {
    if (target == nullptr) return false;
    const char* p = target;
    while (*p != '\0' && std::strchr(is.statusmsg, *p) != nullptr) p++;
    if (p == target || !is_channel_name(p)) return false;
    if (channel != nullptr) *channel = p;
    return true;
}

bool is_prefix_mode(const aIsupport& is, int m) {
    return m > 0 && m < 256 && std::strchr(is.prefix_modes, m) != nullptr;
}

bool mode_takes_param(const aIsupport& is, int m, int sign) {
    if (m <= 0 || m >= 256) return false;
    if (is_prefix_mode(is, m)) return true;
    if (std::strchr(is.chanmodes[0], m) != nullptr) return true;
    // EXCEPTS and INVEX name list modes even where CHANMODES leaves them out
    if (m == is.excepts || m == is.invex) return true;
    if (std::strchr(is.chanmodes[1], m) != nullptr) return true;
    if (std::strchr(is.chanmodes[2], m) != nullptr) return sign == '+';
    return false;
}

}  // namespace vorn

// Text, time, mask and password helpers.
//
// Helpers marked "static result" return a pointer into their own buffer,
// which the next call of the same helper overwrites; callers copy what they
// keep, and never pass two results of one such helper to one call. Every
// static buffer is written only with bounded writes: a result that would not
// fit is cut at the buffer's size (never in the middle of an escape pair).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>

#include "structs.h"

namespace vorn {

// ---------------------------------------------------------------- tables
extern const unsigned char tolowertab[256];  // IRC case mapping (rfc1459)
// The CASEMAPPING values a server may announce (005); rfc1459 is the default.
enum : int { CASEMAP_RFC1459 = 0, CASEMAP_ASCII = 1, CASEMAP_STRICT_RFC1459 = 2 };
// The lower-case table of a casemapping (tolowertab for rfc1459 and for a
// value of no known mapping). Every table folds a subset of what rfc1459
// folds, so a hash over tolowertab stays valid under any of them.
const unsigned char* casemap_table(int casemapping);
extern const unsigned char attrtab[256];  // 0x01 digit, 0x02 in nick, 0x04 begins nick

// Copies at most size-1 bytes of src into dst and terminates it.
void stringcpy(char* dst, const char* src, std::size_t size);
template <std::size_t N>
inline void stringcpy(char (&dst)[N], const char* src) {
    stringcpy(dst, src, N);
}

// ---------------------------------------------------------------- ASCII case
// The ASCII letters folded; every other byte (UTF-8 included) stays itself.
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
// Folds a whole text to upper case in place (command words, DCC types).
inline void ascii_upper_text(char* s) {
    for (; *s != '\0'; s++) *s = ascii_upper(*s);
}

// ---------------------------------------------------------------- formatting
// The one bounded formatter of every printf-style helper: a text that does
// not fit in `size` bytes is cut. Returns the length written.
[[gnu::format(printf, 3, 0)]] std::size_t vformat(char* buf, std::size_t size, const char* format,
                                                  va_list ap);
// vformat over its own arguments.
[[gnu::format(printf, 3, 4)]] std::size_t format_into(char* buf, std::size_t size,
                                                      const char* format, ...);
template <std::size_t N>
[[gnu::format(printf, 2, 0)]] inline std::size_t vformat(char (&buf)[N], const char* format,
                                                         va_list ap) {
    return vformat(buf, N, format, ap);
}

// The text of a printf-style helper's `...`, formatted by vformat into N
// bytes (cut to fit). A helper starts its va_list, builds one and ends the
// list; everything after reads text() and len():
//     va_list ap;
//     va_start(ap, format);
//     const FormatBuf msg(format, ap);
//     va_end(ap);
// FormatBuf holds MSGBUF bytes; a caller that keeps room after the text
// names its size (BasicFormatBuf<MSGBUF - 1>).
template <std::size_t N>
class BasicFormatBuf {
public:
    [[gnu::format(printf, 2, 0)]] BasicFormatBuf(const char* format, va_list ap)
        : len_(vformat(text_, N, format, ap)) {}
    BasicFormatBuf(const BasicFormatBuf&) = delete;
    BasicFormatBuf& operator=(const BasicFormatBuf&) = delete;

    const char* text() const { return text_; }
    std::size_t len() const { return len_; }

private:
    char text_[N];
    std::size_t len_;
};
using FormatBuf = BasicFormatBuf<MSGBUF>;

// Calls fn(line, len) for every "\n"-separated piece of text[0..len); a
// text ending in "\n" has no empty piece after it.
template <class Fn>
void each_line(const char* text, std::size_t len, Fn fn) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= len; i++) {
        if (i == len || text[i] == '\n') {
            if (i == len && start == len && len != 0) break;
            fn(text + start, i - start);
            start = i + 1;
        }
    }
}

// ---------------------------------------------------------------- masks
// Wildcard match: 0 when `na` matches mask `ma`, 1 when not (or null).
// Allocation-free and iterative; sets `nummatch`.
int matches(const char* ma, const char* na);
// 0 when `what` does not match `spec`, else nummatch + 1.
int num_matches(const char* spec, const char* what);
// IRC-case comparison under the current bot's casemapping (rfc1459 without
// a current bot); identical pointers give 0, one null gives 1.
int Strcasecmp(const char* s1, const char* s2);
// Case-insensitive (ASCII) substring search; points into s1, or null.
char* my_stristr(char* s1, const char* s2);

char* getnick(const char* nuh);  // static result (80)
char* getuh(const char* nuh);    // static result (80)
char* gethost(const char* nuh);  // static result (80)
// A ban mask from nick!user@host; type 1 ordinary, 2 site. Static (128).
char* format_uh(const char* userhost, int type);
// A host reduced to a wildcard domain. Static result (1024).
char* cluster(const char* hostname);
int isnick(const char* nick);
// Longest account name kept; a longer one is taken as no account.
inline constexpr std::size_t ACCOUNT_MAX = 64;

// True when `name` can be an account: 1 to ACCOUNT_MAX printable bytes
// without blanks, and not one of the words for "none" ("*", "0").
bool valid_account(const char* name);

// "nick!user@host" of a member. Static result (128).
char* get_nuh(const aChanUser* User);
// True for a channel name: one beginning with a channel type of the current
// bot's server (CHANTYPES; "#" and "&" until it says, and without a current
// bot). False for null and for an empty name.
bool is_channel_name(const char* name);
int is_netsplit(const char* quitmsg);

// ---------------------------------------------------------------- tokens, numbers
char* get_token(char** src, const char* token_sep);
char* chop(char** src);
char* terminate(char* string, const char* chars);
// Appends src to dst; returns the new terminator. dst must have room.
char* Strcat(char* dst, const char* src);
// The same, never writing at or past `end` (one past the buffer's last byte).
char* Strcat(char* dst, const char* src, const char* end);
// One rule for each kind of number the bot reads.
// A whole int word: an optional "-" and digits only, within the int range;
// null for anything else. Server values, program options. Static result.
int* Atoi(const char* arg);
// A command's number argument as typed: an optional sign, then the leading
// digits (text without digits reads as 0); saturates at the int range.
int command_number(const char* word);
// The code of a numeric server word ("001" is 1): digits only, at most six
// significant; -1 when the word is not one.
long numeric_code(const char* word);
// A number word of a server reply: its value when the whole word is a
// number (strtol's reading), else `fallback` (also for a missing word).
long reply_number(const char* word, long fallback);
// A setting's number (SET, the configuration file): the leading number of
// `text` (blanks, a sign, digits), 0 when it has none. Values beyond int are
// clamped, so that a range check refuses them.
int setting_number(const char* text);
// A configuration number in [lo, hi] with up to `decimals` decimals, scaled
// by 10^decimals ("2.5" with 3 is 2500); -1 when the word is not one.
long long fixed_number(const char* word, int decimals, long long lo, long long hi);
int numchar(const char* string, int ch);
const char* right(const char* string, int num);
int capslevel(const char* string);
// 0 when string begins with a digit; else tells `from` and returns 1.

// ---------------------------------------------------------------- time formats
extern const char* const months[12];
// Timed work that must not wait for the loop's idle wait reports its second
// here: `*due` becomes `when` when that is earlier or nothing was due yet
// (0); a `when` of 0 changes nothing.
inline void due_at(time_t* due, time_t when) {
    if (when != 0 && (*due == 0 || when < *due)) *due = when;
}

extern const char* const days[7];
char* time2str(time_t when);  // static result, shared by the four time formats
char* time2away(time_t when);
char* time2medium(time_t when);
char* time2small(time_t when);
char* idle2str(time_t when, int small);  // static result

// ---------------------------------------------------------------- texts
char* escape_string(const char* arg);                       // static result (2048)
char* unescape_string(char* arg);                           // in place
char* formatgreet(const char* format, const char* insert);  // static result (512)
// The text with every "$nick" (compared without regard to case) replaced by
// the current bot's nick; everything else copied as it stands. Used for the
// service messages. Static result (1024 bytes, at most 1023 characters).
char* subststrvar(const char* text);

// The length of `text` (`len` bytes) cut to at most `max` bytes without
// splitting a UTF-8 character: a cut that would fall inside one moves back
// to its first byte. Text that is not UTF-8 is cut at `max` as before.
std::size_t utf8_cut(const char* text, std::size_t len, std::size_t max);

// ---------------------------------------------------------------- random lines
// The process-wide generator (the C library's rand): a value in [0, 2^31 - 1].
long d();
// Seeds it, as srand does (start-up seeds it with `now`; tests seed it).
void seed_random(unsigned int seed);
// One line of `file` chosen at random, or null. Valid until the next call.
char* randstring(const char* file);
// readline callbacks of randstring.
int randstring_count(char* line);
int randstring_getline(char* line);

// ---------------------------------------------------------------- passwords
// A stored password is of one of two kinds. makepass writes salted Argon2id
// strings, which begin with ARGON2ID_PREFIX and keep the password's letter
// case. Files of earlier versions hold the 10-character hash of cipher, whose
// comparison ignores letter case; passmatch still accepts it, and callers
// replace it (pass_needs_upgrade) after a correct password.
inline constexpr const char* ARGON2ID_PREFIX = "$argon2id$";

// The old 10-character hash of arg, or null for a null or empty arg. Static result.
char* cipher(const char* arg);
// True when encoded begins with ARGON2ID_PREFIX.
bool is_argon2id(const char* encoded);
// Stores the Argon2id string of plain in encoded (a whole PASSBUF array, so
// no shorter buffer can be passed); an empty or null plain stores "". Takes tens of milliseconds.
// When the memory for the hash cannot be had, ends the process as an allocation failure does.
void makepass(char (&encoded)[PASSBUF], const char* plain);
// 1 when plain is the password that encoded holds, of either kind; 0 for a
// null or empty plain or encoded, and for any malformed encoded.
int passmatch(const char* plain, const char* encoded);
// The work of one Argon2id check against a password nobody has, its result
// thrown away: a refusal for an unknown handle or a low level takes as long
// as one for a wrong password, so the time of a refusal tells nothing.
void pass_dummy_check(const char* plain);
// 1 when encoded is set but not an Argon2id string of the current
// parameters: after a correct password the caller stores makepass of it.
int pass_needs_upgrade(const char* encoded);
// 1 when two secrets are equal; the time taken depends only on the length
// of `offered`, never on where the texts differ. 0 when either is null.
int secret_equal(const char* offered, const char* stored);

}  // namespace vorn

// Text, time, mask and password helpers.
//
// Helpers marked "static result" return a pointer into their own buffer,
// which the next call of the same helper overwrites; callers copy what they
// keep, and never pass two results of one such helper to one call. Every
// static buffer is written only with bounded writes: a result that would not
// fit is cut at the buffer's size (never in the middle of an escape pair).
#pragma once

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
// A full address for what a user typed, or null ("No information found"
// is sent to `from` for an unknown nick). `nick` itself when it holds "!".
// Static result (128).
char* find_userhost(const char* from, char* nick);
// Like find_userhost, reduced to a ban mask when type is not 0. Static (2048).
char* nick2uh(const char* from, char* userhost, int type);
// A ban mask from nick!user@host; type 1 ordinary, 2 site. Static (128).
char* format_uh(const char* userhost, int type);
// A host reduced to a wildcard domain. Static result (1024).
char* cluster(const char* hostname);
int isnick(const char* nick);
// True for a channel name: one beginning with a channel type of the current
// bot's server (CHANTYPES; "#" and "&" until it says, and without a current
// bot). False for null and for an empty name.
bool is_channel_name(const char* name);
// The optional channel argument of a command (chopped off *rest when given).
char* get_channel(char* to, char** rest);
// The same, also taking a "*" word.
char* get_channel2(char* to, char** rest);
// 1 when nuh is an online bot of this process; a null nuh aborts.
int is_localbot(const char* nuh);
int is_netsplit(const char* quitmsg);

// ---------------------------------------------------------------- tokens, numbers
char* get_token(char** src, const char* token_sep);
char* chop(char** src);
char* terminate(char* string, const char* chars);
// Appends src to dst; returns the new terminator. dst must have room.
char* Strcat(char* dst, const char* src);
// The same, never writing at or past `end` (one past the buffer's last byte).
char* Strcat(char* dst, const char* src, const char* end);
// Strict decimal parse; null for text that is not a number or does not fit
// an int. Static result.
int* Atoi(const char* arg);
int numchar(const char* string, int ch);
const char* right(const char* string, int num);
int capslevel(const char* string);
// 0 when string begins with a digit; else tells `from` and returns 1.
int check_for_number(const char* from, const char* string);

// ---------------------------------------------------------------- time formats
extern const char* const months[12];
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
void no_info(const char* who, const char* nick);
// ALIAS from the configuration: "COMMAND ALIAS" (or "COMMAND = ALIAS"),
// against the command table mcmd.
void add_alias(const char* from, char* data, int type);
// The same against any command table ending with a null-name row.
void add_alias_to(OnMsg* table, char* data);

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

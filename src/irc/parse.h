// Server line dispatch and the handlers of server messages and numerics.
//
// parse_server_input (declared in combot.h) reads current's server socket and
// hands each line to parseline, which finds the handler in pFuncsA (word
// commands) or pFuncsN (numerics). Handlers take the sender prefix without
// its ":" (null when the line had none) and the rest of the line.
//
// Trailing parameter: parseline removes the ":" that marks the last
// parameter when that parameter is a single word, blanks after it aside (as
// in "MODE #c +o :bob", "MODE #c +ov amy :bob", "JOIN :#c", "INVITE bot :#c"),
// so handlers that read it as a word see the word itself. A trailing text of several words keeps
// its ":", which the text handlers drop as before; lines without the mark are not changed.
#pragma once

#include "structs.h"

namespace vorn {

// The dispatch tables; each ends with a row whose name is null.
extern const ParseStruct pFuncsA[];
extern const ParseStruct pFuncsN[];

// Dispatches one server line; modifies it in place. IRCv3 message tags
// before the prefix ("@k=v;k2 :nick!u@h ...") are taken off first, so every
// handler sees the line as it would be without them; the account tag of a
// client's line (account-tag) is the sender's account for the handler
// (CurrentAccount) and goes into the channel model.
void parseline(char* line);

// Splits the tag section off a line that begins with "@": returns the line
// after it (blanks skipped), null when nothing follows the tags, and the line
// itself when it has none. *account is the value of the "account" tag,
// unescaped in place, or null. Allocates nothing.
char* split_tags(char* line, const char** account);

// ---------------------------------------------------------------- messages, PING, ERROR
void parse_privmsg(char* from, char* rest);  // :n!u@h PRIVMSG <to> :<text>
void parse_notice(char* from, char* rest);   // :n!u@h NOTICE <to> :<text>
void parse_ping(char* from, char* rest);     // [:srv] PING :<token>
void parse_error(char* from, char* rest);    // ERROR :<reason>

// ---------------------------------------------------------------- word commands
void parse_join(char* from, char* rest);
void parse_part(char* from, char* rest);
void parse_mode(char* from, char* rest);
void parse_topic(char* from, char* rest);
void parse_quit(char* from, char* rest);
void parse_invite(char* from, char* rest);
void parse_wallops(char* from, char* rest);
void parse_chghost(char* from, char* rest);  // :n!u@h CHGHOST <newuser> <newhost>
void parse_account(char* from, char* rest);  // :n!u@h ACCOUNT <account|*>

// ---------------------------------------------------------------- numerics
void parse_001(char* from, char* rest);
void parse_004(char* from, char* rest);  // :srv 004 <nick> <server> <version> <modes>...
void parse_005(char* from, char* rest);  // :srv 005 <nick> <token>... :are supported
#if VORN_LINK
void parse_002(char* from, char* rest);
void parse_003(char* from, char* rest);
#endif
void parse_213(char* from, char* rest);
void parse_219(char* from, char* rest);
void parse_243(char* from, char* rest);
void parse_251(char* from, char* rest);
void parse_252(char* from, char* rest);
void parse_253(char* from, char* rest);
void parse_254(char* from, char* rest);
void parse_255(char* from, char* rest);
void parse_301(char* from, char* rest);
void parse_311(char* from, char* rest);
void parse_312(char* from, char* rest);
void parse_313(char* from, char* rest);
void parse_315(char* from, char* rest);
void parse_317(char* from, char* rest);
void parse_318(char* from, char* rest);
void parse_319(char* from, char* rest);
void parse_324(char* from, char* rest);
void parse_352(char* from, char* rest);
void parse_353(char* from, char* rest);  // :srv 353 <nick> <type> <channel> :<names>
// :srv 354 <nick> <token> <channel> <user> <host> <nick> <flags> <account>
void parse_354(char* from, char* rest);
void parse_367(char* from, char* rest);
void parse_478(char* from, char* rest);
void parse_401(char* from, char* rest);
void parse_405(char* from, char* rest);
void parse_433(char* from, char* rest);
void parse_451(char* from, char* rest);
void parse_471(char* from, char* rest);
void parse_473(char* from, char* rest);
void parse_475(char* from, char* rest);
void parse_EOMOTD(char* from, char* rest);

}  // namespace vorn

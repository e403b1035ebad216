// Services accounts of channel members: who is logged in to which account,
// as the server tells it (extended JOIN, ACCOUNT lines, the account tag of a
// message, WHOX replies).
//
// Each distinct account name is kept once in a process-wide table and shared
// by every member record that names it (a reference count), so a member
// costs one pointer for its account however many channels it shares with
// the bot. An account is only ever known, never guessed: a member without
// one (null) may be logged out or simply not reported yet.
#pragma once

#include <cstddef>

#include "structs.h"

namespace vorn {

// The token of the bot's WHOX queries ("WHO #c %tcuhnfa,152"): 354 replies
// with another token answer someone else's question.
inline constexpr const char* WHOX_TOKEN = "152";

// The member's account name, or null.
const char* member_account(const aChanUser* u);

// Sets the member's account to `name` (null, "*", "0" or a name that is not
// valid_account: none). True when it changed.
bool set_member_account(aChanUser* u, const char* name);

// Releases the member's hold on its account (the member is being freed).
void drop_member_account(aChanUser* u);

// Sets the account of every member of current's channels that is the client
// `nick` with `uh` ("user@host"; null: any); true when one of them changed.
bool set_nick_account(const char* nick, const char* uh, const char* name);

// The services account of the client `address` (nick!user@host) as far as
// current's channel model or the line being handled knows it, or null. A
// member counts only with the nick and user@host of the address, so an
// address seen earlier does not take the account of whoever holds its nick
// now.
const char* account_of(const char* address);

// Distinct account names held, and the bytes the table holds for them
// (the tests and the benchmarks).
std::size_t account_count();
std::size_t account_bytes();

// The leak walk of the account table and its names.
void touch_accounts();

}  // namespace vorn

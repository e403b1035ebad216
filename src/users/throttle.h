// Login throttling. Every password check that a stranger can start (VERIFY;
// telnet logins, pipe-user PASS lines, link logins and a peer's $VRFY) asks
// here first: after THROTTLE_FAILS failures from one address within
// THROTTLE_WINDOW seconds, attempts from it are refused for THROTTLE_BLOCK
// seconds without a check, so no hashing work is started for them. IPv6
// addresses count by their /64, since one host is given a whole one. Over
// all addresses at most THROTTLE_BUDGET checks run in one second; attempts
// beyond it are refused without a check. Every refusal counts as a failure.
// The table is a fixed array of THROTTLE_MAX addresses; a new address takes
// a free or spent slot, else the oldest entry that blocks nothing, and only
// when every entry blocks, the block that ends first. Times come from `now`.
#pragma once

#include <cstddef>
#include <ctime>

namespace vorn {

inline constexpr time_t THROTTLE_WINDOW = 60;  // seconds in which the failures count
inline constexpr time_t THROTTLE_BLOCK = 60;   // seconds an address is refused
inline constexpr int THROTTLE_BUDGET = 16;     // password checks in one second, in all

// Nonzero when attempts from `address` are refused now.
int throttled(const char* address);
// Nonzero when a password check for `address` may run now: the address is
// not blocked and the second's budget had room (one unit is taken). A zero
// answer must be treated as a wrong password, throttle_failure included.
int throttle_admit(const char* address);
// Records a wrong password (or any refusal) from `address`; the failure that
// completes THROTTLE_FAILS within the window starts a block.
void throttle_failure(const char* address);
// Forgets `address` after a correct password.
void throttle_success(const char* address);
// The address an IRC caller is throttled by: the host of nick!user@host (a
// pointer into `nuh`), or `nuh` itself when it holds no "@".
const char* throttle_host(const char* nuh);
// The key `address` is counted under: an IPv6 literal becomes its /64
// ("2001:db8:1:2::/64"), anything else stays as it is. Returns `out`.
const char* throttle_key(const char* address, char* out, std::size_t size);

}  // namespace vorn

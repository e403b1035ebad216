// Login throttling. Every password check that a stranger can start (VERIFY;
// telnet logins, pipe-user PASS lines and link logins) asks here first: after
// THROTTLE_FAILS failures from one address within THROTTLE_WINDOW seconds,
// attempts from it are refused for THROTTLE_BLOCK seconds without a check, so
// no hashing work is started for them. The table is a fixed array of
// THROTTLE_MAX addresses; a new address takes a free or spent slot, else the
// oldest entry is dropped. Times come from `now`.
#pragma once

#include <ctime>

namespace vorn {

inline constexpr time_t THROTTLE_WINDOW = 60;  // seconds in which the failures count
inline constexpr time_t THROTTLE_BLOCK = 60;   // seconds an address is refused

// Nonzero when attempts from `address` are refused now.
int throttled(const char* address);
// Records a wrong password from `address`; the failure that completes
// THROTTLE_FAILS within the window starts a block.
void throttle_failure(const char* address);
// Forgets `address` after a correct password.
void throttle_success(const char* address);
// The address an IRC caller is throttled by: the host of nick!user@host (a
// pointer into `nuh`), or `nuh` itself when it holds no "@".
const char* throttle_host(const char* nuh);

}  // namespace vorn

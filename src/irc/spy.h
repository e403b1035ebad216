// Spy and status relays, message subscriptions and channel logs.
#pragma once

#include <ctime>
#include <string>

#include "structs.h"

namespace vorn {

// One spy line of Chan: logged when CHANLOG is on, then sent as
// "[channel] text" to every subscriber of the channel.
[[gnu::format(printf, 2, 3)]] void send_spy(aChan* Chan, const char* format, ...);

// send_spy to every channel of the current bot on which CurrentNick is.
[[gnu::format(printf, 2, 3)]] void send_common_spy(const char* from, const char* format, ...);

// To every "spymsg" subscriber by DCC chat; undeliverable ones are dropped.
[[gnu::format(printf, 1, 2)]] void send_spymsg(const char* format, ...);

// "[time] text" to every "statmsg" subscriber; undeliverable ones dropped.
[[gnu::format(printf, 1, 2)]] void send_statmsg(const char* format, ...);

// send_statmsg for the subscribers of every bot of the process.
[[gnu::format(printf, 1, 2)]] void send_global_statmsg(const char* format, ...);

// ---------------------------------------------------------------- subscriptions
// The used entry of current with this type and who (no regard to case), or
// null. The pointer is valid until the next addition.
aMsgList* find_msglist(const char* type, const char* who);
// Adds an entry (a free slot is reused, else the array grows); returns it.
aMsgList* add_msglist(const char* type, const char* who);
// Clears the entry with this type and who: 1, or 0 when there was none.
int del_msglist(const char* type, const char* who);
// Clears every entry of current whose who is `who` (a departing chat user).
void del_msglist_who(const char* who);

// ---------------------------------------------------------------- channel logs
// The log file of `channel` for the local date of `when`:
// "logs/<channel>.<month>.<day>.<year>", lowered, cut to 257 characters,
// with every '/' in the channel name written as '_' so that no name can
// reach outside logs/.
std::string chanlog_filename(const char* channel, time_t when);

}  // namespace vorn

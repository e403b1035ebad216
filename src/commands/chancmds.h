// The channel commands (OP ... INVITE, declared in commands.h) and the two
// screw-ban helpers they share.
#pragma once

namespace vorn {

// "-o+bb nick mask1 mask2" on `channel`: two format_uh(userhost, 1) masks,
// each garbled on its own by screwban_format. Nothing when an argument is
// null.
void deop_screwban(const char* channel, const char* nick, const char* userhost);

// Garbles a ban mask in place: a random number of characters (never the
// last one, never "!", "@", "*" or "?") become "?" or "*". Masks of 8
// characters or fewer are left alone. Uses the process generator d().
void screwban_format(char* mask);

}  // namespace vorn

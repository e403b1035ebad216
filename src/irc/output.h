// IRC output: every line towards current's server and the replies towards
// the people who command the bot.
//
// No text from outside is ever used as a format: every helper here is
// printf-style and checked by the compiler.
#pragma once

#include "structs.h"

namespace vorn {

// One line (or several joined by "\n") to current's server, each cut at 510
// characters; a failed write closes the socket and marks the bot CN_NOSOCK.
// Every line goes through the connection's send queue (net/sendq.h), in the
// class of its command word; it leaves at once while nothing waits and the
// server's budget allows it (a MODE or KICK change in a storm of its channel
// may wait for the line it joins, net/sendq.h).
[[gnu::format(printf, 1, 2)]] void to_server(const char* format, ...);

// to_server with every line in the send queue class `cls` (SQ_PROT, SQ_OPS,
// SQ_REPLY, SQ_TALK): answers to known users go in SQ_REPLY.
[[gnu::format(printf, 2, 3)]] void to_server_class(int cls, const char* format, ...);

// Lines (joined by "\n") to current's server in the send queue class `cls`
// in one write call: a channel batch's lines of one class, which never hold
// each other back for a merge (net/sendq.h).
void to_server_lines(int cls, const char* text, std::size_t len);

// The send queue class of an answer to `to` (nick!user@host): SQ_REPLY for a
// user of the userlist, SQ_TALK for a stranger.
int reply_class(const char* to);

// Sends what the bucket allows of `bot`'s waiting lines; a closed connection
// loses them. Called by the main loop for every bot in every pass.
void server_drain(aBot* bot);

[[gnu::format(printf, 2, 3)]] void sendprivmsg(const char* to, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void sendmode(const char* to, const char* format, ...);
// A kick on a joined channel joins the channel's batch of this pass
// (queue_kick, irc/channel.h), so kicks of one pass share KICK lines where
// the server allows several nicks in one; elsewhere one KICK line at once.
[[gnu::format(printf, 3, 4)]] void sendkick(const char* channel, const char* nick,
                                            const char* format, ...);
[[gnu::format(printf, 2, 3)]] void send_ctcp(const char* to, const char* format, ...);
// At most one per 5 seconds per bot.
[[gnu::format(printf, 2, 3)]] void send_ctcp_reply(const char* to, const char* format, ...);

// The reply router: DCC chat first, else one NOTICE per non-empty line, in
// the class reply_class gives the caller.
[[gnu::format(printf, 2, 3)]] void send_to_user(const char* to, const char* format, ...);

}  // namespace vorn

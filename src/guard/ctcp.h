// CTCP requests: the table of their words and its dispatcher.
#pragma once

namespace vorn {

// A CTCP request ("\001WORD text\001" in a PRIVMSG) from `from` to `to`
// (the bot or a channel): the row of its word, or a status line for an
// unknown one.
void on_ctcp(char* from, char* to, char* text);

// The handlers of the table: `rest` the request's text after its word.
// Replies go to CurrentNick through the CTCP reply limit. The DCC row is
// dcc/'s ctcp_dcc.
void ctcp_version(const char* from, const char* to, const char* rest);
void ctcp_finger(const char* from, const char* to, const char* rest);
void ctcp_ping(const char* from, const char* to, const char* rest);

}  // namespace vorn

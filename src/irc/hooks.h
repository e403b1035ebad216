// The calls of irc/ into the layers above it.
//
// A lower layer never names an upper one. Where a server line ends in work
// of a layer above (a join in the protection rules, a message in the command
// dispatcher, a reply in a DCC chat or over the link), irc/ calls through a
// slot of `irc_hooks`, which wire_layers (app/wiring.cpp) points at the
// upper layers' functions at start-up. Until then every slot does nothing
// and answers "no", so this layer runs alone too.
#pragma once

#include <cstdlib>

#include "structs.h"

namespace vorn {

struct IrcHooks {
    // ---------------------------------------------------------------- channel events (guard/)
    void (*on_join)(const char* from) = [](const char*) {};
    void (*on_kick)(const char* from, char* rest) = [](const char*, char*) {};
    void (*on_mode)(const char* from, const char* channel, char* rest) = [](const char*,
                                                                            const char*, char*) {};
    void (*on_nick)(const char* from, const char* newnick) = [](const char*, const char*) {};
    void (*on_account)(const char* from, const char* account) = [](const char*, const char*) {};
    void (*on_member_account)(aChan* chan, aChanUser* member) = [](aChan*, aChanUser*) {};
    // After a part or a quit: takes back the channels the bot may now own.
    void (*check_all_steal)() = [] {};
    void (*reverse_topic)(const char* from, const char* channel,
                          const char* topic) = [](const char*, const char*, const char*) {};
    // The server refused an entry of a full list (478): the channel and the
    // word it names (the mask, or the mode letter on older servers).
    void (*on_list_full)(const char* channel, const char* mask) = [](const char*, const char*) {};
    // A CTCP request inside a PRIVMSG.
    void (*on_ctcp)(char* from, char* to, char* text) = [](char*, char*, char*) {};

    // ---------------------------------------------------------------- commands (commands/)
    // A PRIVMSG that is not CTCP: public text or a command.
    void (*on_msg)(char* from, char* to, char* msg) = [](char*, char*, char*) {};
    // Writes the levels file: 1 when it was written.
    int (*write_levelfile)() = [] { return 1; };

    // ---------------------------------------------------------------- chats (dcc/)
    // Delivers `text` to the DCC chat of `to`: 1 when there is one.
    int (*send_chat)(const char* to, const char* text) = [](const char*, const char*) { return 0; };
    // Closes every DCC chat of current.
    void (*close_all_dcc)() = [] {};

    // ---------------------------------------------------------------- link network (link/)
    // Relays one reply line to a user of another bot of the link network.
    void (*link_reply)(aBotLink* from, char* line) = [](aBotLink*, char*) {};
    // Asks the linked bots for op, an invite or the key of a channel.
    void (*link_needop)(const char* channel) = [](const char*) {};
    void (*link_needinvite)(aBotLink* from, char* args) = [](aBotLink*, char*) {};
    void (*link_needkey)(aBotLink* from, char* args) = [](aBotLink*, char*) {};
    // Tells the link network that `bot` (already renamed) was called `oldnick`.
    void (*bot_renamed)(aBot* bot, const char* oldnick) = [](aBot*, const char*) {};
    // The pipe user of `bot`: one server line copied to it, its sign-off step,
    // and its release with the kept 002-004 texts when the bot is freed.
    void (*pipe_copy_line)(aBot* bot, const char* line) = [](aBot*, const char*) {};
    void (*pipe_signoff)(aBot* bot) = [](aBot*) {};
    void (*free_link_state)(aBot* bot) = [](aBot*) {};

    // ---------------------------------------------------------------- the process (app/)
    // The exit path: dump when asked for, re-execute when asked for, then
    // exit with `status`. It does not return.
    void (*exit_process)(int status) = [](int status) { std::_Exit(status); };
};

inline IrcHooks irc_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn

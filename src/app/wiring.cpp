// Every call of a lower layer into a layer above it, in one place: the
// composition root of the tree. Each lower layer owns its table of slots
// (core/hooks.h, net/hooks.h, irc/hooks.h, ...); nothing below app/ names a
// function of a layer above it.
#include "app/wiring.h"

#include "app/dump.h"
#include "app/main.h"
#include "commands/commands.h"
#include "commands/dispatch.h"
#include "core/hooks.h"
#include "dcc/dcc.h"
#include "dcc/hooks.h"
#include "guard/ctcp.h"
#include "guard/events.h"
#include "guard/hooks.h"
#include "guard/measures.h"
#include "guard/protect.h"
#include "irc/account.h"
#include "irc/hooks.h"
#include "link/hooks.h"
#include "link/link.h"
#include "net/hooks.h"
#include "users/hooks.h"

namespace vorn {

void wire_layers() {
    core_hooks.dump = dump_process_state;
    core_hooks.find_command = [](const char* word) -> const OnMsg* {
        return find_command(word, 1);
    };

    net_hooks.exit_process = exit_process;

    irc_hooks.on_join = on_join;
    irc_hooks.on_kick = on_kick;
    irc_hooks.on_mode = on_mode;
    irc_hooks.on_list_full = on_list_full;  // guard/measures.h
    irc_hooks.on_nick = on_nick;
    irc_hooks.on_account = on_account;
    irc_hooks.on_member_account = on_member_account;
    irc_hooks.check_all_steal = check_all_steal;
    irc_hooks.reverse_topic = reverse_topic;
    irc_hooks.on_ctcp = on_ctcp;
    irc_hooks.on_msg = on_msg;
    irc_hooks.write_levelfile = write_levelfile;
    irc_hooks.send_chat = send_chat;
    irc_hooks.close_all_dcc = close_all_dcc;
    irc_hooks.link_reply = Link_reply;
    irc_hooks.link_needop = link_needop;
    irc_hooks.link_needinvite = Link_needinvite;
    irc_hooks.link_needkey = Link_needkey;
    irc_hooks.bot_renamed = link_bot_renamed;
    irc_hooks.pipe_copy_line = pipe_copy_line;
    irc_hooks.pipe_signoff = pipe_signoff;
    irc_hooks.free_link_state = free_link_state;
    irc_hooks.exit_process = exit_process;

    dcc_hooks.on_msg = on_msg;
    dcc_hooks.do_statmsg = do_statmsg;
    dcc_hooks.link_dccuser = link_dccuser;

    guard_hooks.link_ask_op = link_ask_op;
    guard_hooks.partyline = partyline_notice;

    link_hooks.on_msg = on_msg;
    link_hooks.find_command = core_hooks.find_command;

    users_hooks.account_of = account_of;
    users_hooks.link_auth_verified = link_auth_verified;
}

}  // namespace vorn

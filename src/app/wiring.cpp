// Every call of a lower layer into a layer above it, in one table per layer:
// the composition root of the tree.
#include "app/wiring.h"

#include "app/dump.h"
#include "app/main.h"
#include "core/hooks.h"
#include "dcc/dcc.h"
#include "irc/hooks.h"
#include "link/link.h"
#include "net/hooks.h"

namespace vorn {

void wire_layers() {
    core_hooks.dump = dump_process_state;
    net_hooks.exit_process = exit_process;
    irc_hooks.send_chat = send_chat;
    irc_hooks.link_reply = Link_reply;
}

}  // namespace vorn

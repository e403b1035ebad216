// PLACEHOLDER: do_pending_command stands in for every command handler that has
// not been written yet; table rows that use it carry a "// PLACEHOLDER"
// comment. It answers nothing.
#include "commands/commands.h"
#include "core/debug.h"

namespace vorn {

void do_pending_command(char* from, char* to, char* rest, int cmdlevel) {
    debug("(do_pending_command) no handler yet; from %s, level %i\n", from ? from : "(null)",
          cmdlevel);
}

}  // namespace vorn

// What the reduced build's socket layer does differently: no link relay.
#include "core/function.h"
#include "fixture.h"
#include "irc/combot.h"
#include "irc/output.h"
#include "net/socket.h"
#include "server_pipe.h"

namespace vorn::test {
namespace {

class LiteSocketTest : public VornTest {};

TEST_F(LiteSocketTest, LinkAddressIsAnOrdinaryAddress) {
    static_assert(VORN_LINK == 0);
    aBot* bot = add_bot("qvlite");
    current = bot;
    ServerPipe pipe(bot);
    send_to_user("$otherbot@nick!user@host", "hello %s", "there");
    // Without the link rule the nick is everything before the first "!".
    EXPECT_STREQ(getnick("$otherbot@nick!user@host"), "$otherbot@nick");
    pipe.expect_sent({"NOTICE $otherbot@nick :hello there"});
}

}  // namespace
}  // namespace vorn::test

// What the reduced build's periodic work does differently: a bot that is not
// op on a channel asks only the channel's services, never the other bots.
#include <string>
#include <vector>

#include "app/upkeep.h"
#include "fixture.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "server_pipe.h"

namespace vorn::test {
namespace {

class CombotLiteTest : public VornTest {};

// The member "Vorn" on `name` of current, opped or not.
aChan* joined(const char* name, bool op) {
    join_channel(name, nullptr, 0);
    aChan* c = find_channel(name, 3);
    c->active = 1;
    c->bot_is_op = op ? 1 : 0;
    c->lastservice = now;
    CurrentChan = c;
    make_chanuser(current->nick, "vorn", "bot.example.org")->flags =
        op ? static_cast<unsigned long>(CU_CHANOP) : 0UL;
    return c;
}

TEST_F(CombotLiteTest, NoOpRequestsToOtherBots) {
    static_assert(VORN_LINK == 0);
    now = 1700000000;
    aBot* other = add_bot("Other");
    ServerPipe other_pipe(other);
    current = other;
    joined("#c", true);
    aBot* bot = add_bot("Vorn");
    ServerPipe pipe(bot);
    current = bot;
    aChan* chan = joined("#c", false);
    make_chanuser("ChanServ", "s", "services.example")->flags = CU_CHANOP;
    add_service(&chan->ServicesList, "ChanServ", "op #c");
    chan->lastservice = now - 11;

    reset_botstate();
    pipe.expect_sent({"PRIVMSG ChanServ :op #c"});
    other_pipe.expect_nothing();
    EXPECT_EQ(chan->last_needop, 0);
}

}  // namespace
}  // namespace vorn::test

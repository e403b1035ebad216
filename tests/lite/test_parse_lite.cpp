// What the reduced build's server-line handlers do differently: no 002-004
// rows, refused joins only change the channel flags.
#include "parse_fixture.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

class LiteParseTest : public ProtocolTest {};

TEST_F(LiteParseTest, RefusedJoinOnlyChangesTheChannelFlags) {
    static_assert(VORN_LINK == 0);
    for (const char* num : {"471", "473", "474", "475", "476"}) {
        SCOPED_TRACE(num);
        join_channel("#c", nullptr, 1);
        EXPECT_EQ(sent(), Lines{"JOIN #c "});
        bot->userhost[0] = '\0';  // the full build would send WHOIS here
        feed(std::string(":irc.test ") + num + " vorn #c :Cannot join channel");
        aChan* c = find_channel("#c", 2);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->sync, 1u);
        EXPECT_EQ(sent(), Lines{});
    }
}

TEST_F(LiteParseTest, IntroductionRepliesHaveNoRowsButTheVersionAndWelcomeCopiesTheNick) {
    for (const char* num : {"2", "3", "4"}) {
        bool found = false;
        for (const ParseStruct* r = pFuncsN; r->name != nullptr; r++) {
            if (std::string(r->name) == num) found = true;
        }
        // the 004's version sets the send queue's pace; nothing is kept for pipe users
        EXPECT_EQ(found, std::string(num) == "4") << num;
    }
    feed(":irc.test 004 vorn irc.test ircd-hybrid-8.2 io bklov");
    EXPECT_EQ(bot->sendq.burst, 5);
    EXPECT_EQ(sent(), Lines{});
    bot->connect = CN_CONNECTED;
    feed(":irc.test 001 vorn_ :Welcome");
    EXPECT_STREQ(bot->nick, "vorn_");
    EXPECT_EQ(sent(), Lines{});
}

}  // namespace
}  // namespace vorn::test

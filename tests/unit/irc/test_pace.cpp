// The send queue's default pace by server family: the table, and the 004
// and 005 lines of each family moving a live queue to it.
#include <gtest/gtest.h>

#include <string>

#include "core/function.h"
#include "irc/combot.h"
#include "irc/pace.h"
#include "net/sendq.h"
#include "parse_fixture.h"

namespace vorn::test {
namespace {

struct PaceCase {
    const char* line;  // the server's 004 (and a 005 after it, when not empty)
    const char* isupport;
    const char* family;
    int burst, rate, budget;
};

// The 004 and 005 lines as each server sends them.
const PaceCase kFamilies[] = {
    {":irc.vorn.test 004 vorn irc.vorn.test ngircd-26.1 abBcCFiIoqrRswx abehiIklmMnoOPqQrRstvVz",
     "", "ngircd", 10, 1000, 4096},
    {":irc.vorn.test 004 vorn irc.vorn.test InspIRCd-3 BIRcdiklorsw ITabeiklmnopstv behIklov", "",
     "inspircd", 10, 1000, 4096},
    {":ergo.test 004 vorn ergo.test ergo-2.11.1 BERTZios CEIMRUabefhiklmnoqstuv Iabefhkloqv", "",
     "ergo", 5, 2000, 4096},
    {":irc.vorn.test 004 vorn irc.vorn.test ircd-hybrid-1:8.2.43+dfsg.1-1 "
     "BDFGHXRSWZacefgijklnopqrswyz CIKLMNOQRSTVZbcehiklmnoprstvz Ibehklov",
     "", "hybrid", 5, 2000, 2560},
    {":irc.r.test 004 vorn irc.r.test ircd-ratbox-3.0.10 oiwszcrkfydnxbauglZCD biklmnopstveI bkloveI",
     "", "hybrid", 5, 2000, 2560},
    {":irc.s.test 004 vorn irc.s.test solanum-1.0-dev DGIMQRSZaghilopsuwz CFILMPQRSTbcefgijklmnopqrstuvz "
     "bkloveqjfI",
     "", "hybrid", 5, 2000, 2560},
    {":irc.vorn.test 004 vorn irc.vorn.test u2.10.12.10 dioswkgx biklmnopstvrDdRcC bklov", "",
     "ircu", 5, 500, 1024},
    {":irc.vorn.test 004 vorn irc.vorn.test 2.11.2p3 aoOirw abeiIklmnoOpqrRstv",
     ":irc.vorn.test 005 vorn PENALTY FNC EXCEPTS=e INVEX=I CASEMAPPING=ascii :are supported",
     "irc2", 5, 500, 1024},
    // a version of no known family, with PENALTY (the IRCnet rules) and without
    {":irc.x.test 004 vorn irc.x.test weird-1.0 io bklov",
     ":irc.x.test 005 vorn PENALTY MODES=3 :are supported", "irc2", 5, 500, 1024},
    {":irc.x.test 004 vorn irc.x.test weird-1.0 io bklov", "", "unknown", 5, 1000, 2048},
    {":irc.x.test 004 vorn", "", "unknown", 5, 1000, 2048},  // no version at all
};

TEST(ServerPace, EveryFamilyAndTheUnknownServer) {
    for (const PaceCase& c : kFamilies) {
        SCOPED_TRACE(c.line);
        // the version word: the fourth word of the line
        std::string l = c.line, version;
        std::size_t at = 0;
        for (int w = 0; w < 4 && at != std::string::npos; ++w) {
            at = l.find(' ', at);
            if (at != std::string::npos) ++at;
        }
        if (at != std::string::npos) version = l.substr(at, l.find(' ', at) - at);
        ServerPace p = server_pace(version.c_str(), c.isupport[0] != '\0');
        EXPECT_STREQ(p.family, c.family);
        EXPECT_EQ(p.burst, c.burst);
        EXPECT_EQ(p.rate, c.rate);
        EXPECT_EQ(p.budget, c.budget);
    }
    // the cautious pace: a burst of at most 5, then one line a second
    EXPECT_LE(SERVER_PACE_UNKNOWN.burst, 5);
    EXPECT_LE(SERVER_PACE_UNKNOWN.rate, 1000);
    EXPECT_STREQ(server_pace(nullptr, false).family, "unknown");
    EXPECT_STREQ(server_pace("ERGO-2.12", false).family, "ergo");  // case does not matter
}

TEST(ServerPace, ARunningQueueKeepsItsLinesAndLosesTokensAboveTheNewBurst) {
    aSendQ q{};
    sendq_start(q, 0, 0, 0, 1000);  // the default: 10 lines, 4096 bytes
    ASSERT_EQ(q.tokens, 10 * 1000);
    ASSERT_TRUE(sendq_push(q, SQ_TALK, "PRIVMSG #a :x", 13));
    sendq_pace(q, server_pace("ircd-hybrid-8", false));
    EXPECT_EQ(q.burst, 5);
    EXPECT_EQ(q.rate, 2000);
    EXPECT_EQ(q.tokens, 5 * 1000);
    EXPECT_EQ(q.room, 2560 * 1000);
    EXPECT_EQ(q.lines, 1);
    // a debt stays a debt
    q.tokens = -3000;
    sendq_pace(q, SERVER_PACE_UNKNOWN);
    EXPECT_EQ(q.tokens, -3000);
    sendq_clear(q);
}

class PaceTest : public ProtocolTest {};

TEST_F(PaceTest, The004And005MoveTheQueueUnlessSendqIsSet) {
    for (const PaceCase& c : kFamilies) {
        SCOPED_TRACE(c.line);
        sendq_start(bot->sendq, 0, 0, 0, now);
        feed(c.line);
        if (c.isupport[0] != '\0') feed(c.isupport);
        EXPECT_EQ(bot->sendq.burst, c.burst);
        EXPECT_EQ(bot->sendq.rate, c.rate);
        EXPECT_EQ(bot->sendq.budget, c.budget);
    }
    // SENDQ on the server's line decides whatever the server is
    aServer* sp = add_server("irc.paced.test", 6667, "");
    sp->sq_burst = 3;
    sp->sq_rate = 250;
    sp->sq_budget = 900;
    bot->server = sp->ident;
    sendq_start(bot->sendq, sp->sq_burst, sp->sq_rate, sp->sq_budget, now);
    feed(":ergo.test 004 vorn ergo.test ergo-2.11.1 BERTZios CEIMRUabefhiklmnoqstuv Iabefhkloqv");
    feed(":irc.vorn.test 005 vorn PENALTY :are supported");
    EXPECT_EQ(bot->sendq.burst, 3);
    EXPECT_EQ(bot->sendq.rate, 250);
    EXPECT_EQ(bot->sendq.budget, 900);
    sent();
}

}  // namespace
}  // namespace vorn::test

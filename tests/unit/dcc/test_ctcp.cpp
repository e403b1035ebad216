// CTCP requests as the server delivers them: the answers, the cloak, the
// random lines, the reply limit, the DCC offers and the ACTION dispatch;
// every request is reported to the status subscribers.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "bot_fixture.h"
#include "config/vars.h"
#include "dcc/dcc.h"
#include "irc/spy.h"

namespace vorn::test {
namespace {

class CtcpTest : public BotFixture {
protected:
    void SetUp() override {
        BotFixture::SetUp();
        set_clock_utc(MARCH_5_2004);
        ASSERT_TRUE(dir.enter("vorn-ctcp"));
        start_bot("Vorn", "vorn@bot.example", false);
        // On loopback, so that an offer of a loopback address is taken.
        pipe = std::make_unique<ServerPipe>(bot, CN_ONLINE, true);
        // CLOAK starts on in the variable table; these tests start uncloaked.
        toggle(VAR_CLOAK, 0);
        make_user("owner", 100, "*", {"*!own@owner.example"});
        make_user("boss", 80, "*", {"*!boss@boss.example"});
        make_user("mate", 79, "*", {"*!mate@mate.example"});
        make_user("amy", 10, "*", {"*!amy@amy.example"});
        make_user("low", 9, "*", {"*!low@low.example"});
        status = std::make_unique<Chat>(bot, "owner!own@owner.example");
        add_msglist("statmsg", "owner!own@owner.example");
    }
    void TearDown() override {
        status.reset();
        dir.release();
        BotFixture::TearDown();
    }

    // A CTCP request by `nuh` to `to`, as the server delivers it; the
    // server lines the bot wrote in answer.
    Lines request(const std::string& nuh, const std::string& body, const std::string& to = "Vorn") {
        pipe->feed(":" + nuh + " PRIVMSG " + to + " :\001" + body + "\001");
        return pipe->sent();
    }
    // The status lines reported since the last call, without their time.
    Lines reports() {
        Lines out;
        for (const std::string& l : status->lines()) out.push_back(l.substr(l.find("] ") + 2));
        return out;
    }
    void toggle(int var, int value) { bot->DefaultVars[var].value = value; }
    // The next request is past the 5-second reply limit.
    void later() { now += 5; }

    ScratchDir dir;
    std::unique_ptr<Chat> status;
};

TEST_F(CtcpTest, VersionAndFingerAnswersCloakAndRandomLines) {
    EXPECT_EQ(request("amy!amy@amy.example", "VERSION"),
              Lines{"NOTICE amy :\001VERSION Quillvorn 2\001"});
    later();
    EXPECT_EQ(request("zed!z@nowhere.example", "finger"),
              Lines{"NOTICE zed :\001FINGER Quillvorn 2\001"});
    EXPECT_EQ(reports(), (Lines{"[CTCP] :amy[10]: Requested Version Info",
                                "[CTCP] :zed[0]: Requested Finger Info"}));

    // RV and RF on: a random line, or the default when the file has none.
    toggle(VAR_RV, 1);
    toggle(VAR_RF, 1);
    later();
    EXPECT_EQ(request("amy!amy@amy.example", "VERSION"),
              Lines{"NOTICE amy :\001VERSION Quillvorn 2\001"});
    ASSERT_EQ(::mkdir("randfiles", 0755), 0);
    std::ofstream("randfiles/randversions.q") << "mIRC v6.16 Khaled Mardam-Bey\n";
    later();
    EXPECT_EQ(request("amy!amy@amy.example", "VERSION"),
              Lines{"NOTICE amy :\001VERSION mIRC v6.16 Khaled Mardam-Bey\001"});
    later();
    EXPECT_EQ(request("amy!amy@amy.example", "FINGER"),
              Lines{"NOTICE amy :\001FINGER mIRC v6.16 Khaled Mardam-Bey\001"});

    // CLOAK: no answer at all, but still the reports.
    toggle(VAR_CLOAK, 1);
    later();
    EXPECT_EQ(request("owner!own@owner.example", "VERSION"), Lines{});
    later();
    EXPECT_EQ(request("owner!own@owner.example", "FINGER"), Lines{});
    reports();
    later();
    request("owner!own@owner.example", "FINGER");
    EXPECT_EQ(reports(), Lines{"[CTCP] :owner[100]: Requested Finger Info"});
}

TEST_F(CtcpTest, PingLimitsAndTheCloak) {
    const std::string hundred(100, '7');
    EXPECT_EQ(request("amy!amy@amy.example", "PING " + hundred),
              Lines{"NOTICE amy :\001PING " + hundred + "\001"});
    later();
    EXPECT_EQ(request("amy!amy@amy.example", "PING " + hundred + "7"), Lines{});
    EXPECT_EQ(request("amy!amy@amy.example", "PING"), Lines{});
    EXPECT_EQ(reports(), Lines{"[CTCP] :amy[10]: Requested Ping Info"});  // only the first

    toggle(VAR_CLOAK, 1);
    struct Row {
        const char* nuh;
        bool answered;
    } rows[] = {{"boss!boss@boss.example", true},
                {"mate!mate@mate.example", false},
                {"zed!z@nowhere.example", false}};
    for (const Row& r : rows) {
        later();
        const Lines got = request(r.nuh, "PING 1078488000");
        EXPECT_EQ(got.size(), r.answered ? 1u : 0u) << r.nuh;
    }
    EXPECT_EQ(reports().size(), 3u);
}

TEST_F(CtcpTest, OneReplyPerFiveSecondsThenTheNext) {
    EXPECT_EQ(request("amy!amy@amy.example", "VERSION").size(), 1u);
    now += 3;
    EXPECT_EQ(request("zed!z@nowhere.example", "VERSION"), Lines{});
    now += 1;
    EXPECT_EQ(request("zed!z@nowhere.example", "PING 1"), Lines{});
    now += 1;
    EXPECT_EQ(request("zed!z@nowhere.example", "version"),
              Lines{"NOTICE zed :\001VERSION Quillvorn 2\001"});
    EXPECT_EQ(reports().size(), 4u);  // every request reported
}

TEST_F(CtcpTest, DccChatOffersByLevelAndOtherDccRequests) {
    aBot* other = add_bot("Other");
    stringcpy(other->userhost, "other@bot.example");
    other->connect = CN_ONLINE;
    current = bot;
    struct Row {
        const char* nuh;
        const char* body;
        bool taken;
        const char* report;
    } rows[] = {
        {"low!low@low.example", "DCC CHAT chat 2130706433 1025", false,
         "[DCC] :low[9]: Requested DCC CHAT [chat 2130706433 1025]"},
        {"Other!other@bot.example", "DCC CHAT chat 2130706433 1025", false,
         "[DCC] :Other[200]: Requested DCC CHAT [chat 2130706433 1025]"},
        {"amy!amy@amy.example", "DCC SEND file.txt 2130706433 1025 12", false,
         "[DCC] :amy[10]: Requested DCC SEND [file.txt 2130706433 1025 12]"},
        {"amy!amy@amy.example", "DCC", false, nullptr},
        {"amy!amy@amy.example", "DCC resume", false,
         "[DCC] :amy[10]: Requested DCC RESUME [<NULL>]"},
        {"amy!amy@amy.example", "dcc chat chat 2130706433 1025", true,
         "[DCC] :amy[10]: Requested DCC CHAT [chat 2130706433 1025]"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(request(r.nuh, r.body), Lines{});
        EXPECT_EQ(search_list(r.nuh, DCC_CHAT) != nullptr, r.taken);
        EXPECT_EQ(reports(), r.report != nullptr ? Lines{r.report} : Lines{});
    }
    // The owner's status chat and amy's offer.
    ASSERT_NE(bot->ClientList, nullptr);
    EXPECT_STREQ(bot->ClientList->user, "amy!amy@amy.example");
    EXPECT_EQ(bot->ClientList->next, status->client());
    EXPECT_EQ(status->client()->next, nullptr);
}

TEST_F(CtcpTest, UnknownRequestsAreReportedAndVerificationIsAnsweredAfterADccCommand) {
    EXPECT_EQ(request("amy!amy@amy.example", "TIME"), Lines{});
    EXPECT_EQ(request("amy!amy@amy.example", "clientinfo all"), Lines{});
    EXPECT_EQ(request("amy!amy@amy.example", ""), Lines{});
    EXPECT_EQ(reports(),
              (Lines{"[CTCP] :amy[10]: Unknown [TIME]", "[CTCP] :amy[10]: Unknown [clientinfo]"}));

    // A password user's offer after a DCC command (which holds replies for
    // a chat) still gets the verification reply.
    make_user("locked", 50, "*", {"*!lk@locked.example"}, "x3Fq0pLm1z");
    say_to("owner!own@owner.example", "Vorn", "-channels");
    ASSERT_EQ(need_dcc, 1);
    pipe->sent();
    EXPECT_EQ(request("locked!lk@locked.example", "DCC CHAT chat 2130706433 1025"),
              Lines{"NOTICE locked :Use \"VERIFY\" to get verified first"});
}

TEST_F(CtcpTest, ActionsReachTheChannelGuard) {
    aChan* opped = join_as_reported(*pipe, bot, "#op", {{"fl", "fl", "fl.host", ""}});
    JoinReport not_op;
    not_op.op = false;
    aChan* plain = join_as_reported(*pipe, bot, "#plain", {{"fl", "fl", "fl.host", ""}}, not_op);
    for (aChan* Chan : {opped, plain}) {
        Chan->Vars[VAR_CK].value = 1;
        Chan->Vars[VAR_CKL].value = 2;
        Chan->Vars[VAR_FL].value = 2;
        Chan->Vars[VAR_FPL].value = 1;
    }
    // Two lines in capitals at the flood limit: only the capitals kick,
    // and only where the bot is operator.
    EXPECT_EQ(request("fl!fl@fl.host", "ACTION SHOUTS LOUDLY", "#op"), Lines{});
    EXPECT_EQ(request("fl!fl@fl.host", "action SHOUTS AGAIN", "#op"),
              Lines{"KICK #op fl :STOP YELLING ALREADY!!!"});
    EXPECT_EQ(request("fl!fl@fl.host", "ACTION SHOUTS LOUDLY", "#plain"), Lines{});
    EXPECT_EQ(request("fl!fl@fl.host", "ACTION SHOUTS AGAIN", "#plain"), Lines{});
    EXPECT_EQ(request("fl!fl@fl.host", "ACTION SHOUTS ONCE MORE", "#plain"), Lines{});

    // To the bot, from a chat user: shown in the chats.
    Chat amy(bot, "amy!amy@amy.example");
    request("amy!amy@amy.example", "ACTION waves");
    EXPECT_EQ(amy.lines(), Lines{"* amy waves"});
}

}  // namespace
}  // namespace vorn::test

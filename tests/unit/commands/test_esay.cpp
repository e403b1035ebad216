// ESAY and its variables: table order and prefix matching, every expander,
// the $tog(/$set( forms with and without their ")", $links over the link
// table, the 1023-character cut; subststrvar for the service messages.
#include "commands/esay.h"
#include "config/vars.h"
#include "core/function.h"
#include "core/tracked.h"
#include "usercmds_fixture.h"

namespace vorn::test {
namespace {

class EsayTest : public UserCmdsTest {
protected:
    void SetUp() override {
        UserCmdsTest::SetUp();
        chan = enter("#c", {{"bob", "bob", "bob.example.org", ""}});
        bot->CurrentChan = chan;
        bot->uptime = T0 - 86400 - 3661;
        bot->ontime = T0 - 61;
    }
    static std::string expand(const std::string& msg, const char* from = OP50,
                              const char* channel = "#c") {
        return esay_expand(msg.c_str(), from, channel);
    }
    aChan* chan = nullptr;
};

TEST_F(EsayTest, VariablesExpandInTableOrderAsPrefixes) {
    chan->Vars[VAR_CKL].value = 4;
    set_str_varc(chan, VAR_ENFM, "nt");
    chan->Vars[VAR_TOGENFM].value = 1;
    chan->Vars[VAR_AOP].value = 0;
    const std::string away = time2away(T0);
    const struct {
        const char* msg;
        std::string want;
    } rows[] = {
        {"Level $access on $cc", "Level 50 on #c"},
        {"$TIME!", away + "!"},
        {"a lone $ and $foo stay", "a lone $ and $foo stay"},
        {"$", "$"},
        {"$once", "0 days 00:01:01ce"},
        {"$up", "1 day 01:01:01"},
        {"$ccx $channels", "#cx @#c "},
        {"$VER", "WinVorn 1.0.0"},
        {"ckl=$set(CKL)", "ckl=4"},
        {"[$set(ENFM)] [$tog(ENFM)] [$tog(aop)]", "[nt] [on] [off]"},
        {"[$set(AOP)]", "[off]"},
        {"[$tog(nosuch)] [$set(nosuch)]", "[] []"},
        {"before $tog(AOP and the rest", "before "},
        {"$set(", ""},
        {"$links", "No Links"},
    };
    for (const auto& r : rows) EXPECT_EQ(expand(r.msg), r.want) << r.msg;
    // The esay channel's own value; the bot-wide one elsewhere.
    bot->DefaultVars[VAR_CKL].value = 9;
    EXPECT_EQ(expand("$set(CKL)", OP50, "#elsewhere"), "9");
    EXPECT_EQ(expand("$access", OP50, "#elsewhere"), "0");
}

TEST_F(EsayTest, ChannelsAndCurrentChannelWhenThereAreNone) {
    join_channel("#left", nullptr, 0);  // remembered only
    EXPECT_EQ(expand("[$channels]"), "[@#c ]");
    bot->CurrentChan = nullptr;
    remove_all_channels(bot);
    EXPECT_EQ(expand("[$channels] $cc"), "[I'm not active on any channels] (none)");
    join_channel("#left", nullptr, 0);
    EXPECT_EQ(expand("[$channels]"), "[]");
}

TEST_F(EsayTest, ResultIsCutAt1023Characters) {
    std::string msg;
    for (int i = 0; i < 80; i++) msg += "$ver/";  // 14 characters each, 1120 in all
    const std::string out = expand(msg);
    ASSERT_EQ(out.size(), 1023u);
    std::string whole;
    for (int i = 0; i < 80; i++) whole += "WinVorn 1.0.0/";
    EXPECT_EQ(out, whole.substr(0, 1023));
}

TEST_F(EsayTest, LinksListEntitiesWithTheirBots) {
    botlinkSIZE = 0;
    auto add = [](int nodetype, int linktype, const char* nick, int uplink) {
        aBotLink rec{};
        rec.used = 1;
        rec.ident = botlinkident++;
        rec.nodetype = static_cast<char>(nodetype);
        rec.linktype = static_cast<char>(linktype);
        rec.sock = -1;
        rec.uplink = uplink;
        stringcpy(rec.nick, nick);
        return addstruct(&botlinkBASE, rec, &botlinkSIZE)->ident;
    };
    const int up = add(LN_ENTITY, LN_UPLINK, "alpha", 0);
    const int far = add(LN_ENTITY, LN_REMOTE, "beta", 0);
    EXPECT_EQ(expand("$links"), "* alpha [] = beta [] No Links");
    add(LN_BOT, LN_REMOTE, "Bot1", up);
    add(LN_BOT, LN_REMOTE, "Bot2", up);
    add(LN_BOT, LN_REMOTE, "Bot3", far);
    add(LN_DCCUSER, LN_REMOTE, "Bot1", up);
    EXPECT_EQ(expand("$links"), "* alpha [Bot1,Bot2] = beta [Bot3] ");
}

TEST_F(EsayTest, EsaySaysTheLineInTheChannel) {
    EXPECT_EQ(cmd(OWNER, "-esay Level $access on $cc", "#c"), Lines{});
    EXPECT_EQ(server, Lines{"PRIVMSG #c :Level 100 on #c"});
    EXPECT_EQ(cmd(OWNER, "-esay #c up $up"), Lines{});
    EXPECT_EQ(server, Lines{"PRIVMSG #c :up 1 day 01:01:01"});
    EXPECT_EQ(cmd(OWNER, "-esay"), Lines{usage_of("ESAY")});
    EXPECT_EQ(cmd(OWNER, "-esay #c"), Lines{usage_of("ESAY")});
    // Level 70 on #d only: no level for #c, no reply.
    EXPECT_EQ(cmd(ELSEWHERE, "-esay #c hello"), Lines{});
    EXPECT_EQ(server, Lines{});
}

TEST_F(EsayTest, SubststrvarReplacesNickOnly) {
    stringcpy(bot->nick, "bot1");
    EXPECT_STREQ(subststrvar("hello $NICK"), "hello bot1");
    EXPECT_STREQ(subststrvar("$nickname $cc $"), "bot1name $cc $");
    const std::string longtext(1100, 'y');
    EXPECT_EQ(std::string(subststrvar(longtext.c_str())), longtext.substr(0, 1023));
}

}  // namespace
}  // namespace vorn::test

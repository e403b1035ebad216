// Variables: lookups by kind, the accessors, copies, and the SET, TOG and
// REPORT commands with their replies (read back as NOTICEs from a server pipe).
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "config/vars.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "server_pipe.h"

namespace vorn::test {
namespace {

constexpr const char* kFrom = "op!op@example.org";

class VarsTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        bot = add_bot("Vorn");
        current = bot;
        pipe = std::make_unique<ServerPipe>(bot);
        join_channel("#a", nullptr, 0);
        join_channel("#b", nullptr, 0);
        a = find_channel("#a", 3);
        b = find_channel("#b", 3);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override {
        pipe.reset();
        VornTest::TearDown();
    }

    // Runs a command handler as `kFrom` addressed to `to` and returns the
    // texts of the NOTICEs it sent.
    std::vector<std::string> run(CmdFunc fn, const char* to, const char* args, int level = 0) {
        std::string buf = args;
        std::string target = to;
        std::string from = kFrom;
        fn(from.data(), target.data(), buf.empty() ? nullptr : buf.data(), level);
        std::vector<std::string> texts;
        for (const std::string& line : pipe->sent()) {
            const std::string prefix = "NOTICE op :";
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
            texts.push_back(line.substr(line.rfind(prefix, 0) == 0 ? prefix.size() : 0));
        }
        return texts;
    }
    static std::string var(const char* s) { return std::string("Var: ") + s; }

    aBot* bot = nullptr;
    aChan* a = nullptr;
    aChan* b = nullptr;
    std::unique_ptr<ServerPipe> pipe;
};

using Lines = std::vector<std::string>;

TEST(VarTable, KindsAndLookups) {
    EXPECT_EQ(VarName[SIZE_VARS].name, nullptr);
    EXPECT_EQ(BinaryDefault[SIZE_VARS].type, 0);
    EXPECT_EQ(BinaryDefault[VAR_CLOAK].value, 1);  // CLOAK starts on
    struct {
        const char* name;
        int mask;
        int index;
    } cases[] = {{"enfm", 3, VAR_ENFM}, {"ENFM", 4, VAR_TOGENFM}, {"Aop", 4, VAR_AOP},
                 {"aop", 3, -1},        {"MDL", 4, -1},           {"dynamic", 4, VAR_DYNAMIC},
                 {"nosuch", 7, -1},     {"bt", 1, VAR_BT}};
    for (const auto& c : cases) EXPECT_EQ(find_var_name(c.name, c.mask), c.index) << c.name;
}

// A global variable has one value, the bot's, whatever channel it is read
// for (a stale channel copy is never seen); every other variable has a value
// of its own on each channel. Checked for every number and toggle of the
// table, and there are variables of both kinds.
TEST_F(VarsTest, GlobalVariablesHaveOneValueForEveryChannel) {
    int globals = 0, per_channel = 0;
    for (int i = 0; i < SIZE_VARS; i++) {
        if ((bot->DefaultVars[i].type & (INT_VAR | TOG_VAR)) == 0) continue;
        SCOPED_TRACE(VarName[i].name);
        a->Vars[i].value = 1001;
        b->Vars[i].value = 1002;
        bot->DefaultVars[i].value = 1003;
        const bool global = get_int_varc(a, i) == 1003;
        (global ? globals : per_channel)++;
        EXPECT_EQ(get_int_varc(a, i), global ? 1003 : 1001);
        EXPECT_EQ(get_int_varc(b, i), global ? 1003 : 1002);
        EXPECT_EQ(get_int_var("#A", i), global ? 1003 : 1001);
        EXPECT_EQ(get_int_var("#b", i), global ? 1003 : 1002);
        EXPECT_EQ(get_int_var(nullptr, i), 1003);
        bot->DefaultVars[i].value = 1004;  // a change of the bot's value reaches every channel
        EXPECT_EQ(get_int_varc(b, i), global ? 1004 : 1002);
    }
    EXPECT_GT(globals, 0);
    EXPECT_GT(per_channel, 0);
}

TEST_F(VarsTest, AccessorsPickChannelCopyOrBotValue) {
    a->Vars[VAR_MDL].value = 11;
    a->Vars[VAR_CDELAY].value = 55;  // a stale channel copy of a global variable
    bot->DefaultVars[VAR_CDELAY].value = 9;
    EXPECT_EQ(get_int_varc(a, VAR_MDL), 11);
    EXPECT_EQ(get_int_varc(nullptr, VAR_MDL), 7);
    EXPECT_EQ(get_int_varc(a, VAR_CDELAY), 9);
    EXPECT_EQ(get_int_var("#A", VAR_MDL), 11);
    EXPECT_EQ(get_int_var("#nowhere", VAR_MDL), 7);
    EXPECT_EQ(get_int_var(nullptr, VAR_MDL), 7);
    EXPECT_EQ(get_int_var("#a", VAR_CDELAY), 9);
    set_str_varc(a, VAR_ENFM, "+nt");
    set_str_varc(a, VAR_ENFM, "+s");  // replaces (the leak check sees the old one go)
    EXPECT_STREQ(get_str_varc(a, VAR_ENFM), "+s");
    EXPECT_STREQ(get_str_var("#a", VAR_ENFM), "+s");
    EXPECT_EQ(get_str_varc(b, VAR_ENFM), nullptr);
    EXPECT_EQ(find_var("#a", VAR_MDL), &a->Vars[VAR_MDL]);
    EXPECT_EQ(find_var("#zz", VAR_MDL), nullptr);
}

TEST_F(VarsTest, CopyVarsCopiesTextsFresh) {
    VarType src{};
    VarType dst{};
    copy_vars(src, BinaryDefault);
    mstrcpy(&src[VAR_ENFM].strvalue, "+i");
    mstrcpy(&dst[VAR_ENFM].strvalue, "+k");
    mstrcpy(&dst[VAR_BT].strvalue, "kept");
    copy_vars(dst, src);
    ASSERT_NE(dst[VAR_ENFM].strvalue, src[VAR_ENFM].strvalue);
    EXPECT_STREQ(dst[VAR_ENFM].strvalue, "+i");
    EXPECT_STREQ(dst[VAR_BT].strvalue, "kept");  // a null source text leaves it
    EXPECT_EQ(dst[VAR_MDL].min, 3);
    EXPECT_EQ(dst[VAR_MDL].max, 20);
    free_strvars(src);
    free_strvars(dst);
    EXPECT_EQ(dst[VAR_ENFM].strvalue, nullptr);
}

TEST_F(VarsTest, SetNumbersAndRefusals) {
    const char* mdl = "Mass deop level (How many -o's count as a massdeop)";
    struct Case {
        const char* args;
        Lines reply;
        int mdl_after;
    } cases[] = {
        {"#a MDL 2", {"Possible values are 3 through 20"}, 7},
        {"#a MDL -5", {"A number is expected instead of a string"}, 7},
        {"#a MDL 99999999999", {"Possible values are 3 through 20"}, 7},
        {"#a MDL 12abc", {var(mdl), "Value for #a: Now changed to 12"}, 12},
        {"#a mdl", {var(mdl), "Value for #a: 12"}, 12},
        {"#a AOP 1", {"No such variable name"}, 12},
        {"#zz MDL 5", {"Problem finding the variable (Am I on #zz ?)"}, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(do_set, "#a", c.args), c.reply) << c.args;
        EXPECT_EQ(a->Vars[VAR_MDL].value, c.mdl_after) << c.args;
    }
    EXPECT_EQ(b->Vars[VAR_MDL].value, 7);
    EXPECT_EQ(bot->DefaultVars[VAR_MDL].value, 7);

    // A global variable is the bot's, whatever the channel.
    EXPECT_EQ(run(do_set, "#a", "CDELAY 10"),
              (Lines{var("Delay between server reconnects"), "Value for #a: Now changed to 10"}));
    EXPECT_EQ(bot->DefaultVars[VAR_CDELAY].value, 10);
    EXPECT_EQ(a->Vars[VAR_CDELAY].value, 2);

    // Below the command's level: nothing happens and nothing is said.
    EXPECT_EQ(run(do_set, "#a", "#a MDL 15", 90), Lines{});
    EXPECT_EQ(a->Vars[VAR_MDL].value, 12);
}

TEST_F(VarsTest, SetEnfmTextAndAllChannels) {
    const char* modes = "The modes to enforce";
    EXPECT_EQ(run(do_set, "#a", "#a ENFM"), (Lines{var(modes), "Value for #a: <NULL>"}));
    EXPECT_EQ(run(do_set, "#a", "#a ENFM +nt"), (Lines{var(modes), "Value: Now changed to +nt"}));
    EXPECT_EQ(run(do_set, "#a", "ENFM +s"), (Lines{var(modes), "Value: Now changed to +s"}));
    EXPECT_STREQ(a->Vars[VAR_ENFM].strvalue, "+s");
    EXPECT_EQ(a->Vars[VAR_TOGENFM].value, 0);  // the toggle of the same name is untouched

    EXPECT_EQ(run(do_set, "#a", "* MDL"), Lines{"Please specify a value"});
    EXPECT_EQ(run(do_set, "#a", "* MDL 10"),
              (Lines{var("Mass deop level (How many -o's count as a massdeop)"),
                     "Value changed on all channels"}));
    EXPECT_EQ(run(do_set, "#a", "* ENFM +i"), (Lines{var(modes), "Value changed on all channels"}));
    for (aChan* c : {a, b}) {
        EXPECT_EQ(c->Vars[VAR_MDL].value, 10);
        EXPECT_STREQ(c->Vars[VAR_ENFM].strvalue, "+i");
    }
    EXPECT_NE(a->Vars[VAR_ENFM].strvalue, b->Vars[VAR_ENFM].strvalue);
    EXPECT_EQ(bot->DefaultVars[VAR_MDL].value, 7);
    EXPECT_EQ(bot->DefaultVars[VAR_ENFM].strvalue, nullptr);
}

TEST_F(VarsTest, ToggleWordsAndTargets) {
    const char* aop = "Toggle for auto-opping";
    struct Case {
        const char* args;
        Lines reply;
        int aop_after;
    } cases[] = {
        {"#a AOP", {var(aop), "Value on #a: Now toggled to Off"}, 0},
        {"#a AOP ON", {var(aop), "Value on #a: Now toggled to On"}, 1},
        {"#a AOP Off", {var(aop), "Value on #a: Now toggled to Off"}, 0},
        {"#a AOP 1", {var(aop), "Value on #a: Now toggled to On"}, 1},
        {"#a AOP 0", {var(aop), "Value on #a: Now toggled to Off"}, 0},
        {"#a MDL", {"No such variable name"}, 0},
        {"#zz AOP", {"Problem finding the toggle (Am I on #zz ?)"}, 0},
        {"", {"No variable name specified to toggle"}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(do_toggle, "#a", c.args), c.reply) << c.args;
        EXPECT_EQ(a->Vars[VAR_AOP].value, c.aop_after) << c.args;
    }
    // A word other than on/off/1/0 gets the usage text and changes nothing.
    EXPECT_FALSE(run(do_toggle, "#a", "#a AOP yes").empty());
    EXPECT_EQ(a->Vars[VAR_AOP].value, 0);
    EXPECT_FALSE(run(do_toggle, "#a", "#a AOP 2").empty());
    EXPECT_EQ(a->Vars[VAR_AOP].value, 0);

    EXPECT_EQ(run(do_toggle, "#b", "CLOAK"), (Lines{var("Toggle for ignoring all CTCP requests"),
                                                    "Value on (global): Now toggled to Off"}));
    EXPECT_EQ(bot->DefaultVars[VAR_CLOAK].value, 0);

    EXPECT_EQ(run(do_toggle, "#a", "#a AOP", 90), Lines{});
    EXPECT_EQ(a->Vars[VAR_AOP].value, 0);
}

TEST_F(VarsTest, ToggleAllChannelsLeavesBotDefault) {
    const char* aop = "Toggle for auto-opping";
    EXPECT_EQ(run(do_toggle, "#a", "* AOP off"),
              (Lines{var(aop), "Value on all channels toggled to Off"}));
    EXPECT_EQ(a->Vars[VAR_AOP].value, 0);
    EXPECT_EQ(b->Vars[VAR_AOP].value, 0);
    EXPECT_EQ(bot->DefaultVars[VAR_AOP].value, 1);
    a->Vars[VAR_AOP].value = 1;
    EXPECT_EQ(run(do_toggle, "#a", "* AOP"),
              (Lines{var(aop), "Value on all channels has been toggled"}));
    EXPECT_EQ(a->Vars[VAR_AOP].value, 0);
    EXPECT_EQ(b->Vars[VAR_AOP].value, 1);
    join_channel("#later", nullptr, 0);
    EXPECT_EQ(find_channel("#later", 3)->Vars[VAR_AOP].value, 1);
}

TEST_F(VarsTest, ReportListsGlobalThenChannelVariables) {
    EXPECT_EQ(run(do_report, "#b", "#b"), Lines{"I'm not on #b"});  // known, not joined
    EXPECT_EQ(run(do_report, "Vorn", "#zz"), Lines{"I'm not on #zz"});
    a->active = 1;
    a->Vars[VAR_MDL].value = 9;
    Lines r = run(do_report, "#a", "");
    ASSERT_EQ(r.size(), 1u + 13u + 1u + 49u + 1u);
    EXPECT_EQ(r[0], "[\x1fReport: Global settings\x1f]");
    EXPECT_EQ(r[1], "[SET] BANMODES   4     (Number of MODE -b that can be done at a time)");
    EXPECT_EQ(r[9], "[TOG] CLOAK      On    (Toggle for ignoring all CTCP requests)");
    EXPECT_EQ(r[12], "[SET] AAWAY      0     (Set for setting the bot automatically away)");
    EXPECT_EQ(r[14], "[\x1fReport: Channel settings for #a\x1f]");
    EXPECT_EQ(r[15], "[SET] BT         0     (Which bans to unban when ban-limit is reached)");
    EXPECT_EQ(r[18],
              "[SET] MDL        9     (Mass deop level (How many -o's count as a massdeop))");
    EXPECT_EQ(r[42], "[SET] ENFM       <NULL> (The modes to enforce)");
    EXPECT_EQ(r[47], "[TOG] DYNAMIC    Off   (Toggle for updating the +l user limit)");
    EXPECT_EQ(r[48],
              "[SET] LADDER     <NULL> (Measures taken in turn for each offence "
              "(warn,quiet:5m,kick,ban:1h))");
    EXPECT_EQ(r[51], "[SET] BANRESERVE 5     (Ban list entries kept free for people)");
    EXPECT_EQ(r[53], "[TOG] WAVE       On    (Toggle for the wave detectors and their lock)");
    EXPECT_EQ(r[63],
              "[SET] WAVELOCK   <NULL> (The modes of a wave lock (unset: chosen from the server))");
    EXPECT_EQ(r[64],
              "[\x1f"
              "End of Report\x1f]");

    // No channel at all: the bot's defaults.
    bot->CurrentChan = nullptr;
    r = run(do_report, "Vorn", "");
    ASSERT_EQ(r.size(), 65u);
    EXPECT_EQ(r[14], "[\x1fReport: Default channel settings\x1f]");
    EXPECT_EQ(r[18],
              "[SET] MDL        7     (Mass deop level (How many -o's count as a massdeop))");
}

}  // namespace
}  // namespace vorn::test

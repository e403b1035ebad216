// Commands as a user on IRC gives them: channel commands by private message
// and in public with the command character, SET and TOG.
#include "harness.h"

namespace vorn::e2e {
namespace {

BotSpec commands_bot() {
    return standard_spec(user_entry("friend", "*!*friend@*", "#vorn", 50, true));
}

class Commands : public Scenario {
protected:
    // The bot with the owner opped on #vorn, and `target` on it as well.
    bool start_with_target(Client& target) {
        return start_standard_bot(commands_bot()) &&
               target.connect_and_join(run().ircd.port(), "Target", "target");
    }
};

struct ChannelCase {
    const char* what;
    bool in_public;       // said in #vorn, else a private message to the bot
    const char* command;  // the text after the command character
    const char* mode;     // the bot's MODE on the target ("" for none)
    const char* kick;     // the kick reason expected ("" for no kick)
    const char* reply;    // the notice to the caller ("" for none)
};

// OP, DEOP, KICK and BAN, each privately (with the channel named) and in the
// channel (acting on the channel it is said in).
TEST_F(Commands, ChannelCommandsPrivatelyAndInPublic) {
    limit(90s);
    Client target;
    ASSERT_TRUE(start_with_target(target));
    auto& [ircd, bot, owner] = run();

    const ChannelCase cases[] = {
        {"OP by message", false, "op #vorn Target", "+o", "", ""},
        {"DEOP by message", false, "deop #vorn Target", "-o", "", ""},
        {"OP in public", true, "op Target", "+o", "", ""},
        {"DEOP in public", true, "deop Target", "-o", "", ""},
        {"KICK by message", false, "kick #vorn Target go away", "", "go away",
         "Target kicked from #vorn"},
        {"KICK in public", true, "kick Target out you go", "", "out you go",
         "Target kicked from #vorn"},
        {"BAN by message", false, "ban #vorn Target", "+b", "", "Target banned on #vorn"},
        {"BAN in public", true, "ban Target", "+b", "", "Target banned on #vorn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        owner.drain();
        owner.privmsg(c.in_public ? "#vorn" : "Vorn", std::string("!") + c.command);
        if (*c.mode) {
            // A ban names a mask, not the nick; a mode on the member names the nick.
            std::string arg = c.mode[1] == 'b' ? "" : "Target";
            auto m = owner.wait_for(mode_by("Vorn", "#vorn", c.mode, arg));
            ASSERT_TRUE(m) << "no " << c.mode << " from the bot\n" << owner.recent();
            if (c.mode[1] == 'b') {
                std::string mask = m->last();
                EXPECT_NE(mask.find("target"), std::string::npos) << m->raw;
                owner.send("MODE #vorn -b " + mask);  // let the target back in
            }
        }
        if (*c.kick) {
            auto k = owner.wait_for(kick_by("Vorn", "#vorn", "Target"));
            ASSERT_TRUE(k) << "no kick\n" << owner.recent();
            EXPECT_EQ(k->last(), c.kick);
        }
        if (*c.reply) owner.expect(notice_from("Vorn", c.reply), c.reply);
        if (*c.kick) target.join("#vorn");
    }
}

// Without the command character the same word is no command.
TEST_F(Commands, CommandCharacterIsNeeded) {
    limit(40s);
    Client target;
    ASSERT_TRUE(start_with_target(target));
    auto& [ircd, bot, owner] = run();
    owner.drain();
    owner.privmsg("#vorn", "op Target");
    owner.privmsg("Vorn", "op #vorn Target");
    EXPECT_TRUE(owner.quiet_for(mode_by("Vorn", "#vorn", "+o", "Target"), 3000ms));
    // The bot's nick in front stands for the command character.
    owner.privmsg("#vorn", "Vorn op Target");
    owner.expect(mode_by("Vorn", "#vorn", "+o", "Target"), "+o Target after the bot's nick");
}

// SET and TOG answer with the variable's description and the new value, and
// the change takes effect: with AOP toggled off an auto-op user stays unopped.
TEST_F(Commands, SetAndTogReplies) {
    limit(60s);
    ASSERT_TRUE(start_standard_bot(commands_bot()));
    auto& [ircd, bot, owner] = run();

    struct Exchange {
        const char* command;
        std::vector<const char*> replies;
    };
    const Exchange exchanges[] = {
        {"set #vorn MDL 5",
         {"Var: Mass deop level (How many -o's count as a massdeop)",
          "Value for #vorn: Now changed to 5"}},
        {"set #vorn MDL",
         {"Var: Mass deop level (How many -o's count as a massdeop)", "Value for #vorn: 5"}},
        {"set #vorn MDL 2", {"Possible values are 3 through 20"}},
        {"set #vorn MDL many", {"A number is expected instead of a string"}},
        {"set #vorn NOSUCH 1", {"No such variable name"}},
        {"tog CLOAK",
         {"Var: Toggle for ignoring all CTCP requests", "Value on (global): Now toggled to Off"}},
        {"tog #vorn AOP off",
         {"Var: Toggle for auto-opping", "Value on #vorn: Now toggled to Off"}},
    };
    for (const auto& e : exchanges) {
        SCOPED_TRACE(e.command);
        owner.privmsg("Vorn", std::string("!") + e.command);
        for (const char* r : e.replies) owner.expect(notice_from("Vorn", r), r);
    }
    Client friend_;
    ASSERT_TRUE(friend_.connect_and_join(ircd.port(), "Friend", "friend"));
    EXPECT_TRUE(owner.quiet_for(mode_by("Vorn", "#vorn", "+o", "Friend"), 3000ms))
        << "an auto-op user was opped with AOP off";

    owner.privmsg("Vorn", "!tog #vorn AOP on");
    owner.expect(notice_from("Vorn", "Value on #vorn: Now toggled to On"), "AOP back on");
    friend_.send("PART #vorn");
    friend_.join("#vorn");
    owner.expect(mode_by("Vorn", "#vorn", "+o", "Friend"), "the auto-op user opped with AOP on");
}

}  // namespace
}  // namespace vorn::e2e

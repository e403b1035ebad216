// Command dispatch as a user on IRC meets it: usage lines, aliases from the
// configuration, "Squeeze me?", password commands refused in a channel, and
// command levels that CHACCESS changes, SAVELEVELS writes and the next start
// reads back (or refuses, when the file is damaged).
#include "harness.h"

namespace vorn::e2e {
namespace {

class Dispatch : public Scenario {};

TEST_F(Dispatch, RepliesAliasesAndLevelsAcrossARestart) {
    limit(90s);
    ASSERT_TRUE(start_standard_bot(standard_spec("", {"ALIAS USAGE HOWTO"})));
    auto& [ircd, bot, owner] = run();

    const struct {
        const char* target;
        const char* text;
        const char* reply;
    } exchanges[] = {
        {"Vorn", "!usage op", "Usage: OP [channel] [nick|mask]"},
        {"#vorn", "!usage kick", "Usage: KICK [channel] <nick> [reason]"},
        {"Vorn", "Vorn usage ban", "Usage: BAN [channel] <nick|mask>"},
        {"Vorn", "!howto mode", "Usage: MODE <channel> <modes>"},
        {"Vorn", "!nosuch", "Squeeze me?"},
        {"Vorn", "!wall", "Usage: WALL [channel] <message>"},
        {"Vorn", "!chaccess op 45", "Immortality level changed from 40 to 45"},
        {"Vorn", "!savelevels", "Levels were written to ./vorn.levels"},
    };
    for (const auto& e : exchanges) {
        SCOPED_TRACE(e.text);
        owner.privmsg(e.target, e.text);
        owner.expect(notice_from("Vorn", e.reply), e.reply);
    }
    // Password commands and plain words in the channel get no answer.
    owner.drain();
    owner.privmsg("#vorn", "verify whatever");
    owner.privmsg("#vorn", "usage op");
    owner.privmsg("#vorn", "!nosuch");
    EXPECT_TRUE(owner.quiet_for([](const Line& l) { return l.command == "NOTICE"; }, 2500ms))
        << owner.recent();
    EXPECT_NE(bot.file("vorn.levels").find("\nOP 45\n"), std::string::npos);

    // The next start reads the levels file: a damaged one stops it, the
    // line that is wrong named; OP at 101 is for nobody.
    bot.stop();
    owner.send("QUIT :restart");
    owner.close();
    bot.dir().put("vorn.levels", "OP 101\nKICK ten\n");
    bot.start();
    ASSERT_TRUE(bot.process().wait_exit(after(10000ms))) << "a damaged levels file was taken";
    EXPECT_EQ(bot.process().exit_code(), 1);
    EXPECT_NE(bot.log_text().find("init: Error: The levels file ./vorn.levels is damaged: line 2 "
                                  "is not a command and a level from 0 to 101"),
              std::string::npos)
        << tail_lines(bot.log_text(), 10);
    EXPECT_EQ(bot.file("vorn.levels"), "OP 101\nKICK ten\n");
    bot.dir().put("vorn.levels", "OP 101\n");
    bot.start();
    Client again;
    ASSERT_TRUE(owner_joins(again, ircd.port()));
    again.privmsg("Vorn", "!chaccess kick");
    again.expect(notice_from("Vorn", "The level needed for that command is 40"), "KICK kept");
    again.privmsg("Vorn", "!chaccess op");
    again.expect(notice_from("Vorn", "The level needed for that command is 101"), "OP read");
    again.send("MODE #vorn -o Owner");
    again.expect(mode_by("Owner", "#vorn", "-o", "Owner"), "the owner deops himself");
    again.privmsg("Vorn", "!op #vorn");
    EXPECT_TRUE(again.quiet_for(mode_by("Vorn", "#vorn", "+o", "Owner"), 2500ms)) << again.recent();
    again.privmsg("Vorn", "!usage op");  // the usage line still works
    again.expect(notice_from("Vorn", "Usage: OP [channel] [nick|mask]"), "usage after OP");
}

}  // namespace
}  // namespace vorn::e2e

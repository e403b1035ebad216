// Running the bot itself from IRC: DIE ends the process, NICK changes the
// nick, NEXTSERVER moves the bot to the next server of its list and RESET
// re-executes the program, which comes back on its channels.
#include "harness.h"

namespace vorn::e2e {
namespace {

class Admin : public Scenario {};

// DIE: the channel sees the bot quit with the reason, the process ends with
// status 0 once its only bot is gone.
TEST_F(Admin, DieEndsTheProcessWithTheQuit) {
    limit(45s);
    ASSERT_TRUE(start_standard_bot(standard_spec()));
    auto& [ircd, bot, owner] = run();
    owner.drain();
    owner.privmsg("Vorn", "!die see you all");
    auto q = owner.wait_for(quit_of("Vorn"), 10000ms);
    ASSERT_TRUE(q) << "no QUIT from the bot\n" << owner.recent();
    EXPECT_NE(q->last().find("see you all"), std::string::npos) << q->raw;
    ASSERT_TRUE(bot.process().wait_exit(after(15000ms))) << "the process did not exit";
    EXPECT_EQ(bot.process().exit_code(), 0);
}

// NICK: the server changes the nick, the channel sees it.
TEST_F(Admin, NickChangesTheNick) {
    limit(40s);
    ASSERT_TRUE(start_standard_bot(standard_spec()));
    auto& [ircd, bot, owner] = run();
    owner.drain();
    owner.privmsg("Vorn", "!nick Vornie");
    auto n = owner.wait_for(
        [](const Line& l) { return l.command == "NICK" && iequal(l.nick(), "Vorn"); }, 10000ms);
    ASSERT_TRUE(n) << "no NICK from the bot\n" << owner.recent();
    EXPECT_EQ(n->last(), "Vornie");
    // Commands still reach it under its new nick.
    owner.privmsg("Vornie", "!ver");
    owner.expect(notice_from("Vornie", "WinVorn 1.0.0"), "VER under the new nick");
}

// Lines the bot says in the channel for its owner: TIME and ESAY said in
// #vorn answer there, DO passes a raw line to the server.
TEST_F(Admin, TimeEsayAndDoInTheChannel) {
    limit(40s);
    ASSERT_TRUE(start_standard_bot(standard_spec()));
    auto& [ircd, bot, owner] = run();
    auto said = [](const std::string& start) {
        return [start](const Line& l) {
            return l.command == "PRIVMSG" && iequal(l.nick(), "Vorn") && l.param(0) == "#vorn" &&
                   l.last().rfind(start, 0) == 0;
        };
    };
    owner.drain();
    owner.privmsg("#vorn", "!time");
    owner.expect(said("Current time is: "), "TIME in the channel");
    owner.privmsg("#vorn", "!esay Level $access on $cc, $tog(AOP)");
    auto e = owner.wait_for(said("Level "));
    ASSERT_TRUE(e) << owner.recent();
    EXPECT_EQ(e->last(), "Level 100 on #vorn, on");
    owner.privmsg("Vorn", "!do PRIVMSG #vorn :raw hello");
    owner.expect(said("raw hello"), "the raw line from DO");
}

// NEXTSERVER: the bot leaves the first server and joins its channel on the
// second one of its list.
TEST_F(Admin, NextserverMovesToTheSecondServer) {
    limit(90s);
    IrcServer first;
    IrcServer second;
    Bot bot({first.port(), second.port()}, {standard_spec()});
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, first.port()));
    Client watcher;
    ASSERT_TRUE(watcher.connect(second.port(), "Watcher", "watcher"));
    watcher.join("#vorn");
    owner.drain();
    owner.privmsg("Vorn", "!nextserver");
    owner.expect(notice_from("Vorn", "Switching servers..."), "the NEXTSERVER reply");
    auto q = owner.wait_for(quit_of("Vorn"), 10000ms);
    ASSERT_TRUE(q) << "no QUIT from the bot\n" << owner.recent();
    EXPECT_NE(q->last().find("Switching servers..."), std::string::npos) << q->raw;
    // Channels are rejoined by the periodic rejoin (within the idle wait).
    EXPECT_TRUE(watcher.wait_for(join_of("Vorn", "#vorn"), 45000ms))
        << "the bot did not join #vorn on the second server\n"
        << watcher.recent();
}

// RESET: the bot quits, the program re-executes itself (detaching, as it
// starts with the default switches), writes its pid file again and comes
// back on its channel.
TEST_F(Admin, ResetReexecutesAndRejoins) {
    limit(60s);
    ASSERT_TRUE(start_standard_bot(standard_spec()));
    auto& [ircd, bot, owner] = run();
    const std::string pidfile = bot.dir() / "vorn.pid";
    const pid_t first = static_cast<pid_t>(std::atol(read_file(pidfile).c_str()));
    ASSERT_EQ(first, bot.process().pid());
    owner.drain();
    owner.privmsg("Vorn", "!reset");
    auto q = owner.wait_for(quit_of("Vorn"), 10000ms);
    ASSERT_TRUE(q) << "no QUIT from the bot\n" << owner.recent();
    auto j = owner.wait_for(join_of("Vorn", "#vorn"), 30000ms);
    // The re-executed program detached into a new session: stop it by the
    // pid it wrote, whatever the outcome.
    pid_t again = static_cast<pid_t>(std::atol(read_file(pidfile).c_str()));
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && pid != ::getpid()) ::kill(pid, SIGKILL);
        }
    } reaper{again};
    ASSERT_TRUE(j) << "the bot did not come back on #vorn\n" << owner.recent();
    again = static_cast<pid_t>(std::atol(read_file(pidfile).c_str()));
    reaper.pid = again;
    EXPECT_GT(again, 0);
    EXPECT_EQ(::kill(again, 0), 0) << "no process " << again << " from the pid file";
    // The program image started under the harness has left (the detaching
    // parent of the re-executed program) with status 0.
    ASSERT_TRUE(bot.process().wait_exit(after(5000ms)));
    EXPECT_EQ(bot.process().exit_code(), 0);
    // It answers commands again.
    owner.privmsg("Vorn", "!ver");
    owner.expect(notice_from("Vorn", "WinVorn 1.0.0"), "VER after the reset");
    ::kill(again, SIGTERM);
    for (int i = 0; i < 100 && ::kill(again, 0) == 0; i++) std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace vorn::e2e

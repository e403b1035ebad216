// The people the bot knows: auto-op on join, password verification, and
// userlist changes made on IRC that survive SAVELISTS and a restart.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/function.h"
#include "harness.h"
#include "program.h"

namespace vorn::e2e {
namespace {

class Users : public Scenario {};

// A known auto-op user is opped on joining; a known user without auto-op and
// a stranger are not.
TEST_F(Users, AopUserIsOppedOnJoin) {
    limit(40s);
    ASSERT_TRUE(
        start_standard_bot(standard_spec(user_entry("friend", "*!*friend@*", "#vorn", 50, true) +
                                         user_entry("plain", "*!*plain@*", "#vorn", 50, false))));
    auto& [ircd, bot, owner] = run();
    Client plain, stranger, friend_;
    ASSERT_TRUE(connect_all_and_join(ircd.port(), {{plain, "Plain", "plain"},
                                                   {stranger, "Stranger", "stranger"},
                                                   {friend_, "Friend", "friend"}}));
    owner.expect(mode_by("Vorn", "#vorn", "+o", "Friend"), "+o Friend");
    EXPECT_TRUE(owner.quiet_for(
        [](const Line& l) {
            return l.command == "MODE" && (l.raw.find("Plain") != std::string::npos ||
                                           l.raw.find("Stranger") != std::string::npos);
        },
        2000ms))
        << owner.recent();
}

// The stored password of the first user of a userlist written by seedlist
// with `password` typed on its standard input; "" when seedlist failed.
std::string seedlist_pass(const std::string& password) {
    test::ScratchDir dir("vorn-seed");
    test::RunOptions o;
    o.args = {dir / "seed.users", "keeper", "*!*keeper@*"};
    o.input = password + "\n";
    const test::RunResult r = test::run_program(VORN_SEEDLIST_BIN, o);
    std::istringstream f(dir.read("seed.users"));
    std::string line, pass;
    while (std::getline(f, line)) {
        if (line.rfind("pass\t\t", 0) == 0) pass = line.substr(6);
    }
    return r.exited && r.status == 0 ? pass : "";
}

// A user with a password is not opped on joining and is refused commands
// until VERIFY; the right password opps him on the bot's channels. The
// password is the Argon2id string that seedlist writes.
TEST_F(Users, PasswordUserMustVerifyFirst) {
    limit(45s);
    const std::string hash = seedlist_pass("s3cret-pw");
    ASSERT_EQ(hash.rfind(ARGON2ID_PREFIX, 0), 0u) << hash;
    ASSERT_TRUE(start_standard_bot(
        standard_spec(user_entry("keeper", "*!*keeper@*", "#vorn", 60, true, hash))));
    auto& [ircd, bot, owner] = run();
    Client keeper;
    ASSERT_TRUE(keeper.connect_and_join(ircd.port(), "Keeper", "keeper"));
    EXPECT_TRUE(owner.quiet_for(mode_by("Vorn", "#vorn", "+o", "Keeper"), 2500ms))
        << "opped on join without verifying";

    keeper.privmsg("Vorn", "!op #vorn");
    keeper.expect(notice_from("Vorn", "Use \"VERIFY\" to get verified first"), "the VERIFY demand");
    EXPECT_TRUE(owner.quiet_for(mode_by("Vorn", "#vorn", "+o", "Keeper"), 1000ms));
    keeper.privmsg("Vorn", "VERIFY wrong-one");
    keeper.expect(notice_from("Vorn", "Incorrect password, not authorized"),
                  "the wrong password refused");
    // Said in the channel, VERIFY is ignored (the password would be public).
    keeper.privmsg("#vorn", "VERIFY s3cret-pw");
    EXPECT_TRUE(keeper.quiet_for(notice_from("Vorn", "You are now officially immortal"), 1500ms));

    keeper.privmsg("Vorn", "VERIFY s3cret-pw");
    keeper.expect(notice_from("Vorn", "You are now officially immortal"), "verification");
    owner.expect(mode_by("Vorn", "#vorn", "+o", "Keeper"), "+o Keeper after VERIFY");
    keeper.privmsg("Vorn", "VERIFY s3cret-pw");
    keeper.expect(notice_from("Vorn", "You have already been authorized"), "already authorized");
}

// ADD and SHIT by private message, SAVELISTS, and a restart that reads the
// saved lists back: the added user is opped and the shitlisted one kicked.
TEST_F(Users, AddShitSavelistsAndRestart) {
    limit(90s);
    ASSERT_TRUE(start_standard_bot(standard_spec()));
    auto& [ircd, bot, owner] = run();

    owner.privmsg("Vorn", "!add pal #vorn *!*pal@* 50 1");
    owner.expect(notice_from("Vorn", "pal has been added as *!*pal@* on #vorn"), "ADD reply");
    owner.expect(notice_from_starting("Vorn", "Access level: 50  Auto-op: Yes  Protect level: 0"),
                 "ADD details");
    owner.privmsg("Vorn", "!add pal #vorn *!*pal2@* 50 1");
    owner.expect(notice_from("Vorn", "Handle pal is already in use"), "a second ADD of the handle");
    owner.privmsg("Vorn", "!shit #vorn *!*jerk@* 2 Bye jerk");
    owner.expect(notice_from_starting("Vorn", "The user has been shitted as "), "SHIT reply");
    owner.expect(notice_from_starting("Vorn", "The shitlist will expire: "), "SHIT expiry");
    owner.privmsg("Vorn", "!savelists");
    owner.expect(notice_from("Vorn", "Lists saved to file userlist.vorn"), "SAVELISTS reply");

    std::string saved = bot.file("userlist.vorn");
    EXPECT_NE(
        saved.find("\nhandle\t\tpal\nmask\t\t*!*pal@*\naop\nchannel\t\t#vorn\naccess\t\t50\n"),
        std::string::npos)
        << saved;
    EXPECT_NE(saved.find("\nshit\t\t"), std::string::npos) << saved;
    EXPECT_NE(saved.find("reason\t\tBye jerk\n"), std::string::npos) << saved;

    // Restart on the saved file; the owner leaves so the bot finds the
    // channel empty again and is its op.
    owner.send("PART #vorn");
    bot.process().signal(SIGTERM);
    ASSERT_TRUE(bot.process().wait_exit(after(10000ms))) << "the bot did not exit on SIGTERM";
    bot.start();
    ASSERT_TRUE(join_once_bot_is_op(owner));
    owner.expect(mode_by("Vorn", "#vorn", "+o", "Owner"), "the owner opped after the restart");

    Client pal, jerk;
    ASSERT_TRUE(pal.connect_and_join(ircd.port(), "Pal", "pal"));
    owner.expect(mode_by("Vorn", "#vorn", "+o", "Pal"), "the added user opped after the restart");
    ASSERT_TRUE(jerk.connect(ircd.port(), "Jerk", "jerk"));
    jerk.send("JOIN #vorn");
    auto k = owner.wait_for(kick_by("Vorn", "#vorn", "Jerk"));
    ASSERT_TRUE(k) << "the shitlisted user was not kicked after the restart\n" << owner.recent();
    EXPECT_TRUE(ends_with(k->last(), " Owner: Bye jerk")) << k->raw;
}

}  // namespace
}  // namespace vorn::e2e

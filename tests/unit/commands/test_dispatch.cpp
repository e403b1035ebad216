// The command dispatcher: what counts as a command, who may run it, and
// what is answered (or not) on the wire.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "commands/help.h"
#include "core/tracked.h"
#include "dispatch_fixture.h"
#include "irc/spy.h"
#include "structs.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

const char* const OP_USAGE = "Usage: OP [channel] [nick|mask]";

class DispatchTest : public DispatchFixture {};

TEST_F(DispatchTest, TableHasEveryRowInOrderWithItsBits) {
    ASSERT_EQ(mcmd_count(), 113);
    EXPECT_STREQ(mcmd[0].name, "ACCESS");
    EXPECT_STREQ(mcmd[112].name, "WHOM");
    EXPECT_EQ(mcmd[113].name, nullptr);
    for (int i = 1; i < mcmd_count(); i++) {
        EXPECT_LT(std::string(mcmd[i - 1].name), std::string(mcmd[i].name))
            << "rows out of order at " << mcmd[i].name;
    }
    // Every bit of every row has its effect through the dispatcher: the
    // refusals each one adds, so that no handler runs and nothing is recorded.
    struct Caller {
        const char* from;
        const char* nick;
        int level;
    };
    const Caller callers[] = {{STRANGER, "nobody", 0},
                              {HELPER, "helper", 10},
                              {OPER, "oper", 40},
                              {MASTER, "master", 90}};
    set_toggle(VAR_CC, 1);
    for (int i = 0; i < mcmd_count(); i++) {
        const OnMsg& r = mcmd[i];
        const std::string name = r.name;
        SCOPED_TRACE(name);
        const int level = r.flags & CF_LEVEL;
        if (level > 0) {  // below the level: silence
            const Caller* below = nullptr;
            for (const Caller& c : callers)
                if (c.level < level) below = &c;
            say(below->from, "Vorn", "-" + name + " x");
            EXPECT_EQ(notices(below->nick), Lines{}) << "level " << level;
        }
        if (r.flags & CF_NOPUB) {  // never from a channel, not even the owner's
            say(OWNER, "#chan", "-" + name + " x");
            EXPECT_EQ(notices("owner"), Lines{});
        }
        if (r.flags & CF_CC) {  // not a command without the command character
            say(OWNER, "Vorn", name + " x");
            EXPECT_EQ(notices("owner"), Lines{});
        }
        if ((r.flags & CF_ARGS) && !(r.flags & CF_DCC)) {  // the usage line instead
            say(OWNER, "Vorn", "-" + name);
            const Lines got = notices("owner");
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind("Usage: " + name, 0), 0u) << got[0];
        }
        EXPECT_EQ(bot->lastcmds[0], nullptr) << "a refused command ran";
    }
}

// Whether a line is a command at all: the CC toggle, the command character,
// the bot's nick in front, and case.
TEST_F(DispatchTest, CommandCharacterNickAndCcToggle) {
    struct Case {
        int cc;
        const char* text;
        Lines want;
    };
    const Case cases[] = {
        {1, "usage op", {}},
        {1, "-usage op", {OP_USAGE}},
        {1, "-UsAgE op", {OP_USAGE}},
        {1, "Vorn usage op", {OP_USAGE}},
        {1, "vORN -usage op", {OP_USAGE}},
        {1, "Vorn: usage op", {}},
        {1, "Vorn, usage op", {}},
        {1, "Vorn", {}},
        {1, "   ", {}},
        {1, "-", {}},
        {1, "-nosuch", {"Squeeze me?"}},
        {1, "nosuch", {}},
        {1, "Vorn nosuch", {"Squeeze me?"}},
        {0, "usage op", {OP_USAGE}},
        {0, "nosuch", {"Squeeze me?"}},
        {0, "-usage op", {OP_USAGE}},
    };
    for (const Case& c : cases) {
        set_toggle(VAR_CC, c.cc);
        say(OWNER, "Vorn", c.text);
        EXPECT_EQ(notices("owner"), c.want) << "CC " << c.cc << ": \"" << c.text << "\"";
    }
}

TEST_F(DispatchTest, ShellLinesCountAsHavingTheCommandCharacter) {
    shell_cmd = 1;
    say(SHELLMASK, "Vorn", "chaccess op 45");
    EXPECT_EQ(level_needed("OP"), 45);
    EXPECT_EQ(notices("s"), Lines{});  // replies to the shell go nowhere
}

TEST_F(DispatchTest, UnknownWordFromLevelZeroCallerIsNotSqueezed) {
    say(STRANGER, "Vorn", "-nosuch");
    say(STRANGER, "Vorn", "Vorn nosuch");
    EXPECT_EQ(notices("nobody"), Lines{});
    say(HELPER, "Vorn", "-nosuch");
    EXPECT_EQ(notices("helper"), Lines{"Squeeze me?"});
}

TEST_F(DispatchTest, AliasesMatchAndKeepTheirNameInUsageAndHistory) {
    mstrcpy(&row("USAGE")->alias, "HOWTO");
    mstrcpy(&row("CTCP")->alias, "CT");
    say(OWNER, "Vorn", "-howto op");
    say(OWNER, "Vorn", "-usage howto");  // USAGE knows aliases too
    say(OWNER, "Vorn", "-ct");           // CF_ARGS through an alias
    say(OWNER, "Vorn", "-ctcp");
    EXPECT_EQ(notices("owner"), (Lines{OP_USAGE, "Usage: USAGE <command>", "Usage: (missing)",
                                       "Usage: CTCP <nick|channel> <request>"}));
    EXPECT_NE(lastcmd(1).find("] HOWTO "), std::string::npos) << lastcmd(1);
}

TEST_F(DispatchTest, ArgumentsRequiredGetTheUsageLineAndRunNothing) {
    say(OWNER, "Vorn", "-wall");
    say(OWNER, "Vorn", "-wall   ");
    EXPECT_EQ(notices("owner"),
              (Lines{"Usage: WALL [channel] <message>", "Usage: WALL [channel] <message>"}));
    EXPECT_EQ(bot->lastcmds[0], nullptr);
}

TEST_F(DispatchTest, LevelsAndRefusalsAreSilent) {
    say(OPER, "Vorn", "-chaccess op");  // 90 needed, 40 held
    say(OPER, "#chan", "-chaccess op");
    say(STRANGER, "Vorn", "-usage op");  // 10 needed
    EXPECT_EQ(notices("oper"), Lines{});
    EXPECT_EQ(notices("nobody"), Lines{});
    EXPECT_EQ(bot->lastcmds[0], nullptr);

    add_user("otherbot", 200, "*!bot@bots.example");  // callers above 100
    say("twin!bot@bots.example", "Vorn", "-usage op");
    EXPECT_EQ(notices("twin"), Lines{});
}

TEST_F(DispatchTest, ShitlistedCallerIsIgnored) {
    add_to_shitlist("*!own@owner.example", 2, "*", "owner", "no", now, now + 3600);
    say(OWNER, "Vorn", "-usage op");
    EXPECT_EQ(notices("owner"), Lines{});
    EXPECT_EQ(bot->lastcmds[0], nullptr);
}

TEST_F(DispatchTest, PublicCommands) {
    say(OWNER, "#chan", "-usage op");
    EXPECT_EQ(notices("owner"), Lines{OP_USAGE});
    // Password commands are never taken from a channel, not even the owner's;
    // the debug log names the command word, never the password.
    ScratchDir dir("vorn-dispatch-debug");
    debug_fd = ::open(dir.file("debug.log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(debug_fd, 0);
    dodebug = 1;
    say(OWNER, "#chan", "verify Secret9");
    say(OWNER, "#chan", "-passwd Old7 New8");
    say(OWNER, "#chan", "Vorn setpass helper Set6");
    dodebug = 0;
    ::close(debug_fd);
    debug_fd = -1;
    const std::string text = dir.read("debug.log");
    EXPECT_NE(text.find("(on_msg) Public command (VERIFY) ignored\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(on_msg) Public command (PASSWD) ignored\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(on_msg) Public command (SETPASS) ignored\n"), std::string::npos) << text;
    for (const char* pw : {"Secret9", "Old7", "New8", "Set6"}) {
        EXPECT_EQ(text.find(pw), std::string::npos) << pw;
    }
    EXPECT_EQ(notices("owner"), Lines{});
    EXPECT_EQ(lastcmd(0).find("PASSWD"), std::string::npos);
    EXPECT_EQ(lastcmd(0).find("VERIFY"), std::string::npos);
    // Without the command character public text is no command.
    say(OWNER, "#chan", "usage op");
    EXPECT_EQ(notices("owner"), Lines{});
    // PUB off: nothing in the channel is a command.
    set_toggle(VAR_PUB, 0);
    say(OWNER, "#chan", "-usage op");
    say(OWNER, "&local", "Vorn usage op");
    EXPECT_EQ(notices("owner"), Lines{});
    // Unknown words in public are channel text, never "Squeeze me?".
    set_toggle(VAR_PUB, 1);
    say(OWNER, "#chan", "-nosuch");
    EXPECT_EQ(notices("owner"), Lines{});
}

TEST_F(DispatchTest, PasswordUsersMustVerifyForProtectedCommands) {
    char hash[PASSBUF];
    makepass(hash, "Sesame42");
    add_user("locked", 50, "*!lk@locked.example", hash);
    const char* LOCKED = "locked!lk@locked.example";
    say(LOCKED, "Vorn", "-usage op");
    EXPECT_EQ(notices("locked"), Lines{"Use \"VERIFY\" to get verified first"});
    EXPECT_EQ(bot->lastcmds[0], nullptr);
    // Commands without CF_PASS still run (and are recorded); VERIFY answers
    // a wrong password itself.
    say(LOCKED, "Vorn", "-down");
    say(LOCKED, "Vorn", "-bye");
    say(LOCKED, "Vorn", "verify guess");
    EXPECT_EQ(notices("locked"), Lines{"Incorrect password, not authorized"});
    EXPECT_NE(lastcmd(0).find("] VERIFY "), std::string::npos) << lastcmd(0);
    EXPECT_NE(lastcmd(1).find("] BYE "), std::string::npos) << lastcmd(1);
    EXPECT_NE(lastcmd(2).find("] DOWN "), std::string::npos) << lastcmd(2);
    EXPECT_EQ(lastcmd(0).find("guess"), std::string::npos) << lastcmd(0);
    say(LOCKED, "Vorn", "-usage op");  // a wrong password verifies nothing
    EXPECT_EQ(notices("locked"), Lines{"Use \"VERIFY\" to get verified first"});

    // The right password: the command runs, the history keeps no password,
    // and every line keeps the verification fresh.
    say(LOCKED, "Vorn", "verify Sesame42");
    EXPECT_EQ(notices("locked"), Lines{"You are now officially immortal"});
    EXPECT_EQ(lastcmd(0).find("Sesame42"), std::string::npos) << lastcmd(0);
    aTime* auth = find_time(&current->Auths, LOCKED);
    ASSERT_NE(auth, nullptr);
    auth->time = now - 500;
    say(LOCKED, "Vorn", "-usage op");
    EXPECT_EQ(notices("locked"), Lines{OP_USAGE});
    EXPECT_EQ(auth->time, now);
    // A caller without a password is never asked.
    say(OPER, "Vorn", "-usage op");
    EXPECT_EQ(notices("oper"), Lines{OP_USAGE});
}

TEST_F(DispatchTest, DccCommandWithoutChatIsHeldForTheChat) {
    say(OWNER, "Vorn", "-help");
    Lines sent = pipe->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("PRIVMSG owner :\001DCC CHAT CHAT 0 ", 0), 0u) << sent[0];
    ASSERT_NE(bot->ClientList, nullptr);
    EXPECT_STREQ(bot->ClientList->rest, "-help");
    EXPECT_EQ(need_dcc, 1);
    EXPECT_EQ(bot->lastcmds[0], nullptr);
    say(OWNER, "Vorn", "-usage op");  // no CF_DCC: need_dcc falls back
    EXPECT_EQ(need_dcc, 0);
    EXPECT_EQ(notices("owner"), Lines{OP_USAGE});
}

TEST_F(DispatchTest, HistoryHoldsTwentyFullEntriesNewestFirst) {
    const std::string handle(31, 'h');
    add_user(handle.c_str(), 60, "*!long@long.example");
    const std::string alias = "AVERYLONGALIASFORTHEUSAGECOMMAND";
    mstrcpy(&row("USAGE")->alias, alias.c_str());
    const std::string who = "long!long@long.example";
    for (int i = 0; i < 21; i++) say(who.c_str(), "Vorn", i == 0 ? "-usage first" : "-usage op");
    say(who.c_str(), "Vorn", "-" + alias + " op");
    const std::string want =
        std::string("[") + time2medium(now) + "] " + alias + " " + handle + "[60] (*@long.example)";
    EXPECT_EQ(lastcmd(0), want);
    char hhmm[8];
    stringcpy(hhmm, time2medium(now));
    EXPECT_EQ(lastcmd(1),
              std::string("[") + hhmm + "] USAGE      " + handle + "[60] (*@long.example)");
    for (int i = 0; i < LASTCMDS; i++) ASSERT_NE(bot->lastcmds[i], nullptr) << i;
    // 22 commands: the first two were pushed out.
    EXPECT_EQ(notices("long").size(), 22u);

    // A caller who deletes their own record is recorded without one.
    say(OWNER, "Vorn", "-del owner");
    EXPECT_EQ(notices("owner"), Lines{"User owner has been purged"});
    EXPECT_EQ(lastcmd(0),
              std::string("[") + hhmm + "] DEL            Unknown[0] (*@owner.example)");

    say(STRANGER, "Vorn", "-nosuch");  // not recorded
    set_level("USAGE", 0);
    say(STRANGER, "Vorn", "-usage op");
    EXPECT_EQ(lastcmd(0),
              std::string("[") + hhmm + "] USAGE          Unknown[0] (*@stranger.example)");
}

constexpr int CONNECTED = DCC_CHAT | DCC_ACTIVE;
constexpr int WAITING = DCC_CHAT | DCC_WAIT;

TEST_F(DispatchTest, PrivateTextOfAChatUserIsPartylineTalk) {
    aBot* other = add_bot("Other");
    Chat helper(bot, HELPER, CONNECTED);
    Chat oper(bot, OPER, CONNECTED);
    Chat waiting(bot, MASTER, WAITING);
    Chat far(other, "far!f@far.example", CONNECTED);

    int pu[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pu), 0);
    ::fcntl(pu[1], F_SETFL, O_NONBLOCK);
    other->pipeuser = new aPipeUser{};  // freed with its bot
    other->pipeuser->sock = pu[0];

    say(HELPER, "Vorn", "hello all");  // echo off by default
    char buf[256] = {};
    const ssize_t n = ::read(pu[1], buf, sizeof buf - 1);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
              ":0!pipe@quillvorn PRIVMSG Other :hello all\n");
    EXPECT_EQ(oper.lines(), Lines{"<helper> hello all"});
    EXPECT_EQ(far.lines(), Lines{"<helper> hello all"});
    EXPECT_EQ(helper.lines(), Lines{});
    EXPECT_EQ(waiting.lines(), Lines{});
    EXPECT_EQ(current, bot);

    find_handle("helper")->echo = 1;
    say(HELPER, "Vorn", "again");
    EXPECT_EQ(helper.lines(), Lines{"<helper> again"});

    Chat stranger(bot, STRANGER, CONNECTED);  // no record: always the echo
    say(STRANGER, "Vorn", "-nosuch");         // level 0: talk, not "Squeeze me?"
    EXPECT_EQ(stranger.lines(), Lines{"<nobody> -nosuch"});
    EXPECT_EQ(oper.lines(), (Lines{"<helper> again", "<nobody> -nosuch"}));

    say(OPER, "Vorn", "-nosuch");  // replies go into the chat
    EXPECT_EQ(oper.lines(), Lines{"Squeeze me?"});
    EXPECT_EQ(notices("oper"), Lines{});
    ::close(pu[1]);
}

TEST_F(DispatchTest, PasswordsTypedAsTalkAreHiddenFromTheListeners) {
    Chat talker(bot, STRANGER, CONNECTED);
    Chat oper(bot, OPER, CONNECTED);
    // SETPASS and ADD need the command character while CC is on: without
    // it the line is talk, and the password in it is not passed on.
    say(STRANGER, "Vorn", "setpass joe sesame");
    say(STRANGER, "Vorn", "add joe #c joe 50 0 0 sesame");
    say(STRANGER, "Vorn", "just talk");
    EXPECT_EQ(oper.lines(),
              (Lines{"<nobody> setpass [hidden]", "<nobody> add [hidden]", "<nobody> just talk"}));
}

TEST_F(DispatchTest, DccCommandsRunOnlyInAConnectedChat) {
    Chat chat(bot, HELPER, CONNECTED);
    Chat waiting(bot, MASTER, WAITING);
    say(HELPER, "Vorn", "-help 10");
    Lines got = chat.lines();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.back(),
              "[\x1f"
              "End of Help\x1f]");
    EXPECT_EQ(need_dcc, 1);
    say(MASTER, "Vorn", "-help");  // the offer is still waiting: nothing runs
    EXPECT_EQ(waiting.lines(), Lines{});
    EXPECT_EQ(notices("master"), Lines{});
}

TEST_F(DispatchTest, OtherPrivateTextGoesToSpyMessageSubscribers) {
    Chat spy(bot, OWNER, CONNECTED);
    add_msglist("spymsg", OWNER);
    say(STRANGER, "Vorn", "hi there");
    say(STRANGER, "Vorn", "[wallop] news");
    EXPECT_EQ(spy.lines(),
              (Lines{"[message] <nobody> hi there", "[message] <nobody> [wallop] news"}));
    set_toggle(VAR_IWM, 1);
    for (const char* text : {"[wallop] news", "(x)",
                             "\x02"
                             "bold",
                             "\x16"
                             "rev",
                             "\x1f"
                             "ul"}) {
        say(STRANGER, "Vorn", text);
    }
    say(STRANGER, "Vorn", "plain");
    EXPECT_EQ(spy.lines(), Lines{"[message] <nobody> plain"});
}

TEST_F(DispatchTest, SpyToggleAnnouncesEveryCommand) {
    Chat stat(bot, OWNER, CONNECTED);
    add_msglist("statmsg", OWNER);
    set_toggle(VAR_SPY, 1);
    say(OPER, "Vorn", "-usage op");
    Lines got = stat.lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("] :oper[40]: Executing USAGE[10]"), std::string::npos) << got[0];
}

}  // namespace
}  // namespace vorn::test

// The debug log and the dump: the log's open rules and switching itself
// off, DEBUG with its file named after the clock, SIGUSR2 and -X, a dump of
// a whole process state that lists every record and marks no block a leak,
// an orphaned block marked "(Leak)", and no password in any dump.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/dump.h"
#include "app/main.h"
#include "bot_fixture.h"
#include "commands/commands.h"
#include "core/debug.h"
#include "irc/combot.h"

namespace vorn::test {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The lines of the memory section of a dump.
Lines memory_lines(const std::string& dump) {
    Lines out;
    std::size_t at = dump.find("> Memory allocations\n");
    if (at == std::string::npos) return out;
    std::istringstream in(dump.substr(at));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line != "  ; ---") out.push_back(line);
    return out;
}

std::string hex(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.8lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
    return buf;
}

class DebugTest : public BotFixture {
protected:
    void SetUp() override {
        BotFixture::SetUp();
        set_clock_utc(MARCH_5_2004);
        ASSERT_TRUE(dir.enter("vorn-debug"));
        start_bot("Quill", "quill@bot.test");
        make_user("owner", 100, "*", {"*!*owner@owner.test"});
    }
    void TearDown() override {
        BotFixture::TearDown();
        dir.release();
    }
    std::string dump_name() const { return dir.file("debug.1078488000"); }
    // Writes a dump as DEBUG does and returns its text.
    std::string dump() {
        do_debug();
        return read_file(dump_name());
    }

    static constexpr const char* OWNER = "Owner!owner@owner.test";
    ScratchDir dir;
};

TEST_F(DebugTest, LogWritesOnlyInDebugModeAndSwitchesItselfOff) {
    const std::string log = dir.file("vorn.log");
    stringcpy(debugfile, log.c_str());
    debug("(test) nothing\n");
    EXPECT_FALSE(exists(log)) << "debug mode off: nothing opened";
    EXPECT_EQ(debug_fd, -1);

    dodebug = 1;
    debug("(test) %s %i\n", "one", 1);
    debug("(test) two\n");
    EXPECT_EQ(read_file(log), "(test) one 1\n(test) two\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A log file that cannot be opened switches debug mode off.
    ::close(debug_fd);
    debug_fd = -1;
    stringcpy(debugfile, dir.file("no/such/dir/vorn.log").c_str());
    debug("(test) lost\n");
    EXPECT_EQ(dodebug, 0);
    EXPECT_EQ(debug_fd, -1);

    // So does a failing write, for good.
    dodebug = 1;
    debug_fd = ::open("/dev/null", O_RDONLY);
    debug("(test) lost too\n");
    EXPECT_EQ(dodebug, 0);
}

TEST_F(DebugTest, DebugCommandWritesADumpAndLeavesTheRunningLogAsItWas) {
    const std::string log = dir.file("vorn.log");
    stringcpy(debugfile, log.c_str());
    dodebug = 1;
    debug("(test) before\n");
    const int fd = debug_fd;
    say_to(OWNER, "Quill", "-debug");
    EXPECT_EQ(notices_to("Owner", pipe->sent(), nullptr),
              (Lines{"Debug information has been written to file"}));
    EXPECT_EQ(dodebug, 1);
    EXPECT_EQ(debug_fd, fd);
    const std::string logged = read_file(log);
    EXPECT_EQ(logged.rfind("(test) before\n", 0), 0u) << logged;
    EXPECT_NE(logged.find("(do_debug) init...\n(do_debug) all done.\n"), std::string::npos)
        << "the dump goes to its own file, not into the log:\n"
        << logged;
    std::string text = read_file(dump_name());
    EXPECT_EQ(text.rfind(std::string("; VERSION\t\t\"") + VERSION + "\"\n", 0), 0u) << text;

    // The next DEBUG, a second later, makes a new file.
    now += 1;
    do_debug();
    EXPECT_TRUE(exists(dir.file("debug.1078488001")));
}

TEST_F(DebugTest, DumpThatCannotBeWrittenIsReported) {
    ASSERT_EQ(::mkdir(dump_name().c_str(), 0700), 0);           // the name is taken by a directory
    do_debug(const_cast<char*>(OWNER), nullptr, nullptr, 100);  // DEBUG
    EXPECT_EQ(notices_to("Owner", pipe->sent(), nullptr),
              (Lines{"Unable to write debug information to file"}));
}

TEST_F(DebugTest, SigUsr2AndTheExitPathWithDashXWriteTheDump) {
    // The signal path sets the clock itself: the dump is named after it.
    const time_t before = std::time(nullptr);
    sig_usr2(SIGUSR2);
    handle_signals();
    const time_t after = std::time(nullptr);
    bool found = false;
    for (time_t t = before; t <= after; t++)
        found = found || exists(dir.file("debug." + std::to_string(t)));
    EXPECT_TRUE(found);

    EXPECT_EXIT(
        {
            debug_on_exit = 1;
            now = MARCH_5_2004 + 50;
            exit_process(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(exists(dir.file("debug.1078488050")));
}

// What a dump of the session of DumpListsEveryRecord... shows.
const char* const kDumpHas[] = {"; nick\t\t\"Quill\"",
                                "; nick\t\t\"Vornet\"",
                                "; name\t\t\"#one\"",
                                "; name\t\t\"#two\"",
                                "; name\t\t\"#three\"",
                                "; Alice\t\t\"alice@alice.test\"",
                                "; Bob\t\t\"bob@bob.test\"",
                                "; Carol\t\t\"carol@carol.test\"",
                                "; name\t\t\"owner\"",
                                "; name\t\t\"alice\"",
                                "; name\t\t\"carol\"",
                                "; \"*!*alice@other.test\"",
                                "; parm.shitmask\t\t\"*!*@bad.test\"",
                                "; parm.kicksay\t\t\"*frobnicate*\"",
                                "; name\t\t\"irc.one.test\"",
                                "; name\t\t\"irc.two.test\"",
                                "USERLIST_KICKSAY (3)",
                                "; connect\t\tCN_ONLINE (4)",
                                "; pass\t\t(set)",
                                "; pass\t\t(not set)"};

// A kicksay entry on `channel`, added by the owner.
void add_kicksay(const char* channel, const char* pattern, const char* reason) {
    aUser ks{};
    ks.used = 1;
    ks.ident = userident++;
    ks.type = USERLIST_KICKSAY;
    mstrcpy(&ks.chanp, channel);
    mstrcpy(&ks.whoadd, "Owner!owner@owner.test");
    mstrcpy(&ks.reason, reason);
    mstrcpy(&ks.parm.kicksay, pattern);
    add_record(ks);
}

#if VORN_LINK
// The link state of a linked process: its entity and password, one
// configured peer, a remote entity and a bot behind it.
void add_link_records() {
    mstrset(&my_entity, "quillnet");
    mstrset(&my_pass, "EntitySecret7");
    aLinkConf peer{};
    peer.used = 1;
    peer.ident = 1;
    stringcpy(peer.name, "peer");
    stringcpy(peer.pass, "PeerSecret3");
    stringcpy(peer.host, "127.0.0.1");
    peer.port = 7000;
    addstruct(&linkconfBASE, peer, &linkconfSIZE);
    aBotLink entity{};
    entity.used = 1;
    entity.ident = 7;
    entity.linktype = LN_REMOTE;
    entity.nodetype = LN_ENTITY;
    entity.sock = -1;
    stringcpy(entity.nick, "farnet");
    addstruct(&botlinkBASE, entity, &botlinkSIZE);
    aBotLink remote = entity;
    remote.ident = 8;
    remote.nodetype = LN_BOT;
    remote.uplink = 7;
    stringcpy(remote.nick, "FarBot");
    addstruct(&botlinkBASE, remote, &botlinkSIZE);
}
#endif

// A bot network as a session leaves it: two bots with channels and members,
// users with masks and passwords, a shitlist and a kicksay entry, a chat, a
// verification, a command history, servers and (full build) link peers.
TEST_F(DebugTest, DumpListsEveryRecordAndMarksNothingReachableAsALeak) {
    char hash[PASSBUF];
    makepass(hash, "Sesame42");
    make_user("alice", 50, "#one", {"*!*alice@alice.test", "*!*alice@other.test"}, hash);
    add_to_shitlist("*!*@bad.test", 100, "#one", OWNER, "go away", now, now + 3600);
    add_kicksay("#one", "*frobnicate*", "no swearing");
    aServer* sp = add_server("irc.one.test", 6667, "ServerSecret9");
    bot->server = sp->ident;
    add_server("irc.two.test", 6668, nullptr);
    join_as_reported(*pipe, bot, "#one", {{"Alice", "alice", "alice.test", "@"}});
    join_as_reported(*pipe, bot, "#two", {{"Bob", "bob", "bob.test", ""}});
    Chat chat(bot, "Alice!alice@alice.test");
    make_time(&bot->Auths, "Alice!alice@alice.test");
    add_service(&bot->ServicesList, "NickServ", "IDENTIFY x");
    say_to(OWNER, "Quill", "-access");  // one line of command history

    aBot* second = add_bot("Vornet");
    ServerPipe second_pipe(second);
    {
        BotSwitch sw(second);
        make_user("carol", 80, "*", {"*!*carol@carol.test"});
    }
    join_as_reported(second_pipe, second, "#three", {{"Carol", "carol", "carol.test", ""}});
#if VORN_LINK
    add_link_records();
#endif
    pipe->sent();

    const std::string text = dump();
    for (const char* want : kDumpHas) EXPECT_NE(text.find(want), std::string::npos) << want;
    EXPECT_NE(text.find("; DCC\t\t" + hex(chat.client())), std::string::npos);
#if VORN_LINK
    EXPECT_NE(text.find("; my_pass\t\t(set)"), std::string::npos);
    EXPECT_NE(text.find("\tName     = 'peer'\n\tPass     = (set)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  ; nick\t\t\"FarBot\"\n  ; ident\t\t8\n  ; linktype\t\tLN_REMOTE (5)\n"
                        "  ; nodetype\t\tLN_BOT (101)\n  ; uplink\t\t7: \"farnet\"\n"
                        "  ; sendlink\t\t0: <NULL>\n"),
              std::string::npos)
        << text;
#endif
    for (const char* secret : {"Sesame42", static_cast<const char*>(hash), "ServerSecret9",
                               "EntitySecret7", "PeerSecret3"})
        EXPECT_EQ(text.find(secret), std::string::npos) << "a password in the dump: " << secret;

    // Every live block is listed, and none of them as a leak.
    const Lines mem = memory_lines(text);
    EXPECT_EQ(mem.size(), live_blocks());
    for (const std::string& line : mem) EXPECT_EQ(line.find("(Leak)"), std::string::npos) << line;
    EXPECT_EQ(count_of(text, hex(bot) + "\t\tadd_bot"), 1);
    EXPECT_NE(text.find("\tmake_chanuser"), std::string::npos);

    {
        BotSwitch sw(second);
        free_userlist(second);
    }
    botlist = bot;  // the second bot was put first
    free_bot(second);
}

TEST_F(DebugTest, BlockThatNothingHoldsIsMarkedLeak) {
    char* orphan = nullptr;
    mstrcpy(&orphan, "nobody holds me");
    const Lines mem = memory_lines(dump());
    int leaks = 0;
    for (const std::string& line : mem) {
        if (line.find("(Leak)") == std::string::npos) continue;
        leaks++;
        EXPECT_EQ(line.rfind("  ; " + hex(orphan) + "\t\tmstrcpy", 0), 0u) << line;
        EXPECT_NE(line.find("\t16\t(Leak)\t" + std::string(atime(MARCH_5_2004))), std::string::npos)
            << line;
    }
    EXPECT_EQ(leaks, 1);
    MyFree(&orphan);
}

TEST(DebugHelpers, NamesOfStatesAndTimes) {
    EXPECT_STREQ(strdef(CNdefs, CN_BOTDIE), "CN_BOTDIE");
    EXPECT_STREQ(strdef(LNdefs, LN_DCCUSER), "LN_DCCUSER");
    EXPECT_STREQ(strdef(CNdefs, 1), "UNKNOWN");
    set_clock_utc(MARCH_5_2004);
    EXPECT_STREQ(atime(MARCH_5_2004), "Fri Mar  5 12:00:00 2004");
    EXPECT_STREQ(proc_lookup(reinterpret_cast<const void*>(&add_bot)), "add_bot");
    EXPECT_EQ(proc_lookup(reinterpret_cast<const void*>(&strdef)), nullptr);
}

}  // namespace
}  // namespace vorn::test

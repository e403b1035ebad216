// The configuration reader against fixture files: the exact standard output
// and the state it leaves (bots, channels, variables, servers, switches).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/cfgfile.h"
#include "config/vars.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "guard/measures.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "program.h"
#include "scratch_dir.h"

namespace vorn::test {
namespace {

const std::string kDir = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/config";

// Runs in the fixture directory so that messages name the file as given.
class CfgTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        saved_cwd_ = buf;
        ASSERT_EQ(::chdir(kDir.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
        VornTest::TearDown();
    }

    // Reads `name` in this process; returns what it printed.
    std::string read(const char* name) {
        stringcpy(configfile, name);
        testing::internal::CaptureStdout();
        readcfgfile();
        return testing::internal::GetCapturedStdout();
    }

    // Reads `name` in a child process that is expected to end; returns its
    // standard output and sets *status to its exit status.
    std::string read_fatal(const char* name, int* status) {
        std::fflush(stdout);
        ScratchDir dir("vorn-cfg");
        int fd = ::open(dir.file("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fd, 1);
            stringcpy(configfile, name);
            readcfgfile();
            std::fflush(stdout);
            ::_exit(99);  // readcfgfile returned
        }
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        ::close(fd);
        return dir.read("stdout");
    }

    static aBot* bot_named(const char* nick) {
        for (aBot* b = botlist; b != nullptr; b = b->next) {
            if (std::strcmp(b->nick, nick) == 0) return b;
        }
        return nullptr;
    }

private:
    std::string saved_cwd_;
};

TEST_F(CfgTest, SyntaxKeywordsAndStrayLines) {
    EXPECT_EQ(read("syntax.set"), read_file("syntax.out"));
    EXPECT_EQ(will.onotice, 1u);

    aBot* alpha = bot_named("Alpha");
    aBot* beta = bot_named("Beta");
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(botlist, beta);  // the last NICK heads the list
    EXPECT_EQ(current, beta);
    EXPECT_STREQ(alpha->login, "alogin");
    EXPECT_EQ(alpha->cmdchar, '!');
    EXPECT_STREQ(alpha->ircname, "The Alpha bot");
    EXPECT_STREQ(alpha->Userfile, "alpha.list");
    EXPECT_STREQ(beta->modes_to_send, "+iw");
    EXPECT_EQ(beta->cmdchar, '-');

    BotSwitch sw(alpha);
    aChan* one = find_channel("#one", 3);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(alpha->Channels, one);  // "#early" and "nohash" made no channel
    EXPECT_EQ(one->next, nullptr);
    EXPECT_STREQ(one->key, "key1");
    ASSERT_NE(one->topic, nullptr);
    EXPECT_STREQ(one->topic, "Welcome");
    EXPECT_STREQ(one->Vars[VAR_ENFM].strvalue, "+nt");  // SET ENFM is the text
    EXPECT_EQ(one->Vars[VAR_TOGENFM].value, 1);         // TOG ENFM the toggle
    EXPECT_EQ(one->Vars[VAR_RK].value, 1);              // no value: on
    EXPECT_EQ(one->Vars[VAR_SD].value, 0);              // off
    EXPECT_EQ(one->Vars[VAR_SO].value, 1);              // 2: on
    EXPECT_EQ(one->Vars[VAR_IK].value, 0);              // a word counts as 0
    EXPECT_EQ(one->Vars[VAR_MDL].value, 12);            // the invalid channel left #one current
    EXPECT_EQ(one->Vars[VAR_MBL].value, 7);             // out of range: unchanged
    EXPECT_EQ(one->Vars[VAR_AUB].value, 15);            // leading number
    EXPECT_EQ(alpha->DefaultVars[VAR_CDELAY].value, 9);
    EXPECT_EQ(alpha->DefaultVars[VAR_OPMODES].value, 4);
    EXPECT_EQ(alpha->DefaultVars[VAR_CLOAK].value, 0);
    EXPECT_EQ(alpha->DefaultVars[VAR_MDL].value, 7);  // channel SETs leave the bot alone
    ASSERT_NE(one->ServicesList, nullptr);
    EXPECT_STREQ(one->ServicesList->to, "ChanServ");
    EXPECT_STREQ(one->ServicesList->msg, "op #one");
    EXPECT_EQ(one->ServicesList->next, nullptr);
    EXPECT_EQ(alpha->ServicesList, nullptr);
    ASSERT_NE(beta->ServicesList, nullptr);
    EXPECT_STREQ(beta->ServicesList->msg, "identify secret words");

    EXPECT_EQ(beta->DefaultVars[VAR_MDL].value, 7);
    EXPECT_EQ(beta->sigmaster, 1u);
    EXPECT_EQ(alpha->sigmaster, 0u);
    EXPECT_EQ(sigmaster, 1);

    // Servers: the same host and port once; "#" ends the line; a bad port is 6667.
    struct Want {
        const char* name;
        int port;
        const char* pass;
    } want[] = {{"irc.example.org", 6668, ""},
                {"irc.two.org", 6667, ""},
                {"irc.three.org", 6667, "secret"},
                {"IRC.EXAMPLE.ORG", 6667, ""}};  // first named so; the later line is the same
    int used = 0;
    for (int i = 0; i < serverSIZE; i++) used += serverBASE[i].used ? 1 : 0;
    ASSERT_EQ(used, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(serverBASE[i].name, want[i].name) << i;
        EXPECT_EQ(serverBASE[i].port, want[i].port) << i;
        EXPECT_STREQ(serverBASE[i].pass, want[i].pass) << i;
    }
}

TEST_F(CfgTest, StartListStopsAfterThirtyCharacters) {
    EXPECT_EQ(read("manybots.set"), read_file("manybots.out"));
    // Without SIGMASTER the bot of the last NICK line is the signal master.
    EXPECT_EQ(botlist->sigmaster, 1u);
    EXPECT_STREQ(botlist->nick, "Alphabot05");
    EXPECT_EQ(sigmaster, 1);
}

TEST_F(CfgTest, LinkSettingsAndSecondSigmaster) {
    EXPECT_EQ(read("link.set"), read_file("link.out"));
    EXPECT_EQ(linkport, -1);  // no ENTITY: switched off
    EXPECT_EQ(my_entity, nullptr);
    ASSERT_NE(my_pass, nullptr);
    EXPECT_STREQ(my_pass, "short");
    EXPECT_EQ(will.autolink, 1u);
    int trusted = 0;
    for (int i = 0; i < linkconfSIZE; i++) {
        const aLinkConf& lc = linkconfBASE[i];
        if (std::strcmp(lc.name, "peer2") == 0) {
            EXPECT_EQ(lc.trust, 60);
        } else if (std::strcmp(lc.name, "peer") == 0) {
            EXPECT_EQ(lc.trust, 100) << "at most 100";
        }
        trusted += lc.trust > 0 ? 1 : 0;
    }
    EXPECT_EQ(trusted, 2);
    aBot* one = bot_named("One");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->sigmaster, 1u);
    EXPECT_EQ(bot_named("Two")->sigmaster, 0u);
}

TEST_F(CfgTest, FatalFilesEndWithTheirStatus) {
    struct Case {
        const char* set;
        const char* out;
        int status;
    } cases[] = {
        {"nonick.set", "nonick.out", 1},
        {"badnick.set", "badnick.out", 1},
        {"die.set", "die.out", 0},
        {"missing.set", "missing.out", 1},
    };
    for (const Case& c : cases) {
        int status = -1;
        EXPECT_EQ(read_fatal(c.set, &status), read_file(c.out)) << c.set;
        EXPECT_EQ(status, c.status) << c.set;
    }
}

TEST_F(CfgTest, SwitchesAndOverlongValues) {
    ScratchDir dir("vorn-cfg");
    std::string longpath(300, 'u');
    std::string text =
        "NOSIGNALS\nNOSHELLCMD\nNICK Solo\nUSERFILE ok.list\nUSERFILE " + longpath +
        "\nLOGIN averyverylonglogin\nCHANNEL #s\nSET ENFM +i\nSET ENFM +m\n"
        "TOPIC\nLINKPORT 5000\nENTITY me";  // a hand-edited last line without its end
    ASSERT_TRUE(dir.put("switches.set", text));
    std::string out = read(dir.file("switches.set").c_str());
    EXPECT_EQ(out,
              "init: Warning: USERFILE path too long (ignored)\ninit: Vorn(s) added [ Solo ]\n");
    EXPECT_EQ(will.signals, 0u);
    EXPECT_EQ(will.shellcmd, 0u);
    EXPECT_STREQ(botlist->Userfile, "ok.list");                      // refused, not cut
    EXPECT_STREQ(botlist->login, "averyverylo");                     // at most 11 characters
    EXPECT_STREQ(botlist->Channels->Vars[VAR_ENFM].strvalue, "+m");  // the old text released
    EXPECT_EQ(botlist->Channels->topic, nullptr);
    EXPECT_EQ(linkport, 5000);
    EXPECT_STREQ(my_entity, "me");  // the last line counts
}

TEST_F(CfgTest, ExampleConfigurationReadsCleanly) {
    const std::string path = std::string(VORN_SOURCE_DIR) + "/examples/vorn.set";
    EXPECT_EQ(read(path.c_str()), "init: Vorn(s) added [ Vorn, Quill ]\n");
    EXPECT_EQ(serverSIZE, 1);
    EXPECT_STREQ(botlist->Userfile, "vorn.list");
    EXPECT_STREQ(botlist->next->Userfile, "quill.list");
    EXPECT_EQ(botlist->sigmaster, 1u);
    const aChan* quillvorn = botlist->next->Channels;
    ASSERT_NE(quillvorn, nullptr);
    EXPECT_EQ(parse_ladder(quillvorn->Vars[VAR_LADDER].strvalue).size(), 4u);
    EXPECT_EQ(quillvorn->Vars[VAR_BANTIME].value, 60);
}

// The programs themselves: the configuration's messages follow the banner on
// standard output, and the reduced build does not know the link keywords.
TEST_F(CfgTest, ProgramsPrintTheSameMessages) {
    struct Case {
        const char* program;
        const char* set;
        const char* out;
        int status;  // -1: decided by the later start-up steps
    } cases[] = {
        {VORN_BIN, "link.set", "link.out", -1},
        {VORN_LITE_BIN, "link.set", "link-lite.out", -1},
        {VORN_BIN, "nonick.set", "nonick.out", 1},
        {VORN_LITE_BIN, "syntax.set", "syntax.out", -1},
    };
    for (const Case& c : cases) {
        RunOptions opt;
        opt.args = {"-f", c.set};
        opt.cwd = kDir;
        opt.unprivileged = true;
        RunResult r = run_program(c.program, opt);
        ASSERT_TRUE(r.exited) << c.program << " " << c.set << " signal " << r.signal << " "
                              << r.err;
        if (c.status != -1) {
            EXPECT_EQ(r.status, c.status) << c.set;
        }
        const std::string want = read_file(c.out);
        std::size_t at = r.out.find(want);
        EXPECT_NE(at, std::string::npos) << c.program << " " << c.set << "\n" << r.out;
        // Nothing of the configuration's comes before its own messages.
        if (at != std::string::npos) {
            EXPECT_EQ(r.out.find("init: Warning:"), r.out.find("init: Warning:", at)) << c.set;
            EXPECT_EQ(r.out.find("init: Unknown"), r.out.find("init: Unknown", at)) << c.set;
        }
    }
}

}  // namespace
}  // namespace vorn::test

// Pipe users end to end with ngircd: IRC clients attach to the bot through
// its link port with PASS, NICK and USER (in one write and in three), take
// the bot's nick and channels as their own, see the channels' traffic and
// speak as the bot; the refusals close the connection, one pipe at a time,
// the pipe is freed when its client drops, and QUIT leaves only the pipe
// user's channels. A real client program (Python's irc library) attaches
// too.
#include "core/function.h"
#include "harness.h"
#include "irc/output.h"

namespace vorn::e2e {
namespace {

constexpr const char* kPipePass = "PipeSecret7";

std::string registration(const std::string& pass, const std::string& nick) {
    return "PASS " + pass + "\r\nNICK " + nick + "\r\nUSER " + nick + " 0 * :pipe user\r\n";
}

// Waits until the bot's debug log holds `text`.
bool log_gets(const Bot& bot, const std::string& text, std::chrono::milliseconds within = 5000ms) {
    auto deadline = after(within);
    while (Clock::now() < deadline) {
        if (bot.log_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the debug log never got \"" << text << "\"; its end:\n"
                  << tail_lines(bot.log_text(), 30);
    return false;
}

// True when a line the bot wrote to its server (its "[StS]" log lines)
// holds `text`.
bool sent_to_server(const Bot& bot, const std::string& text) {
    std::istringstream log(bot.log_text());
    std::string line;
    while (std::getline(log, line)) {
        if (line.find("[StS]") != std::string::npos && line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

BotSpec pipe_spec(int port) {
    const std::string hash = cipher(kPipePass);
    return standard_spec(user_entry("piper", "*!*piper@*", "*", 100, false, hash) +
                             user_entry("chanpiper", "*!*cp@*", "#vorn", 100, false, hash) +
                             user_entry("mate", "*!*mate@*", "*", 50, false, hash),
                         {"ENTITY pipes", "LINKPORT " + std::to_string(port)});
}

Pred welcome_of(const std::string& nick) {
    return [=](const Line& l) {
        return l.command == "001" && l.last() == "Welcome to the Internet Relay Network " + nick;
    };
}
Pred said_by(const std::string& nick, const std::string& chan, const std::string& text) {
    return [=](const Line& l) {
        return l.command == "PRIVMSG" && iequal(l.nick(), nick) && iequal(l.param(0), chan) &&
               l.last() == text;
    };
}
Pred part_of(const std::string& nick, const std::string& chan) {
    return [=](const Line& l) {
        return l.command == "PART" && iequal(l.nick(), nick) && iequal(l.param(0), chan);
    };
}

void expect_no_secret(const Bot& bot) {
    for (const char* file : {"bot.log", "LinkEvents"}) {
        const std::string text = bot.file(file);
        EXPECT_EQ(text.find(kPipePass), std::string::npos) << file;
        EXPECT_EQ(text.find("pipesecret7"), std::string::npos) << file;
    }
}

// Each refusal closes the connection, and says why only in the debug log.
// Each comes from an address of its own: the throttle counts them. Three
// failures from one address refuse the right password from it too, without
// a check.
void expect_refusals(const Bot& bot, int port) {
    const struct {
        const char* pass;
        const char* logged;
    } refused[] = {
        {"Other,piper,PipeSecret7", "No matching botnick found for pipeuser request"},
        {"Vorn,nobody,PipeSecret7", "No such user: nobody"},
        {"Vorn,chanpiper,PipeSecret7", "User chanpiper doesn't have global access"},
        {"Vorn,mate,PipeSecret7", "Access below 100 (50) or password mismatch"},
        {"Vorn,piper,pipesecret7", "Access below 100 (100) or password mismatch"},
    };
    int host = 10;
    for (const auto& r : refused) {
        SCOPED_TRACE(r.pass);
        Client c;
        ASSERT_TRUE(c.open(port, "pip", ("127.0.0." + std::to_string(host++)).c_str()));
        c.write_raw(registration(r.pass, "pip"));
        EXPECT_TRUE(c.closed_by_peer());
        EXPECT_FALSE(c.wait_for(numeric("001"), 0ms).has_value());
        EXPECT_TRUE(log_gets(bot, r.logged));
    }
    // Three failures from one address: the right password from it is
    // refused too, without a check.
    for (int i = 0; i <= 3; i++) {
        Client c;
        ASSERT_TRUE(c.open(port, "pip", "127.0.0.30"));
        c.write_raw(registration(i < 3 ? "Vorn,piper,wrong" : "Vorn,piper,PipeSecret7", "pip"));
        EXPECT_TRUE(c.closed_by_peer());
    }
    EXPECT_TRUE(log_gets(bot, "Too many failed logins from 127.0.0.30"));
}

// A second client is refused while the first is attached.
void expect_pipe_in_use(int port) {
    Client second;
    ASSERT_TRUE(second.open(port, "pop"));
    for (const char* part :
         {"NICK pop\r\n", "USER pop 0 * :pop\r\n", "PASS Vorn,piper,PipeSecret7\r\n"}) {
        second.write_raw(part);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(second.closed_by_peer());
    EXPECT_TRUE(second.expect(
        [](const Line& l) {
            return l.command == "NOTICE" && l.last() == "(Vorn) Pipe is already in use by piper";
        },
        "the pipe in use"));
}

class Pipe : public Scenario {};

TEST_F(Pipe, ScriptedClientsAttachSpeakAsTheBotAndLeave) {
    limit(120s);
    IrcServer ircd;
    const int port = free_port();
    Bot bot(ircd.port(), pipe_spec(port));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    ASSERT_TRUE(wait_for_port(port, after(15s)));
    owner.join("#pa");
    owner.join("#pb");

    expect_refusals(bot, port);

    // PASS, NICK and USER in one write: the welcome, the bot's nick, its
    // channel with its members, and the channel's traffic.
    Client first;
    ASSERT_TRUE(first.open(port, "pip"));
    first.write_raw(registration("Vorn,piper,PipeSecret7", "pip"));
    EXPECT_TRUE(first.expect(welcome_of("pip"), "the welcome"));
    EXPECT_TRUE(first.expect(
        [](const Line& l) {
            return l.command == "NICK" && l.nick() == "pip" && l.last() == "Vorn";
        },
        "the bot's nick as its own"));
    EXPECT_TRUE(first.expect(join_of("Vorn", "#vorn"), "the bot's channel"));
    EXPECT_TRUE(first.expect(
        [](const Line& l) {
            return l.command == "353" && iequal(l.param(2), "#vorn") &&
                   l.last().find("Owner") != std::string::npos;
        },
        "the channel's members"));
    owner.privmsg("#vorn", "hello pipe");
    EXPECT_TRUE(first.expect(said_by("Owner", "#vorn", "hello pipe"), "the channel's traffic"));

    expect_pipe_in_use(port);

    // The first drops; a new client, registering in three writes, is let in.
    first.close();
    ASSERT_TRUE(log_gets(bot, "[PPI] Closing connection to pipeuser"));
    Client third;
    ASSERT_TRUE(third.open(port, "pap"));
    for (const char* part :
         {"PASS Vorn,piper,PipeSecret7\r\n", "NICK pap\r\n", "USER pap 0 * :pap\r\n"}) {
        third.write_raw(part);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(third.expect(welcome_of("pap"), "the welcome"));
    EXPECT_TRUE(third.expect(join_of("Vorn", "#vorn"), "the bot's channel"));

    // JOIN with two channels joins the first only.
    third.send("JOIN #pa,#pb");
    EXPECT_TRUE(owner.expect(join_of("Vorn", "#pa"), "the bot joining #pa"));
    EXPECT_TRUE(third.expect(join_of("Vorn", "#pa"), "its own join of #pa"));
    third.send("PRIVMSG #pa :from the pipe");
    EXPECT_TRUE(owner.expect(said_by("Vorn", "#pa", "from the pipe"), "the pipe's message"));
    // PRIVMSG to "0" goes nowhere: the server, answering the PING behind
    // it, has not seen it (no "no such nick").
    third.send("PRIVMSG 0 :not for the server");
    EXPECT_TRUE(third.sync([](const Line&) { return false; }));
    EXPECT_FALSE(third.wait_for(numeric("401"), 0ms).has_value());
    EXPECT_FALSE(sent_to_server(bot, "not for the server"));
    EXPECT_TRUE(owner.quiet_for(join_of("Vorn", "#pb"), 500ms));

    // QUIT leaves the pipe user's channel, not the bot's own.
    third.send("QUIT :bye");
    EXPECT_TRUE(owner.expect(part_of("Vorn", "#pa"), "the bot leaving #pa"));
    EXPECT_TRUE(third.closed_by_peer());
    EXPECT_TRUE(owner.quiet_for(part_of("Vorn", "#vorn"), 1500ms));
    owner.privmsg("Vorn", "!say #vorn still here");
    EXPECT_TRUE(owner.expect(said_by("Vorn", "#vorn", "still here"), "the bot on #vorn"));

    bot.stop();
    expect_no_secret(bot);
}

// The Python client: registers with the password, reports its welcome and
// its channels, answers one channel message and quits; it ends itself after
// 30 seconds whatever happens.
constexpr const char* kPythonClient = R"PY(
import sys, time
import irc.client

port, password = int(sys.argv[1]), sys.argv[2]
done = []

def say(*words):
    print(*words, flush=True)

def on_welcome(c, e):
    say("welcome", e.target)

def on_join(c, e):
    say("join", e.source.split("!")[0], e.target)

def on_pubmsg(c, e):
    if e.arguments[0] == "hello python":
        c.privmsg(e.target, "python heard you as " + c.get_nickname())
        c.quit("done")
        done.append(1)

reactor = irc.client.IRC()
conn = reactor.server().connect("127.0.0.1", port, "pyp", password=password)
for event, handler in (("welcome", on_welcome), ("join", on_join), ("pubmsg", on_pubmsg)):
    conn.add_global_handler(event, handler)
deadline = time.time() + 30
while not done and time.time() < deadline:
    reactor.process_once(0.2)
sys.exit(0 if done else 1)
)PY";

bool python_irc_installed() {
    Process probe({{"/usr/bin/python3", "-c", "import irc.client"}, "", "/dev/null", true, {}});
    return probe.wait_exit(after(10s)) && probe.exit_code() == 0;
}

TEST_F(Pipe, APythonIrcClientAttaches) {
    if (!python_irc_installed()) GTEST_SKIP() << "python3-irc is not installed";
    limit(90s);
    IrcServer ircd;
    const int port = free_port();
    Bot bot(ircd.port(), pipe_spec(port));
    bot.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    ASSERT_TRUE(wait_for_port(port, after(15s)));

    TempDir dir("pyirc");
    dir.put("pipe_client.py", kPythonClient);
    Process py({{"/usr/bin/python3", dir / "pipe_client.py", std::to_string(port),
                 std::string("Vorn,piper,") + kPipePass},
                dir.path(),
                dir / "client.log",
                true,
                {}});
    auto joined = [&] { return read_file(dir / "client.log").find("join Vorn #vorn"); };
    auto deadline = after(15s);
    while (joined() == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(joined(), std::string::npos) << read_file(dir / "client.log");
    EXPECT_NE(read_file(dir / "client.log").find("welcome pyp"), std::string::npos);

    owner.privmsg("#vorn", "hello python");
    EXPECT_TRUE(owner.expect(said_by("Vorn", "#vorn", "python heard you as Vorn"),
                             "the client's answer through the bot"));
    EXPECT_TRUE(py.wait_exit(after(10s)));
    EXPECT_EQ(py.exit_code(), 0) << read_file(dir / "client.log");
    bot.stop();
    expect_no_secret(bot);
}

}  // namespace
}  // namespace vorn::e2e

// Bot administration commands through the dispatcher: the server list and
// connection switches, NICK, VIRTUAL, CMDCHAR, ECHO, AWAY, DIE, SHUTDOWN,
// RESET, REHASH (and the hang-up path), the status displays, the server
// queries, DO, CTCP, SERVICE and the DCC housekeeping, against exact replies
// and IRC lines.
#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "app/main.h"
#include "commands/admin.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "net/tls.h"
#include "tls_certs.h"
#include "usercmds_fixture.h"

// GCC 12 optimizing `"text" + std::string` reports a false -Wrestrict inside
// libstdc++ (the memcpy of basic_string::_M_replace); tests here build
// strings that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace vorn::test {
namespace {

// Test fixture that types each command as a user would and checks its effects. cmd returns the
// notices sent back to the caller, and server holds the other lines the bot sent. Once a Chat is
// open for the caller, the replies arrive in chat.lines() and cmd returns nothing until hang_up.
// Commands such as SERVER close the bot's connection, so a test calls reconnect before it expects
// further traffic. Some tests call a handler or a step of the main loop directly, then read the
// pipe themselves.
class AdminTest : public UserCmdsTest {
protected:
    void SetUp() override {
        UserCmdsTest::SetUp();
        // Tests rely on this channel later: REHASH is expected to send "WHO #c", and CORE to list
        // it as the current channel.
        enter("#c", {{"bob", "bob", "bob.example.org", ""}});
    }
    // A fresh server connection for the bot (SERVER and NEXTSERVER drop it).
    void reconnect(int state = CN_ONLINE) { pipe = std::make_unique<ServerPipe>(bot, state); }

    // A loopback port on which nothing listens.
    static int closed_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so the port is 0 and bind lets the kernel pick a free one.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        // Reads back the port that the kernel chose. It must happen before the close, which gives
        // the port up without listen ever having been called on it.
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        ::close(fd);
        // sin_port is in network byte order, while the server list holds ports in host order.
        return ntohs(sa.sin_port);
    }
    // A SERVER or ADDSERVER line with a TLS port and what it makes.
    struct TlsServerCase {
        std::string line;
        Lines replies;
        const char* host;  // null: nothing added
        // Compared with the new entry, so these mean nothing in a row whose host is null.
        int port, noverify, haspin;
        // Checked in every row, including ADDSERVER and refused lines, which must leave the login
        // as it was.
        const char* login;  // SERVER: the bot's login afterwards
        const char* pass;   // ADDSERVER: the entry's password
    };
    // Runs one line on a fresh connection and compares the replies, the login and the size of the
    // server list. If an entry is expected, its fields are compared too.
    void run_tls_server_case(const TlsServerCase& c) {
        SCOPED_TRACE(c.line);
        reconnect();
        const int before = serverSIZE;
        EXPECT_EQ(cmd(OWNER, c.line), c.replies);
        // Stands before the early return so that refused lines are covered as well: "+ fingerprint
        // 12 lg5" must not leave "lg5" behind as the login.
        EXPECT_STREQ(bot->login, c.login);
        if (c.host == nullptr) {
            EXPECT_EQ(serverSIZE, before);
            return;
        }
        // A new server goes to the end of the array, so the entry to look at is the last one. The
        // ASSERT stops the case before an index is taken from a list that did not grow.
        ASSERT_EQ(serverSIZE, before + 1);
        const aServer& sp = serverBASE[serverSIZE - 1];
        EXPECT_STREQ(sp.name, c.host);
        EXPECT_EQ(sp.port, c.port);
        EXPECT_EQ(sp.tls, 1);
        EXPECT_EQ(sp.noverify, c.noverify);
        EXPECT_EQ(sp.haspin, c.haspin);
        EXPECT_STREQ(sp.pass, c.pass);
        // rfind with position 0 is a starts-with test: "-server ..." matches and "-addserver ..."
        // does not. SERVER also picks the new entry as the next one to try, and refers to it by
        // ident rather than by array index.
        if (c.line.rfind("-server", 0) == 0) {
            EXPECT_EQ(bot->nextserver, sp.ident);
        }
    }
    // Returns the whole file. A file that cannot be opened gives an empty string, so a search for
    // a name in it fails the test instead of crashing it.
    static std::string read_text(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// ---------------------------------------------------------------- servers

TEST_F(AdminTest, ServerSwitchesToTheNamedServerWithPortLoginAndIrcName) {
    // The rows run in order and build on each other. The first gives port 0 and gets 6667; the
    // second sets login and IRC name; the third changes the login alone, so the IRC name of the
    // second is still expected.
    struct Case {
        std::string line;
        std::string reply;
        std::string host;
        int port;
        std::string login, ircname;
    } cases[] = {
        {"-server irc.a.example 0", "Trying new server: irc.a.example on port 6667",
         "irc.a.example", 6667, "qvorn", "WinVorn 1.0.0"},
        {"-server irc.b.example 7000 newlogin New Real Name",
         "Trying new server: irc.b.example on port 7000", "irc.b.example", 7000, "newlogin",
         "New Real Name"},
        // A word that is no number is the login; a long one is cut to 11.
        {"-server irc.c.example averyverylonglogin",
         "Trying new server: irc.c.example on port 6667", "irc.c.example", 6667, "averyverylo",
         "New Real Name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The row before closed the connection, and without a new one neither the reply nor the
        // QUIT could be read.
        reconnect();
        EXPECT_EQ(cmd(OWNER, c.line), Lines{c.reply});
        EXPECT_EQ(server, Lines{"QUIT :Trying new server, brb..."});
        EXPECT_EQ(bot->sock, -1);
        EXPECT_EQ(bot->connect, CN_NOSOCK);
        // nextserver holds an ident, so the entry is looked up by it instead of being used as an
        // index into serverBASE.
        const aServer* sp = find_server(bot->nextserver);
        ASSERT_NE(sp, nullptr);
        EXPECT_STREQ(sp->name, c.host.c_str());
        EXPECT_EQ(sp->port, c.port);
        EXPECT_STREQ(bot->login, c.login.c_str());
        EXPECT_STREQ(bot->ircname, c.ircname.c_str());
    }
    // The same server again is found, not added; a connection that is not
    // registered yet is closed without a QUIT.
    const int ident = bot->nextserver;
    // CN_TRYING stands for a connection whose registration is not finished, the state in which no
    // QUIT is expected.
    reconnect(CN_TRYING);
    EXPECT_EQ(cmd(OWNER, "-server IRC.C.EXAMPLE"),
              Lines{"Trying new server: IRC.C.EXAMPLE on port 6667"});
    EXPECT_EQ(server, Lines{});
    // The same ident although the name was typed in capitals: servers are matched without regard
    // to case, while the reply repeats the name as typed.
    EXPECT_EQ(bot->nextserver, ident);
    EXPECT_EQ(bot->sock, -1);
    reconnect();
    EXPECT_EQ(cmd(OWNER, "-server"), Lines{usage_of("SERVER")});
    // 99999 is a number but above 65535, so the line is refused; it does not fall back to being
    // read as a login, as a word without digits does.
    EXPECT_EQ(cmd(OWNER, "-server irc.d.example 99999"), Lines{usage_of("SERVER")});
}

// The first word is the login and the rest of the line the IRC name, as in SERVER after its host
// and port.
TEST_F(AdminTest, NextserverDropsTheConnectionAndTakesLoginAndIrcName) {
    EXPECT_EQ(cmd(OWNER, "-nextserver lg Other Name"), Lines{"Switching servers..."});
    EXPECT_EQ(server, Lines{"QUIT :Switching servers..."});
    EXPECT_EQ(bot->sock, -1);
    // No particular server is asked for, unlike after SERVER, which leaves the ident of its entry
    // here.
    EXPECT_EQ(bot->nextserver, 0);
    EXPECT_STREQ(bot->login, "lg");
    EXPECT_STREQ(bot->ircname, "Other Name");
}

TEST_F(AdminTest, AddserverAndDelserver) {
    // An empty list has its own reply, different from the one for a name that does not match. The
    // last row below expects it again once both entries are deleted.
    EXPECT_EQ(cmd(OWNER, "-delserver irc.x.example"), Lines{"No servers in serverlist!"});
    EXPECT_EQ(cmd(OWNER, "-addserver irc.x.example 6667"),
              Lines{"Attempting to add server irc.x.example 6667 to server list"});
    // The same host with another port is a second entry, not a duplicate, which is what makes the
    // name alone ambiguous below.
    EXPECT_EQ(cmd(OWNER, "-addserver irc.x.example 7000"),
              Lines{"Attempting to add server irc.x.example 7000 to server list"});
    ASSERT_EQ(serverSIZE, 2);
    // The order of the rows matters. With ports 6667 and 7000 listed, the bare name is refused as
    // ambiguous; after 7000 is deleted it fits one entry and deletes 6667. "7000x" gets the usage
    // line, so trailing letters are not dropped to make it 7000.
    run_rows({
        {OWNER,
         "-delserver irc.x.example",
         {"Several entries for irc.x.example exists, please specify port also"}},
        {OWNER, "-delserver irc.x.example 7000x", {usage_of("DELSERVER")}},
        {OWNER,
         "-delserver nosuch.example",
         {"No matching entries was found for nosuch.example:*"}},
        {OWNER,
         "-delserver irc.x.example 6668",
         {"No matching entries was found for irc.x.example:6668"}},
        {OWNER, "-delserver IRC.X.EXAMPLE 7000", {"Server has been deleted: IRC.X.EXAMPLE:7000"}},
        {OWNER,
         "-delserver irc.x.example 7000",
         {"No matching entries was found for irc.x.example:7000"}},
        {OWNER, "-delserver irc.x.example", {"Server has been deleted: irc.x.example:6667"}},
        {OWNER, "-delserver irc.x.example", {"No servers in serverlist!"}},
    });
    EXPECT_EQ(cmd(OWNER, "-addserver"), Lines{usage_of("ADDSERVER")});
}

// "+port" and "+" mark a TLS server in SERVER and ADDSERVER, with the
// verification options; a malformed fingerprint gets the usage line and
// adds nothing. DELSERVER takes the port as the server list shows it.
TEST_F(AdminTest, ServerAndAddserverTakeTlsPortsAndOptions) {
    // 62 + 2 = 64 hex digits, which make 32 bytes. The last byte, 0x0f, differs from the rest and
    // has a leading zero, so a parser that stops early or loses a digit is noticed.
    const std::string fp = std::string(62, 'a') + "0f";
    std::string colons;
    // Builds the other spelling, 32 upper-case pairs joined by colons, with no colon before the
    // first: 32 * 2 + 31 = 95 characters.
    for (int i = 0; i < 32; i++) colons += i != 0 ? ":C3" : "C3";
    // The rows run in order and the login carries over: "lg" from the second, then "lg3" from the
    // third up to the end. "+" and "+0" both give port 6697. The last three are refused for a
    // fingerprint that is too short, one that is missing, and a port one above 65535.
    const TlsServerCase cases[] = {
        {"-server irc.t1.example +6697",
         {"Trying new server: irc.t1.example on port +6697"},
         "irc.t1.example",
         6697,
         0,
         0,
         "qvorn",
         ""},
        {"-server irc.t2.example + lg Real Name",
         {"Trying new server: irc.t2.example on port +6697"},
         "irc.t2.example",
         6697,
         0,
         0,
         "lg",
         ""},
        {"-server irc.t3.example +7000 noverify fingerprint " + colons + " lg3",
         {"Trying new server: irc.t3.example on port +7000"},
         "irc.t3.example",
         7000,
         1,
         1,
         "lg3",
         ""},
        {"-server irc.t4.example +0 fingerprint=" + fp,
         {"Trying new server: irc.t4.example on port +6697"},
         "irc.t4.example",
         6697,
         0,
         1,
         "lg3",
         ""},
        {"-server irc.t5.example + fingerprint 12 lg5",
         {usage_of("SERVER")},
         nullptr,
         0,
         0,
         0,
         "lg3",
         ""},
        {"-server irc.t5.example + fingerprint", {usage_of("SERVER")}, nullptr, 0, 0, 0, "lg3", ""},
        {"-server irc.t5.example +65536", {usage_of("SERVER")}, nullptr, 0, 0, 0, "lg3", ""},
    };
    for (const TlsServerCase& c : cases) run_tls_server_case(c);
    // The first four rows each added one entry to an empty list, so t3 is at index 2 and t4 at
    // index 3.
    const aServer* t3 = &serverBASE[2];
    EXPECT_EQ(t3->pin[0], 0xc3);
    // Byte 31 is the last of the 32; with byte 0 it shows that the colon form was read from end to
    // end.
    EXPECT_EQ(t3->pin[31], 0xc3);
    EXPECT_EQ(serverBASE[3].pin[31], 0x0f);

    // A plain port on a plain server stays plain.
    reconnect();
    // The "+" alone asks for TLS. Port 6697 without it gives a plain entry, even though a bare "+"
    // stands for that port.
    EXPECT_EQ(cmd(OWNER, "-server irc.p.example 6697"),
              Lines{"Trying new server: irc.p.example on port 6697"});
    EXPECT_EQ(serverBASE[serverSIZE - 1].tls, 0);
}

// ADDSERVER takes the same TLS words; DELSERVER takes the port as the server
// list shows it.
TEST_F(AdminTest, AddserverAndDelserverTakeTlsPorts) {
    const std::string fp = std::string(62, 'a') + "0f";
    // ADDSERVER leaves the login alone, so every row expects "qvorn". A word between the port and
    // the TLS options is the password. The third row has 64 + 1 = 65 hex digits and the fourth
    // none, and both are refused without adding an entry.
    const TlsServerCase cases[] = {
        {"-addserver irc.a1.example +6697 secret noverify",
         {"Attempting to add server irc.a1.example +6697 secret noverify to server list"},
         "irc.a1.example",
         6697,
         1,
         0,
         "qvorn",
         "secret"},
        {"-addserver irc.a2.example + fingerprint " + fp,
         {"Attempting to add server irc.a2.example + fingerprint " + fp + " to server list"},
         "irc.a2.example",
         6697,
         0,
         1,
         "qvorn",
         ""},
        {"-addserver irc.a3.example + pw fingerprint=" + fp + "0",
         {usage_of("ADDSERVER")},
         nullptr,
         0,
         0,
         0,
         "qvorn",
         ""},
        {"-addserver irc.a3.example +7000 fingerprint",
         {usage_of("ADDSERVER")},
         nullptr,
         0,
         0,
         0,
         "qvorn",
         ""},
    };
    for (const TlsServerCase& c : cases) run_tls_server_case(c);
    // A TLS entry that DELSERVER's other port words do not match.
    EXPECT_EQ(cmd(OWNER, "-addserver irc.t3.example +7000"),
              Lines{"Attempting to add server irc.t3.example +7000 to server list"});
    reconnect();
    // DELSERVER reads a bare "+" as port 6697, just as ADDSERVER does, and its replies show the
    // port without the "+". "+x" is a malformed port and gets the usage line, while "+7001" is
    // well formed and simply matches nothing.
    run_rows({
        {OWNER,
         "-delserver irc.a1.example +6697",
         {"Server has been deleted: irc.a1.example:6697"}},
        {OWNER, "-delserver irc.a2.example +", {"Server has been deleted: irc.a2.example:6697"}},
        {OWNER, "-delserver irc.t3.example +x", {usage_of("DELSERVER")}},
        {OWNER,
         "-delserver irc.t3.example +7001",
         {"No matching entries was found for irc.t3.example:7001"}},
    });
}

// A TLS server shows its port with its "+", and a refused certificate its
// own reason.
TEST_F(AdminTest, ServerlistShowsTlsPortsAndCertificateErrors) {
    Chat chat(bot, OWNER);
    aServer* untrusted = add_server("irc.u.example", 6697, nullptr);
    untrusted->tls = 1;
    untrusted->err = SERR_TLS_UNTRUSTED;
    aServer* other = add_server("irc.n.example", 7000, nullptr);
    other->tls = 1;
    other->err = SERR_TLS_NAME;
    // Kept as an ident because bot->server and find_server both work with idents.
    const int failed = add_server("irc.f.example", 6697, nullptr)->ident;
    find_server(failed)->tls = 1;
    find_server(failed)->err = SERR_TLS_FAILED;
    // Makes the failed entry the current server, so its line must carry both the reason and the
    // "(current)" mark.
    bot->server = failed;
    EXPECT_EQ(cmd(OWNER, "-serverlist"), Lines{});
    const Lines got = chat.lines();
    ASSERT_EQ(got.size(), 8U);
    // The name column is 30 wide: 13 characters of name and 17 blanks. The "+" counts as part of
    // the five-wide port column.
    EXPECT_EQ(got[3],
              "irc.u.example" + std::string(17, ' ') + "   +6697   (certificate not trusted)");
    EXPECT_EQ(got[4],
              "irc.n.example" + std::string(17, ' ') + "   +7000   (certificate name mismatch)");
    EXPECT_EQ(got[5], "irc.f.example" + std::string(17, ' ') +
                          "   +6697   (TLS handshake failed) (current)");
    chat.hang_up();
}

TEST_F(AdminTest, ServerlistShowsLastConnectOrWhyNotAndCservTheCurrentOne) {
    Chat chat(bot, OWNER);
    const int one = add_server("irc.one.example", 6667, nullptr)->ident;
    // A real loopback address with a closed port, so that the refusal recorded in this entry comes
    // from an actual connect.
    const int two = add_server("127.0.0.1", closed_port(), nullptr)->ident;
    add_server("irc.three.example", 6668, nullptr);
    aServer* sp = find_server(one);
    // Once a server has told its real name, the list and CSERV show that name instead of the one
    // it was added with.
    stringcpy(sp->realname, "real.one.example");
    // 90061 = 86400 + 3600 + 60 + 1 seconds, which the list shows as "1 day 01:01:01 ago".
    sp->lastconnect = T0 - 90061;
    // The bot tries server two, where nobody listens: the connect is refused.
    close_socket(&bot->sock);
    // Drops the test's end of the old connection, since try_server gives the bot a new socket.
    pipe.reset();
    // A result of 0 or more means the attempt was started, not that it succeeded; the refusal is
    // found later, when the socket is handled.
    ASSERT_GE(try_server(find_server(two)), 0);
    pollfd pfd{bot->sock, POLLOUT, 0};
    // Waits up to five seconds for the connect to finish. poll also returns for an error, so a
    // refused connect ends the wait.
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    fd_zero(&read_fds);
    fd_zero(&write_fds);
    // Fills the descriptor sets by hand in place of the main loop's wait, marking the socket as
    // writable. That leads parse_server_input to look at the outcome of the connect.
    fd_add(bot->sock, &write_fds);
    parse_server_input();
    EXPECT_EQ(bot->sock, -1);
    // The refused attempt left the bot without a socket, and the CSERV replies below need a
    // connection to travel over.
    reconnect();
    bot->server = one;
    // The kernel chose this port, so its text is built at run time and padded to the five-wide
    // column: "6667" would become "6667 ".
    std::string port_field = std::to_string(find_server(two)->port);
    port_field.resize(5, ' ');
    EXPECT_EQ(cmd(OWNER, "-serverlist"), Lines{});
    EXPECT_EQ(
        chat.lines(),
        (Lines{
            "[\037Serverlist\037]", "",
            "\037Server Name\037" + std::string(22, ' ') + "\037Port\037    \037Last Connect\037",
            "real.one.example" + std::string(14, ' ') + "   6667    1 day 01:01:01 ago (current)",
            "127.0.0.1" + std::string(21, ' ') + "   " + port_field + "   (unable to connect)",
            "irc.three.example" + std::string(13, ' ') + "   6668    (never)", "",
            "[\037End of Serverlist\037]"}));
    // Without the chat, the caller gets the next replies as notices again, which is what cmd
    // returns.
    chat.hang_up();
    EXPECT_EQ(cmd(OWNER, "-cserv"), Lines{"Current Server      real.one.example:6667"});
    // 0 is the ident of no entry, so CSERV has no name to show.
    bot->server = 0;
    EXPECT_EQ(cmd(OWNER, "-cserv"), Lines{"Current Server      (not in serverlist)"});
}

TEST_F(AdminTest, NickAndVirtual) {
    // One value for both the command and its reply: 32 characters are already too many for a
    // nickname.
    const std::string nick32(32, 'n');
    run_rows({
        {OWNER, "-nick", {usage_of("NICK")}},
        {OWNER, "-nick 1bad", {"Invalid nickname: 1bad"}},
        {OWNER, "-nick " + nick32, {"Nickname too long: " + nick32}},
        {OWNER, "-virtual", {usage_of("VIRTUAL")}},
    });
    // None of the refused lines above may have sent a NICK to the server.
    EXPECT_EQ(server, Lines{});
    // A valid NICK has no reply of its own; the effects to check are the line to the server and
    // the wanted nick.
    EXPECT_EQ(cmd(OWNER, "-nick NewVorn"), Lines{});
    EXPECT_EQ(server, Lines{"NICK NewVorn"});
    EXPECT_STREQ(bot->wantnick, "NewVorn");

    // Set to a value other than 0 so that the 0 expected below shows that VIRTUAL resets it.
    bot->vhost_type = 100;
    EXPECT_EQ(cmd(OWNER, "-virtual vhost.example.net"),
              (Lines{"Virtual host has been set to vhost.example.net",
                     "Bot must reconnect for this change to take effect"}));
    EXPECT_STREQ(bot->vhost, "vhost.example.net");
    EXPECT_EQ(bot->vhost_type, 0);
    // A host longer than any line the dispatcher passes on.
    std::string host(511, 'h');
    // A handler called directly skips the dispatcher, so the test sets the sender itself and picks
    // the reply out of the pipe with notices_to.
    set_sender(OWNER, "Vorn");
    do_virtual(const_cast<char*>(OWNER), bot->nick, host.data(), 80);
    EXPECT_EQ(notices_to("owner", pipe->sent(), nullptr),
              Lines{"Hostnames cannot be longer than 511 chars"});
    // The refused host must leave the earlier one in place.
    EXPECT_STREQ(bot->vhost, "vhost.example.net");
}

// ---------------------------------------------------------------- settings

TEST_F(AdminTest, CmdcharOnlyForAGlobalLevel100) {
    // M99 may ask for the character, but its attempt to change it is dropped without a reply, so
    // the unchanged value below is the real check.
    run_rows({
        {M99, "-cmdchar", {"Current commandchar is '-'"}},
        {OWNER, "-cmdchar !!", {"Please specify a single character to be used as commandchar"}},
        {M99, "-cmdchar !", {}},
    });
    EXPECT_EQ(bot->cmdchar, '-');
    EXPECT_EQ(cmd(OWNER, "-cmdchar !"), Lines{"Commandchar set to '!'"});
    EXPECT_EQ(bot->cmdchar, '!');
    // The command itself has to start with the new character from now on.
    EXPECT_EQ(cmd(M99, "!cmdchar"), Lines{"Current commandchar is '!'"});
}

TEST_F(AdminTest, EchoAndAway) {
    run_rows({
        {OWNER, "-echo on", {"Partyline echo is now On"}},
        {OWNER, "-echo maybe", {usage_of("ECHO")}},
    });
    // The setting is kept in the user's own record, so the test looks there as well as at the
    // reply.
    EXPECT_EQ(find_handle("owner")->echo, 1u);
    EXPECT_EQ(cmd(OWNER, "-echo OFF"), Lines{"Partyline echo is now Off"});
    EXPECT_EQ(find_handle("owner")->echo, 0u);

    EXPECT_EQ(cmd(OWNER, "-away gone fishing"), Lines{"Now set /away"});
    EXPECT_EQ(server, Lines{std::string("AWAY :gone fishing (Away since ") + time2away(T0) + ")"});
    EXPECT_EQ(bot->away, 1u);
    // Moves the clock ten minutes on and clears the activity time. Coming back must then store
    // exactly the new time, which neither the 0 nor a leftover T0 could pass for.
    now = T0 + 600;
    bot->activity = 0;
    EXPECT_EQ(cmd(OWNER, "-away"), Lines{"No longer set /away"});
    EXPECT_EQ(server, Lines{"AWAY"});
    EXPECT_EQ(bot->away, 0u);
    EXPECT_EQ(bot->activity, T0 + 600);
}

// ---------------------------------------------------------------- stopping and restarting

TEST_F(AdminTest, DieMarksTheBotAndTheLoopSignsItOff) {
    // DIE looks for randfiles relative to the working directory, so an empty scratch directory
    // makes sure that the first DIE finds no sign-off file.
    ScratchDir work;
    ASSERT_TRUE(work.enter("vorn-admin-die"));
    add_bot("Other");  // the process goes on after this bot
    // The commands below are meant for the first bot, so it is made current after the other one
    // was added.
    current = bot;
    // Below the level (the dispatcher would not even call it).
    set_sender(M99, "Vorn");
    // Calls the handler past the dispatcher's own level check, to show that the handler refuses a
    // level of 99 by itself.
    do_die(const_cast<char*>(M99), bot->nick, nullptr, 100);
    EXPECT_EQ(bot->connect, CN_ONLINE);
    // DIE signs nothing off yet. It marks the bot CN_BOTDIE and stores the sign-off text and who
    // asked; doit_reap_bots does the work later.
    EXPECT_EQ(cmd(OWNER, "-die"), Lines{});
    EXPECT_EQ(bot->connect, CN_BOTDIE);
    EXPECT_STREQ(bot->signoff, "I'll get you for this!!!");
    // The notices about the shutdown go to this address, when the command itself is long over.
    EXPECT_STREQ(bot->from, OWNER);

    ::mkdir("randfiles", 0755);
    // The temporary stream is closed at the end of this statement, so the line is on disk before
    // DIE reads it. A DIE without text now takes its sign-off from the file instead of the
    // built-in one.
    std::ofstream("randfiles/randsignoff.q") << "from the file\n";
    EXPECT_EQ(cmd(OWNER, "-die"), Lines{});
    EXPECT_STREQ(bot->signoff, "from the file");
    // Repeating DIE on a bot already marked replaces the stored text, and words typed with the
    // command win over the file.
    EXPECT_EQ(cmd(OWNER, "-die see you later"), Lines{});
    EXPECT_STREQ(bot->signoff, "see you later");

    doit_reap_bots();
    const Lines sent = pipe->sent();
    Lines quit;
    // Splits what was sent: the notices to the owner are returned, and the remaining lines go into
    // quit.
    EXPECT_EQ(notices_to("owner", sent, &quit),
              (Lines{"Killing vorn: Vorn", "Saving the lists...", "Shutdown complete"}));
    EXPECT_EQ(quit, Lines{"QUIT :see you later"});
    ASSERT_NE(botlist, nullptr);
    EXPECT_STREQ(botlist->nick, "Other");
    EXPECT_EQ(botlist->next, nullptr);
    // The bot has left botlist, so the pointer is cleared and nothing after the test can reach
    // through it.
    bot = nullptr;
}

TEST_F(AdminTest, ShutdownOnlyPrivatelyAndForTheLevel) {
    ScratchDir work;  // the sign-off writes the levels file here
    ASSERT_TRUE(work.enter("vorn-admin-shutdown"));
    Chat chat(bot, OWNER);
    // Subscribes the owner to status messages; the announcement of the shutdown reaches the chat
    // this way.
    add_msglist("statmsg", OWNER);
    // Said in a channel, SHUTDOWN is ignored without a reply, whatever the level of the caller.
    EXPECT_EQ(cmd(OWNER, "-shutdown", "#c"), Lines{});
    EXPECT_EQ(server, Lines{});
    set_sender(M99, "Vorn");
    do_shutdown(const_cast<char*>(M99), bot->nick, nullptr, 100);
    EXPECT_EQ(pipe->sent(), Lines{});
    EXPECT_EQ(chat.lines(), Lines{});
    EXPECT_EQ(botlist, bot);  // still here
    // The test holds the server end open: no wait for it to close.
    killsock_limit = 0;
    // The death test runs the command in a child process. Its exit and its changes to memory stay
    // there, so this process keeps its bot, while the sockets are shared and carry the output back
    // here.
    EXPECT_EXIT(cmd(OWNER, "-shutdown"), ::testing::ExitedWithCode(0), "");
    // What the ended process wrote is still in the test's ends.
    EXPECT_EQ(chat.lines(), Lines{std::string("[") + time2medium(T0) +
                                  "] Shutdown initiated by owner[100], flatlining ..."});
    const Lines sent = pipe->sent();
    ASSERT_EQ(sent.size(), 1u);
    // Only the start of the line is compared, because the sign-off text is not fixed by this test.
    EXPECT_EQ(sent[0].rfind("QUIT :", 0), 0u) << sent[0];
}

TEST_F(AdminTest, ResetReexecutes) {
    ScratchDir work;  // no random sign-off lines here; the levels file goes here
    ASSERT_TRUE(work.enter("vorn-admin-reset"));
    Chat chat(bot, OWNER);
    // As for SHUTDOWN: the test keeps the server end open, so the exit must not wait for it to
    // close.
    killsock_limit = 0;
    // The test binary is no program file that vorn_exec would run: the
    // failed re-execution ends with status 1 where a plain exit gives 0.
    EXPECT_EXIT(cmd(OWNER, "-reset"), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(pipe->sent(), Lines{"QUIT :rehash!"});
    // Differs from SHUTDOWN, which announces itself in the chat.
    EXPECT_EQ(chat.drain(), "");  // the chats are closed without a word
}

TEST_F(AdminTest, RehashSavesEveryBotAndAsksForTheMembers) {
    ScratchDir work;
    ASSERT_TRUE(work.enter("vorn-admin-rehash"));
    aBot* other = add_bot("Other");
    // A pipe of its own for the second bot, so that the WHO of each bot can be told apart.
    ServerPipe other_pipe(other);
    stringcpy(other->Userfile, work.file("other.list").c_str());
    {
        // make_user and join_channel work on the current bot. The switch makes that the other bot
        // for this block and puts the former one back at its end.
        BotSwitch sw(other);
        make_user("someone", 50, "*", {"*!*some@*"});
        join_channel("#o", nullptr, 0);
    }
    current = bot;
    // So far this user exists in memory alone; finding the name in the user file later proves that
    // REHASH wrote it.
    make_user("newbie", 20, "#c", {"*!*new@*"});
    Chat chat(bot, OWNER);
    add_msglist("statmsg", OWNER);

    EXPECT_EQ(cmd(OWNER, "-rehash"), Lines{});
    EXPECT_EQ(server, Lines{"WHO #c"});
    EXPECT_EQ(other_pipe.sent(), Lines{"WHO #o"});
    const std::string stamp = std::string("[") + time2medium(T0) + "] ";
    EXPECT_EQ(chat.lines(), (Lines{stamp + "[Rehash] from owner", stamp + "Saving Lists"}));
    EXPECT_NE(read_text(userfile_).find("newbie"), std::string::npos);
    EXPECT_NE(read_text(work.file("other.list")).find("someone"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(work.file("vorn.levels")));
    // REHASH works through every bot and must hand back the one it started from.
    EXPECT_EQ(current, bot);

    // The hang-up signal does the same as the first bot, on itself.
    std::filesystem::remove(work.file("vorn.levels"));
    {
        BotSwitch sw(other);
        // Added after the first save, so its name in the file can come from the second save alone.
        make_user("later", 50, "*", {"*!*later@*"});
    }
    // This run acts as the first bot of the list, Other, which is why the status line names it
    // instead of the owner. The owner's chat on the other bot still gets the message.
    run_command_file();
    EXPECT_NE(read_text(work.file("other.list")).find("later"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(work.file("vorn.levels")));
    EXPECT_EQ(other_pipe.sent(), Lines{"WHO #o"});
    EXPECT_EQ(chat.lines(), (Lines{stamp + "[Rehash] from Other", stamp + "Saving Lists"}));
}

TEST_F(AdminTest, RehashReportsFilesThatCannotBeWritten) {
    Chat chat(bot, OWNER);
    add_msglist("statmsg", OWNER);
    stringcpy(bot->Userfile, "/nonexistent-dir/users.list");
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // No ordinary file can be created in /proc, not even by root, so saving the levels fails
    // whoever runs the tests.
    ASSERT_EQ(::chdir("/proc"), 0);  // no levels file can be made here
    cmd(OWNER, "-rehash");
    // Goes back before the checks, so that a failed comparison cannot leave later tests in /proc.
    ASSERT_EQ(::chdir(cwd), 0);
    const std::string stamp = std::string("[") + time2medium(T0) + "] ";
    EXPECT_EQ(chat.lines(),
              (Lines{stamp + "[Rehash] from owner", stamp + "Saving Lists",
                     stamp + "Levels could not be saved to ./vorn.levels",
                     stamp + "Lists could not be saved to file /nonexistent-dir/users.list"}));
}

// REHASH reads each bot's client certificate again; a file that no longer
// holds a usable pair is reported and the old certificate stays.
TEST_F(AdminTest, RehashReloadsTheClientCertificate) {
    ScratchDir work;
    ASSERT_TRUE(work.enter("vorn-admin-cert"));
    TestCa ca("Quillvorn test CA");
    const Credential first = ca.issue("Vorn", "");
    // The same name as the first, but a separately issued certificate, so X509_cmp can tell which
    // of the two is loaded.
    const Credential renewed = ca.issue("Vorn", "");
    const std::string file = work.file("vorn.pem");
    // Certificate and key share one file. The stream is a temporary that closes at the end of the
    // statement, so the load below sees the complete text.
    std::ofstream(file) << first.cert_pem() << first.key_pem();
    char why[256];
    ASSERT_TRUE(tls_load_clientcert(bot, file.c_str(), why, sizeof why)) << why;
    Chat chat(bot, OWNER);
    add_msglist("statmsg", OWNER);
    const std::string stamp = std::string("[") + time2medium(T0) + "] ";

    // Opening the stream empties the file, which now holds a key without a certificate. The reload
    // must fail and say so.
    std::ofstream(file) << renewed.key_pem();
    cmd(OWNER, "-rehash");
    EXPECT_EQ(chat.lines(), (Lines{stamp + "[Rehash] from owner", stamp + "Saving Lists",
                                   stamp + "Client certificate could not be read from " + file +
                                       ": no certificate in it (kept the old one)"}));
    // X509_cmp gives 0 for equal certificates: the first one is still in use after the failed
    // reload.
    EXPECT_EQ(X509_cmp(bot->tls->cert, first.cert.get()), 0);

    std::ofstream(file) << renewed.cert_pem() << renewed.key_pem();
    cmd(OWNER, "-rehash");
    // A reload that works adds no line of its own to the status messages.
    EXPECT_EQ(chat.lines(), (Lines{stamp + "[Rehash] from owner", stamp + "Saving Lists"}));
    EXPECT_EQ(X509_cmp(bot->tls->cert, renewed.cert.get()), 0);
    EXPECT_STREQ(bot->tls->certfile, file.c_str());
}

// ---------------------------------------------------------------- status

TEST_F(AdminTest, CoreShowsEveryLineButNeverTheLinkPassword) {
    Chat chat(bot, OWNER);
    // Two different clocks: the process start, one hour ago, gives "01:00:00" as uptime, and the
    // bot's connect time, 60 seconds ago, gives "00:01:00" as server ontime.
    uptime = T0 - 3600;
    bot->ontime = T0 - 60;
    stringcpy(bot->wantnick, "Wanted");
    stringcpy(bot->modes, "i");
    stringcpy(bot->vhost, "alias.example.net");
    mstrset(&my_entity, "entity1");
    // A text that appears nowhere else in the output, so the search below for "sekrit" proves that
    // the password is not shown.
    mstrset(&my_pass, "sekrit-link-pass");
    linkport = 4000;
    // Enough channels to fill two lines; the current one is underlined.
    join_channel("#a-rather-long-channel-name-x", nullptr, 0);
    join_channel("#another-rather-long-name", nullptr, 0);
    bot->CurrentChan = find_channel("#c", 3);
    EXPECT_EQ(cmd(OWNER, "-core"), Lines{});
    const Lines lines = chat.lines();
    for (const std::string& l : lines) EXPECT_EQ(l.find("sekrit"), std::string::npos) << l;
    const std::string base = "Users in userlist   13 (2 Superusers, 1 Bot)";
    // Labels are padded to 20 columns. The next column is blank or holds the "@" in front of a
    // channel, so the names line up: the second channel line is 19 blanks, one more blank, then
    // "@" and the name.
    EXPECT_EQ(lines,
              (Lines{
                  "[\037Core Information\037]",
                  "",
                  "Current nick        Vorn (Wanted: Wanted)",
                  base,
                  "Active channels      #another-rather-long-name #a-rather-long-channel-name-x",
                  std::string(19, ' ') + " @\037#c\037",
                  "Virtual host        alias.example.net (IP Alias)",
                  "Current Server      (not in serverlist)",
                  "Server Ontime       0 days 00:01:00",
                  "Mode                +i",
                  "Entity Name         entity1",
                  "Linkport            4000 (Inactive)",
                  std::string("Current Time        ") + time2str(T0),
                  std::string("Started             ") + time2str(T0 - 3600),
                  "Uptime              0 days 01:00:00",
                  "Version             1.0.0 (December 22nd, 2026)",
                  "Features            DBG, SDB, LNE, LNK, TEL, PIP, DYN, NEW, ALS, TLS, IPv6",
                  "Command Char        -",
                  "",
                  "[\037End of Core\037]",
              }));
}

TEST_F(AdminTest, WhomListsTheBotsAndTheirChats) {
    aBot* other = add_bot("Other");
    current = bot;
    Chat chat(bot, OWNER);
    Chat low(other, LOW);
    // 125 seconds without input are shown as "idle 2 min, 5 sec".
    low.client()->lasttime = T0 - 125;
    const int sp = add_server("irc.one.example", 6667, nullptr)->ident;
    // Only this bot gets a server. The other one has no connection and is listed as "(not
    // connected)", yet its chat still appears.
    bot->server = sp;
    EXPECT_EQ(cmd(OWNER, "-whom"), Lines{});
    EXPECT_EQ(
        chat.lines(),
        (Lines{
            "[\037Partyline\037]", "",
            "\037Other\037" + std::string(18, ' ') + "   (not connected)",
            "* low" + std::string(13, ' ') + "  u0   low@low.example.org (idle 2 min, 5 sec)",
            "\037Vorn\037" + std::string(19, ' ') + "   irc.one.example:6667",
            "* owner" + std::string(11, ' ') + " u100   own@owner.example.org (idle 0 min, 0 sec)",
            "", "[\037End of List\037]"}));
}

TEST_F(AdminTest, WhomListsTheBotsKnownOverTheLink) {
    botlinkSIZE = 0;
    // Adds one record to the link table and returns its ident, which further records use as their
    // uplink. An uplink of 0 marks a direct link; any other value marks a record known through
    // that peer.
    auto add = [](int nodetype, const char* nick, const char* dccnick, int uplink, int sendlink) {
        aBotLink rec{};
        rec.used = 1;
        rec.ident = botlinkident++;
        rec.nodetype = static_cast<char>(nodetype);
        rec.linktype = static_cast<char>(uplink == 0 ? LN_UPLINK : LN_REMOTE);
        // There is no real connection behind the record.
        rec.sock = -1;
        rec.uplink = uplink;
        rec.sendlink = sendlink;
        stringcpy(rec.nick, nick);
        stringcpy(rec.dccnick, dccnick);
        return addstruct(&botlinkBASE, rec, &botlinkSIZE)->ident;
    };
    const int peer = add(LN_ENTITY, "peer", "", 0, 0);
    add(LN_BOT, "RBot", "", peer, peer);
    add(LN_DCCUSER, "RBot", "joe", peer, peer);
    // No bot record named Elsewhere exists, so ann has no heading to stand under and must not be
    // listed.
    add(LN_DCCUSER, "Elsewhere", "ann", peer, peer);
    Chat chat(bot, OWNER);
    cmd(OWNER, "-whom");
    const Lines lines = chat.lines();
    // Title, blank line, Vorn, its owner chat, RBot, joe, blank line and end mark. An entry for
    // ann would make it nine or more.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[4], "\037RBot\037" + std::string(19, ' ') + "   (Linked; peer)");
    EXPECT_EQ(lines[5], "* joe");
    EXPECT_EQ(lines[7], "[\037End of List\037]");
}

TEST_F(AdminTest, VerTimeUptimeOntime) {
    // 86400 + 61 seconds back, shown as "1 day 00:01:01".
    bot->uptime = T0 - 86400 - 61;
    bot->ontime = T0 - 5;
    run_rows({
        {OWNER, "-ver", {"WinVorn 1.0.0"}},
        {OWNER, "-time", {std::string("Current time is: ") + time2away(T0)}},
        {OWNER, "-uptime", {"Uptime: 1 day 00:01:01"}},
        {OWNER, "-ontime", {"Ontime: 0 days 00:00:05"}},
    });
    // Said in a channel, TIME answers there.
    EXPECT_EQ(cmd(OWNER, "-time", "#c"), Lines{});
    EXPECT_EQ(server, Lines{std::string("PRIVMSG #c :Current time is: ") + time2away(T0)});
}

// ---------------------------------------------------------------- queries and raw lines

TEST_F(AdminTest, ServerQueriesEnterTheCallerAndTheRepliesReachIt) {
    Chat chat(bot, OWNER);
    struct Case {
        const char* line;
        const char* sent;
        int num;
    } cases[] = {
        {"-whois bob", "WHOIS bob", PA_WHOIS},
        {"-lusers", "LUSERS", PA_LUSERS},
        {"-stats k", "STATS k", PA_STATS},
        {"-stats k irc.test", "STATS k irc.test", PA_STATS},
        {"-userhost bob", "WHOIS bob", PA_USERHOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Removes the entry left by the row before, so the head of the list checked below belongs
        // to this row.
        delete_time(&bot->ParseList);
        EXPECT_EQ(cmd(OWNER, c.line), Lines{});
        // USERHOST goes out as a WHOIS too. The number kept in ParseList is what tells the two
        // apart when the reply comes.
        EXPECT_EQ(server, Lines{c.sent});
        ASSERT_NE(bot->ParseList, nullptr);
        EXPECT_STREQ(bot->ParseList->name, OWNER);
        EXPECT_EQ(bot->ParseList->num, c.num);
    }
    // USERHOST's reply reaches the caller and ends its wait.
    chat.lines();
    pipe->feed(":irc.test 311 Vorn bob bob bob.example.org * :Bob");
    EXPECT_EQ(chat.lines(), Lines{"Userhost: bob=bob@bob.example.org"});
    EXPECT_EQ(bot->ParseList, nullptr);
    EXPECT_EQ(cmd(OWNER, "-whois"), Lines{});
    EXPECT_EQ(chat.lines(), Lines{usage_of("WHOIS")});
    EXPECT_EQ(cmd(OWNER, "-stats"), Lines{});
    EXPECT_EQ(chat.lines(), Lines{usage_of("STATS")});
    chat.hang_up();
    EXPECT_EQ(cmd(OWNER, "-userhost"), Lines{usage_of("USERHOST")});
}

TEST_F(AdminTest, DoSendsOneLineAndCtcpPingsWithTheTime) {
    EXPECT_EQ(cmd(OWNER, "-do"), Lines{usage_of("DO")});
    EXPECT_EQ(cmd(OWNER, "-do MODE Vorn +i"), Lines{});
    EXPECT_EQ(server, Lines{"MODE Vorn +i"});
    // A line break typed into the text never starts a second command.
    set_sender(OWNER, "Vorn");
    // The text is cut at the first "\r" or "\n": everything from "\r" on is dropped, not sent as
    // further lines. A std::string is used because the handler takes a writable buffer.
    std::string text = "PRIVMSG #c :one\r\nQUIT :injected\nJOIN #x";
    do_do(const_cast<char*>(OWNER), bot->nick, text.data(), 90);
    EXPECT_EQ(pipe->sent(), Lines{"PRIVMSG #c :one"});
    // Cut at the longest line like every output.
    const std::string longline = "PRIVMSG #c :" + std::string(600, 'x');
    text = longline;
    do_do(const_cast<char*>(OWNER), bot->nick, text.data(), 90);
    // The line is 12 + 600 = 612 characters long. An IRC line may have 512 bytes including the
    // closing CR LF, which leaves 510 for the text.
    EXPECT_EQ(pipe->sent(), Lines{longline.substr(0, 510)});

    run_rows({
        {OWNER, "-ctcp", {usage_of("CTCP")}},
        {OWNER, "-ctcp bob", {usage_of("CTCP")}},
    });
    EXPECT_EQ(cmd(OWNER, "-ctcp bob ping"), Lines{});
    // The command word is put into capitals, and a PING without an argument is given the current
    // time.
    EXPECT_EQ(server, Lines{"PRIVMSG bob :\001PING " + std::to_string(T0) + "\001"});
    EXPECT_EQ(cmd(OWNER, "-ctcp #c VERSION please"), Lines{});
    EXPECT_EQ(server, Lines{"PRIVMSG #c :\001VERSION please\001"});
}

// ---------------------------------------------------------------- services

TEST_F(AdminTest, ServiceAddDelAndList) {
    join_channel("#gone", nullptr, 0);  // remembered, not joined
    Chat chat(bot, OWNER);              // SERVICE answers only in a chat
    // The rows run in order: the second repeats the first in other letter case and counts as the
    // same definition. A first word starting with "#" ties the service to that channel, which may
    // be remembered without being joined but must be known.
    const struct {
        const char* line;
        Lines want;
    } rows[] = {
        {"-service add NickServ IDENTIFY pw", {"Service added successfully."}},
        {"-service ADD nickserv identify PW", {"Service definition already exists."}},
        {"-service add #c ChanServ OP #c $nick", {"Service added successfully."}},
        {"-service add #gone ChanServ INVITE $nick", {"Service added successfully."}},
        {"-service add #nochan ChanServ OP", {"I have no knowledge of channel #nochan"}},
        {"-service add NickServ", {usage_of("SERVICE")}},
        {"-service add #c ChanServ", {usage_of("SERVICE")}},
        {"-service frob", {usage_of("SERVICE")}},
        {"-service", {usage_of("SERVICE")}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(cmd(OWNER, r.line), Lines{}) << r.line;
        EXPECT_EQ(chat.lines(), r.want) << r.line;
    }
    // A channel's service is kept on the channel, not in the bot's own list, and "$nick" is stored
    // as typed.
    ASSERT_NE(find_channel("#c", 3)->ServicesList, nullptr);
    EXPECT_STREQ(find_channel("#c", 3)->ServicesList->msg, "OP #c $nick");

    cmd(OWNER, "-service list #c");
    EXPECT_EQ(chat.lines(), (Lines{"  NEEDOP for #c:", "    TO: ChanServ, MSG: OP #c $nick"}));
    cmd(OWNER, "-service list LOGIN");
    EXPECT_EQ(chat.lines(),
              (Lines{"Services List:", "  LOGIN:", "    TO: NickServ, MSG: IDENTIFY pw"}));
    // Without an argument the login services come first, then each channel that has any, the one
    // joined first at the end of neither list but after #gone here.
    cmd(OWNER, "-service list");
    EXPECT_EQ(chat.lines(),
              (Lines{"Services List:", "  LOGIN:", "    TO: NickServ, MSG: IDENTIFY pw", "",
                     "  NEEDOP for #gone:", "    TO: ChanServ, MSG: INVITE $nick",
                     "  NEEDOP for #c:", "    TO: ChanServ, MSG: OP #c $nick"}));
    cmd(OWNER, "-service list #nochan");
    EXPECT_EQ(chat.lines(), Lines{"I have no knowledge of channel #nochan"});
    // An unknown word gets no reply at all, not even the usage line.
    cmd(OWNER, "-service list bogus");
    EXPECT_EQ(chat.lines(), Lines{});

    cmd(OWNER, "-service del NickServ IDENTIFY pw");
    EXPECT_EQ(chat.lines(), Lines{"Service deleted."});
    cmd(OWNER, "-service del NickServ IDENTIFY pw");
    EXPECT_EQ(chat.lines(), Lines{"Service definition specified doesn't exist!"});
    // The login service was the only one in the bot's list, so the list must now be empty.
    EXPECT_EQ(bot->ServicesList, nullptr);
}

// ---------------------------------------------------------------- DCC housekeeping

TEST_F(AdminTest, ChatByeAndBoot) {
    Chat chat(bot, OWNER);
    // A second user's chat on the same bot, to be the target of BOOT.
    Chat other(bot, "Alice!al@alice.example.org");
    cmd(OWNER, "-chat");
    EXPECT_EQ(chat.lines(), Lines{"You are already DCC chatting me"});
    cmd(OWNER, "-boot");
    EXPECT_EQ(chat.lines(), Lines{usage_of("BOOT")});
    cmd(OWNER, "-boot nobody");
    EXPECT_EQ(chat.lines(), Lines{"User nobody is not connected"});
    cmd(OWNER, "-boot ALICE");
    EXPECT_EQ(chat.lines(), Lines{"User ALICE booted"});
    // BOOT marks the chat for deletion and does not remove it at once, so the client can still be
    // examined here.
    EXPECT_EQ(other.client()->flags, DCC_DELETE);
    cmd(OWNER, "-boot alice");  // already on its way out
    EXPECT_EQ(chat.lines(), Lines{"User alice is not connected"});

    cmd(OWNER, "-bye");
    EXPECT_EQ(chat.lines(), Lines{"Hasta la vista!"});
    // BYE uses the same mark as BOOT, which is why the next BYE no longer counts as coming from a
    // chat.
    EXPECT_EQ(chat.client()->flags, DCC_DELETE);
    EXPECT_EQ(cmd(OWNER, "-bye"), Lines{});  // no chat: nothing
}

}  // namespace
}  // namespace vorn::test

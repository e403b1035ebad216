// Server input, registration, dispatch and the server-message handlers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "app/upkeep.h"
#include "core/function.h"
#include "irc/combot.h"
#include "irc/lag.h"
#include "irc/spy.h"
#include "net/socket.h"
#include "parse_fixture.h"
#include "users/userlist.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// Drives the bot's parser and its server-message handlers over a fake server link, then checks
// both the lines the bot writes back and the state it keeps. Whole lines go in by feed(), while
// raw bytes on the pipe followed by handle_input() or parse_server_input() exercise the reading of
// the socket too. sent() hands over what the bot has written since the last call, so a bare sent()
// just clears the output before a later check. Cases in one loop share the bot, its lists and the
// clock, so what a case depends on is set back by hand at its start.
class ParseTest : public ProtocolTest {};

// The registration lines end with an empty line of their own; whether the
// socket layer writes it is its business, so it is not compared.
Lines registration(Lines l) {
    // Takes off at most one empty line and just at the end, so an empty line before or between the
    // registration lines still fails the comparison.
    if (!l.empty() && l.back().empty()) l.pop_back();
    return l;
}

// ---------------------------------------------------------------- connection

TEST_F(ParseTest, RegistrationWithAndWithoutServerPassword) {
    struct Case {
        const char* pass;
        Lines want;
    };
    const Case cases[] = {
        {"sekrit", {"CAP LS 302", "PASS :sekrit", "NICK vorn", "USER qvorn . . :Quill Bot"}},
        {"", {"CAP LS 302", "NICK vorn", "USER qvorn . . :Quill Bot"}},  // no empty line first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pass);
        aServer* sp = add_server(c.pass[0] ? "irc.pass.test" : "irc.open.test", 6667, c.pass);
        bot->server = sp->ident;
        bot->connect = CN_TRYING;
        // A wrong nick is planted here so that the later check for "vorn" proves that registering
        // puts the wanted nick back.
        stringcpy(bot->nick, "old");
        // Moving the clock makes the new conntry differ from any time stored before this case.
        now += 10;
        fd_zero(&read_fds);
        fd_zero(&write_fds);
        // The socket is marked both writable and readable. While the bot is in CN_TRYING the
        // writable mark completes the connect and sends the registration, and the waiting input
        // has to stay unread until the next pass.
        fd_add(bot->sock, &write_fds);
        fd_add(bot->sock, &read_fds);
        pipe->write_raw("PING :early\r\n");  // nothing is read in this pass
        parse_server_input();
        EXPECT_EQ(registration(sent()), c.want);
        EXPECT_EQ(bot->connect, CN_CONNECTED);
        EXPECT_EQ(bot->conntry, now);
        EXPECT_STREQ(bot->nick, "vorn");
        // With the write mark gone and the bot now connected, the second pass reads the PING that
        // stayed in the socket, which shows that the first pass left it there without losing it.
        fd_zero(&write_fds);
        parse_server_input();
        EXPECT_EQ(sent(), Lines{"PONG :early"});
    }
}

TEST_F(ParseTest, RefusedConnectRecordsErrorFiveAndClosesTheSocket) {
    // a port that nobody listens on
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so the bind below asks for port 0 and the kernel picks a free one.
    // getsockname() reads that port back, and closing the socket leaves it without a listener.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(l);

    // The socket must not block: the test needs a connect that is still pending when connect()
    // returns and fails later, as the bot meets it in its main loop.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // A loopback connect may be refused at once on some systems. Then there is no pending connect
    // to hand to the bot, so the test is skipped rather than failed.
    if (rc == 0 || errno != EINPROGRESS) {
        ::close(s);
        GTEST_SKIP() << "the connect did not go asynchronous";
    }
    pollfd pfd{s, POLLOUT, 0};
    // Waits up to two seconds for the connect to finish. A refused connect also wakes poll(), and
    // from then on the socket holds the error that the bot has to pick up.
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);

    aServer* sp = add_server("127.0.0.1", ntohs(sa.sin_port), "");
    sp->err = 0;
    // The number is kept because the entry is looked up again by it after the failure, instead of
    // trusting the pointer across the parser call.
    int ident = sp->ident;
    // The fixture's own link is taken down first and the bot's descriptor closed, so that the
    // refused socket can take its place without leaking the old one.
    pipe.reset();
    ::close(bot->sock);
    bot->sock = s;
    bot->server = ident;
    bot->connect = CN_TRYING;
    fd_zero(&read_fds);
    fd_zero(&write_fds);
    fd_add(s, &write_fds);
    parse_server_input();
    EXPECT_EQ(bot->sock, -1);
    EXPECT_EQ(bot->connect, CN_NOSOCK);
    EXPECT_EQ(find_server(ident)->err, 5);
    // fcntl() gives -1 for a descriptor that is no longer open, which shows that the socket itself
    // was closed and not just forgotten by setting bot->sock to -1.
    EXPECT_EQ(::fcntl(s, F_GETFD), -1) << "the refused socket is closed";
}

TEST_F(ParseTest, EndOfStreamClearsThePartialLineAndDropsTheSocket) {
    // One whole line and the start of a second. If the piece ":irc.test 001 vo" stayed in bot->sd
    // after the link ended, it would be glued to the first line of the next connection.
    pipe->write_raw(":irc.test 401 vorn x :No such nick\r\n:irc.test 001 vo");
    pipe->close_peer();
    pipe->handle_input();
    EXPECT_EQ(bot->sock, -1);
    EXPECT_EQ(bot->connect, CN_NOSOCK);
    EXPECT_STREQ(bot->sd, "");
}

TEST_F(ParseTest, ServerLinesAreCopiedToThePipeUserUntilItsWriteFails) {
    // Writing to a socket whose other end is closed raises SIGPIPE, which would end the test
    // program. When it is ignored the write fails with an error instead, and that error is what
    // the bot must act on.
    auto old = std::signal(SIGPIPE, SIG_IGN);  // as the program runs
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    // The bot takes over this heap object: after the failed copy the test expects the pointer to
    // be cleared and does not delete it itself.
    bot->pipeuser = new aPipeUser{};
    bot->pipeuser->sock = sv[0];
    feed(":irc.test 401 vorn x :No such nick");
    feed("PING :t1");
    char buf[256];
    // Both copies are in the socket buffer once feed() has returned. The reading end does not
    // block, so a missing copy shows up as an empty string in the comparison and not as a hang.
    ssize_t n = ::read(sv[1], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
              ":irc.test 401 vorn x :No such nick\nPING :t1\n");
    EXPECT_EQ(sent(), Lines{"PONG :t1"});
    ::close(sv[1]);
    feed("PING :t2");  // the copy fails: the pipe user goes, the line is still handled
    EXPECT_EQ(bot->pipeuser, nullptr);
    EXPECT_EQ(::fcntl(sv[0], F_GETFD), -1) << "its socket is closed";
    EXPECT_EQ(sent(), Lines{"PONG :t2"});
    std::signal(SIGPIPE, old);
}

TEST_F(ParseTest, ErrorRecordsTheReasonAndCloses) {
    struct Case {
        const char* text;
        int err;
    };
    // The number depends on words in the reason, and their precedence counts: the second text
    // holds both "No Authorization" and "k-lined" and must give 1, not the 2 of the first. A
    // reason with none of the known words gives 0.
    const Case cases[] = {
        {"ERROR :Closing Link: vorn (K-lined: go away)", 2},
        {"ERROR :Closing Link: vorn (No Authorization, you are k-lined)", 1},
        {"ERROR :Closing Link: vorn (Connection class is full)", 3},
        {"ERROR :Closing Link: vorn (Please use a different port)", 6},
        {"ERROR :Closing Link: vorn (Bye)", 0},
    };
    aServer* sp = add_server("irc.test", 6667, "");
    int ident = sp->ident;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // None of the cases gives 9, so even the expected 0 proves that the handler wrote the
        // field.
        find_server(ident)->err = 9;
        bot->server = ident;
        close_socket(&bot->sock);
        // A fresh link for each case, because the ERROR of the case before has closed the bot's
        // socket.
        pipe = std::make_unique<ServerPipe>(bot, CN_ONLINE);
        // a line after ERROR in the same read belongs to the dead link
        pipe->write_raw(std::string(c.text) + "\r\nPING :after\r\n:irc.");
        // Three things arrive in one read: the ERROR, a whole PING and the piece ":irc.". The
        // checks below want no PONG and an empty bot->sd, so handling must stop at the ERROR and
        // drop the rest of the buffer.
        pipe->handle_input();
        EXPECT_EQ(find_server(ident)->err, c.err);
        EXPECT_EQ(bot->sock, -1);
        EXPECT_EQ(bot->connect, CN_NOSOCK);
        EXPECT_STREQ(bot->sd, "");
        EXPECT_EQ(sent(), Lines{});
    }
}

// ---------------------------------------------------------------- dispatch

TEST_F(ParseTest, PingIsAnsweredWithOrWithoutPrefix) {
    // Three shapes of the same command: plain, with a prefix, and in lower case with an unmarked
    // parameter. The answer carries the colon in each, which keeps a token of two words in one
    // piece.
    feed("PING :irc.test");
    feed(":irc.test PING :token 2");
    feed("ping bare");
    EXPECT_EQ(sent(), (Lines{"PONG :irc.test", "PONG :token 2", "PONG :bare"}));
}

TEST_F(ParseTest, CommandsThatNeedAPrefixAreIgnoredWithoutOne) {
    // The channel is on the bot's list but not yet joined, so find_channel() with state 1 finds
    // nothing until a JOIN of the bot itself is accepted.
    join_channel("#c", nullptr, 0);
    feed("JOIN #c");
    feed("001 other :Welcome");
    feed("NICK newbot");
    EXPECT_EQ(sent(), Lines{});
    EXPECT_STREQ(bot->nick, "vorn");
    EXPECT_EQ(find_channel("#c", 1), nullptr);
    // The same JOIN with the bot's prefix is acted on, which shows that the silence above came
    // from the missing prefix and not from the channel.
    feed(":vorn!q@h JOIN #c");
    EXPECT_EQ(sent(), (Lines{"WHO #c", "MODE #c", "MODE #c b"}));
}

TEST_F(ParseTest, MalformedLinesAreIgnored) {
    aChan* c = joined("#c", {{"bob", "H"}});
    // With its 700 letters the line is longer than the 512 bytes that IRC allows for one.
    const std::string longline = ":x!y@z PRIVMSG #c :" + std::string(700, 'a');
    const char* lines[] = {
        "",
        " ",
        ":",
        ":only.prefix",
        "::",
        "12x :oops",
        "99999999999 a",
        ":srv 352",
        ":srv 352 vorn #c",
        ":srv 352 vorn #nochan u h s n H",
        ":srv 367 vorn",
        ":srv 367 vorn #nochan *!*@x",
        ":srv 324 vorn",
        ":x!y@z MODE",
        ":x!y@z MODE #nochan +o x",
        ":x!y@z MODE #c",
        ":x!y@z MODE #c +ovb",
        ":x!y@z MODE #c -o+v-b :",
        ":x!y@z KICK",
        ":x!y@z KICK #nochan bob :r",
        ":x!y@z PART",
        ":x!y@z PART #nochan",
        ":x!y@z JOIN",
        ":x!y@z TOPIC",
        ":srv 311 vorn",
        ":srv 311 vorn a b",
        ":srv 001",
        ":srv 315",
        ":srv 405",
        ":srv 471",
        ":srv 475 vorn",
        ":srv 251",
        ":srv 317 v",
        ":srv 301",
        ":srv 312 vorn",
        ":srv 313",
        ":srv 319",
        ":x!y@z INVITE",
        ":x!y@z INVITE vorn",
        ":x!y@z NOTICE",
        ":x!y@z PRIVMSG",
        ":server.only PRIVMSG vorn :hi",
        ":x!y@z WALLOPS",
        "NOTICE AUTH :*** Looking up your hostname",
        longline.c_str(),
    };
    for (const char* l : lines) {
        SCOPED_TRACE(l);
        // parseline() takes a writable buffer, so each literal is copied first. Calling it
        // directly also passes by the socket layer, and lines such as the empty one and the
        // overlong one reach the parser as they stand.
        std::string copy = l;
        parseline(copy.data());
    }
    EXPECT_EQ(sent(), Lines{});
    // The two members are the bot itself and bob, so none of the broken KICK, PART or JOIN lines
    // may have touched the list.
    EXPECT_EQ(count_chanusers(c), 2);
    EXPECT_EQ(c->banned, nullptr);
    // a NUL byte ends the line as the socket layer reads it
    pipe->write_raw(std::string("PING :a\0b\r\n", 11));
    // The length 11 given above counts the 7 bytes of "PING :a", the NUL, the "b" and CR LF.
    // Without it the string would stop at the NUL and the line end would not be sent.
    pipe->handle_input();
    feed("");
    EXPECT_EQ(sent(), Lines{"PONG :a"});
}

TEST_F(ParseTest, OneWordTrailingParameterIsReadAsAWord) {
    // the ":" of a last parameter that is one word is not part of the word;
    // texts of several words, and a text that itself begins with ":", keep
    // their meaning
    join_channel("#c", nullptr, 0);
    feed(":vorn!q@h JOIN :#c");
    EXPECT_EQ(sent(), (Lines{"WHO #c", "MODE #c", "MODE #c b"}));
    feed(":irc.test 352 vorn #c ubob h.bob irc.test bob H@ :0");
    feed(":irc.test 315 vorn #c :End of WHO list");
    aChan* c = find_channel("#c", 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(usermode("#c", "bob"), static_cast<int>(CU_CHANOP));
    feed(":bob!ubob@h.bob PART :#c");
    EXPECT_EQ(find_chanuser(c, "bob"), nullptr);
    // The mode word is marked here as well. If the colon were kept, the "+" would not be the first
    // character and the mode string could not come out as "i".
    feed(":vorn MODE vorn :+i");
    EXPECT_STREQ(bot->modes, "i");

    // An entry in ParseList says who waits for an answer and, in num, which kind. Replies of that
    // kind are sent as notices to the nick of the mask, here alice.
    make_time(&bot->ParseList, "alice!a@h.net")->num = PA_WHOIS;
    feed(":irc.test 312 vorn bob irc.x :Single");
    feed(":irc.test 312 vorn bob irc.x :Two words");
    // Of the two colons the first is the marker and the second belongs to the text ":)", which the
    // reply then puts in brackets of its own.
    feed(":irc.test 312 vorn bob irc.x ::)");
    EXPECT_EQ(
        sent(),
        (Lines{"NOTICE alice :Server          - irc.x", "NOTICE alice :                  (Single)",
               "NOTICE alice :Server          - irc.x",
               "NOTICE alice :                  (Two words)",
               "NOTICE alice :Server          - irc.x", "NOTICE alice :                  (:))"}));
}

TEST_F(ParseTest, ModeAndKickLinesWithAMarkedLastParameterAreTrackedRight) {
    // servers that mark the last parameter of every line (InspIRCd style)
    aChan* c = joined("#c", {{"alice", "H"}, {"bob", "H"}, {"amy", "H@"}, {"cat", "H"}});
    c->bot_is_op = 0;  // the model only: no protection answers
    feed(":op!u@op.host MODE #c +o :bob");
    EXPECT_EQ(usermode("#c", "bob"), static_cast<int>(CU_CHANOP));
    // Letters and parameters pair up from left to right: o takes alice and v takes bob. Bob keeps
    // the op status of the line before, so both of his flags must be set.
    feed(":op!u@op.host MODE #c +ov alice :bob");
    EXPECT_EQ(usermode("#c", "alice"), static_cast<int>(CU_CHANOP));
    EXPECT_EQ(usermode("#c", "bob"), static_cast<int>(CU_CHANOP | CU_VOICE));
    feed(":op!u@op.host MODE #c +b :*!*x@*");
    // The sign changes in the middle: -o takes amy and +b takes the marked mask. Leaving the colon
    // on the mask would store a ban that a later -b without it could not find.
    feed(":op!u@op.host MODE #c -o+b amy :*!*@y.host");
    EXPECT_EQ(usermode("#c", "amy"), 0);
    ASSERT_NE(find_ban(&c->banned, "*!*x@*"), nullptr);
    EXPECT_STREQ(find_ban(&c->banned, "*!*x@*")->bannedby, "op!u@op.host");
    EXPECT_NE(find_ban(&c->banned, "*!*@y.host"), nullptr);
    EXPECT_EQ(num_banned("#c"), 2);
    feed(":op!u@op.host MODE #c -b :*!*x@*");
    EXPECT_EQ(find_ban(&c->banned, "*!*x@*"), nullptr);
    // blanks after the last parameter do not make it a text of several words
    feed(":op!u@op.host MODE #c +v :cat  ");
    EXPECT_EQ(usermode("#c", "cat"), static_cast<int>(CU_VOICE));
    feed(":op!u@op.host MODE #c +k :sekrit");
    EXPECT_STREQ(c->key, "sekrit");
    feed(":op!u@op.host MODE #c :+m");
    // The line before sets just m. The key from the +k line has to stay, and it is listed after m
    // with its parameter.
    EXPECT_STREQ(chan_modestr(c), "+mk sekrit");

    feed(":op!u@op.host KICK #c :alice");
    EXPECT_EQ(find_chanuser(c, "alice"), nullptr);
    feed(":op!u@op.host KICK #c bob :go away now");
    EXPECT_EQ(find_chanuser(c, "bob"), nullptr);
    // The list began with five members, the bot and four others. With alice and bob kicked, the
    // bot, amy and cat remain.
    EXPECT_EQ(count_chanusers(c), 3);
    sent();
}

TEST_F(ParseTest, NoticesCtcpRepliesAndWallopsReachTheSubscribers) {
    joined("#c", {{"amy", "H"}});
    int owner = chat("owner!o@owner.host");
    add_msglist("statmsg", "owner!o@owner.host");
    add_msglist("spymsg", "owner!o@owner.host");
    add_msglist("#c", "owner!o@owner.host");
    // The verification is made 100 seconds old, so that finding the current time in it afterwards
    // proves that amy's notices renewed it.
    make_time(&bot->Auths, "amy!a@amy.host")->time = now - 100;
    // The client echoes the time it was sent. A stamp three seconds back must be reported as a lag
    // of 3, while the word "soon" in the next reply is no number and is reported as 0.
    const std::string stamp = std::to_string(now - 3);
    feed(":amy!a@amy.host NOTICE vorn :\001PING " + stamp + "\001");
    feed(":amy!a@amy.host NOTICE vorn :\001ping soon\001");
    feed(":amy!a@amy.host NOTICE vorn :\001VERSION Client 1.0\001");
    feed(":oper!o@oper.host WALLOPS ::) restart at noon");
    feed(":amy!a@amy.host NOTICE vorn :hello there");
    feed(":amy!a@amy.host NOTICE #c :hi all");
    feed(":amy!a@amy.host NOTICE #elsewhere :not ours");
    feed(":irc.test NOTICE vorn :*** server notice");
    EXPECT_EQ(find_time(&bot->Auths, "amy!a@amy.host")->time, now);
    // status lines carry a time of day first
    Lines got;
    for (std::string l : chat_lines(owner)) {
        // A time of day such as "[12:34] " is eight characters long, with the colon at index 3 and
        // the bracket at index 6. Testing those places keeps other bracketed starts, such as
        // "[LAG]" or "[#c]", from being cut.
        if (l.size() > 8 && l[0] == '[' && l[3] == ':' && l[6] == ']') l = l.substr(8);
        got.push_back(l);
    }
    // Eight lines for eight notices and wallops are a coincidence: each PING reply gives two
    // lines, while the notice to a channel the bot is not on and the one from the server give
    // none.
    EXPECT_EQ(got, (Lines{
                       "[CTCP Reply From amy] \001PING " + stamp + "\001",
                       "[LAG] 3 second(s) lag from amy",
                       "[CTCP Reply From amy] \001ping soon\001",
                       "[LAG] 0 second(s) lag from amy",
                       "[CTCP Reply From amy] \001VERSION Client 1.0\001",
                       "!oper! :) restart at noon",
                       "[message] -amy- hello there",
                       "[#c] -amy:#c- hi all",
                   }));
    EXPECT_EQ(sent(), Lines{});
}

// ---------------------------------------------------------------- registration

TEST_F(ParseTest, WelcomeTakesTheServersNickNameAndSendsServices) {
    aServer* sp = add_server("irc.example", 6667, "");
    bot->server = sp->ident;
    bot->connect = CN_CONNECTED;
    // The services are sent in the reverse order of adding. NickServ is added last, so the bot
    // identifies itself before it asks ChanServ for op.
    add_service(&bot->ServicesList, "ChanServ", "OP all");
    add_service(&bot->ServicesList, "NickServ", "IDENTIFY pw");
    feed(":irc.real.net 001 VORN :Welcome");  // case only: no desynch
    EXPECT_STREQ(bot->nick, "vorn");
    EXPECT_EQ(sent(), (Lines{"PRIVMSG NickServ :IDENTIFY pw", "PRIVMSG ChanServ :OP all"}));
    EXPECT_STREQ(find_server(bot->server)->realname, "irc.real.net");
    // Here the nick really differs, so the bot takes over the server's version. The server's real
    // name is set by the first welcome and must survive this second one from another host.
    feed(":irc.other.net 001 vorn_ :Welcome");
    EXPECT_STREQ(bot->nick, "vorn_");
    EXPECT_STREQ(find_server(bot->server)->realname, "irc.real.net");
    // The welcome alone does not bring the bot online; that waits for the end of the MOTD or the
    // reply that there is none.
    EXPECT_EQ(bot->connect, CN_CONNECTED);
    sent();
}

TEST_F(ParseTest, ServerIntroductionRepliesAreKeptForPipeUsers) {
    feed(":irc.test 002 vorn :Your host is irc.test, running version x-1");
    feed(":irc.test 003 vorn :This server was created today");
    feed(":irc.test 004 vorn irc.test x-1 iow biklmnopstv");
    // A repeated 002 must replace the saved text, not add to it. What is kept starts after the
    // target nick, so 004 is stored without "vorn", while 002 and 003 keep their colon.
    feed(":irc.test 002 vorn :Your host is irc.test, running version x-2");
    ASSERT_NE(bot->saved_002, nullptr);
    EXPECT_STREQ(bot->saved_002, ":Your host is irc.test, running version x-2");
    EXPECT_STREQ(bot->saved_003, ":This server was created today");
    EXPECT_STREQ(bot->saved_004, "irc.test x-1 iow biklmnopstv");
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(ParseTest, NickInUseDuringRegistration) {
    bot->connect = CN_CONNECTED;
    // A short nick grows by one underscore for each refusal, starting from the nick tried last and
    // not from the one the server names in its reply.
    stringcpy(bot->nick, "bot");
    for (const char* want : {"bot_", "bot__", "bot___"}) {
        feed(":irc.test 433 * bot :Nickname is already in use");
        EXPECT_EQ(sent(), Lines{std::string("NICK ") + want});
    }

    // This nick already has nine characters, so it may not grow. Each refusal instead turns one
    // more character into an underscore, from the left, until nothing of the nick is left.
    stringcpy(bot->wantnick, "abcdefghi");
    stringcpy(bot->nick, "abcdefghi");
    const char* nine[] = {"_bcdefghi", "__cdefghi", "___defghi", "____efghi", "_____fghi",
                          "______ghi", "_______hi", "________i", "_________"};
    for (const char* want : nine) {
        feed(":irc.test 433 * abcdefghi :Nickname is already in use");
        EXPECT_EQ(sent(), Lines{std::string("NICK ") + want});
    }
    feed(":irc.test 433 * _________ :Nickname is already in use");
    Lines l = sent();
    ASSERT_EQ(l.size(), 1u);
    ASSERT_EQ(l[0].rfind("NICK abcde", 0), 0u);
    // "NICK abcde" is ten characters, so what follows is the number. Five letters of the wanted
    // nick and at most four digits again make no more than nine characters.
    std::string digits = l[0].substr(10);
    EXPECT_FALSE(digits.empty());
    EXPECT_LE(digits.size(), 4u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_STREQ(bot->nick, l[0].c_str() + 5);

    // a server with long nicks: the nick field is never overrun
    std::string thirty(30, 'n');
    stringcpy(bot->nick, thirty.c_str());
    feed(":irc.test 433 * x :in use");
    // From 30 characters there is room for one more underscore, which gives 31. At 31 the next
    // refusal overwrites the first character instead, so the length stays at 31.
    EXPECT_EQ(sent(), Lines{"NICK " + thirty + "_"});
    feed(":irc.test 433 * x :in use");
    EXPECT_EQ(sent(), Lines{"NICK _" + std::string(29, 'n') + "_"});
    EXPECT_EQ(std::strlen(bot->nick), 31u);

    // Once online, a refused change of nick leaves the bot with the nick it has, so it must
    // neither try another one nor change its own record.
    bot->connect = CN_ONLINE;
    stringcpy(bot->nick, "bot");
    feed(":irc.test 433 bot bot2 :Nickname is already in use");
    EXPECT_EQ(sent(), Lines{});
    EXPECT_STREQ(bot->nick, "bot");
}

TEST_F(ParseTest, NotRegisteredSendsTheRegistrationAgain) {
    bot->connect = CN_CONNECTED;
    feed(":irc.test 451 * :You have not registered");
    EXPECT_EQ(registration(sent()), (Lines{"NICK vorn", "USER qvorn . . :Quill Bot"}));
}

TEST_F(ParseTest, EndOfMotdAndNoMotdBringTheBotOnline) {
    for (const char* num : {"376", "422"}) {
        SCOPED_TRACE(num);
        aServer* sp = add_server("irc.example", 6667, "");
        sp->lastconnect = 0;
        bot->server = sp->ident;
        bot->connect = CN_CONNECTED;
        // Modes belong to one connection. The old "iw" must be forgotten when the bot comes
        // online, and the modes to be set are then asked for again.
        stringcpy(bot->modes, "iw");
        stringcpy(bot->modes_to_send, "+i");
        // The clock moves in each round, so ontime and lastconnect have to be written by this
        // numeric and cannot pass on values of the round before.
        now += 5;
        feed(std::string(":irc.example.net ") + num + " vorn :End");
        EXPECT_EQ(bot->connect, CN_ONLINE);
        EXPECT_EQ(bot->ontime, now);
        EXPECT_EQ(find_server(bot->server)->lastconnect, now);
        EXPECT_STREQ(find_server(bot->server)->realname, "irc.example.net");
        EXPECT_STREQ(bot->modes, "");
        EXPECT_EQ(sent(), (Lines{"WHOIS vorn", "MODE vorn +i"}));
    }
    bot->modes_to_send[0] = '\0';
    feed(":irc.example.net 422 vorn :MOTD File is missing");
    EXPECT_EQ(sent(), Lines{"WHOIS vorn"});
}

// After a reconnect the channels are joined at the end of the MOTD, even
// when the rejoin step ran a moment ago (the last connection, a status
// line) and would not run again for seconds.
TEST_F(ParseTest, ChannelsAreJoinedAtTheEndOfTheMotdWhateverTheRejoinClock) {
    join_channel("#a", nullptr, 0);  // channels waiting for their join
    join_channel("#b", "key", 0);
    bot->connect = CN_CONNECTED;
    // One second ago is too recent for the periodic rejoin step, so the JOIN lines below can come
    // just from the end of the MOTD itself.
    bot->lastrejoin = now - 1;
    feed(":irc.example.net 376 vorn :End");
    // The channel added last is joined first. Where there is no key, the JOIN line still ends with
    // the blank that would stand before it.
    EXPECT_EQ(sent(), (Lines{"WHOIS vorn", "JOIN #b key", "JOIN #a "}));
    EXPECT_EQ(bot->lastrejoin, now);
    now += 9;  // the JOIN unanswered: the rejoin step does not send it again
    reset_botstate();
    EXPECT_EQ(sent(), Lines{"PING :vorn-lag"}) << "only the first PING of the lag";
}

// The bot's own PING: due LAG_FIRST seconds after registering, then every
// LAG_INTERVAL; only the PONG that carries its token, with or without the
// colon, gives the round trip.
TEST_F(ParseTest, OwnPingMeasuresTheLag) {
    bot->connect = CN_CONNECTED;
    feed(":irc.example.net 376 vorn :End");
    sent();
    EXPECT_EQ(lag_due(bot), now + LAG_FIRST);
    // The token is right, but no PING is waiting for it. Counting this PONG would measure from a
    // time that was never set.
    feed(":irc.example.net PONG irc.example.net :vorn-lag");
    EXPECT_EQ(bot->lag.measured, 0) << "no PING of ours was out";
    now += LAG_FIRST;
    reset_botstate();
    EXPECT_EQ(sent(), Lines{"PING :vorn-lag"});
    EXPECT_EQ(lag_due(bot), now + LAG_INTERVAL);
    // Neither of these two may count. The second begins with the bot's token and goes on, so the
    // whole word has to be compared and not just its start.
    feed(":irc.example.net PONG irc.example.net :someone-else");
    feed(":irc.example.net PONG irc.example.net :vorn-lagging");
    EXPECT_EQ(bot->lag.measured, 0);
    feed(":irc.example.net PONG irc.example.net vorn-lag");
    EXPECT_EQ(bot->lag.measured, 1);
    EXPECT_GE(bot->lag.ms, 0);
    // Zero means that no PING is waiting for its answer, so a second PONG with the same token
    // would find nothing to measure.
    EXPECT_EQ(bot->lag.sent_us, 0);
    reset_botstate();
    EXPECT_EQ(sent(), Lines{}) << "the next one waits its minute";
    now += LAG_INTERVAL;
    reset_botstate();
    EXPECT_EQ(sent(), Lines{"PING :vorn-lag"});
}

TEST_F(ParseTest, UserModesOfTheBot) {
    feed(":vorn MODE vorn :+iw");
    EXPECT_STREQ(bot->modes, "iw");
    // One line can hold both signs: s is added at the end of "iw" and i is taken out, which leaves
    // "ws".
    feed(":vorn MODE vorn +s-i");
    EXPECT_STREQ(bot->modes, "ws");
    feed(":vorn MODE vorn -s");
    EXPECT_STREQ(bot->modes, "w");
    feed(":vorn MODE other +x");
    EXPECT_STREQ(bot->modes, "w");
    // Forty letters do not fit into the mode string. It must stop at 31 characters, and the nick
    // is matched here without regard to case.
    feed(":vorn MODE VORN +" + std::string(40, 'x'));
    EXPECT_EQ(std::strlen(bot->modes), 31u);
    EXPECT_EQ(sent(), Lines{});
}

// ---------------------------------------------------------------- channels

TEST_F(ParseTest, OwnJoinResetsTheChannelAndAsksForItsState) {
    aChan* c = joined("#c", {{"bob", "H"}});
    // Old state is planted on purpose: a member, a ban and two flags. A JOIN of the bot starts the
    // channel anew, so none of it may survive.
    make_ban(&c->banned, "x", "*!*@old", 1);
    c->topprot = c->keymode = 1;
    feed(":vorn!qvorn@bot.host JOIN #C");
    EXPECT_EQ(sent(), (Lines{"WHO #c", "MODE #c", "MODE #c b"}));
    EXPECT_EQ(c->active, 1u);
    EXPECT_EQ(c->users, nullptr);
    EXPECT_EQ(c->banned, nullptr);
    // The flags are joined by OR, so a single one left set makes the whole value differ from 0.
    EXPECT_EQ(c->topprot | c->keymode | c->bot_is_op | c->whois | c->rejoin, 0u);
    EXPECT_EQ(bot->CurrentChan, c);

    feed(":vorn!qvorn@bot.host JOIN #unknown");
    EXPECT_EQ(sent(), Lines{"PART #unknown"});
    EXPECT_EQ(find_channel("#unknown", 3), nullptr);
}

TEST_F(ParseTest, WhoRepliesBuildTheMemberListUntilItIsComplete) {
    join_channel("#c", nullptr, 1);
    feed(":vorn!qvorn@bot.host JOIN #c");
    aChan* c = find_channel("#c", 1);
    ASSERT_NE(c, nullptr);
    struct Row {
        const char* nick;
        const char* flags;
        unsigned long want;
    };
    const Row rows[] = {
        {"plain", "H", 0},
        {"op", "H@", CU_CHANOP},
        {"voice", "G+", CU_VOICE},
        // multi-prefix: every status the word holds counts
        {"opvoice", "H@+", CU_CHANOP | CU_VOICE},
        {"voiceop", "H+@", CU_CHANOP | CU_VOICE},
        {"ircop", "H*@", CU_CHANOP},
        {"botflag", "HB+", CU_VOICE},
    };
    for (const Row& r : rows) {
        feed(std::string(":irc.test 352 vorn #c user ") + r.nick + ".host irc.test " + r.nick +
             " " + r.flags + " :0 Real Name");
    }
    // None of the rows names the bot, so the op status of the other members must not be taken for
    // its own. The next line, with the bot's nick and "H@", is what sets it.
    EXPECT_EQ(c->bot_is_op, 0u);
    feed(":irc.test 352 vorn #c qvorn bot.host irc.test vorn H@ :0 Quill");
    EXPECT_EQ(c->bot_is_op, 1u);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.nick);
        aChanUser* u = find_chanuser(c, r.nick);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->flags, r.want);
        EXPECT_STREQ(u->user, "user");
        EXPECT_EQ(std::string(u->host), std::string(r.nick) + ".host");
    }
    EXPECT_EQ(c->sync, 0u);
    // The end of the WHO list marks the channel as complete by setting sync. Until then WHO lines
    // add members, and afterwards just joins do.
    feed(":irc.test 315 vorn #c :End of WHO list");
    EXPECT_EQ(c->sync, 1u);
    EXPECT_EQ(c->whois, 1u);
    // the list is complete: further WHO lines change nothing, joins add
    feed(":irc.test 352 vorn #c u h irc.test late H :0 x");
    EXPECT_EQ(find_chanuser(c, "late"), nullptr);
    feed(":newbie!nu@new.host JOIN :#c");
    aChanUser* n = find_chanuser(c, "newbie");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(get_nuh(n), "newbie!nu@new.host");
    // Seven rows, the bot and newbie make nine; "late" came after the end of the list and is not
    // counted.
    EXPECT_EQ(count_chanusers(c), 9);
    sent();
}

TEST_F(ParseTest, BanListReplies) {
    aChan* c = joined("#c", {});
    feed(":irc.test 367 vorn #c *!*@one.host op!o@h 1600000000");
    feed(":irc.test 367 vorn #c *!*@two.host");
    // This mask differs from the first in case alone, so it is the same ban. The first entry keeps
    // its setter and time, and the count stays at two.
    feed(":irc.test 367 vorn #c *!*@ONE.host other 5");
    ASSERT_NE(c->banned, nullptr);
    aBan* two = find_ban(&c->banned, "*!*@two.host");
    ASSERT_NE(two, nullptr);
    // A server may leave out who set a ban and when. The setter then reads "<UNKNOWN>" and the
    // current time stands in for the missing one.
    EXPECT_STREQ(two->bannedby, "<UNKNOWN>");
    EXPECT_EQ(two->time, now);
    aBan* one = find_ban(&c->banned, "*!*@one.host");
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->bannedby, "op!o@h");
    EXPECT_EQ(one->time, 1600000000);
    EXPECT_EQ(num_banned("#c"), 2);
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(ParseTest, ChannelModesReplyGoesToTheModeHandler) {
    aChan* c = joined("#c", {});
    // Of the four letters, l and k take a parameter, in the order they are written: 25 is the
    // limit and sekrit the key. The reply comes from a server, so no nick may be left as the one
    // who acts.
    feed(":irc.test 324 vorn #c +tnlk 25 sekrit");
    EXPECT_STREQ(chan_modestr(c), "+tnlk 25 sekrit");
    EXPECT_STREQ(CurrentNick, "");
}

TEST_F(ParseTest, RefusedJoinsAreRetriedByThePeriodicRejoin) {
    const char* numerics[] = {"471", "473", "474", "475", "476", "405"};
    for (const char* num : numerics) {
        SCOPED_TRACE(num);
        remove_all_channels(bot);
        join_channel("#c", nullptr, 0);
        rejoin_channels();
        EXPECT_EQ(sent(), Lines{"JOIN #c "});
        // The first JOIN has no answer yet, so a second run of the rejoin step must not send it
        // again.
        rejoin_channels();
        EXPECT_EQ(sent(), Lines{});
        aChan* c = find_channel("#c", 3);
        EXPECT_EQ(c->retry, 1u);
        bot->userhost[0] = '\0';
        feed(std::string(":irc.test ") + num + " vorn #c :Cannot join channel");
        EXPECT_EQ(c->active, 2u);
        EXPECT_EQ(c->sync, 1u);
        // With linking built in and the bot's own address unknown, a refusal makes it ask for that
        // address by a WHOIS of itself. Numeric 405 is the exception and asks nothing.
        bool asks = VORN_LINK && std::string(num) != "405";
        EXPECT_EQ(sent(), asks ? Lines{"WHOIS vorn"} : Lines{});
        // The refusal has ended the wait for an answer, so the rejoin step may try the channel
        // again.
        rejoin_channels();
        EXPECT_EQ(sent(), Lines{"JOIN #c "});
        // once the bot's address is known, the linked bots are asked instead
        stringcpy(bot->userhost, "qvorn@bot.host");
        feed(std::string(":irc.test ") + num + " vorn #c :Cannot join channel");
        EXPECT_EQ(sent(), Lines{});
    }
}

TEST_F(ParseTest, PartAndQuitRemoveMembers) {
    aChan* c = joined("#c", {{"bob", "H@"}, {"amy", "H"}});
    aChan* d = joined("#d", {{"bob", "H"}, {"cat", "H"}});
    // The bot loses its op on #d but keeps it on #c. That is the one difference that decides below
    // which channel is left and joined again.
    del_mode(d, CU_CHANOP, "vorn");
    make_time(&bot->Auths, "bob!ubob@h.bob");
    feed(":amy!uamy@h.amy PART #c :bye now");
    EXPECT_EQ(find_chanuser(c, "amy"), nullptr);
    EXPECT_EQ(count_chanusers(c), 2);
    // A quit text made of two server names is the mark of a net split. The user is likely to come
    // back, so bob leaves both channels but stays verified, unlike cat, whose quit is a real one.
    feed(":bob!ubob@h.bob QUIT :irc.one.net irc.two.net");
    EXPECT_EQ(find_chanuser(c, "bob"), nullptr);
    EXPECT_EQ(find_chanuser(d, "bob"), nullptr);
    EXPECT_NE(find_time(&bot->Auths, "bob!ubob@h.bob"), nullptr)
        << "a net split keeps the verification";
    make_time(&bot->Auths, "cat!ucat@h.cat");
    feed(":cat!ucat@h.cat QUIT :Quit: leaving");
    EXPECT_EQ(find_time(&bot->Auths, "cat!ucat@h.cat"), nullptr);
    EXPECT_EQ(count_chanusers(d), 1);

    // the bot alone without op on #d cycles it; on #c it is op
    Lines l = sent();
    // After the quits the bot is alone on both channels. It has op on #c and stays there, while on
    // #d leaving and joining again is the way to get op back.
    EXPECT_EQ(l, (Lines{"PART #d", "JOIN #d "}));

    feed(":vorn!qvorn@bot.host PART #c");
    // The channel stays on the list in state 2, which is no longer joined, so find_channel() with
    // 1 misses it and with 2 finds the same object.
    EXPECT_EQ(c->active, 2u);
    EXPECT_EQ(c->bot_is_op, 0u);
    EXPECT_EQ(find_channel("#c", 1), nullptr);
    EXPECT_EQ(find_channel("#c", 2), c);
    sent();
}

TEST_F(ParseTest, InviteFromUsersOfLevelSeventyToOneNinetyNine) {
    struct Case {
        int level;
        bool joins;
    };
    // The four levels lie on either side of both limits: 70 and 199 are the lowest and the highest
    // that may invite, 69 and 200 are just outside.
    const Case cases[] = {{69, false}, {70, true}, {199, true}, {200, false}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.level);
        remove_all_channels(bot);
        // The user list is emptied as well, or the mask of the case before would still match with
        // its old level.
        free_userlist(bot);
        aUser* u = add_to_userlist("boss", cs.level, 0, 0, "*", nullptr);
        ASSERT_NE(u, nullptr);
        addmasktouser(u, "*!*@boss.host");
        bot->lastrejoin = 0;
        feed(":boss!b@boss.host INVITE vorn :#party");
        EXPECT_EQ(sent(), cs.joins ? Lines{"JOIN #party "} : Lines{});
        EXPECT_EQ(find_channel("#party", 2) != nullptr, cs.joins);
        EXPECT_EQ(bot->lastrejoin, cs.joins ? now : 0);
    }
}

// ---------------------------------------------------------------- relays

TEST_F(ParseTest, LusersRelay) {
    make_time(&bot->ParseList, "alice!a@h.net")->num = PA_LUSERS;
    make_time(&bot->ParseList, "zed!z@h.net")->num = PA_WHOIS;
    feed(":irc.test 251 vorn :There are 10 users and 5 invisible on 3 servers");
    feed(":irc.test 252 vorn 2 :operator(s) online");
    feed(":irc.test 253 vorn 1 :unknown connection(s)");
    feed(":irc.test 254 vorn 42 :channels formed");
    feed(":irc.test 255 vorn :I have 12 clients and 1 servers");
    // The two counts of the 251 line are added: 10 users and 5 invisible give 15. In these strings
    // an octal escape ends after three digits, so "\00215" is the bold mark followed by the text
    // "15".
    EXPECT_EQ(sent(), (Lines{
                          "NOTICE alice :[\037Lusers status\037]",
                          "NOTICE alice :Users: \00215\002 Invisible: \0025\002 Servers: \0023\002",
                          "NOTICE alice :IRC Operators \0022\002",
                          "NOTICE alice :Unknown Connections: \0021\002",
                          "NOTICE alice :Channels: \00242\002",
                          "NOTICE alice :Clients: \00212\002 Servers: \0021\002",
                          "NOTICE alice :[\037End of Lusers\037]",
                      }));
    // The 255 line ends the request, so alice's entry goes. Zed waits for a WHOIS, got nothing of
    // this and keeps his entry.
    EXPECT_EQ(find_time(&bot->ParseList, "alice!a@h.net"), nullptr);
    EXPECT_NE(find_time(&bot->ParseList, "zed!z@h.net"), nullptr);
    feed(":irc.test 251 vorn :There are 10 users and 5 invisible on 3 servers");
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(ParseTest, WhoisAndUserhostRelay) {
    make_time(&bot->ParseList, "alice!a@h.net")->num = PA_WHOIS;
    make_time(&bot->ParseList, "bea!b@h.net")->num = PA_USERHOST;
    feed(":irc.test 311 vorn Bob bobu bob.host * :Bob Real");
    // The one 311 line serves both requests, each in its own form. Bea's is answered in full by it
    // and ends here, while alice's goes on until the 318.
    EXPECT_EQ(sent(), (Lines{"NOTICE bea :Userhost: Bob=bobu@bob.host",
                             "NOTICE alice :Whois Info for  - Bob",
                             "NOTICE alice :Address         - bobu@bob.host",
                             "NOTICE alice :IRCName         - Bob Real"}));
    EXPECT_EQ(find_time(&bot->ParseList, "bea!b@h.net"), nullptr);
    feed(":irc.test 301 vorn Bob :gone fishing");
    feed(":irc.test 313 vorn Bob :is   an IRC operator");
    feed(":irc.test 317 vorn Bob 185 1600000000 :seconds idle, signon time");
    feed(":irc.test 319 vorn Bob :@#a +#b");
    feed(":irc.test 318 vorn Bob :End of WHOIS list");
    // The idle time is given in whole minutes, 185 / 60 = 3, with the exact seconds beside it. The
    // run of blanks in the 313 text comes out as one.
    EXPECT_EQ(sent(),
              (Lines{"NOTICE alice :Away            - gone fishing",
                     "NOTICE alice :IRCop           - Bob is an IRC operator",
                     "NOTICE alice :Idle            - 3 minutes (185 seconds)",
                     std::string("NOTICE alice :Signed On       - ") + time2away(1600000000),
                     "NOTICE alice :Channels        - @#a +#b"}));
    EXPECT_EQ(bot->ParseList, nullptr);

    // A WHOIS reply about the bot itself, matched without regard to case, is where it learns its
    // own address; nobody waits for it, so nothing is relayed.
    feed(":irc.test 311 vorn VORN qv real.host * :Quill");
    EXPECT_STREQ(bot->userhost, "qv@real.host");
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(ParseTest, StatsRelay) {
    make_time(&bot->ParseList, "alice!a@h.net")->num = PA_STATS;
    feed(":irc.test 212 vorn PRIVMSG 10 200");  // not a relayed numeric
    feed(":irc.test 213 vorn :C *@1.2.3.4 * hub.net 6667 10");
    feed(":irc.test 243 vorn O *@op.host * oper :x y");
    feed(":irc.test 219 vorn o :End of /STATS report");
    feed(":irc.test 213 vorn C x");
    // The text reaches alice without its marker in the first line, but the colon inside the second
    // line stays. The 213 sent after the closing 219 finds no request and gives no third notice.
    EXPECT_EQ(sent(), (Lines{"NOTICE alice :[\002irc.test\002] C *@1.2.3.4 * hub.net 6667 10",
                             "NOTICE alice :[irc.test] O *@op.host * oper :x y"}));
    EXPECT_EQ(bot->ParseList, nullptr);
}

}  // namespace
}  // namespace vorn::test

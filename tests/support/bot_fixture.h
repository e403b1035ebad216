// Pieces shared by the unit-test fixtures that drive a bot: a bot on a
// ServerPipe, user records, the notices sent to one nick, a DCC chat on a
// socketpair, a channel joined the way a server reports it, and a temporary
// working directory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands/dispatch.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "line_buffer.h"
#include "scratch_dir.h"
#include "server_pipe.h"
#include "structs.h"
#include "users/userlist.h"

namespace vorn::test {

using Lines = std::vector<std::string>;

// Fri 5 March 2004 12:00:00 UTC, the clock of the scenario fixtures.
inline constexpr time_t MARCH_5_2004 = 1078488000;

// Sets the process clock to `t`, with local time being UTC.
inline void set_clock_utc(time_t t) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    now = t;
}

// A user record with masks; returns its ident (records move on growth).
inline int make_user(const char* handle, int level, const char* chan,
                     std::initializer_list<const char*> masks, const char* pass = "") {
    aUser* u = add_to_userlist(handle, level, 0, 0, chan, pass);
    EXPECT_NE(u, nullptr) << handle;
    if (u == nullptr) return -1;
    for (const char* m : masks) addmasktouser(u, m);
    return u->ident;
}

// The notice texts to `nick` among `lines`; the other lines go to `others`.
inline Lines notices_to(const std::string& nick, const Lines& lines, Lines* others) {
    const std::string head = "NOTICE " + nick + " :";
    Lines out;
    for (const std::string& line : lines) {
        if (line.rfind(head, 0) == 0) {
            out.push_back(line.substr(head.size()));
        } else if (others != nullptr) {
            others->push_back(line);
        }
    }
    return out;
}

// Marks `from` as the sender of a line to `to` (a channel or a nick), as the
// server-line handler does before it hands the line on.
inline void set_sender(const char* from, const char* to) {
    const char* chan = (to[0] == '#' || to[0] == '&') ? to : nullptr;
    CurrentUser = find_user(from, chan);
    CurrentShit = find_shit(from, chan);
    stringcpy(CurrentNick, getnick(from));
}

// One line from `from` to `to` through the dispatcher, as the PRIVMSG
// handler passes it (for the current bot).
inline void say_to(const char* from, const char* to, const std::string& text) {
    set_sender(from, to);
    std::string f(from), t(to), m(text);
    on_msg(f.data(), t.data(), m.data());
}

// A DCC chat client of a bot on a socketpair; the bot owns and frees the
// client record, the test holds the other end.
class Chat {
public:
    static constexpr int CONNECTED = DCC_CHAT | DCC_ACTIVE;

    Chat(aBot* bot, const char* user, int flags = CONNECTED) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        client_ = new aDCC{};
        client_->sock = sv[0];
        client_->flags = flags;
        stringcpy(client_->user, user);
        client_->next = bot->ClientList;
        bot->ClientList = client_;
        peer_ = sv[1];
    }
    Chat(const Chat&) = delete;
    Chat& operator=(const Chat&) = delete;
    ~Chat() { ::close(peer_); }

    // The test's end of the chat.
    int fd() const { return peer_; }
    // The bot's record of the chat (valid while the bot keeps it).
    aDCC* client() const { return client_; }

    // Ends the chat as the DCC layer marks it (replies go by notice again).
    void hang_up() { client_->flags = DCC_DELETE; }

    // Everything written into the chat since the last read, as it came.
    std::string drain() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(peer_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

    // The whole lines written into the chat since the last call, without
    // their line ends; a partial line waits for its end.
    Lines lines() {
        data_.append(drain());
        return data_.take_all();
    }

private:
    aDCC* client_;
    int peer_;
    LineBuffer data_{LineBuffer::Cr::Keep};
};

// One member of a WHO reply: "@" in `status` for an operator, "+" for voice.
struct Member {
    std::string nick, user, host, status;
};

// How the server reports a join of the bot.
struct JoinReport {
    bool op = true;                    // the bot is an operator in the WHO reply
    bool bot_first = false;            // the bot's WHO line comes before the members'
    std::string bot_realname = "bot";  // the real name on the bot's WHO line
    std::string realname;              // the members' real name; none: their nick
    std::string bot_userhost;          // the bot's user@host; none: its userhost
};

// Bot `b` joins `chan` the way a server reports it on `p`: JOIN, the WHO
// reply with `members` and the bot itself, end of WHO. The output of the
// join is read and dropped; `current` is left as it was. Returns the channel.
inline aChan* join_as_reported(ServerPipe& p, aBot* b, const char* chan,
                               const std::vector<Member>& members, const JoinReport& how = {}) {
    aBot* saved = current;
    current = b;
    join_channel(chan, nullptr, 0);
    current = saved;
    const std::string me = b->nick;
    const std::string uh = how.bot_userhost.empty() ? b->userhost : how.bot_userhost;
    const std::string user = uh.substr(0, uh.find('@'));
    const std::string host = uh.substr(uh.find('@') + 1);
    const std::string who = ":irc.test 352 " + me + " " + chan + " ";
    p.feed(":" + me + "!" + uh + " JOIN :" + chan);
    auto bot_line = [&] {
        p.feed(who + user + " " + host + " irc.test " + me + (how.op ? " H@" : " H") + " :0 " +
               how.bot_realname);
    };
    if (how.bot_first) bot_line();
    for (const Member& m : members) {
        p.feed(who + m.user + " " + m.host + " irc.test " + m.nick + " H" + m.status + " :0 " +
               (how.realname.empty() ? m.nick : how.realname));
    }
    if (!how.bot_first) bot_line();
    p.feed(":irc.test 315 " + me + " " + chan + " :End of WHO list");
    p.sent();
    current = b;
    aChan* Chan = find_channel(chan, 1);
    current = saved;
    return Chan;
}

// VornTest with a bot: start_bot() adds it, makes it the current bot and,
// unless told otherwise, connects it to a ServerPipe.
class BotFixture : public VornTest {
protected:
    void TearDown() override {
        pipe.reset();
        VornTest::TearDown();
    }

    aBot* start_bot(const char* nick, const char* userhost = nullptr, bool with_pipe = true) {
        bot = add_bot(nick);
        if (userhost != nullptr) stringcpy(bot->userhost, userhost);
        if (with_pipe) pipe = std::make_unique<ServerPipe>(bot);
        current = bot;
        return bot;
    }

    aBot* bot = nullptr;
    std::unique_ptr<ServerPipe> pipe;
};

}  // namespace vorn::test

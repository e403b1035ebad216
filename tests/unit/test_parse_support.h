// A bot named "vorn" connected to a socketpair server, for the protocol tests.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "combot.h"
#include "fixture.h"
#include "function.h"
#include "global.h"
#include "parse.h"
#include "server_pipe.h"
#include "structs.h"

namespace vorn::test {

class ProtocolTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        now = 1700000000;
        bot = add_bot("vorn");
        stringcpy(bot->ircname, "Quill Bot");
        current = bot;
        pipe = std::make_unique<ServerPipe>(bot, CN_ONLINE);
    }
    void TearDown() override {
        pipe.reset();
        for (int fd : chat_peers) ::close(fd);
        VornTest::TearDown();
    }

    void feed(const std::string& line) { pipe->feed(line); }
    std::vector<std::string> sent() { return pipe->sent(); }

    // A channel the bot has joined, with the members given as WHO lines
    // ("nick flags"), the bot itself first as an operator; WHO complete.
    aChan* joined(const char* name, const std::vector<std::pair<std::string, std::string>>& who) {
        join_channel(name, nullptr, 0);
        feed(std::string(":vorn!qvorn@bot.host JOIN :") + name);
        feed(std::string(":irc.test 352 vorn ") + name + " qvorn bot.host irc.test vorn H@ :0 Quill");
        for (const auto& [nick, flags] : who) {
            feed(std::string(":irc.test 352 vorn ") + name + " u" + nick + " h." + nick +
                 " irc.test " + nick + " " + flags + " :0 Real Name");
        }
        feed(std::string(":irc.test 315 vorn ") + name + " :End of WHO list");
        sent();
        return find_channel(name, 1);
    }

    // A DCC chat of `user` with the bot; returns the test's end of it.
    int chat(const char* user) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        auto* c = new aDCC{};
        c->sock = sv[0];
        c->flags = DCC_CHAT | DCC_ACTIVE;
        stringcpy(c->user, user);
        c->next = bot->ClientList;
        bot->ClientList = c;
        chat_peers.push_back(sv[1]);
        return sv[1];
    }
    // The lines written to a chat so far, without their line ends.
    static std::vector<std::string> chat_lines(int fd) {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(out.substr(start, nl - start));
        }
        return lines;
    }

    aBot* bot = nullptr;
    std::unique_ptr<ServerPipe> pipe;
    std::vector<int> chat_peers;
};

}  // namespace vorn::test

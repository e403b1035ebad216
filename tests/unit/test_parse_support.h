// A bot named "vorn" connected to a socketpair server, for the protocol tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "combot.h"
#include "fixture.h"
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

    aBot* bot = nullptr;
    std::unique_ptr<ServerPipe> pipe;
};

}  // namespace vorn::test

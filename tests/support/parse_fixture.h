// A bot named "vorn" connected to a socketpair server, for the protocol tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bot_fixture.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/parse.h"
#include "server_pipe.h"
#include "structs.h"

namespace vorn::test {

class ProtocolTest : public BotFixture {
protected:
    void SetUp() override {
        BotFixture::SetUp();
        now = 1700000000;
        start_bot("vorn");
        stringcpy(bot->ircname, "Quill Bot");
    }
    void TearDown() override {
        chats.clear();
        BotFixture::TearDown();
    }

    void feed(const std::string& line) { pipe->feed(line); }
    std::vector<std::string> sent() { return pipe->sent(); }

    // A channel the bot has joined, with the members given as WHO lines
    // ("nick flags"), the bot itself first as an operator; WHO complete.
    aChan* joined(const char* name, const std::vector<std::pair<std::string, std::string>>& who) {
        std::vector<Member> members;
        for (const auto& [nick, flags] : who) {
            members.push_back({nick, "u" + nick, "h." + nick, flags.substr(1)});
        }
        JoinReport how;
        how.bot_first = true;
        how.bot_realname = "Quill";
        how.realname = "Real Name";
        how.bot_userhost = "qvorn@bot.host";
        return join_as_reported(*pipe, bot, name, members, how);
    }

    // A DCC chat of `user` with the bot; returns the test's end of it.
    int chat(const char* user) {
        chats.push_back(std::make_unique<Chat>(bot, user));
        return chats.back()->fd();
    }
    // The lines written to a chat since the last call, without their line ends.
    std::vector<std::string> chat_lines(int fd) {
        for (const auto& c : chats) {
            if (c->fd() == fd) return c->lines();
        }
        ADD_FAILURE() << "no chat on " << fd;
        return {};
    }

    std::vector<std::unique_ptr<Chat>> chats;
};

}  // namespace vorn::test

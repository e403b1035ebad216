// The dump after a session on a real server: two bots of one process on
// their channels with members, users with and without passwords, a verified
// user's DCC chat open, in the full build a linked peer, DEBUG by private
// message and SIGUSR2, in both programs. The dump lists every bot, channel,
// member, user, chat client and link record,
// marks no block "(Leak)" and shows no password, neither a stored hash nor
// one typed to VERIFY.
#include <dirent.h>

#include "core/function.h"
#include "dcc_peer.h"

namespace vorn::e2e {
namespace {

// The names of the dump files ("debug.<time>") in a directory.
std::vector<std::string> dump_files(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, "debug.", 6) == 0) out.emplace_back(e->d_name);
        }
        ::closedir(d);
    }
    return out;
}

// Waits for a dump file to appear and be complete (it ends with the close of
// the memory section); its text, or "".
std::string wait_for_dump(const TempDir& dir, std::chrono::milliseconds within = 8000ms) {
    auto deadline = after(within);
    while (Clock::now() < deadline) {
        for (const auto& name : dump_files(dir.path())) {
            std::string text = read_file(dir / name);
            std::size_t mem = text.find("> Memory allocations\n");
            if (mem != std::string::npos && text.find("\n  ; ---\n", mem) != std::string::npos)
                return text;
        }
        std::this_thread::sleep_for(50ms);
    }
    return "";
}

// A password hash as the userlist file stores it.
const char* kFriendHash = "Xq3ZtR9wLp";
// The password of the user who verifies and chats.
const char* kKeeperPass = "k33p-the-chat";
// The full build's link passwords: this process's and its peer's.
const char* kLinkPass = "BetaLinkPw7";
const char* kPeerPass = "GammaLinkPw8";

// The chat clients that the dump lists under the bots' ClientLists, by address.
std::vector<std::string> dumped_clients(const std::string& text) {
    std::vector<std::string> out;
    const std::string tag = "\n    ; DCC\t\t";
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        std::size_t from = at + tag.size();
        out.push_back(text.substr(from, text.find('\n', from) - from));
    }
    return out;
}

// The memory section's line of the block at `address` (8 hex digits), or "".
std::string block_line(const std::string& text, const std::string& address) {
    std::size_t mem = text.find("> Memory allocations\n");
    if (mem == std::string::npos) return "";
    std::size_t at = text.find("\n  ; " + address + "\t", mem);
    if (at == std::string::npos) return "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Exactly one chat client, listed as a reachable block of the memory section.
void expect_one_reachable_client(const std::string& text) {
    auto clients = dumped_clients(text);
    ASSERT_EQ(clients.size(), 1u) << "the chat is not listed once";
    std::string block = block_line(text, clients[0]);
    EXPECT_FALSE(block.empty()) << "the chat client's block " << clients[0] << " is not listed";
    EXPECT_EQ(block.find("(Leak)"), std::string::npos) << block;
}

// The two bots of the session: the first with two channels, a friend, a
// keeper with a password and (full build) a link port and a peer; the other
// with its own channel, user and command character.
std::vector<BotSpec> session_specs(const char* keeper_hash, bool lite, int link_port) {
    BotSpec first =
        standard_spec(user_entry("friend", "*!*friend@*", "#vorn", 50, true, kFriendHash) +
                      user_entry("keeper", "*!*keeper@*", "*", 100, false, keeper_hash));
    first.channels = {"#vorn", "#second"};
    BotSpec other = standard_spec(user_entry("carol", "*!*carol@*", "*", 60, false));
    other.nick = "Vornet";
    other.userfile = "userlist.vornet";
    other.channels = {"#third"};
    other.cmdchar = '+';
    if (!lite) {
        first.extra.push_back("ENTITY beta");
        first.extra.push_back(std::string("LINKPASS ") + kLinkPass);
        first.extra.push_back(std::string("LINKPORT ").append(std::to_string(link_port)));
        first.extra.push_back(std::string("LINK gamma ") + kPeerPass);
    }
    return {first, other};
}

class Dump : public Scenario, public ::testing::WithParamInterface<bool> {};

TEST_P(Dump, AfterASessionListsEveryRecordAndNoLeakNorPassword) {
    limit(60s);
    IrcServer ircd;
    char keeper_hash[PASSBUF] = {};
    makepass(keeper_hash, kKeeperPass);
    const bool lite = GetParam();
    const int link_port = free_port();
    const std::vector<BotSpec> specs = session_specs(keeper_hash, lite, link_port);
    Bot bot({ircd.port()}, specs, lite);
    bot.start();

    Client owner, pal;
    ASSERT_TRUE(owner_joins(owner, ircd.port()));
    ASSERT_TRUE(pal.connect_and_join(ircd.port(), "Pal", "friend"));
    ASSERT_TRUE(bot_on_channel(owner, "Vornet", "#third", true));
    owner.join("#third");
    ASSERT_TRUE(bot_on_channel(owner, "Pal", "#vorn", false));

    // The keeper verifies and takes a chat, which is open through both dumps.
    Client keeper;
    ASSERT_TRUE(keeper.connect(ircd.port(), "Keeper", "keeper"));
    keeper.privmsg("Vorn", std::string("VERIFY ") + kKeeperPass);
    ASSERT_TRUE(keeper.expect(notice_from("Vorn", "You are now officially immortal"), "VERIFY"));
    keeper.privmsg("Vorn", "!chat");
    auto offer = keeper.wait_for(dcc_offer_from("Vorn"));
    ASSERT_TRUE(offer) << keeper.recent();
    DccChat chat;
    ASSERT_TRUE(chat.connect(offered_port(*offer)));
    ASSERT_TRUE(chat.expect("] [Vorn] Keeper[100] has connected"));
    chat.send("!whom");
    ASSERT_TRUE(chat.expect_has("* Keeper "));

    // The full build: a peer linked in, so that the dump has a link record.
    int peer = -1;
    if (!lite) {
        ASSERT_TRUE(wait_for_port(link_port, after(10000ms)));
        peer = connect_loopback(link_port);
        ASSERT_GE(peer, 0);
        const std::string login = std::string("$LOGIN gamma ").append(kPeerPass).append("\n");
        ASSERT_EQ(::write(peer, login.data(), login.size()), static_cast<ssize_t>(login.size()));
        ASSERT_TRUE(chat.expect_has("Link established to \"gamma\""));
    }

    owner.drain();
    owner.privmsg("Vorn", "!debug");
    ASSERT_TRUE(owner.expect(notice_from("Vorn", "Debug information has been written to file"),
                             "the DEBUG reply"));
    std::string text = wait_for_dump(bot.dir());
    ASSERT_FALSE(text.empty()) << "no dump file";
    for (const std::string want :
         {"; nick\t\t\"Vorn\"", "; nick\t\t\"Vornet\"", "; name\t\t\"#vorn\"",
          "; name\t\t\"#second\"", "; name\t\t\"#third\"", "; Owner\t\t\"", "; Pal\t\t\"",
          "; name\t\t\"owner\"", "; name\t\t\"friend\"", "; name\t\t\"carol\"", "; \"*!*friend@*\"",
          "; pass\t\t(set)", "; connect\t\tCN_ONLINE (4)", "; name\t\t\"127.0.0.1\""}) {
        EXPECT_NE(text.find(want), std::string::npos) << want;
    }
    EXPECT_EQ(text.find("(Leak)"), std::string::npos) << text.substr(text.find("> Memory"));
    expect_one_reachable_client(text);
    for (const char* secret : {kFriendHash, static_cast<const char*>(keeper_hash), kKeeperPass})
        EXPECT_EQ(text.find(secret), std::string::npos) << "a password in the dump: " << secret;
    EXPECT_EQ(text.find("botlinkBASE") != std::string::npos, !lite)
        << "the link section is the full build's";
    if (!lite) {
        EXPECT_NE(text.find("\"gamma\""), std::string::npos) << "the linked peer is not listed";
        for (const char* secret : {kLinkPass, kPeerPass})
            EXPECT_EQ(text.find(secret), std::string::npos) << "a link password in the dump";
    }

    // SIGUSR2 writes a dump too.
    for (const auto& name : dump_files(bot.dir().path())) ::unlink((bot.dir() / name).c_str());
    bot.process().signal(SIGUSR2);
    text = wait_for_dump(bot.dir());
    EXPECT_NE(text.find("; nick\t\t\"Vornet\""), std::string::npos) << "no dump after SIGUSR2";
    EXPECT_EQ(text.find("(Leak)"), std::string::npos);
    expect_one_reachable_client(text);
    EXPECT_EQ(text.find(kKeeperPass), std::string::npos) << "the typed password in the dump";
    if (peer >= 0) ::close(peer);
}

INSTANTIATE_TEST_SUITE_P(Builds, Dump, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "lite" : "full"; });

}  // namespace
}  // namespace vorn::e2e

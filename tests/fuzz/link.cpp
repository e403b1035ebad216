// libFuzzer target: lines from the link network through process_link_input.
//
// This process is entity "alpha" with one bot, online on #c (op there, with
// a fellow bot and a user as members), a userlist with an owner (password
// set), a bot record and a plain user, and a DCC chat. Two peers, "beta" and
// "gamma", are linked over socketpairs and have announced a bot each; a
// third connection has just been accepted and a fourth waits at the telnet
// handle prompt.
//
// Each input line is one line from a connection: its first byte picks the
// connection (beta, gamma, the fresh one or the telnet one), the rest is the
// line, cut as the socket layer cuts lines. After every line all the test's
// ends are drained, and what the bot wrote to its server is checked: every
// line there ends in its LF and holds no CR or other LF, so no text from a
// peer can become a second IRC command. The process state is reset after
// every input, and a tracked block left behind is a leak: abort.
//
// The target works in its own temporary directory (the link event log is
// written there): give it absolute paths, as scripts/fuzz-run does.
#include "link/link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/reset.h"
#include "core/function.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "structs.h"
#include "users/userlist.h"

namespace {

using namespace vorn;

constexpr int PEERS = 4;
int peer_fd[PEERS];
int peer_ident[PEERS];
int server_peer = -1;
int chat_peer = -1;
std::string server_out;

int pair(int* mine) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    *mine = sv[1];
    return sv[0];
}

void drain(int fd, std::string* keep) {
    char buf[8192];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) {
        if (keep != nullptr) keep->append(buf, static_cast<std::size_t>(n));
    }
}

// Every whole line the bot sent its server: not empty, LF only at its end,
// no CR anywhere.
void check_server_lines() {
    std::size_t pos;
    while ((pos = server_out.find('\n')) != std::string::npos) {
        std::string line = server_out.substr(0, pos);
        server_out.erase(0, pos + 1);
        if (line.empty() || line.find('\r') != std::string::npos) std::abort();
    }
}

// A peer connection that logged in as `entity` and announced `bot`.
int linked_peer(int slot, const char* entity, const char* pass, const char* bot) {
    newlinksock(pair(&peer_fd[slot]));
    const int ident = botlinkident - 1;
    char login[128];
    std::snprintf(login, sizeof login, "$LOGIN %s %s", entity, pass);
    process_link_input(find_link(ident), login);
    char announce[128];
    std::snprintf(announce, sizeof announce, "$LINK BOT %s %s", entity, bot);
    if (aBotLink* l = find_link(ident)) process_link_input(l, announce);
    return ident;
}

void setup() {
    now = 1700000000;
    mstrcpy(&my_entity, "alpha");
    mstrcpy(&my_pass, "AlphaPass");
    addlinkconf("beta", "BetaPass", "none", 0);
    addlinkconf("gamma", "GammaPass", "127.0.0.1", 1);
    aBot* bot = add_bot("vorn");
    current = bot;
    bot->sock = pair(&server_peer);
    bot->connect = CN_ONLINE;
    stringcpy(bot->userhost, "qvorn@bot.host");
    if (aUser* u = add_to_userlist("owner", 100, 1, 1, "*", cipher("ownerpw")))
        addmasktouser(u, "*!*@owner.host");
    if (aUser* u = add_to_userlist("fellow", LEVEL_BOT, 1, 1, "*", nullptr))
        addmasktouser(u, "*!*@bots.host");
    if (aUser* u = add_to_userlist("amy", 50, 0, 0, "#c", nullptr))
        addmasktouser(u, "*!*@amy.host");
    join_channel("#c", nullptr, 0);
    aChan* c = find_channel("#c", 2);
    c->active = 1;
    c->sync = 1;
    c->bot_is_op = 1;
    CurrentChan = c;
    mstrcpy(&c->key, "chankey");
    make_chanuser("vorn", "qvorn", "bot.host")->flags = CU_CHANOP;
    make_chanuser("fellow", "f", "bots.host");
    make_chanuser("amy", "a", "amy.host");
    auto* chat = new aDCC{};
    chat->sock = pair(&chat_peer);
    chat->flags = DCC_CHAT | DCC_ACTIVE;
    stringcpy(chat->user, "Owner!o@owner.host");
    bot->ClientList = chat;
    peer_ident[0] = linked_peer(0, "beta", "BetaPass", "b1");
    peer_ident[1] = linked_peer(1, "gamma", "GammaPass", "g1");
    newlinksock(pair(&peer_fd[2]));
    peer_ident[2] = botlinkident - 1;
    newlinksock(pair(&peer_fd[3]));
    peer_ident[3] = botlinkident - 1;
    if (aBotLink* l = find_link(peer_ident[3])) l->nodetype = LN_UNKNOWN;
    for (int fd : peer_fd) drain(fd, nullptr);
    drain(chat_peer, nullptr);
    drain(server_peer, nullptr);
}

void teardown() {
    for (int& fd : peer_fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    for (int* fd : {&server_peer, &chat_peer}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    server_out.clear();
}

}  // namespace

static char workdir[] = "/tmp/fuzz_link.XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_workdir(workdir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t baseline = fuzz::leak_baseline();
    setup();
    char line[SOCKBUF];
    std::size_t i = 0;
    while (i < size) {
        const int which = data[i++] % PEERS;
        i = fuzz::take_line(data, size, i, line);
        if (line[0] == '\0') continue;
        current = botlist;
        if (aBotLink* l = find_link(peer_ident[which]); l != nullptr && current != nullptr)
            process_link_input(l, line);
        for (int fd : peer_fd) drain(fd, nullptr);
        drain(chat_peer, nullptr);
        drain(server_peer, &server_out);
        check_server_lines();
    }
    reset_process_state();
    teardown();
    if (live_blocks() != baseline) std::abort();
    return 0;
}

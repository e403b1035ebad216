// libFuzzer target: command lines through on_msg.
//
// The bot is online on #c, joined as a server reports it (JOIN, WHO reply,
// ban list, a MODE +b) with three members besides itself, and reads a small
// userlist: a verified level-100 owner with a password (who also has a DCC
// chat, so the chat-only commands run), a level-50 user, a shitlist entry
// and a kicksay entry. Its server connection and the chat are socketpairs,
// so every reply is formatted and written; the test's ends are drained after
// each line.
//
// Each input line is one command line: its first byte picks the sender
// (owner, user, shitlisted or unknown) and whether the line is said in #c
// or sent to the bot privately; the rest is the line. Commands whose answer
// is the end of the process are not given. The working directory is a
// private temporary one, emptied after every input (SAVE, SAVELEVELS and the
// like write files there); the process state is reset after every input and
// a tracked block left behind is a leak: abort.
//
// The target works in its own temporary directory: give it absolute paths
// (corpus, -dict, -artifact_prefix), as scripts/fuzz-run does.
#include "commands/commands.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "app/reset.h"
#include "commands/dispatch.h"
#include "core/function.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/parse.h"
#include "structs.h"
#include "users/userfile.h"
#include "users/userlist.h"

namespace {

using namespace vorn;

constexpr const char* OWNER = "boss!uboss@boss.host";
constexpr const char* USER = "joe!ujoe@joe.host";
constexpr const char* SHITTED = "pest!upest@bad.host";
constexpr const char* STRANGER = "amy!uamy@amy.host";

constexpr const char* USERLIST =
    "handle boss\nmask *!*@boss.host\npass AbCdEfGhIj\nchannel *\naccess 100\nprot 4\naop\n\n"
    "handle joe\nmask *!ujoe@joe.host\nchannel #c\naccess 50\navoice\n\n"
    "shit *!*@bad.host\ntime 1700000000\nexpire 1800000000\nchannel *\naccess 2\n"
    "who boss!uboss@boss.host\nreason go away\n\n"
    "kicksay *buy cheap*\nchannel #c\nwho boss!uboss@boss.host\nreason no spam\n";

// How the server reports the join, the members and the bans of #c.
constexpr const char* JOIN_LINES[] = {
    ":vorn!qvorn@bot.host JOIN :#c",
    ":irc.test 352 vorn #c ujoe joe.host irc.test joe H+ :0 joe",
    ":irc.test 352 vorn #c upest bad.host irc.test pest H :0 pest",
    ":irc.test 352 vorn #c uamy amy.host irc.test amy H :0 amy",
    ":irc.test 352 vorn #c uboss boss.host irc.test boss H@ :0 boss",
    ":irc.test 352 vorn #c qvorn bot.host irc.test vorn H@ :0 bot",
    ":irc.test 315 vorn #c :End of WHO list",
    ":irc.test 367 vorn #c *!*@old.host op!o@h 1699990000",
    ":irc.test 367 vorn #c *!*x*@*.example 1699990001",
    ":irc.test 368 vorn #c :End of Channel Ban List",
    ":boss!uboss@boss.host MODE #c +b-v *!*@ban.host joe",
};

// Commands whose answer is the end of the process.
constexpr const char* ENDS_PROCESS[] = {"DIE", "SHUTDOWN", "RESET", "CORE"};

int server_peer = -1;
int chat_peer = -1;

void nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads and drops what the bot wrote; with VORN_FUZZ_ECHO set in the
// environment it goes to standard error, to see what an input does.
void drain(int fd) {
    static const bool echo = std::getenv("VORN_FUZZ_ECHO") != nullptr;
    char buf[8192];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) {
        if (echo) std::fwrite(buf, 1, static_cast<std::size_t>(n), stderr);
    }
}

void feed(const char* line) {
    char buf[SOCKBUF];
    stringcpy(buf, line);
    parseline(buf);
}

bool setup() {
    now = 1700000000;
    aBot* bot = add_bot("vorn");
    current = bot;
    bot->connect = CN_ONLINE;
    stringcpy(bot->userhost, "qvorn@bot.host");
    stringcpy(bot->Userfile, "users.list");
    aServer* sp = add_server("irc.test", 6667, "");
    bot->server = sp->ident;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    nonblocking(sv[0]);
    nonblocking(sv[1]);
    bot->sock = sv[0];
    server_peer = sv[1];

    if (FILE* f = std::fopen(bot->Userfile, "w")) {
        std::fputs(USERLIST, f);
        std::fclose(f);
    }
    if (!readuserlist()) return false;
    make_time(&bot->Auths, OWNER);

    join_channel("#c", nullptr, 0);
    join_channel("#left", "key", 0);
    for (const char* line : JOIN_LINES) feed(line);
    current = bot;

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    nonblocking(sv[0]);
    nonblocking(sv[1]);
    auto* chat = new aDCC{};
    chat->sock = sv[0];
    chat->flags = DCC_CHAT | DCC_ACTIVE;
    stringcpy(chat->user, OWNER);
    chat->next = bot->ClientList;
    bot->ClientList = chat;
    chat_peer = sv[1];
    drain(server_peer);
    return true;
}

void teardown() {
    reset_process_state();
    for (int* fd : {&server_peer, &chat_peer}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
}

// The next space-separated word of *src, as the dispatcher cuts it.
char* word_of(char** src) {
    char* p = *src;
    while (*p == ' ') p++;
    if (*p == '\0') return nullptr;
    char* word = p;
    while (*p != '\0' && *p != ' ') p++;
    if (*p == ' ') *p++ = '\0';
    *src = p;
    return word;
}

// True when on_msg would run a command that ends the process for `text`.
bool ends_process(const char* text) {
    char copy[SOCKBUF];
    stringcpy(copy, text);
    char* rest = copy;
    char* word = word_of(&rest);
    if (word != nullptr && current != nullptr && Strcasecmp(word, current->nick) == 0) {
        word = word_of(&rest);
    }
    if (word == nullptr) return false;
    if (current != nullptr && current->cmdchar != '\0' && *word == current->cmdchar) word++;
    for (const char* name : ENDS_PROCESS) {
        if (Strcasecmp(word, name) == 0) return true;
    }
    return false;
}

void command(std::uint8_t how, const char* text) {
    static const char* senders[] = {OWNER, USER, SHITTED, STRANGER};
    if (current == nullptr || ends_process(text)) return;
    char from[NAMEBUF * 4];
    char to[NAMEBUF];
    char msg[SOCKBUF];
    stringcpy(from, senders[how & 3]);
    stringcpy(to, (how & 4) ? "#c" : current->nick);
    stringcpy(msg, text);
    const char* chan = (how & 4) ? "#c" : nullptr;
    CurrentUser = find_user(from, chan);
    CurrentShit = find_shit(from, chan);
    stringcpy(CurrentNick, getnick(from));
    on_msg(from, to, msg);
    drain(server_peer);
    drain(chat_peer);
}

}  // namespace

static char workdir[] = "/tmp/fuzz_commands.XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_workdir(workdir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t baseline = fuzz::leak_baseline();
    if (!setup()) std::abort();
    char line[SOCKBUF];
    std::size_t i = 0;
    while (i < size && current != nullptr) {
        const std::uint8_t how = data[i++];
        std::size_t len = 0;
        while (i < size && data[i] != '\n' && data[i] != '\r') {
            if (data[i] != '\0' && len < static_cast<std::size_t>(MAXLINE)) {
                line[len++] = static_cast<char>(data[i]);
            }
            i++;
        }
        if (i < size) i++;
        line[len] = '\0';
        command(how, line);
    }
    teardown();
    if (live_blocks() != baseline) std::abort();
    return 0;
}

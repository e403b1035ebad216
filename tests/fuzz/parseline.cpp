// libFuzzer target: server lines through parseline.
//
// Each input is cut into lines as the socket layer cuts them (at CR or LF,
// at a NUL byte, at 510 characters) and handed to parseline for a bot that
// is online on one joined and one left channel, with members, bans, pending
// relay requests, a verified user and a userlist (with account masks). The process state is reset
// after every input, and a tracked block left behind is a leak: abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/reset.h"
#include "core/function.h"
#include "core/tracked.h"
#include "fuzz_support.h"
#include "global.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/parse.h"
#include "structs.h"
#include "users/userlist.h"

namespace {

using namespace vorn;

void setup() {
    now = 1700000000;
    aBot* bot = add_bot("vorn");
    current = bot;
    bot->connect = CN_ONLINE;
    stringcpy(bot->userhost, "qvorn@bot.host");
    aServer* sp = add_server("irc.test", 6667, "");
    bot->server = sp->ident;
    join_channel("#left", "key", 0);
    join_channel("#c", nullptr, 0);
    aChan* c = find_channel("#c", 2);
    c->active = 1;
    c->whois = 1;
    c->sync = 1;
    CurrentChan = c;
    make_chanuser("vorn", "qvorn", "bot.host")->flags = CU_CHANOP;
    make_chanuser("bob", "ubob", "bob.host")->flags = CU_VOICE;
    make_chanuser("amy", "uamy", "amy.host");
    make_ban(&c->banned, "op!o@h", "*!*@bad.host", 1);
    bot->CurrentChan = c;
    for (int kind : {PA_WHOIS, PA_LUSERS, PA_STATS, PA_USERHOST}) {
        make_time(&bot->ParseList, kind == PA_WHOIS    ? "w!w@h"
                                   : kind == PA_LUSERS ? "l!l@h"
                                   : kind == PA_STATS  ? "s!s@h"
                                                       : "u!u@h")
            ->num = kind;
    }
    make_time(&bot->Auths, "bob!ubob@bob.host");
    if (aUser* u = add_to_userlist("boss", 90, 1, 1, "*", nullptr)) {
        addmasktouser(u, "*!*@boss.host");
        addmasktouser(u, "$a:boss");
    }
    add_to_shitlist("$a:troll", 2, "*", "boss!b@boss.host", "troll", 1, 1800000000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t baseline = fuzz::leak_baseline();
    setup();
    char line[SOCKBUF];
    std::size_t i = 0;
    while (i < size && current != nullptr) {
        i = fuzz::take_line(data, size, i, line);
        parseline(line);
    }
    reset_process_state();
    if (live_blocks() != baseline) std::abort();
    return 0;
}

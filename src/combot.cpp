// Bots, servers and the connection life cycle.
#include "combot.h"

#include <unistd.h>

#include "function.h"
#include "global.h"
#include "tracked.h"

namespace vorn {

// PLACEHOLDER until the bot life cycle lands: a bare bot.
aBot* add_bot(const char* nick) {
    auto* bot = new aBot{};
    bot->connect = CN_NOSOCK;
    bot->sock = -1;
    bot->cmdchar = '-';
    stringcpy(bot->nick, nick);
    stringcpy(bot->wantnick, nick);
    stringcpy(bot->login, BOTLOGIN);
    bot->uptime = now;
    bot->next = botlist;
    botlist = bot;
    return bot;
}

void free_bot(aBot* bot) {
    if (bot->sock >= 0) ::close(bot->sock);
    MyFree(&bot->signoff);
    MyFree(&bot->from);
    for (char*& cmd : bot->lastcmds) MyFree(&cmd);
    for (VarStruct& v : bot->DefaultVars) MyFree(&v.strvalue);
    delete bot;
}

}  // namespace vorn

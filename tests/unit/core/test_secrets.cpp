// Passwords never reach the debug log.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "commands/dispatch.h"
#include "core/function.h"
#include "core/secrets.h"
#include "fixture.h"
#include "global.h"
#include "net/socket.h"
#include "scratch_dir.h"

namespace vorn::test {
namespace {

class SecretsTest : public VornTest {};

std::string shown(const char* line) {
    char out[MSGBUF];
    return redact_secrets(line, std::strlen(line), out, sizeof out);
}

TEST_F(SecretsTest, PasswordWordsAreHidden) {
    struct Row {
        const char* line;
        const char* logged;
    } rows[] = {
        {":joe!j@h PRIVMSG Vorn :VERIFY sesame", ":joe!j@h PRIVMSG Vorn :VERIFY [hidden]"},
        {":joe!j@h PRIVMSG Vorn :-passwd old new", ":joe!j@h PRIVMSG Vorn :-passwd [hidden]"},
        {":joe!j@h PRIVMSG #c :Vorn setpass bob pw", ":joe!j@h PRIVMSG #c :Vorn setpass [hidden]"},
        {":joe!j@h PRIVMSG #c :-add bob #c bob 50 1 0 pw", ":joe!j@h PRIVMSG #c :-add [hidden]"},
        {"verify sesame", "verify [hidden]"},  // a chat line
        {"PASS serverpw", "PASS [hidden]"},
        {"LINKPASS sekrit", "LINKPASS [hidden]"},
        {"LINK peer peerpw host 4000", "LINK [hidden]"},
        {"SERVER irc.example.net 6667 serverpw", "SERVER irc.example.net 6667 [hidden]"},
        // link lines and the link commands
        {"$LOGIN beta BetaPass", "$LOGIN beta [hidden]"},
        {"$vrfy joe!j@h sesame", "$vrfy joe!j@h [hidden]"},
        {"$CMD $b1@joe!j@h * verify sesame", "$CMD $b1@joe!j@h * verify [hidden]"},
        {"$CMD $b1@joe!j@h * op #c", "$CMD $b1@joe!j@h * op #c"},
        {":joe!j@h PRIVMSG Vorn :!link add beta pw h 4000",
         ":joe!j@h PRIVMSG Vorn :!link add beta [hidden]"},
        {":joe!j@h PRIVMSG Vorn :!link up beta", ":joe!j@h PRIVMSG Vorn :!link up beta"},
        {":joe!j@h PRIVMSG Vorn :!cmd =b1 verify pw",
         ":joe!j@h PRIVMSG Vorn :!cmd =b1 verify [hidden]"},
        // SASL: the configuration line and AUTHENTICATE payloads either way
        {"SASL PLAIN quill s3cret", "SASL PLAIN quill [hidden]"},
        {"SASL SCRAM-SHA-256 quill s3cret", "SASL SCRAM-SHA-256 quill [hidden]"},
        {"SASL EXTERNAL", "SASL EXTERNAL"},
        {"AUTHENTICATE cXVpbGwAcXVpbGwAczNjcmV0", "AUTHENTICATE [hidden]"},
        {":irc.test AUTHENTICATE cj1mb28scz1iYXIsaT00MDk2", ":irc.test AUTHENTICATE [hidden]"},
        {"AUTHENTICATE PLAIN", "AUTHENTICATE PLAIN"},
        {"AUTHENTICATE SCRAM-SHA-256", "AUTHENTICATE SCRAM-SHA-256"},
        {"AUTHENTICATE +", "AUTHENTICATE +"},
        {":irc.test AUTHENTICATE +", ":irc.test AUTHENTICATE +"},
        {"AUTHENTICATE *", "AUTHENTICATE *"},
        // Lines without a secret stay whole.
        {"SERVER irc.example.net 6667", "SERVER irc.example.net 6667"},
        {":joe!j@h PRIVMSG #c :hello there", ":joe!j@h PRIVMSG #c :hello there"},
        {":joe!j@h PRIVMSG Vorn :VERIFY", ":joe!j@h PRIVMSG Vorn :VERIFY"},
        {":srv 001 Vorn :Welcome", ":srv 001 Vorn :Welcome"},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(shown(r.line), r.logged) << r.line;
}

TEST_F(SecretsTest, AnAliasOfAPasswordCommandIsHiddenToo) {
    OnMsg* row = find_command("VERIFY", 0);
    ASSERT_NE(row, nullptr);
    mstrcpy(&row->alias, "IDENT");
    EXPECT_EQ(shown(":j!j@h PRIVMSG Vorn :ident sesame"), ":j!j@h PRIVMSG Vorn :ident [hidden]");
}

TEST_F(SecretsTest, TheDebugLogOfReadAndWrittenLinesHoldsNoPassword) {
    ScratchDir dir("vorn-secrets");
    ASSERT_TRUE(dir.put("debug.log", ""));
    stringcpy(debugfile, dir.file("debug.log").c_str());
    dodebug = 1;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const char in[] = ":joe!j@h PRIVMSG Vorn :verify sesame\r\n";
    ASSERT_EQ(::write(sv[1], in, sizeof in - 1), static_cast<ssize_t>(sizeof in - 1));
    char rest[SOCKBUF] = {}, line[SOCKBUF] = {};
    ASSERT_NE(sockread(sv[0], rest, line), nullptr);
    send_to_socket(sv[0], "PASS %s\n", "serverpw");
    dodebug = 0;
    ::close(sv[0]);
    ::close(sv[1]);
    const std::string log = dir.read("debug.log");
    EXPECT_NE(log.find("verify [hidden]"), std::string::npos) << log;
    EXPECT_EQ(log.find("sesame"), std::string::npos) << log;
    EXPECT_EQ(log.find("serverpw"), std::string::npos) << log;
}

}  // namespace
}  // namespace vorn::test

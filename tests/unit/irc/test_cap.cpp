// Capability negotiation and SASL, driven by scripted server lines: what the
// bot sends for each line of the server, which capabilities end up enabled,
// how the exchanges of PLAIN, EXTERNAL and SCRAM-SHA-256 run and what a
// failure does under both SASLFAIL settings.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/vars.h"
#include "guard/protect.h"
#include "irc/account.h"
#include "irc/cap.h"
#include "irc/channel.h"
#include "irc/combot.h"
#include "irc/output.h"
#include "irc/sasl.h"
#include "net/socket.h"
#include "parse_fixture.h"
#include "users/userlist.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// A bot that has just connected and sent CAP LS 302 (its registration
// lines are not part of the scripts).
// A server line and the bot's answer to it.
struct Step {
    std::string line;
    // The complete answer in order. An empty list demands silence, so a step with {} fails if the
    // bot says anything.
    Lines want;
};

// SetUp leaves the bot waiting for the reply to CAP LS 302, with that line already taken out by
// sent(), so a script can open with the server's LS line. Two servers are added because a SASL
// failure under "next" needs another one to move to.
class CapTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        bot->server = add_server("irc.first.test", 6667, "")->ident;
        add_server("127.0.0.1", 1, "");  // connecting to it needs no resolver
        bot->connect = CN_CONNECTED;
        cap_begin(bot);
        EXPECT_EQ(sent(), Lines{"CAP LS 302"});
    }
    // sasl_configure takes a writable buffer, hence the copy of the line. A failing ASSERT here
    // leaves this helper but not the test that called it.
    void sasl(const char* line, const char* onfail = "continue") {
        std::string l = line;
        char why[256];
        ASSERT_TRUE(sasl_configure(bot, l.data(), why, sizeof why)) << why;
        ASSERT_TRUE(sasl_set_onfail(bot, onfail));
    }
    // The output is collected after each single line, so an answer that comes one line too early
    // or too late fails at that step, and an extra line fails as well. SCOPED_TRACE names the
    // server line in the message.
    void script(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.line);
            feed(s.line);
            EXPECT_EQ(sent(), s.want);
        }
    }
    // Looks up the server the bot last chose. After a failure under "next", bot->server still
    // names the server that failed, until connect_to_server picks another.
    int err_of_server() { return find_server(bot->server)->err; }
};

// One negotiation: the server's lines, the bot's answers, what ends enabled
// and the state it ends in.
struct CapCase {
    const char* what;
    std::vector<Step> steps;
    // The whole set expected at the end: a capability that is enabled but not listed here fails
    // the case too.
    std::vector<const char*> enabled;
    int state;
};

// Each case is written as if the bot had just sent CAP LS 302, and NegotiationScripts restores
// that state before it. A request follows the bot's own order of capabilities, not the server's:
// cap-notify comes first in the LS line of one case and last in the CAP REQ.
std::vector<CapCase> negotiation_scripts() {
    return {
        {"nothing wanted: CAP END at once",
         {{":irc.test CAP * LS :draft/foo server-time", {"CAP END"}}},
         {},
         CAPS_DONE},
        {"no capabilities at all", {{":irc.test CAP * LS :", {"CAP END"}}}, {}, CAPS_DONE},
        {"a reply over several lines is taken whole, sasl only when configured",
         {{":irc.test CAP * LS * :multi-prefix foo extended-join", {}},
          {":irc.test CAP * LS * :bar=1,2 account-notify", {}},
          {":irc.test CAP * LS :sasl=PLAIN chghost",
           {"CAP REQ :multi-prefix extended-join account-notify chghost"}},
          {":irc.test CAP vorn ACK :multi-prefix extended-join account-notify chghost",
           {"CAP END"}}},
         {"multi-prefix", "extended-join", "account-notify", "chghost"},
         CAPS_DONE},
        {"every wanted capability, in one request",
         {{":irc.test CAP * LS :cap-notify invite-notify account-tag chghost away-notify "
           "account-notify extended-join userhost-in-names multi-prefix",
           {"CAP REQ :multi-prefix userhost-in-names extended-join account-notify away-notify "
            "chghost account-tag invite-notify cap-notify"}},
          {":irc.test CAP vorn ACK :multi-prefix userhost-in-names extended-join "
           "account-notify away-notify chghost account-tag invite-notify cap-notify",
           {"CAP END"}}},
         {"multi-prefix", "userhost-in-names", "extended-join", "account-notify", "away-notify",
          "chghost", "account-tag", "invite-notify", "cap-notify"},
         CAPS_DONE},
        {"a refused request is asked for again one by one",
         {{":irc.test CAP * LS :multi-prefix away-notify", {"CAP REQ :multi-prefix away-notify"}},
          {":irc.test CAP vorn NAK :multi-prefix away-notify",
           {"CAP REQ :multi-prefix", "CAP REQ :away-notify"}},
          {":irc.test CAP vorn ACK :multi-prefix", {}},
          {":irc.test CAP vorn NAK :away-notify", {"CAP END"}}},
         {"multi-prefix"},
         CAPS_DONE},
        {"the server knows no CAP (421)",
         {{":irc.test 421 * CAP :Unknown command", {}}, {":irc.test 001 vorn :Welcome", {}}},
         {},
         CAPS_NONE},
        {"an old server's 451 for CAP does not repeat NICK and USER",
         {{":irc.test 451 * CAP :You have not registered", {}}},
         {},
         CAPS_NONE},
        {"the server ignores CAP and registers the bot",
         {{":irc.test 001 vorn :Welcome", {}}},
         {},
         CAPS_DONE},
        {"NEW after registration asks for what is wanted, DEL and -name take away",
         {{":irc.test CAP * LS :multi-prefix", {"CAP REQ :multi-prefix"}},
          {":irc.test CAP vorn ACK :multi-prefix", {"CAP END"}},
          {":irc.test 001 vorn :Welcome", {}},
          {":irc.test CAP vorn NEW :away-notify batch sasl=PLAIN invite-notify",
           {"CAP REQ :away-notify invite-notify"}},
          {":irc.test CAP vorn ACK :away-notify invite-notify", {}},
          {":irc.test CAP vorn DEL :multi-prefix", {}},
          {":irc.test CAP vorn ACK :-invite-notify", {}}},
         {"away-notify"},
         CAPS_DONE},
        {"an invalid CAP subcommand (410) ends the negotiation",
         {{":irc.test 410 * LS :Invalid CAP command", {"CAP END"}}},
         {},
         CAPS_DONE},
    };
}

TEST_F(CapTest, NegotiationScripts) {
    for (const CapCase& c : negotiation_scripts()) {
        SCOPED_TRACE(c.what);
        // All cases share one bot, so the negotiation is started afresh and its CAP LS line thrown
        // away. The connection state is set back too, because several scripts go as far as 001.
        cap_begin(bot);
        sent();
        bot->connect = CN_CONNECTED;
        script(c.steps);
        EXPECT_EQ(bot->cap.state, c.state);
        // The bits of the expected names are gathered and compared with the whole mask, which
        // catches leftovers that the checks by name cannot see. In the NEW/DEL case the mask must
        // hold just the bit of away-notify: DEL took multi-prefix away and the ACK of
        // -invite-notify took the other.
        unsigned want = 0;
        for (const char* name : c.enabled) {
            EXPECT_TRUE(has_cap(bot, name)) << name;
            want |= cap_bit(name);
        }
        EXPECT_EQ(bot->cap.enabled, want);
    }
    EXPECT_FALSE(has_cap(bot, "server-time"));  // not a capability the bot knows
    EXPECT_FALSE(has_cap(nullptr, "multi-prefix"));
}

TEST_F(CapTest, AnUnansweredNegotiationEndsBeforeTheConnectionTimesOut) {
    const time_t start = now;
    // The negotiation may use half of the connect timeout, counted from cap_begin. With a timeout
    // of 30 seconds it would end 15 seconds after the start, which leaves the other half for the
    // registration itself.
    const time_t due = start + get_int_varc(nullptr, VAR_CTIMEOUT) / 2;
    EXPECT_EQ(cap_deadline(bot), due);
    // The asterisk after LS announces more lines, so the bot holds back its request, and the
    // negotiation would hang here if the deadline did not end it.
    script({{":irc.test CAP * LS * :multi-prefix", {}}});
    // The limit is inclusive: one second before it nothing is sent, and at the very second CAP END
    // goes out. Afterwards a deadline of 0 means that none is pending.
    now = due - 1;
    cap_check_deadline(bot);
    EXPECT_EQ(sent(), Lines{});
    now = due;
    cap_check_deadline(bot);
    EXPECT_EQ(sent(), Lines{"CAP END"});
    EXPECT_EQ(cap_deadline(bot), 0);

    // An exchange the server leaves unanswered is aborted: a failure.
    sasl("PLAIN quill pw");
    // The clock goes back to the start so that the second negotiation gets the same deadline, and
    // due can be used again.
    now = start;
    cap_begin(bot);
    sent();
    script({{":irc.test CAP * LS :sasl", {"CAP REQ :sasl"}},
            {":irc.test CAP vorn ACK :sasl", {"AUTHENTICATE PLAIN"}}});
    now = due;
    cap_check_deadline(bot);
    // The exchange is aborted before CAP END closes the negotiation. The extra parentheses keep
    // the preprocessor from splitting the macro's argument at the comma inside the braces.
    EXPECT_EQ(sent(), (Lines{"AUTHENTICATE *", "CAP END"}));
    EXPECT_EQ(bot->cap.sasl, SASL_FAILED);
    // The helper's default is "continue", so the failed login does not cost the connection.
    EXPECT_GE(bot->sock, 0);
}

TEST_F(CapTest, SaslPlainLogsInBeforeCapEnd) {
    sasl("PLAIN quill s3cret");
    // CAP END has to wait for 903: once it is sent the server may complete the registration, and
    // the login would come too late. Numeric 900 reports the account but does not release it. The
    // request names plain "sasl", without the mechanism list of the LS line. The response is
    // 5+1+5+1+6 = 18 bytes, thus 24 base64 characters without padding.
    script({
        {":irc.test CAP * LS :multi-prefix sasl=PLAIN,EXTERNAL", {"CAP REQ :multi-prefix sasl"}},
        {":irc.test CAP vorn ACK :multi-prefix sasl", {"AUTHENTICATE PLAIN"}},
        {"AUTHENTICATE +", {"AUTHENTICATE cXVpbGwAcXVpbGwAczNjcmV0"}},  // quill\0quill\0s3cret
        {":irc.test 900 vorn vorn!qvorn@h quill :You are now logged in as quill", {}},
        {":irc.test 903 vorn :SASL authentication successful", {"CAP END"}},
        {":irc.test 001 vorn :Welcome", {}},
    });
    EXPECT_EQ(bot->cap.sasl, SASL_SUCCEEDED);
    EXPECT_TRUE(has_cap(bot, "sasl"));
}

TEST_F(CapTest, SaslExternalSendsAnEmptyResponse) {
    sasl("EXTERNAL");
    // An empty response cannot be sent as an empty parameter, so it goes out as a plus sign. The
    // server's AUTHENTICATE line has a prefix here and none in the PLAIN test; both forms must be
    // understood.
    script({
        {":irc.test CAP * LS :sasl", {"CAP REQ :sasl"}},  // no mechanism list: try it
        {":irc.test CAP vorn ACK :sasl", {"AUTHENTICATE EXTERNAL"}},
        {":irc.test AUTHENTICATE +", {"AUTHENTICATE +"}},
        {":irc.test 903 vorn :SASL authentication successful", {"CAP END"}},
    });
}

TEST_F(CapTest, FailuresGoOnOrMoveToTheNextServer) {
    const Lines authenticated = {"AUTHENTICATE cXVpbGwAcXVpbGwAczNjcmV0"};
    struct Case {
        const char* what;
        std::vector<Step> steps;  // up to the failing line, whose answer is below
        std::string failing;
        // The answer under "continue". Where sasl never got into a request, the bot still asks for
        // the other capabilities and sends no CAP END yet, as their ACK is outstanding. After 421
        // there is no negotiation to end, so the list is empty.
        Lines after_continue;
    };
    const std::vector<Case> cases = {
        {"wrong password (904)",
         {{":irc.test CAP * LS :sasl", {"CAP REQ :sasl"}},
          {":irc.test CAP vorn ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", authenticated}},
         ":irc.test 904 vorn :SASL authentication failed",
         {"CAP END"}},
        {"too long (905)",
         {{":irc.test CAP * LS :sasl", {"CAP REQ :sasl"}},
          {":irc.test CAP vorn ACK :sasl", {"AUTHENTICATE PLAIN"}},
          {"AUTHENTICATE +", authenticated}},
         ":irc.test 905 vorn :SASL message too long",
         {"CAP END"}},
        {"account held (902)",
         {{":irc.test CAP * LS :sasl", {"CAP REQ :sasl"}},
          {":irc.test CAP vorn ACK :sasl", {"AUTHENTICATE PLAIN"}}},
         ":irc.test 902 vorn :You must use a nick assigned to you",
         {"CAP END"}},
        {"mechanism refused with the list (908)",
         {{":irc.test CAP * LS :sasl", {"CAP REQ :sasl"}},
          {":irc.test CAP vorn ACK :sasl", {"AUTHENTICATE PLAIN"}}},
         ":irc.test 908 vorn EXTERNAL :are available SASL mechanisms",
         {"CAP END"}},
        {"mechanism not offered in LS",
         {},
         ":irc.test CAP * LS :multi-prefix sasl=EXTERNAL",
         {"CAP REQ :multi-prefix"}},
        {"no SASL on the server",
         {},
         ":irc.test CAP * LS :multi-prefix",
         {"CAP REQ :multi-prefix"}},
        {"sasl refused",
         {{":irc.test CAP * LS :sasl", {"CAP REQ :sasl"}}},
         ":irc.test CAP vorn NAK :sasl",
         {"CAP END"}},
        {"no CAP at all", {}, ":irc.test 421 * CAP :Unknown command", {}},
    };
    // Each case runs under both settings. The steps before the failing line are the same for both;
    // the failing line is fed apart from them because its answer is what the setting decides.
    for (const char* onfail : {"continue", "next"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(onfail) + ": " + c.what);
            // A failure under "next" closes the socket, so the following case needs a new pipe.
            // The server's error mark is cleared as well, otherwise the SERR_SASL of one case
            // would satisfy the check of the next.
            if (bot->sock < 0) pipe = std::make_unique<ServerPipe>(bot, CN_CONNECTED);
            find_server(bot->server)->err = SERR_NEVER;
            sasl("PLAIN quill s3cret", onfail);
            cap_begin(bot);
            sent();
            script(c.steps);
            feed(c.failing);
            EXPECT_EQ(bot->cap.sasl, SASL_FAILED);
            if (std::strcmp(onfail, "continue") == 0) {
                EXPECT_EQ(sent(), c.after_continue);
                EXPECT_GE(bot->sock, 0);
                EXPECT_EQ(err_of_server(), SERR_NEVER);
            } else {
                // QUIT is the whole answer: neither a CAP END nor a request for the remaining
                // capabilities may go out to a server that is being left. The mark on the server
                // records why it was given up.
                EXPECT_EQ(sent(), Lines{"QUIT :SASL authentication failed"});
                EXPECT_EQ(bot->sock, -1);
                EXPECT_EQ(bot->connect, CN_NOSOCK);
                EXPECT_EQ(err_of_server(), SERR_SASL);
                EXPECT_STREQ(server_err_text(SERR_SASL), "(SASL authentication failed)");
            }
        }
    }
}

TEST_F(CapTest, TheNextServerIsTriedAfterAFailure) {
    sasl("PLAIN quill pw", "next");
    const int first = bot->server;
    find_server(first)->usenum = 1;  // as try_server counts it
    // With "next", an LS reply without sasl is already a failure. The bot does not ask for
    // multi-prefix first.
    script({{":irc.test CAP * LS :multi-prefix", {"QUIT :SASL authentication failed"}}});
    ASSERT_EQ(bot->sock, -1);
    now += 60;
    connect_to_server();
    EXPECT_NE(bot->server, first);
    EXPECT_STREQ(find_server(bot->server)->name, "127.0.0.1");
    // The test is about the choice of server, not about the connection, so the attempt just begun
    // is dropped.
    close_socket(&bot->sock);
}

// ---------------------------------------------------------------- what capabilities add

class CapLinesTest : public ProtocolTest {};

// Lines the enabled capabilities bring are read: a tagged line as the line
// itself, CHGHOST as a new address of the member (its standing kept), an
// INVITE of someone else (invite-notify) as no invitation of the bot.
TEST_F(CapLinesTest, TaggedLinesChghostAndInvitesOfOthers) {
    aChan* c = joined("#c", {{"amy", "H@"}});
    ASSERT_NE(c, nullptr);
    // The tags must be skipped before the prefix is parsed, or the sender would be lost. The JOIN
    // is in the extended form, with the account and the real name after the channel.
    feed("@account=bob;time=2026-12-24T23:00:00.000Z :bob!b@old.host JOIN #c bob :Bob");
    aChanUser* bob = find_chanuser(c, "bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_STREQ(bob->host, "old.host");
    // Gives bob a voice flag and three counted actions beforehand, so that a CHGHOST handled as a
    // part and a fresh join would show up as lost state.
    bob->flags |= CU_VOICE;
    for (int i = 0; i < 3; i++) count_action(bob, COUNT_FLOOD);
    const int members = count_chanusers(c);
    feed("@account=bob :bob!b@old.host CHGHOST bobby :cloaked.host");
    // The member is looked up again, as the test does not rely on the old pointer surviving the
    // change of address.
    bob = find_chanuser(c, "bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_STREQ(bob->user, "bobby");
    EXPECT_STREQ(bob->host, "cloaked.host");
    EXPECT_EQ(bob->flags & CU_VOICE, static_cast<unsigned long>(CU_VOICE));
    EXPECT_EQ(counted(bob, COUNT_FLOOD), 3);  // the counting windows go along
    EXPECT_EQ(count_chanusers(c), members);
    EXPECT_STREQ(get_nuh(bob), "bob!bobby@cloaked.host");
    EXPECT_STREQ(member_account(bob), "bob");  // the new address keeps its account
    feed(":stranger!s@x CHGHOST s y");         // on none of the bot's channels
    EXPECT_EQ(count_chanusers(c), members);

    // The inviter is a known user with a matching mask. The same sender then invites amy and the
    // bot in turn, so the target alone explains why the first INVITE is ignored and the second
    // followed.
    aUser* u = add_to_userlist("boss", 100, 0, 0, "*", nullptr);
    ASSERT_NE(u, nullptr);
    addmasktouser(u, "*!*@boss.host");
    sent();
    feed(":boss!b@boss.host INVITE amy :#party");
    EXPECT_EQ(sent(), Lines{});
    EXPECT_EQ(find_channel("#party", 3), nullptr);
    feed(":boss!b@boss.host INVITE vorn :#party");
    EXPECT_EQ(sent(), Lines{"JOIN #party "});
}

// ---------------------------------------------------------------- the pieces

TEST(SaslPieces, ChunksOf400WithAPlusAfterAnExactMultiple) {
    // Base64 turns n bytes into 4 * ceil(n / 3) characters, cut into pieces of 400. A full piece
    // tells the receiver that more follows, so a text ending on a full piece needs a closing plus.
    // For 298 bytes that is 4 * 100 = 400 characters and a plus; for 301 it is 404, cut into 400
    // and 4. An empty payload is the plus alone.
    struct Row {
        std::size_t bytes;  // payload bytes: base64 is 4/3 of them
        std::vector<std::size_t> chunks;
        bool plus;
    } rows[] = {
        {0, {}, true},           {1, {4}, false},
        {297, {396}, false},     {298, {400}, true},
        {300, {400}, true},      {301, {400, 4}, false},
        {600, {400, 400}, true}, {700, {400, 400, 136}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes);
        std::string payload(r.bytes, '\xAB');
        std::vector<std::string> c = sasl_chunks(payload);
        ASSERT_EQ(c.size(), r.chunks.size() + (r.plus ? 1 : 0));
        std::string joined;
        for (std::size_t i = 0; i < r.chunks.size(); i++) {
            EXPECT_EQ(c[i].size(), r.chunks[i]);
            joined += c[i];
        }
        if (r.plus) {
            EXPECT_EQ(c.back(), "+");
        }
        // Since 400 is a multiple of 4, no base64 group is split, and the pieces joined together
        // without the plus must decode to the payload.
        std::string back;
        ASSERT_TRUE(base64_decode(joined, back));
        EXPECT_EQ(back, payload);
    }
    // The worked example of the IRCv3 SASL page: jilles, jilles, sesame.
    EXPECT_EQ(sasl_chunks(sasl_plain_payload("jilles", "sesame")),
              std::vector<std::string>{"amlsbGVzAGppbGxlcwBzZXNhbWU="});
    std::string out;
    // In turn: a length that is no multiple of 4, padding in the middle, a character outside the
    // alphabet, and padding at the front.
    for (const char* bad : {"abc", "ab=c", "a*bc", "=abc"})
        EXPECT_FALSE(base64_decode(bad, out)) << bad;
}

// RFC 7677, section 3: user "user", password "pencil".
TEST(SaslPieces, ScramSha256TestVector) {
    const char* nonce = "rOprNGfwEbeRWgbNEkqO";
    EXPECT_EQ(scram_client_first("user", nonce), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    const std::string server_first =
        "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
    unsigned char sig[32];
    // Besides returning the message, the call leaves in sig the signature expected from the
    // server, which scram_server_final_ok compares afterwards. The field c=biws is the base64 form
    // of the header "n,,".
    EXPECT_EQ(scram_client_final("user", "pencil", nonce, server_first, sig),
              "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
              "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    EXPECT_TRUE(scram_server_final_ok("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", sig));
    EXPECT_FALSE(scram_server_final_ok("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", sig));
    // An error reply must not pass as a signature. The line after it shows the escaping of user
    // names: '=' and ',' would break the field syntax, so they become =3D and =2C.
    EXPECT_FALSE(scram_server_final_ok("e=invalid-proof", sig));
    EXPECT_EQ(scram_client_first("a=b,c", "n"), "n,,n=a=3Db=2Cc,r=n");

    const char* refused[] = {
        "r=someoneelse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",           // not our nonce
        "r=rOprNGfwEbeRWgbNEkqO,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",  // not extended
        "r=rOprNGfwEbeRWgbNEkqOxyz,i=4096",                          // no salt
        "r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0",
        "r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=99999999999",
        "r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4x",
        "m=ext,r=rOprNGfwEbeRWgbNEkqOxyz,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
        "r=rOprNGfwEbeRWgbNEkqOxyz,s=not*base64,i=4096",
    };
    // An empty string stands for a refused challenge. The rows without a remark have an iteration
    // count of zero, one that is far too large, one with trailing text, an extension field in
    // front, and a salt that does not decode.
    for (const char* sf : refused)
        EXPECT_EQ(scram_client_final("user", "pencil", nonce, sf, sig), "") << sf;
}

// The server side of SCRAM-SHA-256, written out here so that the bot's
// exchange is checked against an independent computation.
std::string server_signature(const std::string& pass, const std::string& salt, int iter,
                             const std::string& auth_message) {
    // The password is stretched with PBKDF2 into a salted key, from which HMAC over "Server Key"
    // (10 bytes, without the terminator) derives the server's key. HMAC with that key over the
    // authentication message gives the 32-byte signature, returned in base64.
    unsigned char salted[32], key[32], sig[32];
    unsigned int len = 32;
    PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()),
                      static_cast<int>(salt.size()), iter, EVP_sha256(), 32, salted);
    HMAC(EVP_sha256(), salted, 32, reinterpret_cast<const unsigned char*>("Server Key"), 10, key,
         &len);
    HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(auth_message.data()),
         auth_message.size(), sig, &len);
    return base64_encode(std::string(reinterpret_cast<char*>(sig), 32));
}

TEST_F(CapTest, ScramExchangeChecksTheServerSignature) {
    for (bool honest : {true, false}) {
        SCOPED_TRACE(honest ? "right signature" : "wrong signature");
        sasl("SCRAM-SHA-256 quill pencil");
        cap_begin(bot);
        sent();
        script({{":irc.test CAP * LS :sasl=PLAIN,SCRAM-SHA-256", {"CAP REQ :sasl"}},
                {":irc.test CAP vorn ACK :sasl", {"AUTHENTICATE SCRAM-SHA-256"}}});
        feed("AUTHENTICATE +");
        Lines l = sent();
        ASSERT_EQ(l.size(), 1u);
        std::string first;
        // The number 13 is used for two prefixes of equal length: "AUTHENTICATE " here, and
        // "n,,n=quill,r=" where the nonce is cut out below.
        ASSERT_TRUE(base64_decode(l[0].substr(13), first));
        ASSERT_EQ(first.rfind("n,,n=quill,r=", 0), 0u) << first;
        const std::string cnonce = first.substr(13);
        EXPECT_GE(cnonce.size(), 24u);
        const std::string salt = "NaCl-salt";
        // The bot's nonce is not known in advance, so the challenge is built from the one it has
        // just sent. The server has to extend it, here by "srv", or the bot would refuse the
        // challenge.
        const std::string server_first = "r=" + cnonce + "srv,s=" + base64_encode(salt) + ",i=4096";
        feed("AUTHENTICATE " + base64_encode(server_first));
        l = sent();
        ASSERT_EQ(l.size(), 1u);
        std::string final_msg;
        ASSERT_TRUE(base64_decode(l[0].substr(13), final_msg));
        const std::string without_proof = "c=biws,r=" + cnonce + "srv";
        ASSERT_EQ(final_msg.rfind(without_proof + ",p=", 0), 0u) << final_msg;
        // The signed message joins three parts with commas: the client's first message without its
        // "n,,", the server's challenge, and the client's final message without the proof. Both
        // sides must use exactly the same bytes.
        std::string v = server_signature(
            "pencil", salt, 4096, first.substr(3) + "," + server_first + "," + without_proof);
        // Changing the first character keeps the text valid base64, so the refusal comes from the
        // comparison and not from the decoding.
        if (!honest) v[0] = v[0] == 'A' ? 'B' : 'A';
        feed("AUTHENTICATE " + base64_encode("v=" + v));
        if (honest) {
            // The bot acknowledges the right signature with an empty response, and success still
            // waits for 903. With the wrong one it aborts and ends the negotiation by itself, so
            // the 904 that follows must not bring a second CAP END.
            EXPECT_EQ(sent(), Lines{"AUTHENTICATE +"});
            script({{":irc.test 903 vorn :SASL authentication successful", {"CAP END"}}});
            EXPECT_EQ(bot->cap.sasl, SASL_SUCCEEDED);
        } else {
            EXPECT_EQ(sent(), (Lines{"AUTHENTICATE *", "CAP END"}));
            EXPECT_EQ(bot->cap.sasl, SASL_FAILED);
            script({{":irc.test 904 vorn :SASL authentication failed", {}}});  // only once
        }
    }
}

TEST_F(CapTest, AChallengeInSeveralPiecesIsTakenWhole) {
    sasl("SCRAM-SHA-256 quill pencil");
    script({{":irc.test CAP * LS :sasl", {"CAP REQ :sasl"}},
            {":irc.test CAP vorn ACK :sasl", {"AUTHENTICATE SCRAM-SHA-256"}}});
    feed("AUTHENTICATE +");
    Lines l = sent();
    ASSERT_EQ(l.size(), 1u);
    std::string first;
    ASSERT_TRUE(base64_decode(l[0].substr(13), first));
    // A long server nonce makes the challenge longer than one piece.
    const std::string server_first =
        "r=" + first.substr(13) + std::string(400, 'x') + ",s=" + base64_encode("salt") + ",i=16";
    const std::string b64 = base64_encode(server_first);
    ASSERT_GT(b64.size(), 400u);
    // A piece of exactly 400 characters says that more follows, so the bot must store it and keep
    // quiet. Decoding it alone would give a truncated challenge.
    feed("AUTHENTICATE " + b64.substr(0, 400));
    EXPECT_EQ(sent(), Lines{});  // more to come
    feed("AUTHENTICATE " + b64.substr(400));
    l = sent();
    // The final message repeats the long nonce. With 424 characters of nonce it has 480 bytes,
    // thus 640 base64 characters in two lines, the first one full.
    ASSERT_GE(l.size(), 2u);  // the client-final message is long as well
    EXPECT_EQ(l[0].size(), 13u + 400u);
}

TEST_F(CapTest, ConfigurationLines) {
    struct Row {
        const char* line;
        bool ok;
        int mech;
    } rows[] = {
        {"PLAIN quill pw", true, SASL_MECH_PLAIN},
        {"plain quill pw", true, SASL_MECH_PLAIN},
        {"EXTERNAL", true, SASL_MECH_EXTERNAL},
        {"SCRAM-SHA-256 quill pw", true, SASL_MECH_SCRAM},
        {"PLAIN quill", false, 0},
        {"SCRAM-SHA-256", false, 0},
        {"DH-AES quill pw", false, 0},
        {"", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        // Each row starts without a configuration, so a rejected line cannot look accepted because
        // of the row before it. The reason buffer starts empty for the same purpose: a rejection
        // has to fill it.
        sasl_free(bot);
        std::string l = r.line;
        char why[256] = "";
        EXPECT_EQ(sasl_configure(bot, l.data(), why, sizeof why), r.ok);
        EXPECT_EQ(sasl_wanted(bot), r.ok);
        if (r.ok) {
            EXPECT_EQ(bot->sasl->mech, r.mech);
        } else {
            EXPECT_NE(why[0], '\0');
        }
    }
    // The last row was rejected, so no mechanism is configured at this point, and the setting is
    // taken all the same. Its words are matched without regard to case; an unknown word or a null
    // pointer is refused.
    EXPECT_TRUE(sasl_set_onfail(bot, "next"));
    EXPECT_EQ(bot->sasl->onfail, SASLFAIL_NEXT);
    EXPECT_TRUE(sasl_set_onfail(bot, "Continue"));
    EXPECT_EQ(bot->sasl->onfail, SASLFAIL_CONTINUE);
    EXPECT_FALSE(sasl_set_onfail(bot, "stop"));
    EXPECT_FALSE(sasl_set_onfail(bot, nullptr));
}

}  // namespace
}  // namespace vorn::test

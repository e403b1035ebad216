// The bot network across processes on loopback with a real ngircd: two bot
// processes linked by LINK UP, a scripted third entity on a raw socket, ops
// asked for and given across processes, commands to a named remote bot and
// to every bot, answers routed back, refused logins, a dropped peer's
// notices, LINK PORT, telnet logins (also over IPv6), TLS links with pinned
// certificates and telnet logins on a TLS link port, and no password in
// any log.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>

#include "core/function.h"
#include "harness.h"
#include "tls_certs.h"

namespace vorn::e2e {
namespace {

// A raw connection to a link port: a scripted peer or a telnet user (on
// 127.0.0.1, or on ::1 when `v6`).
class RawLink {
public:
    explicit RawLink(int port, bool v6 = false)
        : fd_(v6 ? connect_loopback6(port) : connect_loopback(port)) {
        if (fd_ < 0) ADD_FAILURE() << "cannot connect to link port " << port;
    }
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;
    ~RawLink() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(const std::string& line) {
        std::string l = line + "\n";
        if (fd_ >= 0) (void)::send(fd_, l.data(), l.size(), MSG_NOSIGNAL);
    }
    // The next line that contains `text`; earlier lines are dropped.
    bool expect(const std::string& text, std::chrono::milliseconds within = 8000ms) {
        auto deadline = after(within);
        for (;;) {
            std::string raw;
            while (take_line(buffer_, raw)) {
                seen_ += "    " + raw + "\n";
                if (raw.find(text) != std::string::npos) return true;
            }
            if (eof_ || Clock::now() >= deadline) break;
            read_some(deadline);
        }
        ADD_FAILURE() << "link peer did not receive \"" << text << "\"; received:\n" << seen_;
        return false;
    }
    // True when the bot closes the connection in time.
    bool closed_by_bot(std::chrono::milliseconds within = 5000ms) {
        auto deadline = after(within);
        while (!eof_ && Clock::now() < deadline) read_some(deadline);
        return eof_;
    }

private:
    void read_some(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            return;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }

    int fd_;
    test::LineBuffer buffer_;
    std::string seen_;
    bool eof_ = false;
};

// Waits until the file's text holds `text`.
bool file_gets(const Bot& bot, const std::string& name, const std::string& text,
               std::chrono::milliseconds within = 10000ms) {
    auto deadline = after(within);
    while (Clock::now() < deadline) {
        if (bot.file(name).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << name << " never got \"" << text << "\"; its end:\n"
                  << tail_lines(bot.file(name), 20);
    return false;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + 1))
        n++;
    return n;
}

// The secrets of these scenarios: none may appear in any log.
const char* const SECRETS[] = {"AlphaSecret1", "BetaSecret1",  "GammaSecret1",
                               "gammasecret1", "OwnerTelnet9", "BossSecret7"};

void expect_no_secret(const Bot& bot) {
    for (const char* file : {"bot.log", "LinkEvents"}) {
        const std::string text = bot.file(file);
        for (const char* secret : SECRETS)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file;
    }
}

// The bots know each other as level-200 users (no auto-op: the ops must
// come over the link).
std::string fellow_bots() { return user_entry("bots", "*!*qvorn@*", "*", 200, false); }

// The user who gives commands over the link: a peer runs them only for a
// user whom its $VRFY verified, so this one has a password.
constexpr const char* kBossPass = "BossSecret7";
std::string boss_entry() {
    return user_entry("boss", "*!*boss@*", "*", 100, false, cipher(kBossPass));
}

// Connects the boss and verifies it on `bot` (the $VRFY reaches the bots
// linked at that moment).
bool boss_verifies(Client& boss, int port, const std::string& bot) {
    if (!boss.connect(port, "Boss", "boss")) return false;
    boss.privmsg(bot, std::string("!verify ") + kBossPass);
    return boss.expect(notice_from(bot, "You are now officially immortal"), "the boss verified");
}

// Every configured peer may relay every command (LINKTRUST 100): these
// networks are one owner's.
BotSpec link_spec(const std::string& nick, const std::string& entity, const std::string& pass,
                  int port, std::vector<std::string> peers) {
    std::vector<std::string> lines = peers;
    for (const std::string& p : peers) {
        if (p.rfind("LINK ", 0) != 0) continue;
        const std::string name = p.substr(5, p.find(' ', 5) - 5);
        lines.push_back("LINKTRUST " + name + " 100");
    }
    BotSpec b = standard_spec(fellow_bots() + boss_entry(), std::move(lines));
    b.nick = nick;
    b.userfile = "userlist." + nick;
    b.extra.push_back("ENTITY " + entity);
    b.extra.push_back("LINKPASS " + pass);
    b.extra.push_back("LINKPORT " + std::to_string(port));
    return b;
}

using vorn::test::Credential;
using vorn::test::TestCa;

// A TLS connection to a link port as the test's own peer: a scripted
// entity (with a certificate of its own) or a telnet user (none). Every
// wait has a deadline.
class TlsLink {
public:
    TlsLink(int port, const Credential* cred, bool v6 = false)
        : fd_(v6 ? connect_loopback6(port) : connect_loopback(port)) {
        if (fd_ < 0) {
            ADD_FAILURE() << "cannot connect to link port " << port;
            return;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (cred != nullptr) {
            SSL_CTX_use_certificate(ctx_, cred->cert.get());
            SSL_CTX_use_PrivateKey(ctx_, cred->key.get());
        }
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        SSL_set_connect_state(ssl_);
    }
    TlsLink(const TlsLink&) = delete;
    TlsLink& operator=(const TlsLink&) = delete;
    ~TlsLink() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
        ERR_clear_error();
    }
    // The handshake, within 5 seconds; the fingerprint of the bot's
    // certificate ("AB:CD:...") into *seen.
    bool handshake(std::string* seen = nullptr) {
        auto deadline = after(5000ms);
        while (fd_ >= 0 && Clock::now() < deadline) {
            int r = SSL_do_handshake(ssl_);
            if (r == 1) {
                if (seen != nullptr) *seen = fingerprint_of(SSL_get0_peer_certificate(ssl_));
                return true;
            }
            int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
            wait(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline);
        }
        ADD_FAILURE() << "no TLS handshake with the link port";
        return false;
    }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        std::size_t done = 0;
        auto deadline = after(2000ms);
        while (Clock::now() < deadline && SSL_write_ex(ssl_, l.data(), l.size(), &done) != 1) {
            if (SSL_get_error(ssl_, 0) == SSL_ERROR_SSL) break;
            wait(POLLOUT | POLLIN, deadline);
        }
    }
    // The next line holding `text`; earlier lines are dropped.
    bool expect(const std::string& text, std::chrono::milliseconds within = 8000ms) {
        auto deadline = after(within);
        for (;;) {
            std::string raw;
            while (buffer_.next(raw)) {
                seen_ += "    " + raw + "\n";
                if (raw.find(text) != std::string::npos) return true;
            }
            if (eof_ || Clock::now() >= deadline) break;
            read_some(deadline);
        }
        ADD_FAILURE() << "TLS peer did not receive \"" << text << "\"; received:\n" << seen_;
        return false;
    }
    // True when the bot ends the connection in time.
    bool closed_by_bot(std::chrono::milliseconds within = 5000ms) {
        auto deadline = after(within);
        while (!eof_ && Clock::now() < deadline) read_some(deadline);
        return eof_;
    }

    static std::string fingerprint_of(X509* cert) {
        if (cert == nullptr) return "";
        Credential c;
        X509_up_ref(cert);
        c.cert.reset(cert);
        return c.fingerprint();
    }

private:
    void wait(short events, Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd_, events, 0};
        ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 100)));
    }
    void read_some(Clock::time_point deadline) {
        char buf[4096];
        std::size_t n = 0;
        if (SSL_read_ex(ssl_, buf, sizeof buf, &n) == 1) {
            buffer_.append(buf, n);
            return;
        }
        int e = SSL_get_error(ssl_, 0);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            wait(POLLIN, deadline);
            return;
        }
        ERR_clear_error();
        eof_ = true;
    }

    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    test::LineBuffer buffer_{test::LineBuffer::Cr::Keep};
    std::string seen_;
    bool eof_ = false;
};

// An entity's LINKCERT file: its certificate and key in one PEM text.
std::string pem_of(const Credential& c) { return c.cert_pem() + c.key_pem(); }

// A third entity (scripted) links to VornB with the wrong password's case,
// then with the right one, and learns the whole network; a second way in
// through VornA is refused; when it drops, VornA hears one $QUIT for it and
// one for its bot.
void third_entity_joins_and_leaves(const Bot& a, int pa, int pb) {
    {
        RawLink wrong(pb);
        wrong.send("$LOGIN gamma gammasecret1");
        EXPECT_TRUE(wrong.closed_by_bot());
    }
    RawLink gamma(pb);
    gamma.send("$LOGIN gamma GammaSecret1");
    EXPECT_TRUE(gamma.expect("$LOGIN beta AUTH"));
    EXPECT_TRUE(gamma.expect("$LINK ENTITY alpha"));
    EXPECT_TRUE(gamma.expect("$LINK BOT alpha VornA"));
    gamma.send("$LINK BOT gamma g1");
    ASSERT_TRUE(file_gets(a, "LinkEvents", "$LINK BOT gamma g1"));
    {
        // gamma is known to VornA through VornB: a second way in is refused
        // (VornA has no entry for it either).
        RawLink again(pa);
        again.send("$LOGIN gamma GammaSecret1");
        EXPECT_TRUE(again.closed_by_bot());
    }
    // gamma drops: VornA hears one $QUIT for it and one for its bot.
    gamma.close();
    ASSERT_TRUE(file_gets(a, "LinkEvents", "$QUIT gamma g1"));
    std::this_thread::sleep_for(1500ms);
    const std::string events = a.file("LinkEvents");
    EXPECT_EQ(count_of(events, ": $QUIT gamma\n"), 1u) << tail_lines(events, 30);
    EXPECT_EQ(count_of(events, ": $QUIT gamma g1\n"), 1u) << tail_lines(events, 30);
}

// LINK PORT refuses what is not a port and keeps the listener.
void link_port_refuses_what_is_no_port(Client& owner, int pa) {
    for (const char* word : {"0", "70000", "12ab"}) {
        owner.privmsg("VornA", std::string("!link port ") + word);
        owner.expect(notice_from("VornA", "Port number must be in the range 1-65535"), word);
    }
    {
        RawLink still(pa);
        EXPECT_TRUE(still.expect("Please enter your handle."));
    }
}

// The two entities of the TLS test: alpha pins beta's certificate (and,
// for gamma, alpha's own on beta's port: the wrong certificate answers);
// beta pins alpha's and has a telnet keeper.
std::pair<BotSpec, BotSpec> tls_link_specs(const Credential& alpha, const Credential& beta, int pa,
                                           int pb) {
    const std::string here = "127.0.0.1 +";
    BotSpec sa = link_spec("VornA", "alpha", "AlphaSecret1", pa,
                           {"LINK beta BetaSecret1 " + here + std::to_string(pb) + " fingerprint " +
                                beta.fingerprint(),
                            // gamma's entry pins alpha's certificate, but the
                            // port is beta's: the wrong certificate answers.
                            "LINK gamma GammaSecret1 " + here + std::to_string(pb) +
                                " fingerprint=" + alpha.fingerprint()});
    sa.extra.back() = "LINKPORT +" + std::to_string(pa);
    sa.extra.push_back("LINKCERT alpha.pem");
    BotSpec sb = link_spec("VornB", "beta", "BetaSecret1", pb,
                           {"LINK alpha AlphaSecret1 " + here + std::to_string(pa) +
                                " fingerprint " + alpha.fingerprint(),
                            "LINK gamma GammaSecret1"});
    sb.extra.back() = "LINKPORT +" + std::to_string(pb);
    sb.extra.push_back("LINKCERT beta.pem");
    sb.userlist += user_entry("keeper", "*!*keeper@*", "*", 100, true, cipher("OwnerTelnet9"));
    return {sa, sb};
}

// alpha's login with the right password but another certificate, or none,
// is refused: beta checks the certificate its entry pins.
void expect_wrong_certificates_refused(const Bot& b, int pb, const Credential& stranger,
                                       const Credential& beta) {
    for (const Credential* cred : {&stranger, static_cast<const Credential*>(nullptr)}) {
        TlsLink fake(pb, cred);
        std::string seen;
        ASSERT_TRUE(fake.handshake(&seen));
        EXPECT_EQ(seen, beta.fingerprint());
        fake.send("$LOGIN alpha AlphaSecret1");
        EXPECT_TRUE(fake.closed_by_bot());
    }
    EXPECT_TRUE(file_gets(b, "LinkEvents", "Certificate of alpha refused"));
}

// A free loopback port other than `taken`.
int free_port_besides(int taken) {
    int port = free_port();
    while (port == taken) port = free_port();
    return port;
}

class Link : public Scenario {};

TEST_F(Link, TwoProcessesLinkAndWorkAsOneNetwork) {
    limit(150s);
    IrcServer ircd;
    const int pa = free_port();
    const int pb = free_port_besides(pa);
    const std::string here = "127.0.0.1 ";
    // gamma is VornB's peer only: a configured peer's name would be kept for
    // that peer's own login, and never taken from another's announcement.
    Bot a(ircd.port(), link_spec("VornA", "alpha", "AlphaSecret1", pa,
                                 {"LINK beta BetaSecret1 " + here + std::to_string(pb)}));
    Bot b(ircd.port(), link_spec("VornB", "beta", "BetaSecret1", pb,
                                 {"LINK alpha AlphaSecret1 " + here + std::to_string(pa),
                                  "LINK gamma GammaSecret1"}));
    a.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port(), "#vorn", "VornA"));
    b.start();
    ASSERT_TRUE(bot_on_channel(owner, "VornB", "#vorn", false));

    // The handshake, asked for by the owner once beta listens.
    ASSERT_TRUE(wait_for_port(pb, after(15s)));
    owner.privmsg("VornA", "!link up beta");
    owner.expect(notice_from("VornA", "Trying to link to entity \"beta\""), "LINK UP");
    ASSERT_TRUE(file_gets(a, "LinkEvents", "$LINK BOT beta VornB"));
    ASSERT_TRUE(file_gets(b, "LinkEvents", "$LINK BOT alpha VornA"));

    // VornB is not op on #vorn: it asks the network, and VornA ops it.
    owner.expect(mode_by("VornA", "#vorn", "+o", "VornB"), "VornA ops VornB over the link", 50s);

    // CMD to a named remote bot, and to every bot, by a user verified once
    // the link is up.
    Client boss;
    ASSERT_TRUE(boss_verifies(boss, ircd.port(), "VornA"));
    ASSERT_TRUE(file_gets(b, "LinkEvents", "$VRFY Boss!"));
    boss.privmsg("VornA", "!cmd =VornB say #vorn said by the far bot");
    owner.expect(
        [](const Line& l) {
            return l.command == "PRIVMSG" && iequal(l.nick(), "VornB") &&
                   l.last() == "said by the far bot";
        },
        "VornB says what CMD gave it");
    boss.privmsg("VornA", "!cmd say #vorn said by all");
    for (const char* nick : {"VornA", "VornB"}) {
        owner.expect(
            [nick](const Line& l) {
                return l.command == "PRIVMSG" && iequal(l.nick(), nick) &&
                       l.last() == "said by all";
            },
            std::string(nick) + " says what CMD * gave it");
    }
    // The answer of a remote command is routed back to the bot the user is on.
    boss.privmsg("VornA", "!cmd =VornB usage op");
    EXPECT_TRUE(file_gets(a, "LinkEvents", "$RPL VornB $VornA@Boss!"));
    // The owner needs no password here, and so may not command VornB.
    owner.privmsg("VornA", "!cmd =VornB say #vorn not for the owner");
    boss.privmsg("VornA", "!cmd =VornB say #vorn after the owner's try");
    owner.expect(
        [](const Line& l) {
            EXPECT_NE(l.last(), "not for the owner");
            return l.command == "PRIVMSG" && l.last() == "after the owner's try";
        },
        "VornB runs only the boss's command");

    third_entity_joins_and_leaves(a, pa, pb);

    link_port_refuses_what_is_no_port(owner, pa);

    // LINK DOWN: VornB is told and the link goes.
    owner.privmsg("VornA", "!link down beta");
    owner.expect(notice_from("VornA", "Entity \"beta\" unlinked"), "LINK DOWN");
    EXPECT_TRUE(
        file_gets(b, "LinkEvents", "$MSG $ Forced delink of \"beta\" by Owner[100] @ alpha"));

    owner.privmsg("VornA", "!link");  // the listing shows no password
    owner.expect(notice_from_starting("VornA", "  beta "), "LINK list");
    a.stop();
    b.stop();
    expect_no_secret(a);
    expect_no_secret(b);
}

// 2,000 silent connections from as many loopback addresses: the caps and
// the descriptor reserve keep them from locking anyone out. A telnet login,
// a peer's login and the bot's reconnect to its restarted server each
// succeed within 5 seconds.
TEST_F(Link, TwoThousandIdleConnectionsKeepNoOneOut) {
    limit(120s);
    struct rlimit rl {};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 2600) GTEST_SKIP() << "descriptor limit";
    if (rl.rlim_cur < 2600) {
        rl.rlim_cur = 2600;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    IrcServer ircd;
    const int port = free_port();
    BotSpec spec = link_spec("Vorn", "beta", "BetaSecret1", port, {"LINK gamma GammaSecret1"});
    spec.userlist = user_entry("owner", "*!*owner@*", "*", 100, true, cipher("OwnerTelnet9"));
    Bot bot(ircd.port(), spec);
    bot.start();
    ASSERT_TRUE(wait_for_port(port, after(15s)));
    for (auto online = after(20s); count_of(bot.log_text(), " 001 Vorn ") == 0;) {
        ASSERT_LT(Clock::now(), online) << "the bot never registered";
        std::this_thread::sleep_for(50ms);
    }

    std::vector<int> idle;
    for (int i = 0; i < 2000; i++) {
        const std::string from =
            "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        const int fd = connect_loopback(port, from.c_str());
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 2000u) << "the listener's queue took every connect";

    auto started = Clock::now();
    RawLink telnet(port);
    ASSERT_TRUE(telnet.expect("Please enter your handle.", 5000ms));
    telnet.send("owner");
    ASSERT_TRUE(telnet.expect("Please enter your password.", 5000ms));
    telnet.send("OwnerTelnet9");
    EXPECT_TRUE(telnet.expect("[Vorn] owner[100] has connected", 5000ms));
    EXPECT_LT(Clock::now() - started, 5s) << "the telnet login";

    started = Clock::now();
    RawLink gamma(port);
    gamma.send("$LOGIN gamma GammaSecret1");
    EXPECT_TRUE(gamma.expect("$LINK BOT beta Vorn", 5000ms));
    EXPECT_LT(Clock::now() - started, 5s) << "the peer's login";

    // More of them while the server is away: the bot still connects.
    for (int i = 0; i < 200; i++) {
        const std::string from = "127.2.0." + std::to_string(i + 1);
        const int fd = connect_loopback(port, from.c_str());
        if (fd >= 0) idle.push_back(fd);
    }
    const std::size_t welcomed = count_of(bot.log_text(), " 001 Vorn ");
    ASSERT_TRUE(ircd.restart());
    started = Clock::now();
    const auto deadline = after(10s);
    while (count_of(bot.log_text(), " 001 Vorn ") == welcomed && Clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_GT(count_of(bot.log_text(), " 001 Vorn "), welcomed) << tail_lines(bot.log_text(), 30);
    EXPECT_LT(Clock::now() - started, 5s) << "the reconnect to the restarted server";
    for (int fd : idle) ::close(fd);
    bot.stop();
    EXPECT_LT(bot.file("LinkEvents").size(), 1u << 20);
    expect_no_secret(bot);
}

TEST_F(Link, TelnetLoginsAndTheNetworkInTheChat) {
    limit(90s);
    IrcServer ircd;
    const int port = free_port();
    BotSpec spec = link_spec("Vorn", "beta", "BetaSecret1", port, {"LINK gamma GammaSecret1"});
    spec.userlist = user_entry("owner", "*!*owner@*", "*", 100, true, cipher("OwnerTelnet9")) +
                    user_entry("mate", "*!*mate@*", "*", 50, false) +
                    user_entry("otherbot", "*!*ob@*", "*", 200, false, cipher("OwnerTelnet9"));
    Bot bot(ircd.port(), spec);
    bot.start();
    ASSERT_TRUE(wait_for_port(port, after(15s)));

    {
        RawLink over_ipv6(port, true);  // the link port listens on both families
        EXPECT_TRUE(over_ipv6.expect("Please enter your handle."));
    }
    RawLink owner(port);
    EXPECT_TRUE(owner.expect("Please enter your handle."));
    owner.send("owner");
    EXPECT_TRUE(owner.expect("Please enter your password."));
    owner.send("OwnerTelnet9");
    EXPECT_TRUE(owner.expect("[Vorn] owner[100] has connected"));

    // A peer's partyline talk and network status messages reach the chat.
    RawLink gamma(port);
    gamma.send("$LOGIN gamma GammaSecret1");
    EXPECT_TRUE(gamma.expect("$LINK BOT beta Vorn"));
    EXPECT_TRUE(owner.expect("Link established to \"gamma\""));
    gamma.send("$MSG Joe@g1 hello from the partyline");
    EXPECT_TRUE(owner.expect("<Joe@g1> hello from the partyline"));
    gamma.send("$MSG $ a network notice");
    EXPECT_TRUE(owner.expect("a network notice"));

    const struct {
        const char* handle;
        const char* pass;
    } refused[] = {
        {"nosuchhandle", "OwnerTelnet9"},  // asked for a password all the same
        {"otherbot", "OwnerTelnet9"},      // level 200: bots do not log in
        {"mate", "anything"},              // no password
        {"owner", "ownertelnet9"},         // wrong password
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.handle);
        RawLink t(port);
        EXPECT_TRUE(t.expect("Please enter your handle."));
        t.send(r.handle);
        EXPECT_TRUE(t.expect("Please enter your password."));
        t.send(r.pass);
        EXPECT_TRUE(t.closed_by_bot());
    }
    // Three failures from one address within a minute: the right password
    // from it is refused now, without a check.
    RawLink late(port);
    EXPECT_TRUE(late.expect("Please enter your handle."));
    late.send("owner");
    EXPECT_TRUE(late.expect("Please enter your password."));
    late.send("OwnerTelnet9");
    EXPECT_TRUE(late.closed_by_bot());

    bot.stop();
    expect_no_secret(bot);
}

TEST_F(Link, ThreeProcessesInAChain) {
    limit(150s);
    IrcServer ircd;
    const int pa = free_port(), pb = free_port(), pc = free_port();
    const std::string here = "127.0.0.1 ";
    BotSpec sa = link_spec("VornA", "alpha", "AlphaSecret1", pa,
                           {"LINK beta BetaSecret1 " + here + std::to_string(pb),
                            "LINK gamma GammaSecret1 " + here + std::to_string(pc)});
    sa.channels.push_back("#inv");
    BotSpec sc = link_spec("VornC", "gamma", "GammaSecret1", pc,
                           {"LINK beta BetaSecret1 " + here + std::to_string(pb),
                            "LINK alpha AlphaSecret1 " + here + std::to_string(pa)});
    sc.channels.push_back("#inv");
    Bot a(ircd.port(), sa);
    Bot b(ircd.port(), link_spec("VornB", "beta", "BetaSecret1", pb,
                                 {"LINK alpha AlphaSecret1",
                                  "LINK gamma GammaSecret1 " + here + std::to_string(pc)}));
    Bot c(ircd.port(), sc);
    a.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port(), "#vorn", "VornA"));
    // #inv is invite-only, with VornA as its operator.
    ASSERT_TRUE(join_once_bot_is_op(owner, "#inv", "VornA"));
    owner.expect(mode_by("VornA", "#inv", "+o", "Owner"), "the owner opped on #inv");
    owner.send("MODE #inv +i");
    owner.expect(mode_by("Owner", "#inv", "+i"), "#inv invite-only");
    b.start();
    c.start();
    ASSERT_TRUE(bot_on_channel(owner, "VornC", "#vorn", false));

    // alpha - beta - gamma: beta is told to link to gamma by a remote CMD.
    owner.privmsg("VornA", "!link up beta");
    ASSERT_TRUE(file_gets(a, "LinkEvents", "$LINK BOT beta VornB"));
    Client boss;
    ASSERT_TRUE(boss_verifies(boss, ircd.port(), "VornA"));
    ASSERT_TRUE(file_gets(b, "LinkEvents", "$VRFY Boss!"));
    boss.privmsg("VornA", "!cmd =VornB link up gamma");
    ASSERT_TRUE(file_gets(a, "LinkEvents", "$LINK BOT gamma VornC"));
    EXPECT_TRUE(file_gets(c, "LinkEvents", "$LINK BOT alpha VornA"));

    // A command for VornC travels through VornB; VornC hears the boss's
    // verification once it is linked.
    boss.privmsg("VornA", "!unverify");
    boss.expect(notice_from("VornA", "You are now mortal"), "the boss unverified");
    boss.privmsg("VornA", std::string("!verify ") + kBossPass);
    ASSERT_TRUE(file_gets(c, "LinkEvents", "$VRFY Boss!"));
    boss.privmsg("VornA", "!cmd =VornC say #vorn from the end of the chain");
    owner.expect(
        [](const Line& l) {
            return l.command == "PRIVMSG" && iequal(l.nick(), "VornC") &&
                   l.last() == "from the end of the chain";
        },
        "VornC runs the routed command");

    // VornC, refused by #inv, asks the network; VornA invites it in.
    owner.expect(join_of("VornC", "#inv"), "VornC joins #inv after VornA's invite", 45s);
    EXPECT_NE(a.file("LinkEvents").find("$NI #inv VornC!"), std::string::npos);

    // gamma goes away: alpha hears of it and of its bot once each.
    c.stop();
    ASSERT_TRUE(file_gets(a, "LinkEvents", "$QUIT gamma VornC"));
    std::this_thread::sleep_for(1500ms);
    const std::string events = a.file("LinkEvents");
    EXPECT_EQ(count_of(events, ": $QUIT gamma\n"), 1u) << tail_lines(events, 30);
    EXPECT_EQ(count_of(events, ": $QUIT gamma VornC\n"), 1u) << tail_lines(events, 30);
    a.stop();
    b.stop();
    for (const Bot* bot : {&a, &b, &c}) expect_no_secret(*bot);
}

TEST_F(Link, AutomaticLinkingEndsWithOneLink) {
    limit(90s);
    IrcServer ircd;
    const int pa = free_port(), pb = free_port();
    const std::string here = "127.0.0.1 ";
    BotSpec sa = link_spec("VornA", "alpha", "AlphaSecret1", pa,
                           {"LINK beta BetaSecret1 " + here + std::to_string(pb), "AUTOLINK"});
    BotSpec sb = link_spec("VornB", "beta", "BetaSecret1", pb,
                           {"LINK alpha AlphaSecret1 " + here + std::to_string(pa), "AUTOLINK"});
    Bot a(ircd.port(), sa);
    Bot b(ircd.port(), sb);
    a.start();
    std::this_thread::sleep_for(4s);
    b.start();
    // The first round comes about ten seconds after a start.
    ASSERT_TRUE(file_gets(a, "LinkEvents", "$LINK BOT beta VornB", 30s));
    ASSERT_TRUE(file_gets(b, "LinkEvents", "$LINK BOT alpha VornA", 10s));
    std::this_thread::sleep_for(12s);  // past both first rounds
    Client owner;
    ASSERT_TRUE(owner.connect(ircd.port(), "Owner", "owner"));
    for (auto [bot, other] : {std::pair{"VornA", "beta"}, std::pair{"VornB", "alpha"}}) {
        owner.privmsg(bot, std::string("!link up ") + other);
        owner.expect(notice_from(bot, std::string("Entity \"") + other + "\" is already linked!"),
                     bot);
    }
    EXPECT_EQ(count_of(a.file("LinkEvents"), "$LOGIN alpha"), 1u);
    EXPECT_EQ(count_of(b.file("LinkEvents"), "$LOGIN beta"), 1u);
}

// Two processes linked over TLS link ports, each checking the other's
// pinned certificate: $LOGIN goes out only to the pinned certificate, a
// wrong pin is refused before any password is sent, a login for a pinned
// entity with another certificate (or none) is refused, plain text on a TLS
// link port gets nowhere, and a telnet login over TLS (reached over ::1)
// becomes a chat.
TEST_F(Link, TlsLinksWithPinnedCertificates) {
    limit(120s);
    IrcServer ircd;
    TestCa ca{"link CA"};  // only the pins count: the CA is never trusted
    const Credential alpha = ca.issue("alpha", "DNS:alpha");
    const Credential beta = ca.issue("beta", "DNS:beta");
    const Credential stranger = ca.issue("alpha", "DNS:alpha");
    const int pa = free_port();
    int pb = free_port();
    while (pb == pa) pb = free_port();
    auto [sa, sb] = tls_link_specs(alpha, beta, pa, pb);
    Bot a(ircd.port(), sa);
    a.put("alpha.pem", pem_of(alpha));
    Bot b(ircd.port(), sb);
    b.put("beta.pem", pem_of(beta));
    a.start();
    Client owner;
    ASSERT_TRUE(owner_joins(owner, ircd.port(), "#vorn", "VornA"));
    b.start();
    ASSERT_TRUE(bot_on_channel(owner, "VornB", "#vorn", false));
    ASSERT_TRUE(wait_for_port(pb, after(15s)));

    // The wrong pin: the link fails before $LOGIN, and beta never sees one.
    owner.privmsg("VornA", "!link up gamma");
    ASSERT_TRUE(file_gets(a, "LinkEvents", "Link to gamma failed"));
    EXPECT_NE(a.log_text().find("certificate of \"gamma\" refused: fingerprint " +
                                beta.fingerprint() + " is not the pinned one"),
              std::string::npos)
        << tail_lines(a.log_text(), 20);
    EXPECT_EQ(b.file("LinkEvents").find("$LOGIN"), std::string::npos);

    expect_wrong_certificates_refused(b, pb, stranger, beta);
    // The right pins on both sides: the network forms.
    owner.privmsg("VornA", "!link up beta");
    ASSERT_TRUE(file_gets(a, "LinkEvents", "$LINK BOT beta VornB"));
    ASSERT_TRUE(file_gets(b, "LinkEvents", "$LINK BOT alpha VornA"));
    Client boss;
    ASSERT_TRUE(boss_verifies(boss, ircd.port(), "VornA"));
    ASSERT_TRUE(file_gets(b, "LinkEvents", "$VRFY Boss!"));
    boss.privmsg("VornA", "!cmd =VornB say #vorn said over TLS");
    owner.expect(
        [](const Line& l) {
            return l.command == "PRIVMSG" && iequal(l.nick(), "VornB") &&
                   l.last() == "said over TLS";
        },
        "VornB says what CMD gave it over the TLS link");
    owner.privmsg("VornA", "!link");
    owner.expect(notice_from_starting("VornA", "  beta "), "LINK list");

    // Plain text on a TLS link port: the connection ends without a word.
    {
        RawLink plain(pb);
        plain.send("$LOGIN gamma GammaSecret1");
        EXPECT_TRUE(plain.closed_by_bot());
    }

    // A telnet login over TLS, reached over IPv6.
    TlsLink telnet(pb, nullptr, true);
    ASSERT_TRUE(telnet.handshake());
    EXPECT_TRUE(telnet.expect("Please enter your handle."));
    telnet.send("keeper");
    EXPECT_TRUE(telnet.expect("Please enter your password."));
    telnet.send("OwnerTelnet9");
    EXPECT_TRUE(telnet.expect("[VornB] keeper[100] has connected"));
    telnet.send("!usage op");
    EXPECT_TRUE(telnet.expect("Usage: OP [channel] [nick|mask]"));

    a.stop();
    b.stop();
    expect_no_secret(a);
    expect_no_secret(b);
    EXPECT_NE(b.log_text().find("link handshake failed: "), std::string::npos)
        << "the plain-text connection was not refused by its handshake";
}

}  // namespace
}  // namespace vorn::e2e

// TLS server connections on a socketpair with an in-process OpenSSL server
// on the other end: the handshake through parse_server_input and its
// verdicts (trust, host name, IP literal, pin, noverify), the client
// certificate, the read path with lines split at every byte boundary,
// blocked writes in order, the end of stream; a TLS link port's read path;
// and the "+port" and option words of the configuration's SERVER and LINK
// lines.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/cfgfile.h"
#include "app/main.h"
#include "config/vars.h"
#include "core/debug.h"
#include "core/function.h"
#include "fixture.h"
#include "global.h"
#include "irc/combot.h"
#include "irc/output.h"
#include "irc/parse.h"
#include "line_buffer.h"
#include "link/link.h"
#include "link/link_internal.h"
#include "net/sendq.h"
#include "net/socket.h"
#include "net/tls.h"
#include "scratch_dir.h"
#include "tls_certs.h"

namespace vorn::test {
namespace {

using Lines = std::vector<std::string>;

// The server's end: an OpenSSL server on a non-blocking socket.
class TlsPeer {
public:
    TlsPeer(int fd, const Credential& cred, bool ask_client_cert) : fd_(fd) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cred.cert.get());
        SSL_CTX_use_PrivateKey(ctx_, cred.key.get());
        if (ask_client_cert) {
            // Any certificate is welcome: the test looks at what came.
            SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
        }
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;
    ~TlsPeer() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        ::close(fd_);
        ERR_clear_error();
    }
    // One handshake step: 1 done, 0 waiting, -1 failed.
    int accept_step() {
        if (done_) return 1;
        int r = SSL_accept(ssl_);
        if (r == 1) return done_ = true, 1;
        int e = SSL_get_error(ssl_, r);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }
    // Writes `bytes` as one TLS record.
    void record(const std::string& bytes) {
        std::size_t done = 0;
        ASSERT_EQ(SSL_write_ex(ssl_, bytes.data(), bytes.size(), &done), 1);
        ASSERT_EQ(done, bytes.size());
    }
    // Everything the bot sent that has arrived, decrypted.
    std::string read_all() {
        std::string out;
        char buf[4096];
        std::size_t n = 0;
        while (SSL_read_ex(ssl_, buf, sizeof buf, &n) == 1) out.append(buf, n);
        ERR_clear_error();
        return out;
    }
    // The whole lines the bot sent since the last call.
    Lines lines() {
        data_.append(read_all());
        return data_.take_all();
    }
    void shutdown() { SSL_shutdown(ssl_); }
    X509* client_cert() const { return SSL_get0_peer_certificate(ssl_); }
    const char* sni() const { return SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name); }

private:
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool done_ = false;
    LineBuffer data_{LineBuffer::Cr::Keep};
};

// How a server entry is set up for the handshake.
struct Entry {
    std::string host = "irc.test";
    bool noverify = false;
    std::string pin;  // fingerprint= value, empty: none
};

class TlsTest : public VornTest {
protected:
    void SetUp() override {
        VornTest::SetUp();
        std::signal(SIGPIPE, SIG_IGN);  // as the program: a write to a closed peer is an error
        dir_ = std::filesystem::temp_directory_path() /
               ("vorn-tls-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        write("ca.pem", ca_.self().cert_pem());
        char why[256];
        ASSERT_TRUE(tls_set_cafile((dir_ / "ca.pem").c_str(), why, sizeof why)) << why;
        bot_ = add_bot("Vorn");
        current = bot_;
    }
    void TearDown() override {
        peer_.reset();
        std::filesystem::remove_all(dir_);
        VornTest::TearDown();
    }
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return dir_ / name;
    }

    // Connects the bot to a server presenting `cred`, driving both ends of
    // the handshake the way the main loop would; returns the server entry's
    // ident. The bot ends in CN_CONNECTED (registration sent) or CN_NOSOCK.
    int handshake(const Credential& cred, const Entry& e = {}, bool ask_client_cert = false) {
        aServer* sp = add_server(e.host.c_str(), 6697, "");
        sp->tls = 1;
        sp->err = SERR_NEVER;
        sp->noverify = sp->haspin = 0;
        if (e.noverify) {
            EXPECT_EQ(server_tls_option(sp, "noverify", nullptr), 1);
        }
        if (!e.pin.empty()) {
            EXPECT_EQ(server_tls_option(sp, "fingerprint", e.pin.c_str()), 2);
        }
        int ident = sp->ident;
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        bot_->sock = sv[0];
        bot_->server = ident;
        bot_->connect = CN_TRYING;
        EXPECT_TRUE(tls_begin(bot_, sp));
        peer_ = std::make_unique<TlsPeer>(sv[1], cred, ask_client_cert);
        for (int i = 0; i < 50 && bot_->connect == CN_TRYING; i++) {
            loop_pass(true);
            if (peer_->accept_step() < 0) break;
        }
        loop_pass(true);  // a refusal's alert, or the first flush
        return ident;
    }

    // One pass of the loop for the bot: the sets as doit_fill_sets makes
    // them, filtered by what the socket is ready for. `always_read` sets
    // the read bit even when nothing is readable (so a pass runs).
    void loop_pass(bool writes_too) {
        if (bot_->sock < 0) return;
        pollfd p{bot_->sock, POLLIN, 0};
        if (writes_too && (bot_->connect == CN_TRYING ? !tls_handshaking(bot_) : false))
            p.events |= POLLOUT;
        if (tls_wants_write(bot_)) p.events |= POLLOUT;
        ::poll(&p, 1, 0);
        fd_zero(&read_fds);
        fd_zero(&write_fds);
        if (p.revents & (POLLIN | POLLHUP)) fd_add(bot_->sock, &read_fds);
        if (p.revents & POLLOUT) fd_add(bot_->sock, &write_fds);
        BotSwitch sw(bot_);
        parse_server_input();
    }
    // Passes of the loop while the bot's socket has something to say: what
    // OpenSSL holds without the socket saying so is not read by them.
    void passes_while_readable() {
        for (int i = 0; i < 1000 && bot_->sock >= 0; i++) {
            pollfd p{bot_->sock, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return;
            loop_pass(false);
        }
    }

    int err_of(int ident) {
        aServer* sp = find_server(ident);
        return sp != nullptr ? sp->err : -1;
    }

    TestCa ca_{"Quillvorn test CA"};
    aBot* bot_ = nullptr;
    std::unique_ptr<TlsPeer> peer_;
    std::filesystem::path dir_;
};

// The verdicts of the handshake: trusted certificates register, the others
// close the connection with the entry's own error text.
TEST_F(TlsTest, HandshakeVerdicts) {
    TestCa stranger("Unknown CA");
    Credential named = ca_.issue("irc.test", "DNS:irc.test");
    Credential by_ip = ca_.issue("loopback", "IP:127.0.0.1");
    Credential other_name = ca_.issue("other.test", "DNS:other.test");
    Credential unknown_ca = stranger.issue("irc.test", "DNS:irc.test");
    struct Row {
        const char* what;
        const Credential* cred;
        Entry entry;
        int err;  // -1: accepted
    } rows[] = {
        {"trusted, right name", &named, {}, -1},
        {"IP literal against its IP SAN", &by_ip, {"127.0.0.1", false, ""}, -1},
        {"certificate for another name", &other_name, {}, SERR_TLS_NAME},
        {"IP literal not in the SANs", &by_ip, {"127.0.0.2", false, ""}, SERR_TLS_NAME},
        {"IP literal against a DNS SAN only", &named, {"127.0.0.1", false, ""}, SERR_TLS_NAME},
        {"unknown CA", &unknown_ca, {}, SERR_TLS_UNTRUSTED},
        {"unknown CA, pinned", &unknown_ca, {"irc.test", false, unknown_ca.fingerprint()}, -1},
        {"trusted but another pin",
         &named,
         {"irc.test", false, unknown_ca.fingerprint()},
         SERR_TLS_UNTRUSTED},
        {"unknown CA, noverify", &unknown_ca, {"irc.test", true, ""}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int ident = handshake(*row.cred, row.entry);
        if (row.err < 0) {
            ASSERT_EQ(bot_->connect, CN_CONNECTED);
            EXPECT_EQ(peer_->lines(),
                      (Lines{"CAP LS 302", "NICK Vorn", "USER qvorn . . :WinVorn 1.0.0"}));
            EXPECT_EQ(err_of(ident), SERR_NEVER);
        } else {
            EXPECT_EQ(bot_->connect, CN_NOSOCK);
            EXPECT_EQ(bot_->sock, -1);
            EXPECT_FALSE(tls_active(bot_));
            EXPECT_EQ(err_of(ident), row.err);
            EXPECT_STRNE(server_err_text(row.err), "(unknown)");
        }
        tls_close(bot_, false);
        close_socket(&bot_->sock);
        bot_->connect = CN_NOSOCK;
        peer_.reset();
    }
    EXPECT_STREQ(server_err_text(SERR_TLS_UNTRUSTED), "(certificate not trusted)");
    EXPECT_STREQ(server_err_text(SERR_TLS_NAME), "(certificate name mismatch)");
}

// A server that is no TLS server at all: the handshake fails with its own
// text; a name is sent as SNI.
TEST_F(TlsTest, GarbageInsteadOfAHandshakeAndSni) {
    Credential named = ca_.issue("irc.test", "DNS:irc.test");
    int ident = handshake(named);
    ASSERT_EQ(bot_->connect, CN_CONNECTED);
    EXPECT_STREQ(peer_->sni(), "irc.test");
    tls_close(bot_, false);
    close_socket(&bot_->sock);
    peer_.reset();

    aServer* sp = find_server(ident);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    bot_->sock = sv[0];
    bot_->connect = CN_TRYING;
    ASSERT_TRUE(tls_begin(bot_, sp));
    tls_connected(bot_);
    loop_pass(true);  // the ClientHello
    const char plain[] = ":irc.test NOTICE * :*** Looking up your hostname\r\n";
    ASSERT_GT(::write(sv[1], plain, sizeof plain - 1), 0);
    loop_pass(true);
    EXPECT_EQ(bot_->connect, CN_NOSOCK);
    EXPECT_EQ(err_of(ident), SERR_TLS_FAILED);
    ::close(sv[1]);
}

// SASL EXTERNAL logs in with the client certificate: a bot configured for it
// without a CLIENTCERT is warned about when the configuration is read.
TEST_F(TlsTest, SaslExternalWithoutCertificateIsWarned) {
    Credential mine = ca_.issue("Cert", "");
    std::string pem = write("cert.pem", mine.cert_pem() + mine.key_pem());
    std::string set = write("vorn.set",
                            "NICK Ext\nSASL EXTERNAL\nCHANNEL #a\n"
                            "NICK Cert\nSASL EXTERNAL\nCLIENTCERT " +
                                pem +
                                "\nCHANNEL #b\n"
                                "NICK Plain\nSASL PLAIN acct pw\nCHANNEL #c\n");
    stringcpy(configfile, set.c_str());
    testing::internal::CaptureStdout();
    readcfgfile();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("init: Warning: SASL EXTERNAL of Ext without a CLIENTCERT: the server "
                       "will refuse it\n"),
              0u)
        << out;
    EXPECT_EQ(out.find("Warning", out.find('\n')), std::string::npos) << out;  // one warning
}

// The client certificate is presented; unreadable and mismatched files are
// refused with their reason.
TEST_F(TlsTest, ClientCertificate) {
    Credential mine = ca_.issue("Vorn", "");
    Credential other = ca_.issue("Other", "");
    std::string both = write("vorn.pem", mine.cert_pem() + mine.key_pem());
    std::string cert_only = write("cert.pem", mine.cert_pem());
    std::string mismatched = write("mixed.pem", mine.cert_pem() + other.key_pem());
    char why[256];
    EXPECT_FALSE(tls_load_clientcert(bot_, (dir_ / "none.pem").c_str(), why, sizeof why));
    EXPECT_NE(std::string(why).find("cannot read it"), std::string::npos) << why;
    EXPECT_FALSE(tls_load_clientcert(bot_, cert_only.c_str(), why, sizeof why));
    EXPECT_STREQ(why, "no private key in it");
    EXPECT_FALSE(tls_load_clientcert(bot_, mismatched.c_str(), why, sizeof why));
    EXPECT_STREQ(why, "the key does not belong to the certificate");
    ASSERT_TRUE(tls_load_clientcert(bot_, both.c_str(), why, sizeof why)) << why;

    Credential named = ca_.issue("irc.test", "DNS:irc.test");
    handshake(named, {}, true);
    ASSERT_EQ(bot_->connect, CN_CONNECTED);
    EXPECT_EQ(peer_->lines().size(), 3U);  // the server finishes its handshake
    X509* seen = peer_->client_cert();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(X509_cmp(seen, mine.cert.get()), 0);
}

// Lines reach the handlers whole however the stream is cut into records,
// within the passes that a readable socket gives: lines that OpenSSL has
// already decrypted are not left waiting for a readiness that never comes.
TEST_F(TlsTest, LinesSplitAtEveryByteBoundary) {
    Credential named = ca_.issue("irc.test", "DNS:irc.test");
    handshake(named);
    ASSERT_EQ(bot_->connect, CN_CONNECTED);
    peer_->lines();
    bot_->connect = CN_ONLINE;
    // A long line (cut at 510 characters by the reader), CR LF, LF alone,
    // an empty line and lines after them.
    const std::string longtoken(600, 'x');
    const std::string stream =
        "PING :one\r\nPING :" + longtoken + "\r\n\r\nPING :two\nPING :three\r\n";
    const Lines want = {"PONG :one", "PONG :" + longtoken.substr(0, MAXLINE - 6), "PONG :two",
                        "PONG :three"};
    for (std::size_t cut = 0; cut <= stream.size(); cut++) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        if (cut > 0) peer_->record(stream.substr(0, cut));
        if (cut < stream.size()) peer_->record(stream.substr(cut));
        passes_while_readable();
        ASSERT_EQ(bot_->sock >= 0, true);
        ASSERT_EQ(peer_->lines(), want);
    }
    // Random cuts into many records, written before the bot reads any.
    std::mt19937 rng(20);
    for (int round = 0; round < 200; round++) {
        std::size_t at = 0;
        while (at < stream.size()) {
            std::size_t n = 1 + rng() % 40;
            peer_->record(stream.substr(at, n));
            at += n;
        }
        passes_while_readable();
        ASSERT_EQ(peer_->lines(), want) << "round " << round;
    }
}

// Output that would block waits in order behind what waits already and goes
// out when the socket takes it; more than the queue holds drops the
// connection like a failed write.
TEST_F(TlsTest, BlockedWritesKeepTheirOrder) {
    Credential named = ca_.issue("irc.test", "DNS:irc.test");
    handshake(named);
    ASSERT_EQ(bot_->connect, CN_CONNECTED);
    peer_->lines();
    bot_->connect = CN_ONLINE;
    // the send queue's pacing stays out of the way: this is TLS's own queue
    sendq_start(bot_->sendq, 1 << 20, SENDQ_RATE, 1 << 28, now);
    BotSwitch sw(bot_);
    int n = 0;
    while (bot_->tls->outlen == 0 && n < 100000) to_server("PRIVMSG #vorn :line %06i", n++);
    ASSERT_GT(bot_->tls->outlen, 0U) << "the socket never filled";
    for (int i = 0; i < 10; i++) to_server("PRIVMSG #vorn :line %06i", n++);
    EXPECT_TRUE(tls_wants_write(bot_));
    Lines got;
    for (int i = 0; i < 100000 && static_cast<int>(got.size()) < n; i++) {
        for (auto& l : peer_->lines()) got.push_back(l);
        loop_pass(false);
    }
    ASSERT_EQ(static_cast<int>(got.size()), n);
    for (int i = 0; i < n; i++) {
        char want[64];
        std::snprintf(want, sizeof want, "PRIVMSG #vorn :line %06i", i);
        ASSERT_EQ(got[static_cast<std::size_t>(i)], want);
    }
    EXPECT_EQ(bot_->tls->outlen, 0U);

    // The server stops reading for good: the queue fills and the bot lets go.
    for (int i = 0; i < 200000 && bot_->sock >= 0; i++) to_server("PRIVMSG #vorn :%0400i", i);
    EXPECT_EQ(bot_->sock, -1);
    EXPECT_EQ(bot_->connect, CN_NOSOCK);
}

// The dump's leak walk reaches a bot's TLS state: the state itself and its
// output queue are listed, neither as a leak.
TEST_F(TlsTest, DumpMarksNoTlsBlockAsALeak) {
    Credential mine = ca_.issue("Vorn", "");
    char why[256];
    ASSERT_TRUE(tls_load_clientcert(
        bot_, write("vorn.pem", mine.cert_pem() + mine.key_pem()).c_str(), why, sizeof why))
        << why;
    Credential named = ca_.issue("irc.test", "DNS:irc.test");
    handshake(named, {}, true);
    ASSERT_EQ(bot_->connect, CN_CONNECTED);
    bot_->connect = CN_ONLINE;
    BotSwitch sw(bot_);
    for (int n = 0; bot_->tls->outlen == 0 && n < 100000; n++) to_server("PRIVMSG #vorn :%06i", n);
    ASSERT_NE(bot_->tls->outq, nullptr) << "the socket never filled";

    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    do_debug();
    ASSERT_EQ(::chdir(cwd), 0);
    std::ifstream in(dir_ / ("debug." + std::to_string(now)));
    std::stringstream text;
    text << in.rdbuf();
    const std::string dump = text.str();
    ASSERT_NE(dump.find("> Memory allocations"), std::string::npos);
    for (const void* block :
         {static_cast<const void*>(bot_->tls), static_cast<const void*>(bot_->tls->outq)}) {
        char addr[32];
        std::snprintf(addr, sizeof addr, "  ; %.8lx\t",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block)));
        EXPECT_NE(dump.find(addr), std::string::npos) << addr;
    }
    EXPECT_EQ(dump.find("(Leak)"), std::string::npos) << dump.substr(dump.find("> Memory"));
}

// close_notify, and a server that just closes, end the stream: the bot
// closes its side and waits to reconnect.
TEST_F(TlsTest, EndOfStream) {
    Credential named = ca_.issue("irc.test", "DNS:irc.test");
    for (bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "close_notify" : "plain close");
        handshake(named);
        ASSERT_EQ(bot_->connect, CN_CONNECTED);
        bot_->connect = CN_ONLINE;
        if (notify) peer_->shutdown();
        peer_.reset();  // closes the socket
        passes_while_readable();
        EXPECT_EQ(bot_->sock, -1);
        EXPECT_EQ(bot_->connect, CN_NOSOCK);
        EXPECT_FALSE(tls_active(bot_));
    }
}

// CTIMEOUT covers the connect and the handshake together: the TCP connect
// completing does not restart the count, and a server that never answers
// the handshake is given up more than CTIMEOUT seconds after the connect
// began; during the handshake the loop watches the direction OpenSSL waits
// for.
TEST_F(TlsTest, HandshakeWithinCtimeoutOfTheConnect) {
    aServer* sp = add_server("irc.test", 6697, "");
    sp->tls = 1;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
    bot_->sock = sv[0];
    bot_->server = sp->ident;
    bot_->connect = CN_TRYING;
    bot_->conntry = now = 1000;
    ASSERT_TRUE(tls_begin(bot_, sp));
    now = 1005;
    loop_pass(true);  // TCP connected: the ClientHello goes out
    ASSERT_EQ(bot_->connect, CN_TRYING);
    ASSERT_TRUE(tls_handshaking(bot_));
    EXPECT_EQ(bot_->conntry, 1000);
    time_t due = 0;
    doit_fill_sets(&due);
    EXPECT_TRUE(fd_isset(bot_->sock, &read_fds));
    EXPECT_FALSE(fd_isset(bot_->sock, &write_fds)) << "waiting to read, not to write";
    const int ctimeout = get_int_varc(nullptr, VAR_CTIMEOUT);
    now = 1000 + ctimeout;
    doit_fill_sets(&due);
    EXPECT_GE(bot_->sock, 0) << "not yet: CTIMEOUT seconds have not passed";
    now = 1000 + ctimeout + 1;
    doit_fill_sets(&due);
    EXPECT_EQ(bot_->sock, -1);
    EXPECT_FALSE(tls_active(bot_));
    EXPECT_EQ(find_server(bot_->server)->err, SERR_TIMEOUT);
    ::close(sv[1]);
}

// ---------------------------------------------------------------- the link network

// A connection accepted on a TLS link port, with the peer's side of the
// handshake in the test: lines that OpenSSL holds are read without the
// socket saying so, however the stream is cut into records.
class LinkTlsTest : public TlsTest {
protected:
    void SetUp() override {
        TlsTest::SetUp();
        if (HasFatalFailure()) return;
        mstrcpy(&my_entity, "alpha");
        mstrcpy(&my_pass, "AlphaPass");
        addlinkconf("beta", "BetaPass", "none", 0);
        const Credential mine = ca_.issue("alpha", "DNS:alpha");
        char why[256];
        ASSERT_TRUE(tls_set_linkcert(write("alpha.pem", mine.cert_pem() + mine.key_pem()).c_str(),
                                     why, sizeof why))
            << why;
        linktls = 1;
    }
    // Passes of the link step as the main loop gives them: while the
    // socket is readable or the link layer says a line waits.
    static void pump(int sock) {
        for (int i = 0; i < 2000; i++) {
            pollfd p{sock, POLLIN, 0};
            const bool readable = ::poll(&p, 1, 0) > 0;
            if (!readable && !link_pending_input()) return;
            fd_zero(&read_fds);
            fd_zero(&write_fds);
            if (readable) fd_add(sock, &read_fds);
            if (tls_sock_wants_write(sock)) fd_add(sock, &write_fds);
            parse_link_input();
        }
    }
};

// REHASH reads LINKCERT again: a renewed file is shown to the next peer, a
// spoilt one leaves the certificate in use.
TEST_F(LinkTlsTest, RereadCertificateKeepsTheOldOneWhenSpoilt) {
    // The common name the link port shows to a new peer.
    auto shown = [&]() -> std::string {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "socketpair";
        ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
        newlinksock(sv[0]);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, sv[1]);
        int r = 0;
        for (int i = 0; i < 50 && (r = SSL_connect(ssl)) != 1; i++) pump(sv[0]);
        std::string cn = "no handshake";
        if (X509* peer = r == 1 ? SSL_get1_peer_certificate(ssl) : nullptr) {
            char name[64] = "";
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name,
                                      sizeof name);
            cn = name;
            X509_free(peer);
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(sv[1]);
        pump(sv[0]);
        return cn;
    };
    EXPECT_EQ(shown(), "alpha");
    const Credential renewed = ca_.issue("alpha2", "DNS:alpha");
    const std::string file = write("alpha.pem", renewed.cert_pem() + renewed.key_pem());
    char why[256];
    ASSERT_TRUE(tls_set_linkcert(file.c_str(), why, sizeof why)) << why;
    // Spoilt before any peer came: the renewed certificate was read all the same.
    write("alpha.pem", "-----BEGIN CERTIFICATE-----\nspoilt\n");
    EXPECT_FALSE(tls_set_linkcert(file.c_str(), why, sizeof why));
    EXPECT_EQ(shown(), "alpha2");
    EXPECT_FALSE(tls_set_linkcert(file.c_str(), why, sizeof why));
    EXPECT_EQ(shown(), "alpha2");
}

TEST_F(LinkTlsTest, LinesSplitAtEveryByteBoundary) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ::fcntl(sv[1], F_SETFL, O_NONBLOCK);
    newlinksock(sv[0]);
    ASSERT_TRUE(tls_sock_handshaking(sv[0]));
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, sv[1]);
    int r = 0;
    for (int i = 0; i < 50 && (r = SSL_connect(ssl)) != 1; i++) pump(sv[0]);
    ASSERT_EQ(r, 1);
    pump(sv[0]);
    ASSERT_FALSE(tls_sock_handshaking(sv[0]));
    auto record = [&](const std::string& bytes) {
        std::size_t done = 0;
        ASSERT_EQ(SSL_write_ex(ssl, bytes.data(), bytes.size(), &done), 1);
    };
    record("$LOGIN beta BetaPass\n");
    pump(sv[0]);
    ASSERT_NE(find_entity("beta", LN_ENTITY), nullptr) << "no link";
    // Each round announces bots of its own; a line cut short is kept until
    // its end comes, whole lines in one record are all taken.
    const auto stream = [](int round) {
        std::string s;
        for (int b = 0; b < 3; b++)
            s += "$LINK BOT beta r" + std::to_string(round) + "b" + std::to_string(b) + "\n";
        return s;
    };
    const std::size_t len = stream(0).size();
    int round = 0;
    for (std::size_t cut = 0; cut <= len; cut++, round++) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::string text = stream(round);
        if (cut > 0) record(text.substr(0, cut));
        if (cut < text.size()) record(text.substr(cut));
        pump(sv[0]);
        for (int b = 0; b < 3; b++) {
            const std::string bot = std::string("r")
                                        .append(std::to_string(round))
                                        .append("b")
                                        .append(std::to_string(b));
            EXPECT_NE(find_entity(bot.c_str(), LN_BOT), nullptr) << bot;
        }
    }
    // One record longer than a read, beginning with a line longer than a
    // read (cut by the reader): what stays inside OpenSSL after the first
    // read is read with no readable socket to say so.
    std::string big = "$NOSUCHVERB " + std::string(600, 'x') + "\n";
    for (int b = 0; b < 60; b++) big += "$LINK BOT beta big" + std::to_string(b) + "\n";
    ASSERT_GT(big.size(), static_cast<std::size_t>(2 * MAXLINE));
    record(big);
    pump(sv[0]);
    for (int b = 0; b < 60; b++) {
        const std::string bot = "big" + std::to_string(b);
        EXPECT_NE(find_entity(bot.c_str(), LN_BOT), nullptr) << bot;
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(sv[1]);
    ERR_clear_error();
}

// Plain text on a TLS link port ends the connection at its handshake.
TEST_F(LinkTlsTest, PlainTextIsRefused) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    newlinksock(sv[0]);
    const std::string login = "$LOGIN beta BetaPass\n";
    ASSERT_EQ(::write(sv[1], login.data(), login.size()), static_cast<ssize_t>(login.size()));
    pump(sv[0]);
    EXPECT_EQ(find_entity("beta", LN_ENTITY), nullptr);
    EXPECT_EQ(link_records(), 0);
    EXPECT_EQ(tls_socks[sv[0]], nullptr);
    ::close(sv[1]);
}

// ---------------------------------------------------------------- configuration

TEST(TlsConfig, PortWords) {
    struct Row {
        const char* word;
        int port;
        bool tls;
    } rows[] = {
        {nullptr, 6667, false}, {"6668", 6668, false}, {"abc", 6667, false},
        {"+", 6697, true},      {"+7000", 7000, true}, {"+abc", 6697, true},
        {"-5", -5, false},      {"6697", 6697, false}, {"+0", 6697, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word != nullptr ? r.word : "(none)");
        ServerPort p = parse_server_port(r.word);
        EXPECT_EQ(p.port, r.port);
        EXPECT_EQ(p.tls, r.tls);
    }
    unsigned char pin[32];
    EXPECT_TRUE(tls_parse_fingerprint(std::string(64, 'a').c_str(), pin));
    EXPECT_FALSE(tls_parse_fingerprint(std::string(62, 'a').c_str(), pin));
    EXPECT_FALSE(tls_parse_fingerprint(std::string(66, 'a').c_str(), pin));
    EXPECT_FALSE(tls_parse_fingerprint((std::string(63, 'a') + "g").c_str(), pin));
}

class TlsCfgTest : public VornTest {};

// SERVER lines: plain ones read as before; "+" marks TLS, and the words
// after a TLS port are its options and password in any order.
TEST_F(TlsCfgTest, ServerLines) {
    const std::string fp = std::string(32, '0') + std::string(32, 'f');
    struct Row {
        std::string line;
        int port;
        int tls, noverify, haspin;
        const char* pass;
        const char* printed;
    } rows[] = {
        {"SERVER a.test 6697 noverify", 6697, 0, 0, 0, "noverify", ""},
        {"SERVER b.test +6697", 6697, 1, 0, 0, "", ""},
        {"SERVER c.test +", 6697, 1, 0, 0, "", ""},
        {"SERVER d.test +7000 secret noverify", 7000, 1, 1, 0, "secret", ""},
        {"SERVER e.test + fingerprint=" + fp + " secret", 6697, 1, 0, 1, "secret", ""},
        {"SERVER f.test + #noverify", 6697, 1, 0, 0, "", ""},
        {"SERVER g.test + fingerprint=12 pw", 6697, 1, 0, 0, "pw",
         "init: Warning: Bad fingerprint for g.test (ignored)\n"},
        {"SERVER i.test + pw fingerprint " + fp + " noverify", 6697, 1, 1, 1, "pw", ""},
        {"SERVER j.test + fingerprint", 6697, 1, 0, 0, "",
         "init: Warning: Bad fingerprint for j.test (ignored)\n"},
        {"SERVER h.test #comment", 6667, 0, 0, 0, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string line = r.line;
        testing::internal::CaptureStdout();
        readcfgfile_callback(line.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed);
        aServer& sp = serverBASE[serverSIZE - 1];
        EXPECT_EQ(sp.port, r.port);
        EXPECT_EQ(sp.tls, r.tls);
        EXPECT_EQ(sp.noverify, r.noverify);
        EXPECT_EQ(sp.haspin, r.haspin);
        EXPECT_STREQ(sp.pass, r.pass);
    }
    EXPECT_EQ(serverBASE[4].pin[0], 0);
    EXPECT_EQ(serverBASE[4].pin[31], 0xff);
}

// CLIENTCERT and TLSCAFILE refuse files they cannot use with a start-up
// error (status 1); a CLIENTCERT before any NICK line is stray.
TEST_F(TlsCfgTest, UnusableFilesStopTheStart) {
    struct Row {
        const char* lines;
        const char* start_of_output;
    } rows[] = {
        {"NICK Vorn\nCLIENTCERT /nonexistent/vorn.pem\n",
         "init: Error: CLIENTCERT /nonexistent/vorn.pem of Vorn: cannot read it ("},
        {"TLSCAFILE /nonexistent/ca.pem\n",
         "init: Error: TLSCAFILE /nonexistent/ca.pem holds no "
         "usable certificate: "},
        {"LINKCERT /nonexistent/link.pem\n",
         "init: Error: LINKCERT /nonexistent/link.pem: cannot read it ("},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.lines);
        std::fflush(stdout);
        ScratchDir dir("vorn-tlscfg");
        int fd = ::open(dir.file("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fd, 1);
            std::istringstream in(r.lines);
            std::string line;
            while (std::getline(in, line)) readcfgfile_callback(line.data());
            std::fflush(stdout);
            ::_exit(99);
        }
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        ::close(fd);
        const std::string out = dir.read("stdout");
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 1);
        EXPECT_EQ(out.rfind(r.start_of_output, 0), 0U) << out;
    }
    std::string stray = "CLIENTCERT vorn.pem";
    testing::internal::CaptureStdout();
    readcfgfile_callback(stray.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "init: Warning: Stray CLIENTCERT setting (ignored)\n");
}

// LINK lines: plain ones read as before; "+" marks a TLS peer, which must
// come with the fingerprint of its certificate. LINKPORT takes "+" too.
TEST_F(TlsCfgTest, LinkLines) {
    const std::string fp = std::string(32, '0') + std::string(32, 'f');
    struct Row {
        std::string line;
        bool kept;
        int port, tls, haspin;
        const char* printed;
    } rows[] = {
        {"LINK p1 pw host.test 7000", true, 7000, 0, 0, ""},
        {"LINK p2 pw host.test 7000 whatever", true, 7000, 0, 0, ""},
        {"LINK p3 pw", true, 0, 0, 0, ""},
        {"LINK p4 pw host.test +7001 fingerprint " + fp, true, 7001, 1, 1, ""},
        {"LINK p5 pw ::1 +7002 fingerprint=" + fp, true, 7002, 1, 1, ""},
        {"LINK p6 pw host.test 7003 fingerprint " + fp, true, 7003, 0, 1, ""},
        {"LINK p7 pw host.test +7004", false, 0, 0, 0,
         "init: Warning: LINK p7: a TLS link needs the peer's fingerprint (ignored)\n"},
        {"LINK p8 pw host.test +7005 fingerprint 12ab", false, 0, 0, 0,
         "init: Warning: LINK p8: the fingerprint is not 64 hex digits (ignored)\n"},
        {"LINK p9 pw host.test +7006 #fingerprint", false, 0, 0, 0,
         "init: Warning: LINK p9: a TLS link needs the peer's fingerprint (ignored)\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const int before = linkconfSIZE;
        std::string line = r.line;
        testing::internal::CaptureStdout();
        readcfgfile_callback(line.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.printed);
        ASSERT_EQ(linkconfSIZE, before + (r.kept ? 1 : 0));
        if (!r.kept) continue;
        const aLinkConf& lc = linkconfBASE[linkconfSIZE - 1];
        EXPECT_EQ(lc.port, r.port);
        EXPECT_EQ(lc.tls, r.tls);
        EXPECT_EQ(lc.haspin, r.haspin);
        if (r.haspin) {
            EXPECT_EQ(lc.pin[0], 0);
            EXPECT_EQ(lc.pin[31], 0xff);
        }
    }
    for (const auto& [word, port, tls] : {std::tuple{"7000", 7000, 0}, {"+7001", 7001, 1}}) {
        std::string line = std::string("LINKPORT ") + word;
        readcfgfile_callback(line.data());
        EXPECT_EQ(linkport, port);
        EXPECT_EQ(linktls, tls);
    }
}

}  // namespace
}  // namespace vorn::test

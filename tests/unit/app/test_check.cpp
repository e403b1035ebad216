// vorn --check as a separate process: a table of broken configurations, each
// with the file:line message it earns and the exit status, and the example
// configuration, which passes clean.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "files.h"
#include "program.h"
#include "scratch_dir.h"
#include "tls_certs.h"

namespace vorn::test {
namespace {

// Runs the vorn binary with --check on configurations written to a scratch directory and compares
// its output and exit status. SetUp() lays out a userlist, a help file and three certificates that
// by themselves raise no complaint, so that a finding comes from what a test adds or changes.
// check() then writes vorn.set and starts the process there. The expected status is 0 for a clean
// configuration, 1 when there are only warnings and 2 as soon as there is an error, even one whose
// line is just ignored.
const char* const kUserlist = "handle\t\towner\nmask\t\t*!*owner@*\nchannel\t\t*\naccess\t\t100\n";

// Four lines every case starts from; the case's own lines follow from line 5.
const char* const kBase = "SERVER 127.0.0.1 6667\nNICK Quill\nUSERFILE quill.list\nCHANNEL #q\n";

// A certificate and its key in one PEM file, expiring `days` from now.
void write_cert(const std::string& path, long days) {
    Credential c;
    c.key = new_key();
    c.cert = make_cert("bot", c.key.get(), nullptr, "", false);
    // make_cert() gives a window of 30 days, so both ends are moved. The start lies 400 days back
    // to stay before the end even for a negative `days`. The extra hour keeps the count of whole
    // days steady while the test runs: 10 is still reported as 10 days, and -3 ends 2 days and 23
    // hours ago, reported as 2 days.
    X509_gmtime_adj(X509_getm_notBefore(c.cert.get()), -86400L * 400);
    X509_gmtime_adj(X509_getm_notAfter(c.cert.get()), 86400L * days + 3600);
    // Signed again, because the new dates made the signature from make_cert() invalid.
    X509_sign(c.cert.get(), c.key.get(), EVP_sha256());
    write_file(path, c.cert_pem() + c.key_pem(), 0600);
}

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No system CA store: a TLS server must name its own way to be checked.
        ::setenv("SSL_CERT_FILE", "/nonexistent/cert.pem", 1);
        ::setenv("SSL_CERT_DIR", "/nonexistent/certs", 1);
        ASSERT_TRUE(dir_.create("vorn-check"));
        // Mode 0600 matters: a userlist that others can read earns a warning of its own and would
        // change the status of the clean cases.
        write_file(dir_ / "quill.list", kUserlist, 0600);
        write_file(dir_ / "vorn.help", "HELP\n", 0644);
        write_cert(dir_ / "good.pem", 365);
        write_cert(dir_ / "soon.pem", 10);
        write_cert(dir_ / "old.pem", -3);
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
    // Replaces vorn.set and leaves the other files alone, so one test can call it repeatedly. The
    // process runs inside the scratch directory, which lets configurations name files such as
    // good.pem without a path.
    RunResult check(const std::string& set) {
        write_file(dir_ / "vorn.set", set, 0600);
        RunOptions opt;
        opt.args = {"--check", "-f", "vorn.set"};
        opt.cwd = dir_.path();
        return run_program(VORN_BIN, opt);
    }
    ScratchDir dir_;
};

struct BrokenCase {
    const char* lines;  // after kBase
    const char* message;
    int status;
};

const BrokenCase kBroken[] = {
    {"", "vorn.set: 0 error(s), 0 warning(s)", 0},
    {"FOO bar\n", "vorn.set:5: error: unknown keyword \"FOO\" (ignored)", 2},
    {"SET MDL many\n", "vorn.set:5: error: SET MDL: bad number \"many\" (ignored)", 2},
    {"SET MDL 99\n", "vorn.set:5: error: SET MDL: 99 is not from 3 to 20 (ignored)", 2},
    {"TOG NOSUCH 1\n", "vorn.set:5: error: unknown toggle NOSUCH (ignored)", 2},
    {"SENDQ 0 0\n", "vorn.set:5: error: bad SENDQ (ignored)", 2},
    {"SERVER 127.0.0.1 +99999\n", "vorn.set:5: error: SERVER 127.0.0.1: bad port \"+99999\"", 2},
    {"SERVER irc.example +6697\n",
     "vorn.set:5: error: SERVER irc.example: TLS with no way to verify the certificate (no "
     "TLSCAFILE, no system CA store, no fingerprint)",
     2},
    {"SERVER irc.example +6697 noverify\n",
     "vorn.set:5: warning: SERVER irc.example: noverify: the server's certificate is not checked",
     1},
    {"SERVER irc.example +6697 fingerprint 12:34\n",
     "vorn.set:5: error: SERVER irc.example: bad fingerprint (ignored)", 2},
    {"TLSCAFILE good.pem\nSERVER irc.example +6697\n", "vorn.set: 0 error(s), 0 warning(s)", 0},
    {"SASL PLAIN quill sesame\n",
     "vorn.set:5: warning: SASL PLAIN of Quill: its password goes in the clear to 127.0.0.1 "
     "(line 1, no TLS)",
     1},
    {"CLIENTCERT gone.pem\n",
     "vorn.set:5: error: CLIENTCERT gone.pem: cannot read it (No such file or directory): the bot "
     "stops here",
     2},
    {"CLIENTCERT good.pem\n", "vorn.set: 0 error(s), 0 warning(s)", 0},
    {"CLIENTCERT soon.pem\n",
     "vorn.set:5: warning: CLIENTCERT soon.pem: the certificate expires "
     "in 10 days",
     1},
    {"CLIENTCERT old.pem\n",
     "vorn.set:5: error: CLIENTCERT old.pem: the certificate expired 2 days ago", 2},
    {"LINKCERT soon.pem\n",
     "vorn.set:5: warning: LINKCERT soon.pem: the certificate expires in 10 days", 1},
    {"ENTITY hub\nLINKPORT +7000\n",
     "vorn.set:6: error: a TLS LINKPORT needs a LINKCERT: the bot stops", 2},
    {"LINK leaf secret 127.0.0.1 +7000\n",
     "vorn.set:5: error: LINK leaf: a TLS port and no fingerprint of the peer's certificate "
     "(ignored)",
     2},
    {"SET ENFM +ntk\nTOG ENFM 1\n",
     "vorn.set:5: error: #q: ENFM +ntk: 'k': a mode with a value cannot be enforced", 2},
    {"SET ENFM +n-t\nTOG ENFM 1\n",
     "vorn.set:5: error: #q: ENFM +n-t: '-': a mode cannot be enforced off: ENFM lists the modes "
     "kept on",
     2},
    {"NICK Vorn\nUSERFILE vorn.list\nCHANNEL #v\n",
     "vorn.set:6: error: the userlist vorn.list of Vorn cannot be read: No such file or directory",
     2},
    {"NICK Vorn\nCHANNEL #v\n",
     "vorn.set:5: error: the userlist  of Vorn cannot be read: no USERFILE", 2},
    {"NICK 9lives\n", "vorn.set:5: error: illegal nick 9lives: the bot stops here", 2},
    {"DIE edit me first\n", "vorn.set:5: error: DIE: the bot stops here (edit me first)", 2},
};

TEST_F(CheckTest, EachBrokenConfigurationGetsItsLineAndStatus) {
    for (const BrokenCase& c : kBroken) {
        SCOPED_TRACE(c.lines);
        RunResult r = check(std::string(kBase) + c.lines);
        // Without a normal exit the status means nothing, so the remaining cases are given up too.
        ASSERT_TRUE(r.exited) << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << r.out;
        // The newlines on both sides demand a complete line, not a part of a longer one; the
        // leading one also means that some output must come before it. Further lines are allowed.
        EXPECT_NE(r.out.find(std::string("\n") + c.message + "\n"), std::string::npos) << r.out;
    }
}

TEST_F(CheckTest, FilesOthersCanReadAndAMissingHelpFileAreWarned) {
    ::chmod((dir_ / "quill.list").c_str(), 0644);
    ::unlink((dir_ / "vorn.help").c_str());
    // kBase alone is clean, so the status of 1 comes from the two changes above.
    RunResult r = check(kBase);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\nquill.list: warning: the userlist is readable by other users (mode "
                         "0644): chmod 600 quill.list\n"),
              std::string::npos)
        << r.out;
    // The match stops before the reason, which is left open.
    EXPECT_NE(r.out.find("\n./vorn.help: warning: cannot be read"), std::string::npos) << r.out;
}

TEST_F(CheckTest, AnEmptyUserlistOrADamagedLevelsFileStopsTheBot) {
    write_file(dir_ / "quill.list", "# nobody yet\nhandel owner\n", 0600);
    write_file(dir_ / "vorn.levels", "OP", 0600);
    RunResult r = check(kBase);
    // Errors outrank the warning that appears in the same run.
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("\nquill.list:2: warning: unknown keyword \"handel\" (ignored)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nquill.list: error: Quill has no users: run seedlist quill.list\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n./vorn.levels: error: damaged: "), std::string::npos) << r.out;
}

TEST_F(CheckTest, TheExampleConfigurationIsClean) {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    // SetUp() wrote its userlist as quill.list; this run needs one under the name vorn.list as
    // well.
    write_file(dir_ / "vorn.list", kUserlist, 0600);
    // The example's text is copied into the scratch vorn.set, so relative file names in it are
    // looked up there and not beside the original.
    RunResult r = check(read_file(VORN_SOURCE_DIR "/examples/vorn.set"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("vorn.set: 0 error(s), 0 warning(s)\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vorn::test

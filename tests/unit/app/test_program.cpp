// Both programs as separate processes: the switch table, the banner, the
// super-user refusal, detaching and the pid file, the signals and the
// crash restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "line_buffer.h"
#include "program.h"

// GCC 12 optimizing `"text" + std::string` reports a false -Wrestrict inside
// libstdc++ (the memcpy of basic_string::_M_replace); tests here build
// strings that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace vorn::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Build {
    const char* name;
    const char* path;
    const char* features;
};

const Build kBuilds[] = {
    {"vorn", VORN_BIN, "DBG, SDB, LNE, LNK, TEL, PIP, DYN, NEW, ALS, TLS, IPv6"},
    {"vorn_lite", VORN_LITE_BIN, "DBG, SDB, DYN, NEW, ALS, TLS, IPv6"},
};

// A listening socket on loopback standing in for an IRC server that accepts
// the bot and records what it sends.
class FakeServer {
public:
    FakeServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        socklen_t len = sizeof sin;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len);
        port_ = ntohs(sin.sin_port);
    }
    ~FakeServer() {
        if (conn_ >= 0) ::close(conn_);
        ::close(listener_);
    }
    int port() const { return port_; }

    bool accept_bot(int timeout_ms) {
        struct pollfd p = {listener_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return false;
        conn_ = ::accept(listener_, nullptr, nullptr);
        return conn_ >= 0;
    }
    // Reads until a line equal to `want` arrived (true), the bot closed the
    // connection, or the deadline passed.
    bool wait_line(const std::string& want, int timeout_ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            std::string line;
            while (data_.next(line)) {
                lines_.push_back(line);
                if (line == want) return true;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || conn_ < 0) return false;
            struct pollfd p = {conn_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
            char buf[2048];
            ssize_t n = ::read(conn_, buf, sizeof buf);
            if (n <= 0) return false;
            data_.append(buf, static_cast<size_t>(n));
        }
    }
    void hang_up() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }
    std::string seen() const {
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
    LineBuffer data_;
    std::vector<std::string> lines_;
};

// A working directory with one bot's configuration and userlist.
void write_setup(const ScratchDir& dir, int port) {
    dir.put("vorn.set",
            "NICK qvtest\n"
            "LOGIN qvtest\n"
            "USERFILE qvtest.list\n"
            "CHANNEL #qvtest\n"
            "SERVER 127.0.0.1 " +
                std::to_string(port) + "\n");
    dir.put("qvtest.list",
            "HANDLE owner\n"
            "MASK *!*@*\n"
            "CHANNEL *\n"
            "ACCESS 100\n");
}

class ProgramTest : public ::testing::TestWithParam<Build> {};

INSTANTIATE_TEST_SUITE_P(Builds, ProgramTest, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<Build>& row) {
                             return std::string(row.param.name);
                         });

// ---------------------------------------------------------------- switches

TEST_P(ProgramTest, SwitchTable) {
    const Build& b = GetParam();
    const std::string full = std::string("Quillvorn 1.0.0, December 22nd, 2026\n");
    const std::string features = std::string("Features: ") + b.features + "\n";
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string starts;  // standard output begins with this
        bool banner;         // and the banner follows
    };
    const std::vector<Row> rows = {
        {{"-v"}, 0, "", true},
        {{"-f"}, 0, "init: No configfile specified\n", false},
        {{"-fother.set", "-v"}, 0, "init: Using config file: other.set\n", true},
        {{"-f", "other.set", "-v"}, 0, "init: Using config file: other.set\n", true},
        {{"-r"}, 0, "init: argument to -r' is missing\n", false},
        {{"-r", "29"}, 0, "init: runtime must be longer than 30 seconds\n", false},
        {{"-r29"}, 0, "init: runtime must be longer than 30 seconds\n", false},
        {{"-r", "thirty"}, 0, "init: runtime must be longer than 30 seconds\n", false},
        {{"-r", "30", "-v"}, 0, "", true},
        {{"-r30", "-v"}, 0, "", true},
        {{"-o"}, 0, "init: No debugfile specified\n", false},
        {{"-x"}, 1, "init: Unknown option -x\n", false},
        {{"-xyz"}, 1, "init: Unknown option -xyz\n", false},
        {{"-"}, 1, "init: Unknown option -\n", false},
        {{"-v", "stop", "-x"}, 0, "", true},  // the first word without "-" ends the switches
        {{"-c", "-X", "-d", "-o", "dbg.out", "-v"}, 0, "", true},
    };
    for (const auto& r : rows) {
        std::string shown;
        for (const auto& a : r.args) shown += a + " ";
        SCOPED_TRACE(shown);
        RunOptions opt;
        opt.args = r.args;
        RunResult res = run_program(b.path, opt);
        ASSERT_TRUE(res.exited);
        EXPECT_EQ(res.status, r.status);
        std::string want = r.starts;
        if (r.banner) want += full;
        EXPECT_EQ(res.out.substr(0, want.size()), want);
        if (r.banner) {
            EXPECT_NE(res.out.find("\nCompiled on "), std::string::npos) << res.out;
            EXPECT_EQ(res.out.substr(res.out.size() - features.size()), features);
        } else {
            EXPECT_EQ(res.out, want);
        }
    }
}

TEST_P(ProgramTest, UsageText) {
    const Build& b = GetParam();
    RunOptions opt;
    opt.args = {"-h"};
    RunResult res = run_program(b.path, opt);
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, std::string("Usage: ") + b.path + " [switches [args]]\n" +
                           " -f <file>   read configuration from <file>\n"
                           " -c          make core file instead of coredebug/reset\n"
                           " -r <num>    run only for <num> seconds\n"
                           " -d          start vorn in debug mode\n"
                           " -o <file>   write debug output to <file>\n"
                           " -X          write a debug file before exit\n"
                           " -h          show this help\n"
                           " -v          show Quillvorn version\n"
                           " --check     check the configuration and the files it names, then "
                           "exit\n");
}

TEST_P(ProgramTest, ExecutableName) {
    const Build& b = GetParam();
    struct Row {
        std::string argv0;
        int status;
        std::string out_start;
    };
    const std::vector<Row> rows = {
        {std::string(b.path) + " 3", 0, "Quillvorn 1.0.0"},  // a restart count
        {std::string(b.path) + " three", 1, "init: Error: Improper executable name\n"},
        {"", 1, "init: Error: Improper executable name\n"},
        {"/nonexistent/vorn", 1, "init: Error: unable to stat executable\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.argv0);
        RunOptions opt;
        opt.argv0 = r.argv0;
        opt.args = {"-v"};
        RunResult res = run_program(b.path, opt);
        ASSERT_TRUE(res.exited);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.out.substr(0, r.out_start.size()), r.out_start) << res.out;
    }
}

// ---------------------------------------------------------------- start-up

TEST_P(ProgramTest, SuperUserIsRefused) {
    if (!running_as_root()) GTEST_SKIP() << "needs the super-user";
    ScratchDir dir("vorn-program", ScratchDir::Owner::Bot);
    write_setup(dir, 1);
    RunOptions opt;
    opt.cwd = dir.path();
    RunResult res = run_program(GetParam().path, opt);
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0);
    const std::string last = "init: Quillvorn running...\n";
    ASSERT_GE(res.out.size(), last.size());
    EXPECT_EQ(res.out.substr(res.out.size() - last.size()), last);
    EXPECT_FALSE(dir.exists("vorn.pid"));
}

// A damaged levels file stops the start with its reason, before anything
// could write the built-in levels over it.
TEST_P(ProgramTest, DamagedLevelsFileIsRefusedAtStart) {
    ScratchDir dir("vorn-program", ScratchDir::Owner::Bot);
    write_setup(dir, 1);
    dir.put("vorn.levels", "OP 55\nSAY 10");
    RunOptions opt;
    opt.cwd = dir.path();
    RunResult res = run_program(GetParam().path, opt);
    ASSERT_TRUE(res.exited);
    EXPECT_EQ(res.status, 1);
    EXPECT_NE(res.out.find("init: Error: The levels file ./vorn.levels is damaged: line 2 is cut "
                           "short\n             Repair it, or remove it to start with the built-in "
                           "levels.\n"),
              std::string::npos)
        << res.out;
    EXPECT_EQ(dir.read("vorn.levels"), "OP 55\nSAY 10");
    EXPECT_FALSE(dir.exists("vorn.pid"));
}

// As under a systemd user session or a container init: the test process is
// a child subreaper, so the detached child gets it as its new parent (not 1).
class Subreaper {
public:
    Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(ProgramTest, DetachesWritesPidFileAndQuitsOnSigterm) {
    ScratchDir dir("vorn-program", ScratchDir::Owner::Bot);
    FakeServer server;
    write_setup(dir, server.port());
    RunOptions opt;
    opt.cwd = dir.path();
    opt.unprivileged = true;
    Subreaper subreaper;
    Program launcher(GetParam().path, opt);
    pid_t launcher_pid = launcher.pid();
    RunResult res = launcher.wait(10000);
    ASSERT_TRUE(res.exited) << res.out;
    EXPECT_EQ(res.status, 0);
    EXPECT_NE(res.out.find("init: Quillvorn running...\n"), std::string::npos) << res.out;

    pid_t pid = -1;
    for (int i = 0; i < 250 && pid < 0; i++) {
        pid = read_pidfile(dir.file("vorn.pid"));
        if (pid < 0) usleep(20000);
    }
    ASSERT_GT(pid, 0) << "no pid file";
    struct stat st;
    ASSERT_EQ(::stat(dir.file("vorn.pid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.read("vorn.pid"), std::to_string(pid) + "\n");
    EXPECT_NE(pid, launcher_pid);
    ASSERT_TRUE(process_alive(pid));
    EXPECT_EQ(::getsid(pid), pid) << "a session of its own";
    // Standard input, output and error stay taken, by /dev/null, so that no
    // socket of the bot can become one of them.
    for (int fd = 0; fd < 3; fd++) {
        char target[64] = {};
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        EXPECT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0) << link;
        EXPECT_STREQ(target, "/dev/null") << link;
    }

    ASSERT_TRUE(server.accept_bot(10000)) << "the bot never connected";
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(
        server.wait_line("QUIT :What have I done to deserve this?? aaaaaarrghhh! (SIGTERM)", 10000))
        << server.seen();
    server.hang_up();
    EXPECT_TRUE(wait_gone(pid, 10000));
    if (process_alive(pid)) ::kill(pid, SIGKILL);
}

// ---------------------------------------------------------------- signals

struct SignalRow {
    int signo;
    const char* quit;
};

TEST_P(ProgramTest, InterruptAndTerminateSignOffEveryBot) {
    const SignalRow rows[] = {
        {SIGTERM, "QUIT :What have I done to deserve this?? aaaaaarrghhh! (SIGTERM)"},
        {SIGINT, "QUIT :Lurking interrupted by luser ... er, owner. (SIGINT)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.quit);
        ScratchDir dir("vorn-program", ScratchDir::Owner::Bot);
        FakeServer server;
        write_setup(dir, server.port());
        RunOptions opt;
        opt.cwd = dir.path();
        opt.unprivileged = true;
        opt.args = {"-d"};  // in the foreground: its exit status is ours to see
        Program p(GetParam().path, opt);
        ASSERT_TRUE(server.accept_bot(10000)) << "the bot never connected";
        p.signal(r.signo);
        EXPECT_TRUE(server.wait_line(r.quit, 10000)) << server.seen();
        server.hang_up();
        RunResult res = p.wait(15000);
        EXPECT_TRUE(res.exited);
        EXPECT_EQ(res.status, 0);
    }
}

// The command file runs as the shell user (level 100): CHACCESS changes a
// level and SAVELEVELS writes it, while their replies go nowhere.
TEST_P(ProgramTest, HangUpRunsTheCommandFile) {
    ScratchDir dir("vorn-program", ScratchDir::Owner::Bot);
    FakeServer server;
    write_setup(dir, server.port());
    RunOptions opt;
    opt.cwd = dir.path();
    opt.unprivileged = true;
    opt.args = {"-d"};
    Program p(GetParam().path, opt);
    ASSERT_TRUE(server.accept_bot(10000)) << "the bot never connected";
    dir.put("vorn.msg", "CHACCESS SAY 42\nSAVELEVELS\n");
    p.signal(SIGHUP);
    bool consumed = false;
    for (int i = 0; i < 500 && !consumed; i++) {
        consumed = !dir.exists("vorn.msg");
        if (!consumed) usleep(20000);
    }
    EXPECT_TRUE(consumed) << "the command file is run and deleted";
    EXPECT_NE(("\n" + dir.read("vorn.levels")).find("\nSAY 42\n"), std::string::npos)
        << dir.read("vorn.levels");
    EXPECT_TRUE(process_alive(p.pid())) << "a hang-up alone does not end the process";
    server.wait_line("(read for half a second)", 500);
    EXPECT_EQ(server.seen().find("NOTICE "), std::string::npos) << server.seen();

    p.signal(SIGTERM);
    EXPECT_TRUE(server.wait_line("QUIT :What have I done to deserve this?? aaaaaarrghhh! (SIGTERM)",
                                 10000));
    server.hang_up();
    RunResult res = p.wait(15000);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0);
    // The levels saved at sign-off keep the changed level.
    EXPECT_NE(("\n" + dir.read("vorn.levels")).find("\nSAY 42\n"), std::string::npos);
}

// ---------------------------------------------------------------- crash restart

bool path_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Starts a copy of the program in the foreground and waits until it runs.
std::unique_ptr<Program> start_copy(const ScratchDir& dir, const Build& b, const std::string& argv0,
                                    int inherit_fd = -1) {
    RunOptions opt;
    opt.inherit_fd = inherit_fd;
    opt.cwd = dir.path();
    opt.unprivileged = true;
    opt.argv0 = argv0;
    opt.args = {"-d"};
    auto p = std::make_unique<Program>(dir.file("vorn"), opt);
    EXPECT_TRUE(p->wait_for_output("init: Quillvorn running...", 10000)) << p->out();
    // The first image writes its pid file too: wait for it and remove it, so
    // that a pid file seen later comes from a new image.
    for (int i = 0; i < 250 && !dir.exists("vorn.pid"); i++) usleep(20000);
    EXPECT_TRUE(dir.exists("vorn.pid"));
    EXPECT_EQ(read_pidfile(dir.file("vorn.pid")), p->pid());
    ::unlink(dir.file("vorn.pid").c_str());
    return p;
}

TEST_P(ProgramTest, CrashAfterTheProgramFileWasReplacedEndsWithStatus1) {
    ScratchDir dir("vorn-program", ScratchDir::Owner::Bot);
    write_setup(dir, 1);
    std::string exe = dir.copy_program(GetParam().path, "vorn");
    auto p = start_copy(dir, GetParam(), exe);
    // Rebuilt: a new file takes the old one's name.
    std::string content = dir.read("vorn") + std::string(1, '\0');
    dir.put("vorn.new", content, 0755);
    ASSERT_EQ(::rename(dir.file("vorn.new").c_str(), exe.c_str()), 0);
    p->signal(SIGSEGV);
    RunResult res = p->wait(15000);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 1);
}

TEST_P(ProgramTest, CrashReExecutesAnUnchangedProgramWithTheRestartCount) {
    ScratchDir dir("vorn-program", ScratchDir::Owner::Bot);
    write_setup(dir, 1);
    std::string exe = dir.copy_program(GetParam().path, "vorn");
    // A descriptor above 255 (the sets hold up to FD_SETSIZE) must not live
    // on in the new image.
    const int high = 300;
    int devnull = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(::dup2(devnull, high), high);
    ::close(devnull);
    auto p = start_copy(dir, GetParam(), exe, high);
    ::close(high);
    pid_t first = p->pid();
    EXPECT_TRUE(path_exists("/proc/" + std::to_string(first) + "/fd/300"));
    // Reading the program file moves its access time: it is still the same
    // program.
    struct timespec times[2] = {{12345, 678}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, exe.c_str(), times, 0), 0);
    p->signal(SIGSEGV);
    // The new image takes the default switches: it detaches, so the process
    // we started leaves with 0 and the detached one writes the pid file.
    RunResult res = p->wait(15000);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 0);
    pid_t pid = -1;
    for (int i = 0; i < 250 && pid < 0; i++) {
        pid = read_pidfile(dir.file("vorn.pid"));
        if (pid < 0) usleep(20000);
    }
    ASSERT_GT(pid, 0) << "the re-executed program did not start";
    EXPECT_NE(pid, first);
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argv0;
    std::getline(cmd, argv0, '\0');
    EXPECT_EQ(argv0, exe + " 1");
    EXPECT_FALSE(path_exists("/proc/" + std::to_string(pid) + "/fd/300"));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(wait_gone(pid, 15000));
    if (process_alive(pid)) ::kill(pid, SIGKILL);
}

TEST_P(ProgramTest, EleventhCrashEndsWithStatus1) {
    ScratchDir dir("vorn-program", ScratchDir::Owner::Bot);
    write_setup(dir, 1);
    std::string exe = dir.copy_program(GetParam().path, "vorn");
    auto p = start_copy(dir, GetParam(), exe + " 10");
    p->signal(SIGBUS);
    RunResult res = p->wait(15000);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.status, 1);
    EXPECT_FALSE(dir.exists("vorn.pid")) << "not re-executed";
}

}  // namespace
}  // namespace vorn::test

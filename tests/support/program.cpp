// A captured run of one program, on the kit's process runner.
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sys.h"

namespace vorn::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Fractions are cut, so
// 0.9 ms left already counts as expired.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// ---------------------------------------------------------------- Program

Program::Program(const std::string& path, const RunOptions& opt) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    sys::SpawnOptions o;
    o.path = path;
    o.argv.push_back(opt.argv0 ? *opt.argv0 : path);
    o.argv.insert(o.argv.end(), opt.args.begin(), opt.args.end());
    o.cwd = opt.cwd;
    o.die_with_parent = false;
    o.out_fd = out[1];
    o.err_fd = opt.merge_output ? -1 : err[1];
    o.keep_fd = opt.inherit_fd;
    o.own_group = false;
    o.as_bot = opt.unprivileged;
    o.new_session = opt.new_session;
    int in[2] = {-1, -1};
    if (!opt.input.empty()) {
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        o.in_fd = in[0];
    }
    pid_ = sys::spawn(o);
    ::close(out[1]);
    ::close(err[1]);
    if (in[1] >= 0) {
        ::close(in[0]);
        // Small inputs: the pipe holds them all before the program reads.
        if (::write(in[1], opt.input.data(), opt.input.size()) < 0) std::perror("write");
        ::close(in[1]);
    }
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (opt.merge_output) {
        ::close(err_fd_);
        err_fd_ = -1;
    }
}

Program::~Program() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

void Program::signal(int signo) const {
    // wait() leaves -1 here, which kill() would take as every process it may signal.
    if (pid_ > 0) ::kill(pid_, signo);
}

// Collects output into `result_` until both pipes reach end of file, poll() fails or the time is
// up. A pipe at its end is closed and marked -1.
void Program::drain(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        struct pollfd fds[2];
        int n = 0;
        if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
        int r = ::poll(fds, static_cast<nfds_t>(n), ms_left(deadline));
        if (r <= 0) return;
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == out_fd_;
            if (got <= 0) {
                ::close(fds[i].fd);
                (is_out ? out_fd_ : err_fd_) = -1;
            } else {
                (is_out ? result_.out : result_.err).append(buf, static_cast<size_t>(got));
            }
        }
        // Needed for a program that writes without pause: poll() would keep finding data even with
        // a timeout of 0.
        if (ms_left(deadline) == 0) return;
    }
}

// Searches all standard output collected so far, so text that came earlier or in several pieces is
// found too.
bool Program::wait_for_output(const std::string& text, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (result_.out.find(text) == std::string::npos) {
        if (ms_left(deadline) == 0 || out_fd_ < 0)
            return result_.out.find(text) != std::string::npos;
        drain(std::min(50, ms_left(deadline)));
    }
    return true;
}

// Reaping alternates with draining, because a program blocked on a full pipe would never exit.
RunResult Program::wait(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int wstatus = 0;
    while (pid_ > 0) {
        pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
        if (r == pid_) break;
        if (ms_left(deadline) == 0) {
            result_.timed_out = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &wstatus, 0);
            break;
        }
        drain(std::min(20, ms_left(deadline)));
    }
    // The process is reaped and its id may be reused, so the destructor and signal() must leave it
    // alone.
    pid_ = -1;
    if (WIFEXITED(wstatus)) {
        result_.exited = !result_.timed_out;
        result_.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result_.signal = WTERMSIG(wstatus);
    }
    // The limit matters when a descendant still holds the pipes open and no end of file comes.
    drain(1000);  // what the program wrote before it ended
    return result_;
}

RunResult run_program(const std::string& path, const RunOptions& opt) {
    Program p(path, opt);
    return p.wait(opt.timeout_ms);
}

bool process_alive(pid_t pid) {
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to another
    // user.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
    // A zombie that nobody reaps has ended all the same.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself contain ")", so the last one counts: in "12 (a) b) Z 1"
    // it is at 8 and the state at 10.
    std::size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

// Reaping takes a child's exit status, which a later waitpid() can no longer collect.
bool wait_gone(pid_t pid, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (process_alive(pid)) {
        // A zombie of ours would stay "alive": reap it if it is our child.
        ::waitpid(pid, nullptr, WNOHANG);
        if (ms_left(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Gives -1 for a missing file, text that is no number, or a value below 1; process_alive() reports
// that as not alive.
pid_t read_pidfile(const std::string& path) {
    std::ifstream in(path);
    long pid = -1;
    if (!(in >> pid) || pid <= 0) return -1;
    return static_cast<pid_t>(pid);
}

}  // namespace vorn::test

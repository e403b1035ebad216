// The program runner of the tests.
#include "program.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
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

namespace vorn::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Fractions are cut, so
// 0.9 ms left already counts as expired.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The nftw() callback; a failed remove returns non-zero, which ends the walk and leaves the rest
// in place.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Lets a program that runs as NOBODY change what a root test created; without root the owner stays
// as it is.
void give_to_nobody(const std::string& path) {
    if (running_as_root()) {
        if (::chown(path.c_str(), NOBODY, NOBODY) != 0) std::perror("chown");
    }
}

// In the child: become NOBODY the way setpriv --reuid=65534 --regid=65534
// --clear-groups does, then run the program.
[[noreturn]] void exec_child(const std::string& path, const RunOptions& opt, int out_w, int err_w) {
    int in = ::open("/dev/null", O_RDWR);  // writable: debug mode logs to descriptor 0
    ::dup2(in, 0);
    ::dup2(out_w, 1);
    ::dup2(err_w, 2);
    // dup2() has put the pipes on 1 and 2, so the originals can go. Only descriptors 0 to 2 and
    // `inherit_fd` are meant to reach the program.
    for (int fd = 3; fd < 1024; fd++) {
        if (fd != opt.inherit_fd) ::close(fd);
    }
    // A blocked mask and ignored signals survive execv(), so a SIGPIPE ignored by the test process
    // would stay ignored in the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < 32; s++) ::signal(s, SIG_DFL);
    if (!opt.cwd.empty() && ::chdir(opt.cwd.c_str()) != 0) _exit(126);
    if (opt.unprivileged && running_as_root()) {
        // The user id goes last: after setuid() the process may no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            _exit(126);
    }
    std::vector<std::string> words;
    words.push_back(opt.argv0 ? *opt.argv0 : path);
    for (const auto& a : opt.args) words.push_back(a);
    // The pointers lead into `words`, which must not grow from here on, since growth moves the
    // strings.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    _exit(127);
}

}  // namespace

bool running_as_root() { return ::geteuid() == 0; }

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
    char tmpl[] = "/tmp/vorn-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
    give_to_nobody(path_);
}

// FTW_DEPTH visits the contents before their directory, which must be empty to be removed;
// FTW_PHYS removes symbolic links without following them.
TempDir::~TempDir() { ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// Unlinking first gives the name a new file, so a process that has the old one open or running
// keeps it. The umask may cut the mode at open(), hence the chmod() afterwards.
void TempDir::write(const std::string& name, const std::string& content, unsigned mode) const {
    std::string p = file(name);
    ::unlink(p.c_str());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw std::runtime_error("cannot write " + p);
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        ::close(fd);
        throw std::runtime_error("short write " + p);
    }
    ::close(fd);
    ::chmod(p.c_str(), mode);
    give_to_nobody(p);
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string& name) const {
    struct stat st;
    return ::stat(file(name).c_str(), &st) == 0;
}

std::string TempDir::copy_program(const std::string& from, const std::string& name) const {
    std::ifstream in(from, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    write(name, ss.str(), 0755);
    return file(name);
}

// ---------------------------------------------------------------- Program

Program::Program(const std::string& path, const RunOptions& opt) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these ends out of other programs; the child's dup2() copies lack the flag.
    // The parent closes its write ends, or it would never see end of file.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) exec_child(path, opt, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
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

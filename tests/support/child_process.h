// The child process of the tests and the load benchmark, without GoogleTest:
// started by the kit's runner (sys.h), stopped by its pid and process group
// when its owner goes out of scope.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "files.h"
#include "report.h"
#include "sys.h"

namespace vorn::test {

// Every process group started through Process, so that a watchdog can still
// stop them when a scenario hangs past its limit.
inline std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
inline std::set<pid_t>& registry() {
    static std::set<pid_t> r;
    return r;
}

// One child process of spawn() (in its own process group, output appended to
// a log file), failures reported through `fail`. The destructor stops it
// (SIGTERM, then SIGKILL) and reaps it.
class Process {
public:
    using Options = sys::SpawnOptions;

    Process() = default;
    explicit Process(Options o, Report fail = nullptr) { start(std::move(o), fail); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    Process(Process&& other) noexcept { *this = std::move(other); }
    Process& operator=(Process&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
            status_ = other.status_;
            opts_ = std::move(other.opts_);
        }
        return *this;
    }
    ~Process() { stop(); }

    bool start(Options o, Report fail = nullptr) {
        opts_ = std::move(o);
        pid_t pid = sys::spawn(opts_, fail);
        if (pid < 0) return false;
        pid_ = pid;
        status_ = -1;
        std::lock_guard<std::mutex> lock(registry_mutex());
        registry().insert(pid_);
        return true;
    }

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ < 0) return false;
        reap(false);
        return status_ == -1;
    }
    // Exit status (WEXITSTATUS) once it has exited, -1 while running, -2 for a signal.
    int exit_code() const {
        if (status_ == -1) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -2;
    }
    void signal(int sig) {
        if (pid_ > 0 && status_ == -1) ::kill(pid_, sig);
    }
    // Waits for the process to exit on its own.
    bool wait_exit(std::chrono::steady_clock::time_point deadline) {
        while (running()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Stops the whole process group: SIGTERM, a grace period, then SIGKILL.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000)) {
        if (pid_ < 0) return;
        if (running()) {
            ::kill(-pid_, SIGTERM);
            ::kill(pid_, SIGTERM);
            auto until = std::chrono::steady_clock::now() + grace;
            while (running() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);  // also whatever the child left in its group
        if (status_ == -1) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
        std::lock_guard<std::mutex> lock(registry_mutex());
        registry().erase(pid_);
        pid_ = -1;
    }
    std::string log_text() const { return opts_.log.empty() ? "" : read_file(opts_.log); }
    const std::string& log_path() const { return opts_.log; }

private:
    void reap(bool block) {
        if (pid_ < 0 || status_ != -1) return;
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
        if (r == pid_) status_ = st;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    Options opts_;
};

}  // namespace vorn::test

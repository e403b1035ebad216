// The end-to-end harness, processes: the scenario's deadline, its scratch
// directories and ports, and child processes stopped by their pid (process
// group) when their owner goes out of scope.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "child_process.h"
#include "files.h"
#include "scratch_dir.h"
#include "sys.h"

namespace vorn::e2e {

using test::read_file;
using test::write_file;
using test::sys::connect_loopback;
using test::sys::connect_loopback6;
using test::sys::wait_for_port;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ------------------------------------------------------------------ deadline

// The scenario's own time limit: every wait below ends at the earlier of its
// own deadline and this one, so a scenario can never run past its limit by
// more than one bounded step.
inline Clock::time_point& scenario_deadline() {
    static Clock::time_point d = Clock::now() + 60s;
    return d;
}
inline Clock::time_point clamp(Clock::time_point d) { return std::min(d, scenario_deadline()); }
inline Clock::time_point after(std::chrono::milliseconds ms) { return clamp(Clock::now() + ms); }

// ------------------------------------------------------------------ files

// A system call's failure as the scenario's.
inline void add_failure(const std::string& what) { ADD_FAILURE() << what; }

// The last `n` lines of a text.
inline std::string tail_lines(const std::string& text, int n) {
    if (text.empty()) return text;
    std::size_t pos = text.size();
    int count = 0;
    while (pos > 0 && count <= n) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos) return text;
        ++count;
    }
    return text.substr(pos + 1);
}

inline bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The kit's scratch directory as a scenario makes it: /tmp/vorn-e2e-<tag>-XXXXXX,
// writable by the bot's user, failures reported as the scenario's, kept when
// VORN_E2E_KEEP is set.
class TempDir : public test::ScratchDir {
public:
    explicit TempDir(const std::string& tag)
        : ScratchDir("vorn-e2e-" + tag, Owner::Bot, add_failure, "VORN_E2E_KEEP") {}
};

// ------------------------------------------------------------------ ports

// A loopback TCP port that is free right now (-1, reported, when none is).
inline int free_port() { return test::sys::free_port(add_failure); }

// ------------------------------------------------------------------ processes

// The kit's child process, failures reported as the scenario's.
class Process : public test::Process {
public:
    Process() = default;
    explicit Process(Options o) : test::Process(std::move(o), add_failure) {}
    bool start(Options o) { return test::Process::start(std::move(o), add_failure); }
};

}  // namespace vorn::e2e

// Runs vorn or vorn-lite as a separate process through the kit's runner
// (sys.h): optionally as the bot's unprivileged user (bot_user.h), in a
// scratch directory that user can write (scratch_dir.h), always with a
// deadline, capturing standard output, standard error and the exit status.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "bot_user.h"
#include "scratch_dir.h"

namespace vorn::test {

struct RunOptions {
    std::vector<std::string> args;     // after argv[0]
    std::optional<std::string> argv0;  // argv[0]; none: the program path
    std::string cwd;                   // working directory; empty: inherited
    bool unprivileged = false;         // run as the bot's user when the test runs as root
    int timeout_ms = 10000;            // killed (SIGKILL) after this
    int inherit_fd = -1;               // a descriptor (3 to 1023) the program inherits
    std::string input;                 // standard input (a pipe) when not empty; else /dev/null
    bool new_session = false;          // no controlling terminal: a session of its own
    bool merge_output = false;         // standard error into standard output (RunResult::out)
};

struct RunResult {
    bool exited = false;     // ended by exit()
    int status = -1;         // exit status when exited
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed at the deadline
    std::string out;         // standard output
    std::string err;         // standard error
};

// A started program. The destructor kills it (by its pid) if it still runs.
class Program {
public:
    Program(const std::string& path, const RunOptions& opt);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signo) const;
    // Reads output until `text` has appeared on standard output or the
    // deadline passes; true when it appeared.
    bool wait_for_output(const std::string& text, int timeout_ms);
    // Waits for the end (killing it at the deadline) and collects the rest.
    RunResult wait(int timeout_ms);
    const std::string& out() const { return result_.out; }

private:
    void drain(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    RunResult result_;
};

// Starts, waits with opt.timeout_ms, returns what happened.
RunResult run_program(const std::string& path, const RunOptions& opt);

// True when the process with this pid exists (it may be any user's).
bool process_alive(pid_t pid);

// Waits until the process is gone (true) or the deadline passes (false).
bool wait_gone(pid_t pid, int timeout_ms);

// Reads a pid file written by the programs; -1 when absent or malformed.
pid_t read_pidfile(const std::string& path);

}  // namespace vorn::test

// Runs vorn or vorn-lite as a separate process: optionally as the
// unprivileged uid/gid 65534 (the programs refuse the super-user), in a
// temporary directory that user can write, always with a deadline,
// capturing standard output and the exit status.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

inline constexpr unsigned NOBODY = 65534;

// A temporary directory, writable by NOBODY, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file (owned by NOBODY when running as root).
    void write(const std::string& name, const std::string& content, unsigned mode = 0644) const;
    // The file's content, or "" when it cannot be read.
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Copies a program file into the directory (mode 0755).
    std::string copy_program(const std::string& from, const std::string& name) const;

private:
    std::string path_;
};

struct RunOptions {
    std::vector<std::string> args;     // after argv[0]
    std::optional<std::string> argv0;  // argv[0]; none: the program path
    std::string cwd;                   // working directory; empty: inherited
    bool unprivileged = false;         // run as NOBODY when the test runs as root
    int timeout_ms = 10000;            // killed (SIGKILL) after this
    int inherit_fd = -1;               // a descriptor (3 to 1023) the program inherits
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

// True when the test runs as the super-user.
bool running_as_root();

}  // namespace vorn::test

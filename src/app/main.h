// Start-up, signals, the main loop and the ways out of the process.
#pragma once

#include <ctime>

namespace vorn {

// Start-up: switches, banner, signal handlers, then doit(). Returns only
// when doit returns, with 0.
int main(int argc, char** argv);

// Reads the configuration, levels and userlists, detaches, runs the loop.
[[noreturn]] void doit();

// The start-up half of doit: readers, shared-userlist and empty-userlist
// checks, "init: Quillvorn running...", the super-user refusal, detaching
// and the pid file. Stops the process on every fatal condition.
void doit_startup();

// One pass of the main loop (set now, run time, periodic work, sets, wait,
// readers, reaping, uptime, lingering close).
void doit_pass();

// Steps of a pass, callable one at a time by tests:
// builds read_fds/write_fds from every bot, connecting bots without a socket
// and timing out slow connections; returns the highest descriptor (-1: none)
// and sets *due to the earliest second at which timed work of a bot, chat or
// link falls due (a line waiting in a send queue: the second its bucket
// allows it), the next second while short_tv is set (0: nothing due).
// It runs after the periodic work, so it counts what this pass has left.
int doit_fill_sets(time_t* due);
// The wait of the pass: until second `due` begins, at most 30 seconds (30
// when nothing is due), from the real time `clock`. A due second that is not
// after `now` counts as the next one: this pass has done what it could.
struct timespec doit_timeout(time_t due, const struct timespec& clock);
// After the wait: every bot's input, verification expiry and NOIDLE.
void doit_read_bots();
// For every bot: sends the modes and kicks its channels gathered in this
// pass (from chats, links and periodic work; the server input sends its own)
// and what its send queue's bucket allows. Called before the wait and after
// the input of every pass.
void drain_bots();
// Signs off every bot in state CN_BOTDIE (the last one ends the process).
void doit_reap_bots();
// Reads one uptime answer when the socket is readable, sends a due report.
void doit_uptime();

// The common exit path: dump when asked for, re-execute when asked for,
// then exit with `status`.
[[noreturn]] void exit_process(int status);

// Re-executes the program file when it is unchanged; never returns.
[[noreturn]] void vorn_exec();

// Signal handlers. SIGSEGV and SIGBUS act in the handler; the others only
// record the signal in pending_signals, and the loop acts on it through
// handle_signals() as soon as the wait returns (or before it starts).
void sig_hup(int signo);
void sig_child(int signo);
void sig_alrm(int signo);
void sig_pipe(int signo);
void sig_int(int signo);
void sig_bus(int signo);
void sig_segv(int signo);
void sig_term(int signo);
void sig_usr1(int signo);
void sig_usr2(int signo);

// Installs the handlers (sig_segv only without -c).
void install_signals();

// Acts on every recorded signal, in the order SIGCHLD, SIGALRM, SIGPIPE,
// SIGUSR2, SIGUSR1, SIGHUP, SIGINT, SIGTERM. Called by the loop.
void handle_signals();

// The hang-up action: REHASH as the first bot, then the command file
// "./vorn.msg" line by line as "s!shell@quillvorn". handle_signals calls it.
void run_command_file();

// Per-line callback for the command file; returns 0.
int sig_hup_callback(char* line);

// Parses argv[0]: fills executable and respawn; 0, or -1 for an improper
// executable name.
int parse_argv0(const char* arg0);

}  // namespace vorn

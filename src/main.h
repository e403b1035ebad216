// Start-up, signals, the main loop and the ways out of the process.
#pragma once

namespace vorn {

// Start-up: switches, banner, signal handlers, then doit(). Returns only
// when doit returns, with 0.
int main(int argc, char** argv);

// Reads the configuration, levels and userlists, detaches, runs the loop.
[[noreturn]] void doit();

// The common exit path: dump when asked for, re-execute when asked for,
// then exit with `status`.
[[noreturn]] void exit_process(int status);

// Re-executes the program file when it is unchanged; never returns.
[[noreturn]] void vorn_exec();

}  // namespace vorn

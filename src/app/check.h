// vorn --check: the configuration file, the userlists, the levels file and
// the help file read as the bot reads them at start-up, without connecting.
#pragma once

namespace vorn {

// The exit status of a check.
enum : int {
    CHECK_CLEAN = 0,     // nothing to report
    CHECK_WARNINGS = 1,  // the bot would run, with the warnings printed
    CHECK_ERRORS = 2,    // the bot would refuse to start or would lose settings
};

// Checks the configuration `file` and the files it names (relative to the
// working directory, as the bot opens them). Every problem goes to standard
// output as "<file>:<line>: error: <text>" or "... warning: ...", then one
// summary line. Creates the bots of the file (not connected) on the way.
int check_configuration(const char* file);

}  // namespace vorn

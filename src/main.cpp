// Start-up, signals, the main loop and the ways out of the process.
// PLACEHOLDER: the process shell lands with the foundation work.
#include "main.h"

#include <cstdio>
#include <cstdlib>

#include "global.h"

namespace vorn {

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("Quillvorn %s, %s\n", VERSION, SRCDATE);
    return 0;
}

void exit_process(int status) { std::exit(status); }

void vorn_exec() { std::exit(1); }

void doit() { std::exit(0); }

}  // namespace vorn

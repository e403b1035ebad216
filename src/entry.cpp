// The program entry: hands over to the library.
#include "core/main.h"

int main(int argc, char** argv) { return vorn::main(argc, argv); }

// The program entry: hands over to the library.
#include "app/main.h"

int main(int argc, char** argv) { return vorn::main(argc, argv); }

// The process-wide random generator and the random-reply line picker.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/function.h"
#include "core/lines.h"
#include "core/tracked.h"
#include "global.h"

namespace vorn {

// The C library generator: start-up seeds it with srand(now), and its
// maximum here is 2^31 - 1.
static_assert(RAND_MAX == 2147483647, "randstring scales d() by 2^-31");

long d() { return static_cast<long>(std::rand()); }

void seed_random(unsigned int seed) { std::srand(seed); }

int randstring_count(char* line) {
    r_ct++;
    return 0;
}

int randstring_getline(char* line) {
    if (--r_ct != 0) return 0;
    mstrcpy(&r_str, line);
    return 1;
}

// Line 1 + floor(r * (n - 1)) of the n non-empty lines, r in [0, 1): any
// line but the last when there are two or more. Null when the file cannot
// be opened (the previous line is kept) or holds no line.
char* randstring(const char* file) {
    int fd = ::open(file, O_RDONLY);
    if (fd < 0) return nullptr;
    MyFree(&r_str);
    r_ct = 0;
    readline(fd, randstring_count);
    ::close(fd);
    int n = r_ct;
    if (n == 0) return nullptr;

    fd = ::open(file, O_RDONLY);
    if (fd < 0) return nullptr;
    double r = static_cast<double>(d()) / 2147483648.0;
    r_ct = static_cast<int>(r * (n - 1) + 1);
    readline(fd, randstring_getline);
    ::close(fd);
    return r_str;
}

}  // namespace vorn

// How the test kit reports a failing system call without GoogleTest: through
// the caller's function (the harness adds a test failure, the benchmark dies
// with a message), or, given none, as a std::runtime_error, which GoogleTest
// reports as the test's failure.
#pragma once

#include <stdexcept>
#include <string>

namespace vorn::test {

using Report = void (*)(const std::string& what);

inline void report(Report fail, const std::string& what) {
    if (fail == nullptr) throw std::runtime_error(what);
    fail(what);
}

}  // namespace vorn::test

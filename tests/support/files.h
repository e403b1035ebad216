// Reading a whole file in the tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vorn::test {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace vorn::test

// What the fuzz targets share: a scratch working directory, the leak
// baseline and the split of an input into server-style lines.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/tracked.h"
#include "global.h"
#include "structs.h"
#include "app/reset.h"

namespace vorn::fuzz {

// Makes a fresh directory from `templ` (ending in "XXXXXX", kept by the
// caller for the life of the process), moves into it and removes it at exit.
inline void enter_workdir(char* templ) {
    static char* dir = nullptr;
    if (::mkdtemp(templ) == nullptr || ::chdir(templ) != 0) std::abort();
    dir = templ;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
}

// The live tracked blocks right after the first process reset: every input
// must leave the process at this count once it is reset again.
inline std::size_t leak_baseline() {
    static const std::size_t baseline = [] {
        reset_process_state();
        return live_blocks();
    }();
    return baseline;
}

// Takes the line that starts at data[i] into `line` (SOCKBUF bytes): at most
// MAXLINE characters, cut at a NUL as the socket layer cuts it; skips the
// line ends after it and returns where the next line starts.
inline std::size_t take_line(const std::uint8_t* data, std::size_t size, std::size_t i,
                             char* line) {
    std::size_t len = 0;
    bool cut = false;
    while (i < size && data[i] != '\r' && data[i] != '\n') {
        if (data[i] == '\0') cut = true;
        if (!cut && len < static_cast<std::size_t>(MAXLINE))
            line[len++] = static_cast<char>(data[i]);
        i++;
    }
    while (i < size && (data[i] == '\r' || data[i] == '\n')) i++;
    line[len] = '\0';
    return i;
}

}  // namespace vorn::fuzz

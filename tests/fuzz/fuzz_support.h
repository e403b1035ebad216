// What the fuzz targets share: a scratch working directory, the leak
// baseline and the split of an input into server-style lines.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/reset.h"
#include "core/tracked.h"
#include "global.h"
#include "structs.h"

namespace vorn::fuzz {

// Makes a fresh directory from `templ` (ending in "XXXXXX", kept by the
// caller for the life of the process), moves into it and removes it at exit.
// With -jobs libFuzzer writes each job's log (fuzz-<n>.log) into the
// directory the jobs start in, which is this one: the logs are moved back to
// the directory the fuzzer was started in before this one goes.
inline void enter_workdir(char* templ) {
    static char* dir = nullptr;
    static std::filesystem::path started;
    std::error_code ec;
    started = std::filesystem::current_path(ec);
    if (::mkdtemp(templ) == nullptr || ::chdir(templ) != 0) std::abort();
    dir = templ;
    std::atexit([] {
        std::error_code err;
        for (const auto& entry : std::filesystem::directory_iterator(dir, err)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("fuzz-", 0) != 0 || name.size() < 9 ||
                name.compare(name.size() - 4, 4, ".log") != 0 || started.empty()) {
                continue;
            }
            const std::filesystem::path to = started / name;
            std::filesystem::rename(entry.path(), to, err);
            if (err)
                std::filesystem::copy_file(entry.path(), to,
                                           std::filesystem::copy_options::overwrite_existing, err);
        }
        std::filesystem::remove_all(dir, err);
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

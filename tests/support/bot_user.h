// The unprivileged user that runs the bot when the tests or the benchmark
// run as root (the programs refuse the super-user), without GoogleTest.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vorn::test {

inline constexpr uid_t kBotUid = 65534;
inline constexpr gid_t kBotGid = 65534;

// True when the caller runs as the super-user.
inline bool running_as_root() { return ::geteuid() == 0; }

// The words that put the bot's user in front of a command when the caller is
// root; none otherwise.
inline std::vector<std::string> as_bot_user() {
    if (!running_as_root()) return {};
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(kBotUid),
            "--regid=" + std::to_string(kBotGid), "--clear-groups", "--"};
}

// The same words as one prefix of a shell command line ("" when not root).
inline std::string as_bot_user_shell() {
    std::string words;
    for (const std::string& w : as_bot_user()) words += w + " ";
    return words;
}

// Gives a file or directory to the bot's user when the caller is root;
// false when that fails.
inline bool give_to_bot(const std::string& path) {
    return !running_as_root() || ::chown(path.c_str(), kBotUid, kBotGid) == 0;
}

// In a child process before exec: becomes the bot's user the way setpriv
// --clear-groups does when the caller is root; false when that fails.
inline bool become_bot_user() {
    if (!running_as_root()) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kBotGid) == 0 && ::setuid(kBotUid) == 0;
}

}  // namespace vorn::test

// The calls of net/ into the layers above it, filled at start-up by
// wire_layers (app/wiring.cpp); see irc/hooks.h for the rule.
#pragma once

#include <cstdlib>

namespace vorn {

struct NetHooks {
    // The process's exit path (app/): dump when asked for, re-execute when
    // asked for, then exit with `status`. It does not return.
    void (*exit_process)(int status) = [](int status) { std::_Exit(status); };
};

inline NetHooks net_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn

// The calls of users/ into the layers above it, filled at start-up by
// wire_layers (app/wiring.cpp); see irc/hooks.h for the rule.
#pragma once

namespace vorn {

struct UsersHooks {
    // The services account of the member behind nick!user@host `address` on
    // current's channels (irc/account.h), or null: what "$a:" masks match.
    const char* (*account_of)(const char* address) = [](const char*) -> const
        char* { return nullptr; };
    // 1 when a caller relayed over the link ("$bot@address") was verified by
    // a $VRFY through the connection it came by (link/).
    int (*link_auth_verified)(const char* address) = [](const char*) { return 0; };
};

inline UsersHooks users_hooks;  // filled once by wire_layers (app/wiring.cpp)

}  // namespace vorn

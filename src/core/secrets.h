// Keeps passwords out of the debug log.
#pragma once

#include <cstddef>

namespace vorn {

// Copies `line` (at most `len` bytes) into `out` for the debug log, with the
// words that may hold a password replaced by "[hidden]": the arguments of the
// password commands (VERIFY, PASSWD, SETPASS, ADD, by name or alias; said to
// the bot or typed in a chat), a "PASS" line to a server, the payload of an
// AUTHENTICATE line either way (mechanism names, "+" and "*" are shown), and
// the LINKPASS, LINK, SERVER and SASL password values of the configuration.
// Returns `out`.
const char* redact_secrets(const char* line, std::size_t len, char* out, std::size_t size);

}  // namespace vorn

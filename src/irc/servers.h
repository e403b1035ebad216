// The SERVER line of the configuration and of the SERVER command: a host,
// its port word, its password and, for a TLS server, its options.
#pragma once

namespace vorn {

// SERVER <host> [port] [password]
// SERVER <host> +[port] [password] [noverify] [fingerprint <sha256>]
// Adds the entry to the global server list (warning on standard output about
// a malformed fingerprint); cfg_last_server names it (-1 when none was
// added).
void cfg_server(char* args);

// Whether every fingerprint of a server line (what follows SERVER) is well
// formed; a plain server's line has none. ADDSERVER refuses a line that
// fails, where the configuration warns and reads the rest.
bool server_line_pins_ok(const char* line);

}  // namespace vorn

// The uptime report: a UDP datagram to the uptime server at start and then
// every six hours, and the server's answer with a registration number.
//
// The server's host is a setting whose built-in default is the build option
// VORN_UPTIME_HOST, empty unless the build sets one: with no host no report
// leaves the process (a bot does not tell its nick and server to a third
// party nobody chose); USET SERVER sets one at run time.
#pragma once

#include <cstdint>

namespace vorn {

// Length of the report header on the wire (eight 32-bit words).
inline constexpr int UPTIME_HEADER = 32;

// Makes the report socket and the first header; 0, or -1 without a socket.
// Called once at start; a second call starts over with a new socket.
int init_uptime();

// Builds and sends one report (the main loop when due, USET SEND).
void send_uptime();

// Reads one answer from the readable report socket; an answer of exactly 8
// bytes whose cookie is that of the last report sets the registration number
// when none is known yet. Others are dropped.
void read_uptime_answer();

// The cookie step, a linear congruential rule on 32 bits.
std::uint32_t next_uptime_cookie(std::uint32_t cookie);

// Makes the next report resolve the uptime host again (USET SERVER, PORT).
void uptime_forget_address();

}  // namespace vorn

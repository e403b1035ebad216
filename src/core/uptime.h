// The uptime report: a UDP datagram every six hours.
#pragma once

namespace vorn {

// Makes the report socket and the first header; 0, or -1 without a socket.
int init_uptime();

// Builds and sends one report.
void send_uptime();

}  // namespace vorn

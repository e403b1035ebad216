// PLACEHOLDER: send_uptime until its module lands.
#include "uptime.h"

namespace vorn {

void send_uptime() {}

}  // namespace vorn

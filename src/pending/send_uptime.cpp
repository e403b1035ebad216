// PLACEHOLDER: send_uptime until its module lands.
#include "core/uptime.h"

namespace vorn {

void send_uptime() {}

}  // namespace vorn

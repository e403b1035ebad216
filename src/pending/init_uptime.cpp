// PLACEHOLDER: init_uptime until its module lands.
#include "core/uptime.h"

namespace vorn {

// No report socket until the uptime report lands.
int init_uptime() { return -1; }

}  // namespace vorn

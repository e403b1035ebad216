// PLACEHOLDER: parse_server_input until its module lands.
#include "combot.h"

namespace vorn {

void parse_server_input() {}

}  // namespace vorn

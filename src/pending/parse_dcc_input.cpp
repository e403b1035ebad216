// PLACEHOLDER: parse_dcc_input until its module lands.
#include "dcc/dcc.h"

namespace vorn {

void parse_dcc_input() {}

}  // namespace vorn

// PLACEHOLDER: dcc_chat until its module lands.
#include "dcc/dcc.h"

namespace vorn {

void dcc_chat(const char* from, const char* rest) {}

}  // namespace vorn

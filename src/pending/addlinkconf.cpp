// PLACEHOLDER: addlinkconf until its module lands.
#include "cfgfile.h"

namespace vorn {

void addlinkconf(const char* name, const char* pass, const char* host, int port) {}

}  // namespace vorn

// PLACEHOLDER: addlinkconf until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void addlinkconf(const char*, const char*, const char*, int) {}
#endif

}  // namespace vorn

// PLACEHOLDER: link_dccuser until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void link_dccuser(const char*, int) {}
#endif

}  // namespace vorn

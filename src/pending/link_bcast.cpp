// PLACEHOLDER: link_bcast until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void link_bcast(aBotLink*, const char*, ...) {}
#endif

}  // namespace vorn

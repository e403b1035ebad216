// PLACEHOLDER: Link_needinvite until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void Link_needinvite(aBotLink*, char*) {}
#endif

}  // namespace vorn

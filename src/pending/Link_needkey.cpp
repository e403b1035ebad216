// PLACEHOLDER: Link_needkey until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void Link_needkey(aBotLink*, char*) {}
#endif

}  // namespace vorn

// PLACEHOLDER: Link_reply until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void Link_reply(aBotLink*, char*) {}
#endif

}  // namespace vorn

// PLACEHOLDER: Link_userverify until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void Link_userverify(aBotLink*, char*) {}
#endif

}  // namespace vorn

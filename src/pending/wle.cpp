// PLACEHOLDER: wle until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void wle(const char*, ...) {}
#endif

}  // namespace vorn

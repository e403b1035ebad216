// PLACEHOLDER: parse_link_input until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void parse_link_input() {}
#endif

}  // namespace vorn

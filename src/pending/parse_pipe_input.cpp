// PLACEHOLDER: parse_pipe_input until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void parse_pipe_input() {}
#endif

}  // namespace vorn

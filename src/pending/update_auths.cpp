// PLACEHOLDER: update_auths until its module lands.
#include "protect.h"

namespace vorn {

void update_auths() {}

}  // namespace vorn

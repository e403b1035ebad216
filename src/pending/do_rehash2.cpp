// PLACEHOLDER: do_rehash2 until its module lands.
#include "commands/admin.h"

namespace vorn {

void do_rehash2(char*, char*, char*, int) {}

}  // namespace vorn

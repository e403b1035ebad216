// Bot administration commands that the process shell calls directly.
#pragma once

namespace vorn {

// REHASH (`from` and `to` the caller and target, `rest` may be null).
void do_rehash2(char* from, char* to, char* rest, int cmdlevel);

}  // namespace vorn

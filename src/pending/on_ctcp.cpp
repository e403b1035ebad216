// PLACEHOLDER: on_ctcp until its module lands.
#include "irc/parse.h"

namespace vorn {

// CTCP requests are not answered until the CTCP dispatcher lands.
void on_ctcp(char* from, char* to, char* text) {}

}  // namespace vorn

// PLACEHOLDER: setbotnick until its module lands.
#include "link/link.h"

namespace vorn {

#if VORN_LINK
void setbotnick(aBot* bot, const char* nick) { stringcpy(bot->nick, nick); }
#endif

}  // namespace vorn

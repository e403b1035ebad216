// PLACEHOLDER: change_dccnick until its module lands.
#include "dcc/dcc.h"
#include "core/function.h"
#include "global.h"

namespace vorn {

// Every chat client whose user is `olduser` takes `newnuh`.
void change_dccnick(const char* olduser, const char* newnuh) {
    if (current == nullptr || olduser == nullptr || newnuh == nullptr) return;
    for (aDCC* c = current->ClientList; c != nullptr; c = c->next) {
        if (Strcasecmp(c->user, olduser) == 0) stringcpy(c->user, newnuh);
    }
}

}  // namespace vorn

// PLACEHOLDER: search_list until its module lands.
#include "dcc/dcc.h"
#include "core/function.h"
#include "global.h"

namespace vorn {

aDCC* search_list(const char* user, int type) {
    if (current == nullptr) return nullptr;
    for (aDCC* c = current->ClientList; c != nullptr; c = c->next) {
        if ((c->flags & type) == type && Strcasecmp(c->user, user) == 0) return c;
    }
    return nullptr;
}

}  // namespace vorn

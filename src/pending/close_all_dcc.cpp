// PLACEHOLDER: close_all_dcc until its module lands.
#include "dcc/dcc.h"
#include "global.h"

namespace vorn {

void close_all_dcc() {
    while (current != nullptr && current->ClientList != nullptr) {
        aDCC* c = current->ClientList;
        delete_client(&c);
    }
}

}  // namespace vorn

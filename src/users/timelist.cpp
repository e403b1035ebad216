// Time lists: timestamped, case-insensitively unique names, newest first
// (a bot's verified callers `Auths` and pending queries `ParseList`).
#include <cstring>

#include "core/function.h"
#include "global.h"
#include "users/userlist.h"

namespace vorn {

// Keeps doubly linked lists of named, timestamped nodes, each reached through the caller's head
// pointer. make_time searches with find_time and puts new nodes at the head; every removal goes
// through remove_time, which relinks the neighbours and frees the node.
aTime* find_time(aTime** list, const char* name) {
    if (list == nullptr || name == nullptr) return nullptr;
    if (name[0] == '$') {  // a caller relayed over the bot link: $<bot>@<address>
        const char* at = std::strchr(name, '@');
        if (at == nullptr) return nullptr;
        // The cut is at the first "@", so "$bot@nick!user@host" is looked up as "nick!user@host".
        name = at + 1;
    }
    for (aTime* t = *list; t != nullptr; t = t->next) {
        if (Strcasecmp(t->name, name) == 0) return t;
    }
    return nullptr;
}

aTime* make_time(aTime** list, const char* name) {
    if (list == nullptr || name == nullptr) return nullptr;
    aTime* t = find_time(list, name);
    // A node already there is returned as it is; its time is not refreshed.
    if (t != nullptr) return t;
    alloc_by(&make_time);
    t = new aTime{};
    mstrcpy(&t->name, name);
    t->time = now;
    t->num = 1;
    t->next = *list;
    if (*list != nullptr) (*list)->prev = t;
    *list = t;
    return t;
}

void remove_time(aTime** list, aTime* element) {
    if (list == nullptr || element == nullptr) return;
    // No prev means the element is the head, so `list` must be the list that holds it.
    if (element->prev != nullptr) {
        element->prev->next = element->next;
    } else {
        *list = element->next;
    }
    if (element->next != nullptr) element->next->prev = element->prev;
    MyFree(&element->name);
    delete element;
}

void delete_time(aTime** list) {
    while (list != nullptr && *list != nullptr) remove_time(list, *list);
}

void uptime_time(aTime** list, time_t thetime) {
    if (list == nullptr) return;
    for (aTime* t = *list; t != nullptr;) {
        // Read before the removal, which deletes t.
        aTime* next = t->next;
        // The cutoff is inclusive: thetime 100 drops 100 and keeps 101.
        if (t->time <= thetime) remove_time(list, t);
        t = next;
    }
}

void touch_times(const aTime* list) {
    for (const aTime* t = list; t != nullptr; t = t->next) {
        memtouch(t);
        memtouch(t->name);
    }
}

}  // namespace vorn

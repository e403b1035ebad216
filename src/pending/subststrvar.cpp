// PLACEHOLDER: subststrvar until its module lands.
#include <cstdio>

#include "parse.h"

namespace vorn {

// Until the esay module lands the service text goes out unchanged.
char* subststrvar(const char* text) {
    static char buf[2048];
    std::snprintf(buf, sizeof buf, "%s", text != nullptr ? text : "");
    return buf;
}

}  // namespace vorn

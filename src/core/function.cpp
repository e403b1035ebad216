// The one truncating copy that fills every fixed text field.
#include "core/function.h"

#include <cstring>

namespace vorn {

void stringcpy(char* dst, const char* src, std::size_t size) {
    if (dst == nullptr || size == 0) return;
    std::size_t n = src == nullptr ? 0 : strnlen(src, size - 1);
    if (n != 0) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace vorn

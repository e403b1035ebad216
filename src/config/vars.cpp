// Bot and channel variables: accessors and copies.
#include "config/vars.h"

#include <cstring>

#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "net/socket.h"

namespace vorn {

namespace {

// Reads, changes and copies settings held as rows, where a variable's number is its index in the
// set. A read uses the channel's row only for a per-channel variable, else the current bot's set,
// or BinaryDefault without a bot. The getters and the setter check the number first.
bool valid_index(int which) { return which >= 0 && which < SIZE_VARS; }

bool is_global(int which) {
    const VarStruct* set = current != nullptr ? current->DefaultVars : BinaryDefault;
    return (set[which].type & GLOBAL_VAR) != 0;
}

// The bot's own set (the built-in defaults when no bot is current).
const VarStruct& bot_var(int which) {
    return current != nullptr ? current->DefaultVars[which] : BinaryDefault[which];
}

}  // namespace

int get_int_varc(aChan* channel, int which) {
    if (!valid_index(which)) return 0;
    if (channel != nullptr && !is_global(which)) return channel->Vars[which].value;
    return bot_var(which).value;
}

char* get_str_varc(aChan* channel, int which) {
    if (!valid_index(which)) return nullptr;
    if (channel != nullptr && !is_global(which)) return channel->Vars[which].strvalue;
    return bot_var(which).strvalue;
}

void set_str_varc(aChan* channel, int which, const char* value) {
    if (channel == nullptr || !valid_index(which)) return;
    mstrset(&channel->Vars[which].strvalue, value);
}

int find_var_name(const char* name, int type) {
    if (name == nullptr) return -1;
    for (int i = 0; VarName[i].name != nullptr; i++) {
        // The kind test tells rows of one name apart: "ENFM" gives 29 with type 4 (the toggle) and
        // 31 with type 3 (the modes).
        if ((BinaryDefault[i].type & type) != 0 && Strcasecmp(VarName[i].name, name) == 0) return i;
    }
    return -1;
}

void copy_vars(VarStruct* dst, const VarStruct* src) {
    // The terminator itself is not copied, so the destination needs its own all-zero row.
    for (int i = 0; src[i].type != 0; i++) {
        dst[i].type = src[i].type;
        dst[i].value = src[i].value;
        dst[i].min = src[i].min;
        dst[i].max = src[i].max;
        if (src[i].strvalue != nullptr) mstrset(&dst[i].strvalue, src[i].strvalue);
    }
}

void free_strvars(VarStruct* vars) {
    // Counts rows instead of stopping at type 0, so the set must have SIZE_VARS + 1 rows.
    for (int i = 0; i <= SIZE_VARS; i++) MyFree(&vars[i].strvalue);
}

}  // namespace vorn

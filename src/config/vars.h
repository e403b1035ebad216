// Bot and channel variables: the tables and the accessors. The SET, TOG and
// REPORT commands are in commands/settings.cpp.
#pragma once

#include "structs.h"

namespace vorn {

// Names and descriptions of the 51 variables, ended by a row with a null name.
extern const aVarName VarName[SIZE_VARS + 1];
// The built-in defaults, ended by an all-zero row; a new bot copies them.
extern const VarStruct BinaryDefault[SIZE_VARS + 1];

// Value of variable `which`: the channel's copy when `channel` is not null and
// the variable is per channel, else current's default.
int get_int_varc(aChan* channel, int which);
char* get_str_varc(aChan* channel, int which);

// Stores a copy of `value` (may be null) as the channel's text value,
// releasing the old one. `channel` must not be null.
void set_str_varc(aChan* channel, int which, const char* value);

// Index of the first variable named `name` (IRC case) whose kind shares a
// bit with `type` (3: number or text, 4: toggle); -1 when none.
int find_var_name(const char* name, int type);

// Copies every row up to the terminator; a source text is copied fresh, a
// null source text leaves the destination's text as it was.
void copy_vars(VarStruct* dst, const VarStruct* src);

// Releases every text of the set (and clears the pointers).
void free_strvars(VarStruct* vars);

}  // namespace vorn

// Files the bot writes back (the userlists, the levels file) are never
// rewritten in place: the new contents go to a temporary file beside the
// file (its name plus ".saving"), which is flushed to disk and then renamed
// over the old one, so a crash, a kill or a full disk during a save leaves
// the old file whole. The temporary has one fixed name, so a save that dies
// leaves at most one behind, and the next save or read removes it.
#pragma once

#include <string>

namespace vorn {

// The temporary a save of `path` goes through.
inline constexpr const char* SAVE_SUFFIX = ".saving";

// Writes `data` to `path` through its temporary (replacing any left there):
// the new file gets the old one's permission bits, or 0666 less the umask;
// a symbolic link at `path` is followed to the file it names. With `replace`
// 0 an existing file is never replaced (errno EEXIST). 1 on success; 0 with
// errno set when anything failed, the old file then left whole.
int save_file(const char* path, const std::string& data, int replace);

// Removes the temporary a save of `path` that died left behind, if any.
void remove_save_leftover(const char* path);

}  // namespace vorn

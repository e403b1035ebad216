// Esay: text substitution of the bot's live values.
#pragma once

namespace vorn {

// The text with every "$nick" (compared without regard to case) replaced by
// the current bot's nick; everything else copied as it stands. Used for the
// service messages. Static result (1024 bytes, at most 1023 characters).
char* subststrvar(const char* text);

}  // namespace vorn

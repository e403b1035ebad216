// Esay: text substitution of the bot's live values.
#pragma once

#include <string>

namespace vorn {

// `message` with its esay variables expanded for the caller `from` on the
// esay channel `channel` (the current bot's values); at most 1023
// characters, the rest dropped. ESAY says the result.
std::string esay_expand(const char* message, const char* from, const char* channel);

}  // namespace vorn

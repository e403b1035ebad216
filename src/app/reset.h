// The start-up values of the whole process state.
#pragma once

namespace vorn {

// Returns every global of global.h to its start-up value and releases what
// the process state holds (bots, servers, lists); sets `now` to the time of
// day; fills the calls up of the lower layers (wire_layers). Start-up calls
// it first, tests between cases. Only the allocator's table stays.
void reset_process_state();

}  // namespace vorn

// The calls up of the lower layers, filled in one place.
#pragma once

namespace vorn {

// Points every hook slot of the lower layers (core/, net/, users/, irc/,
// guard/, dcc/, link/) at the functions of the layers above that serve it.
// reset_process_state calls it, so the program and every test run wired.
void wire_layers();

}  // namespace vorn

// Between the process's set-up and the file operations of the same system: the handlers that
// undo an interrupted save are asked for by prepare_process and defined beside the operations
// whose undoing they carry out, which install them when a save first has something to undo.
#pragma once

namespace zonepix::platform {

void install_interrupt_handlers();

}  // namespace zonepix::platform

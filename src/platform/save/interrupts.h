// Between the process's set-up and the file operations of the same system: the handlers that
// undo an interrupted save are installed by prepare_process and defined beside the operations
// whose undoing they carry out.
#pragma once

namespace zonepix::platform {

void install_interrupt_handlers();

}  // namespace zonepix::platform

// Running one piece of work on several threads at once, for the drawing that the processors
// can share. threads_posix.cpp serves Linux and macOS and threads_windows.cpp serves Windows.
#pragma once

namespace zonepix::platform {

// How many processors this process may run on: those its affinity allows, where the system
// says; at least 1.
int processors_available();

// Runs body(context) on `count` threads at once, this one among them, and returns when each
// has returned; where the system will not start that many (no memory for a stack, a limit on
// threads), on as many as it starts. Gives how many ran, at least 1 (this one).
//
// The threads it starts take no signal but the faults of their own instructions while they
// run body: an interruption reaches this thread, as in a process of one thread, and its
// handler sees the process as that thread left it. One aimed at a started thread alone waits
// until that thread's body has returned, and then reaches it, with the mask of this thread,
// before run_on_threads returns. body must not throw.
int run_on_threads(void (*body)(void* context), void* context, int count);

}  // namespace zonepix::platform

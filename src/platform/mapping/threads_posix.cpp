// Threads on Linux and macOS.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/mapping/threads.h"

namespace zonepix::platform {
namespace {

// C linkage, as the system calls it, and internal linkage from this first declaration on:
// the name stays out of the library's global names.
extern "C" {
static void* run_body(void* work);
}

// The drawing needs a few pages of stack; a small one leaves the address space to the picture
// under a tight limit.
constexpr std::size_t stack_bytes = std::size_t{256} << 10;

// As many threads as any work here asks for.
constexpr int most_threads = 64;

struct Work {
  void (*body)(void* context);
  void* context;
  sigset_t starter_mask;  // the signals blocked in the thread that starts the others
};

extern "C" void* run_body(void* work) {
  const auto& [body, context, starter_mask] = *static_cast<const Work*>(work);
  body(context);
  // A signal aimed at this thread alone has waited while it ran, and would be dropped when it
  // ends: with the starter's mask it arrives now, and its handler runs as it would have on the
  // starter.
  pthread_sigmask(SIG_SETMASK, &starter_mask, nullptr);
  return nullptr;
}

}  // namespace

int processors_available() {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(CPU_COUNT(&allowed), 1);
  }
#endif
  return static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

int run_on_threads(void (*body)(void* context), void* context, int count) {
  Work work{body, context, {}};
  std::array<pthread_t, most_threads> started{};
  int others = 0;
  const int wanted = std::clamp(count, 1, most_threads + 1) - 1;
  if (wanted > 0) {
    // A new thread starts with the mask of the one that starts it: every signal blocked but
    // those that a fault of its own raises, which cannot wait.
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
      sigdelset(&blocked, fault);
    }
    sigset_t& mask = work.starter_mask;
    pthread_sigmask(SIG_BLOCK, &blocked, &mask);
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0 &&
                       pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
    while (others < wanted && pthread_create(&started[static_cast<std::size_t>(others)],
                                             sized ? &attributes : nullptr, run_body, &work) == 0) {
      ++others;
    }
    if (sized) {
      pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  }
  body(context);
  for (int i = 0; i < others; ++i) {
    pthread_join(started[static_cast<std::size_t>(i)], nullptr);
  }
  return others + 1;
}

}  // namespace zonepix::platform

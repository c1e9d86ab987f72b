// Threads on Windows. Its console events arrive on a thread of their own, so the threads here
// need no masks.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/mapping/threads.h"

namespace zonepix::platform {
namespace {

constexpr SIZE_T stack_bytes = SIZE_T{256} << 10;
constexpr int most_threads = 64;

struct Work {
  void (*body)(void* context);
  void* context;
};

DWORD WINAPI run_body(void* work) {
  const auto& [body, context] = *static_cast<const Work*>(work);
  body(context);
  return 0;
}

}  // namespace

int processors_available() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) {
      ++count;
    }
    return count;
  }
  return 1;
}

int run_on_threads(void (*body)(void* context), void* context, int count) {
  Work work{body, context};
  std::array<HANDLE, most_threads> started{};
  int others = 0;
  const int wanted = std::clamp(count, 1, most_threads + 1) - 1;
  while (others < wanted) {
    HANDLE thread = CreateThread(nullptr, stack_bytes, run_body, &work,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
      break;
    }
    started[static_cast<std::size_t>(others++)] = thread;
  }
  body(context);
  for (int i = 0; i < others; ++i) {
    WaitForSingleObject(started[static_cast<std::size_t>(i)], INFINITE);
    CloseHandle(started[static_cast<std::size_t>(i)]);
  }
  return others + 1;
}

}  // namespace zonepix::platform

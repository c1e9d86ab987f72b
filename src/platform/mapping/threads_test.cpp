// Work on several threads: every thread runs the body once, the threads it starts leave the
// interruptions to the thread that started them, and the processors counted are those the
// process may use.
#include "platform/mapping/threads.h"

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace zonepix::platform {
namespace {

struct Seen {
  std::atomic<int> bodies{0};
  std::atomic<int> started_with_interrupts{0};  // threads started that would take a SIGTERM
  std::atomic<int> started_without_faults{0};   // threads started with a fault's signal blocked
#ifndef _WIN32
  pthread_t caller{};
#endif
};

void note_thread(void* context) {
  auto& seen = *static_cast<Seen*>(context);
  seen.bodies.fetch_add(1);
#ifndef _WIN32
  if (pthread_equal(pthread_self(), seen.caller) != 0) {
    return;
  }
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  if (sigismember(&mask, SIGTERM) != 1 || sigismember(&mask, SIGINT) != 1) {
    seen.started_with_interrupts.fetch_add(1);
  }
  if (sigismember(&mask, SIGBUS) == 1 || sigismember(&mask, SIGSEGV) == 1) {
    seen.started_without_faults.fetch_add(1);
  }
#endif
  // Long enough that every thread is started while the others still run.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(ThreadsTest, EachThreadRunsTheBodyOnceAndLeavesInterruptionsToTheCaller) {
  for (const int count : {1, 4}) {
    SCOPED_TRACE(count);
    Seen seen;
#ifndef _WIN32
    seen.caller = pthread_self();
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
#endif
    const int ran = run_on_threads(note_thread, &seen, count);
    EXPECT_EQ(ran, count);  // nothing here stops the system from starting them
    EXPECT_EQ(seen.bodies.load(), ran);
    EXPECT_EQ(seen.started_with_interrupts.load(), 0);
    EXPECT_EQ(seen.started_without_faults.load(), 0);
#ifndef _WIN32
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      EXPECT_EQ(sigismember(&after, signal_number), sigismember(&before, signal_number))
          << signal_number;
    }
#endif
  }
}

#ifndef _WIN32
std::atomic<int> signals_taken{0};
extern "C" void take_signal(int /*signal_number*/) {
  signals_taken.fetch_add(1);
}

// Each started thread aims a signal at itself alone, as tgkill does.
void signal_own_thread(void* context) {
  if (pthread_equal(pthread_self(), *static_cast<pthread_t*>(context)) == 0) {
    pthread_kill(pthread_self(), SIGUSR1);
  }
}

TEST(ThreadsTest, SignalAimedAtAStartedThreadIsTakenBeforeTheWorkReturns) {
  struct sigaction action {};
  action.sa_handler = take_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
  signals_taken = 0;
  pthread_t caller = pthread_self();
  const int ran = run_on_threads(signal_own_thread, &caller, 3);
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(signals_taken.load(), ran - 1);
}
#endif

TEST(ThreadsTest, ProcessorsAreThoseTheProcessMayRunOn) {
  EXPECT_GE(processors_available(), 1);
#ifdef __linux__
  // In a child kept to one processor, as `taskset -c 0` keeps a run.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) {
          std::_Exit(3);
        }
        std::_Exit(processors_available() == 1 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace zonepix::platform

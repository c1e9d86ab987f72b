// The fillings' accounts and the bus-error handler that reads them, on Linux and macOS.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cassert>
#include <mutex>

#include "platform/mapping/filling.h"
#include "platform/mapping/mapped_file.h"
#include "platform/mapping/threads.h"

namespace zonepix::platform {

// Each thread of a filling: where a refused page sends it back to. A slot is taken and its
// thread and jump point are set before `active` is, so that the handler, which runs on the
// thread that met the page, finds its own slot whole or not at all. The handler reads the
// other threads' slots too, while they set theirs: hence atomics, which are lock-free here
// and so may be read in a handler. The jump point is read only by the handler on the slot's
// own thread.
struct Filler {
  std::atomic<pthread_t> thread{};
  sigjmp_buf refused{};
  std::atomic<int> active{0};
};

// One filling: the bytes it fills, set before its threads start, so that each of them finds
// them whole, and a slot for each of its threads. A thread is active in one slot at most.
struct FillingAccount {
  std::atomic<int> claimed{0};
  std::atomic<std::uint8_t*> from{nullptr};
  std::atomic<std::uint8_t*> to{nullptr};
  std::array<Filler, most_filling_threads> fillers{};
};

namespace {

static_assert(std::atomic<pthread_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free &&
              std::atomic<std::uint8_t*>::is_always_lock_free);

std::array<FillingAccount, filling_account_count> accounts;

// The disposition that bus errors of no filling go to, copied where the handler reads it:
// what was set when the first of the fillings that run started. Whether it takes the signal's
// information is a word, not a bool: some systems with threads (riscv64's) change no single
// byte without a lock.
using PlainHandler = void (*)(int);
using InformedHandler = void (*)(int, siginfo_t*, void*);
std::atomic<int> before_is_informed{0};
std::atomic<PlainHandler> before_plain{SIG_DFL};
std::atomic<InformedHandler> before_informed{nullptr};
static_assert(std::atomic<PlainHandler>::is_always_lock_free &&
              std::atomic<InformedHandler>::is_always_lock_free);

// The handler is set when the first filling starts and what it replaced is put back when the
// last one ends, so that a filling that ends never takes the handler from one that still runs.
// The count and the disposition replaced change together, under a lock that only the start
// and the end of a filling take (never the handler): fillings run at once, and only their
// changes of the handler take turns.
struct Handling {
  std::mutex changes;
  int fillings = 0;
  struct sigaction replaced {};
};
Handling& handling() {
  static Handling handling;
  return handling;
}

void remember_before(const struct sigaction& before) {
  const bool informed = (before.sa_flags & SA_SIGINFO) != 0;
  before_informed.store(informed ? before.sa_sigaction : nullptr);
  before_plain.store(informed ? SIG_DFL : before.sa_handler);
  before_is_informed.store(informed ? 1 : 0);
}

// Hands a bus error of no filling to the disposition before the fillings: its handler is
// called as the system would call it, an ignored one sent by a process is dropped, and the
// default action (which a fault of the system's own takes also where it is ignored) ends the
// process by the signal: it is blocked while this handler runs, so raising it again delivers
// it as soon as this one returns.
void hand_on(int signal_number, siginfo_t* info, void* context) {
  if (before_is_informed.load() != 0) {
    if (const InformedHandler handler = before_informed.load()) {
      handler(signal_number, info, context);
      return;
    }
  }
  const PlainHandler handler = before_plain.load();
  if (handler == SIG_IGN && info->si_code <= 0) {
    return;
  }
  if (handler != SIG_DFL && handler != SIG_IGN) {
    handler(signal_number);
    return;
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

// C linkage, as the system calls it, and internal linkage from this first declaration on:
// the name stays out of the library's global names.
extern "C" {
static void refuse_page(int signal_number, siginfo_t* info, void* context);
}
extern "C" void refuse_page(int signal_number, siginfo_t* info, void* context) {
  // The slot of the thread this runs on, in whichever filling it fills; a fault of the
  // system's own (a positive code) on a page of that filling's bytes stops the filling.
  const auto* address = static_cast<std::uint8_t*>(info->si_addr);
  const pthread_t self = pthread_self();
  for (FillingAccount& account : accounts) {
    for (Filler& filler : account.fillers) {
      if (filler.active.load(std::memory_order_acquire) == 0 ||
          pthread_equal(filler.thread.load(std::memory_order_relaxed), self) == 0) {
        continue;
      }
      if (info->si_code > 0 && address >= account.from.load(std::memory_order_relaxed) &&
          address < account.to.load(std::memory_order_relaxed)) {
        siglongjmp(filler.refused, 1);
      }
      hand_on(signal_number, info, context);
      return;
    }
  }
  hand_on(signal_number, info, context);
}

void start_handling() {
  Handling& state = handling();
  const std::lock_guard<std::mutex> change(state.changes);
  if (state.fillings++ > 0) {
    return;
  }
  // What the handler hands on is in place before the handler is; the disposition it replaced
  // in the same call is the one put back.
  struct sigaction before {};
  sigaction(SIGBUS, nullptr, &before);
  remember_before(before);
  struct sigaction guard {};
  guard.sa_sigaction = refuse_page;
  guard.sa_flags = SA_SIGINFO;
  // Every other signal waits while the handler runs; the jump out restores the mask.
  sigfillset(&guard.sa_mask);
  sigaction(SIGBUS, &guard, &state.replaced);
  remember_before(state.replaced);
}

void end_handling() {
  Handling& state = handling();
  const std::lock_guard<std::mutex> change(state.changes);
  if (--state.fillings == 0) {
    sigaction(SIGBUS, &state.replaced, nullptr);
  }
}

// One filling's parts, which its threads take one at a time.
struct Parts {
  void (*writer)(void* context, std::uint8_t* bytes, int part);
  void* context;
  std::uint8_t* bytes;
  int count;
  FillingAccount& account;
  std::atomic<int> next_part{0};
  std::atomic<int> next_slot{0};
  std::atomic<bool> refused{false};
};

// The body of each thread of a filling.
void fill_parts(void* work) {
  auto& parts = *static_cast<Parts*>(work);
  const auto slot = static_cast<std::size_t>(parts.next_slot.fetch_add(1));
  assert(slot < parts.account.fillers.size());
  Filler& filler = parts.account.fillers[slot];
  filler.thread.store(pthread_self(), std::memory_order_relaxed);
  // A bus error that is blocked ends the process whatever handler is set; the jump back
  // restores this thread's mask as it is here.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  sigset_t mask_before;
  pthread_sigmask(SIG_UNBLOCK, &bus, &mask_before);
  if (sigsetjmp(filler.refused, 1) == 0) {
    filler.active.store(1, std::memory_order_release);
    for (int part = 0; !parts.refused.load(std::memory_order_relaxed) &&
                       (part = parts.next_part.fetch_add(1)) < parts.count;) {
      parts.writer(parts.context, parts.bytes, part);
    }
  } else {
    parts.refused.store(true);
  }
  filler.active.store(0, std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
}

}  // namespace

FillingAccount* claim_filling_account() {
  for (FillingAccount& account : accounts) {
    int expected = 0;
    if (account.claimed.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      return &account;
    }
  }
  return nullptr;
}

void give_back_filling_account(FillingAccount& account) {
  account.claimed.store(0, std::memory_order_release);
}

bool fill_accounted(FillingAccount& account, std::uint8_t* bytes, std::size_t size,
                    void (*writer)(void* context, std::uint8_t* bytes, int part), void* context,
                    int parts, int threads) {
  assert(threads <= most_filling_threads);
  account.from.store(bytes, std::memory_order_relaxed);
  account.to.store(bytes + size, std::memory_order_relaxed);
  start_handling();
  Parts work{writer, context, bytes, parts, account};
  run_on_threads(fill_parts, &work, threads);
  end_handling();
  account.from.store(nullptr, std::memory_order_relaxed);
  account.to.store(nullptr, std::memory_order_relaxed);
  return !work.refused.load() && work.next_part.load() >= parts;
}

}  // namespace zonepix::platform

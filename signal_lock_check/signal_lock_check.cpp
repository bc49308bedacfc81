// Checks that a SIGUSR1 handler which needs a mutex the interrupted code may
// already hold takes it only with a bounded wait: held, the handler must time
// out instead of deadlocking its own thread; free, it must get the lock.

#include <array>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int checked_signal = SIGUSR1;
constexpr std::time_t handler_wait_seconds = 1;
constexpr useconds_t short_pause_us = 10000;
constexpr useconds_t long_pause_us = 1500000;
constexpr std::size_t error_text_capacity = 256;
constexpr std::size_t cause_capacity = 512;
constexpr long milliseconds_per_second = 1000;
constexpr long nanoseconds_per_millisecond = 1000000;

// Default attributes give the normal type: a timed request by the owner waits
// out its deadline. The verdicts of the held-lock scenarios rest on that.
pthread_mutex_t test_mutex = PTHREAD_MUTEX_INITIALIZER;

// Written by the handler behind the scenario's back, so every access must
// reach memory.
volatile std::sig_atomic_t signal_received = 0;
volatile std::sig_atomic_t handler_attempted_lock = 0;
volatile std::sig_atomic_t handler_timeout = 0;
// What the timed lock and the unlock after it returned, and how long the
// lock waited. The flags alone look the same for a refusal, an error and a
// grant: the verdict of the free-lock scenario and the explanation of every
// FAIL line rest on these.
volatile std::sig_atomic_t handler_lock_result = 0;
volatile std::sig_atomic_t handler_unlock_result = 0;
volatile std::sig_atomic_t handler_wait_ms = 0;

// The call that kept the scenario from raising its signal, and its error.
const char *failed_call = nullptr;
int failed_call_error = 0;

std::int32_t passes = 0;
std::int32_t failures = 0;

// The first error met writing standard output, 0 while every line got out.
// A verdict that could not be written must not end in status 0.
int output_error = 0;

std::sig_atomic_t milliseconds_between(const timespec &start, const timespec &end) {
  return static_cast<std::sig_atomic_t>(
      ((end.tv_sec - start.tv_sec) * milliseconds_per_second) +
      ((end.tv_nsec - start.tv_nsec) / nanoseconds_per_millisecond));
}

void signal_handler(int /*signal_number*/) {
  signal_received = 1;
  handler_attempted_lock = 1;

  // A clock that cannot be read shows as a wait of the wrong length.
  timespec deadline{};
  static_cast<void>(clock_gettime(CLOCK_REALTIME, &deadline));
  deadline.tv_sec += handler_wait_seconds;

  // Taking a mutex in a handler is exactly the behaviour under test; the
  // deadline is what keeps it from hanging the thread it interrupted.
  timespec started{};
  static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &started));
  const int result = pthread_mutex_timedlock(&test_mutex, &deadline);
  timespec ended{};
  static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &ended));
  handler_lock_result = result;
  handler_wait_ms = milliseconds_between(started, ended);
  if (result == ETIMEDOUT) {
    handler_timeout = 1;
  } else if (result == 0) {
    handler_unlock_result = pthread_mutex_unlock(&test_mutex);
  }
}

// Returns whether the handler is in place. Raising the signal without it
// would end the process by the default action, with no verdict at all.
bool install_handler() {
  signal_received = 0;
  handler_attempted_lock = 0;
  handler_timeout = 0;
  handler_lock_result = 0;
  handler_unlock_result = 0;
  handler_wait_ms = 0;
  failed_call = nullptr;

  struct sigaction action = {};
  action.sa_handler = signal_handler;
  if (sigaction(checked_signal, &action, nullptr) != 0) {
    failed_call = "sigaction";
    failed_call_error = errno;
    return false;
  }
  return true;
}

// A runner may hand the signal over blocked, ignored or already pending. The
// check must judge only the signals it raises itself: a blocked one would
// never reach the handler, and an inherited pending one, delivered once
// unblocked, would end the process before the handler is installed. The
// handler, once installed, overrides an inherited ignore.
void claim_checked_signal() {
  sigset_t checked{};
  sigemptyset(&checked);
  sigaddset(&checked, checked_signal);
  pthread_sigmask(SIG_BLOCK, &checked, nullptr);
  // One may be pending for the process and one for this thread.
  const timespec no_wait{};
  while (sigtimedwait(&checked, nullptr, &no_wait) == checked_signal) {
  }
  pthread_sigmask(SIG_UNBLOCK, &checked, nullptr);
}

void provoke_handler(bool hold_lock, useconds_t pause_us) {
  const bool installed = install_handler();
  if (hold_lock) {
    pthread_mutex_lock(&test_mutex);
  }
  // Whether it was delivered shows in the flags.
  if (installed && raise(checked_signal) != 0) {
    failed_call = "raise";
    failed_call_error = errno;
  }
  usleep(pause_us);
  if (hold_lock) {
    pthread_mutex_unlock(&test_mutex);
  }
}

// A line still in the buffer is lost if a later scenario hangs and the runner
// kills the process, so each line leaves the process here before anything
// else happens. Standard output is fully buffered, even on a terminal, so
// that this is the only place that writes and the error is seen with its
// cause.
void flush_output() {
  if (std::fflush(stdout) != 0 && output_error == 0) {
    output_error = errno;
  }
}

// strerror is the one form of the error's text that glibc and musl give
// alike, and the program has one thread, so its buffer is the program's own.
const char *error_text(int error) {
  return std::strerror(error); // NOLINT(concurrency-mt-unsafe)
}

// Returns the exit status for a run whose verdicts did not all get out.
int report_output_error() {
  // Nothing is left to report a failed diagnostic to.
  static_cast<void>(std::fprintf(stderr, "signal_lock_check: cannot write to standard output: %s\n",
                                 error_text(output_error)));
  return 1;
}

// glibc names its errors (from 2.32); musl does not. The call is looked up
// only once the argument's type is known, so where the C library lacks it
// this compiles to the fallback instead of failing the build.
template <typename error_number> const char *error_name(error_number error) {
  if constexpr (requires { strerrorname_np(error); }) {
    return strerrorname_np(error);
  } else {
    return nullptr;
  }
}

// "EDEADLK (Resource deadlock avoided)": the name for a reader who looks it
// up, the text for one who does not. Without a name, the number says which
// error it was.
const char *describe_error(int error, std::array<char, error_text_capacity> &description) {
  const char *name = error_name(error);
  const char *meaning = error_text(error);
  if (name != nullptr) {
    static_cast<void>(
        std::snprintf(description.data(), description.size(), "%s (%s)", name, meaning));
  } else {
    static_cast<void>(
        std::snprintf(description.data(), description.size(), "error %d (%s)", error, meaning));
  }
  return description.data();
}

// One line on standard error says why a scenario failed, from what the
// handler recorded. Standard output and the status do not depend on it, so
// a line that cannot be written is let go.
void explain_failure(const char *fail_label, bool held) {
  const int lock_result = handler_lock_result;
  const int unlock_result = handler_unlock_result;
  const int waited_ms = handler_wait_ms;
  std::array<char, cause_capacity> cause{};
  std::array<char, error_text_capacity> error{};
  if (failed_call != nullptr) {
    static_cast<void>(std::snprintf(cause.data(), cause.size(), "%s failed: %s", failed_call,
                                    describe_error(failed_call_error, error)));
  } else if (signal_received == 0) {
    static_cast<void>(std::snprintf(cause.data(), cause.size(),
                                    "the signal was raised but the handler did not run"));
  } else if (lock_result != 0) {
    static_cast<void>(std::snprintf(cause.data(), cause.size(),
                                    "the timed lock failed after %d ms: %s", waited_ms,
                                    describe_error(lock_result, error)));
  } else if (held) {
    static_cast<void>(std::snprintf(
        cause.data(), cause.size(),
        "the timed lock was granted after %d ms while the mutex was held", waited_ms));
  } else {
    static_cast<void>(
        std::snprintf(cause.data(), cause.size(),
                      "the timed lock was granted after %d ms, but the unlock failed: %s",
                      waited_ms, describe_error(unlock_result, error)));
  }
  static_cast<void>(std::fprintf(stderr, "signal_lock_check: %s: %s\n", fail_label, cause.data()));
}

// Scenario 3 judges without the attempt flag, so its FAIL detail leaves it
// out. `held` says whether the scenario held the mutex while raising.
void report(bool passed, const char *pass_text, const char *fail_label, bool show_attempted,
            bool held) {
  if (passed) {
    std::printf("PASS: %s\n", pass_text);
    flush_output();
    ++passes;
    return;
  }
  std::printf("FAIL: %s \u2014 ", fail_label);
  if (show_attempted) {
    std::printf("received=%d attempted=%d timeout=%d", signal_received, handler_attempted_lock,
                handler_timeout);
  } else {
    std::printf("received=%d timeout=%d", signal_received, handler_timeout);
  }
  // A failed write shows in the flush after it.
  static_cast<void>(std::putchar('\n'));
  flush_output();
  ++failures;
  explain_failure(fail_label, held);
}

void test_signal_while_holding_lock() {
  provoke_handler(true, short_pause_us);
  report(signal_received != 0 && handler_attempted_lock != 0 && handler_timeout != 0,
         "signal raised while holding lock: handler timeout, no deadlock",
         "signal while holding lock", true, true);
}

// A timed lock that failed for another reason than a time-out is no lock the
// handler got, and a handler that got the lock but could not give it back
// has left it held under the code it interrupted.
void test_signal_handler_acquires_lock() {
  provoke_handler(false, short_pause_us);
  report(signal_received != 0 && handler_attempted_lock != 0 && handler_timeout == 0 &&
             handler_lock_result == 0 && handler_unlock_result == 0,
         "signal handler acquires lock when available", "signal handler acquires lock", true,
         false);
}

void test_no_deadlock_with_timeout() {
  provoke_handler(true, long_pause_us);
  report(signal_received != 0 && handler_timeout != 0,
         "no deadlock: timeout mechanism prevents hang", "no deadlock with timeout", false, true);
}

} // namespace

int main() {
  // Only flush_output writes, so that it sees every write error.
  static_cast<void>(std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ));
  claim_checked_signal();
  test_signal_while_holding_lock();
  test_signal_handler_acquires_lock();
  test_no_deadlock_with_timeout();

  std::printf("\n%" PRId32 " passed, %" PRId32 " failed\n", passes, failures);
  flush_output();
  if (output_error != 0) {
    return report_output_error();
  }
  return failures != 0 ? 1 : 0;
}

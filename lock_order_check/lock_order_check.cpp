// Checks a two-level lock order: whoever needs both the component lock and an
// object's lock takes the component lock first, so two workers hammering the
// same object can never deadlock.

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <pthread.h>

namespace {

constexpr std::int32_t iterations_per_worker = 1000;
constexpr std::size_t worker_count = 2;

// Ranks above every object lock.
pthread_mutex_t vorn_mutex = PTHREAD_MUTEX_INITIALIZER;

void vorn_lock() { pthread_mutex_lock(&vorn_mutex); }

void vorn_unlock() { pthread_mutex_unlock(&vorn_mutex); }

// Returns with both locks held; the caller releases them, object lock first.
void zent_get_both_locks(pthread_mutex_t *object_mutex) {
  vorn_lock();
  pthread_mutex_lock(object_mutex);
}

void *thread_func(void *argument) {
  auto *object_mutex = static_cast<pthread_mutex_t *>(argument);
  for (std::int32_t iteration = 0; iteration < iterations_per_worker; ++iteration) {
    zent_get_both_locks(object_mutex);
    pthread_mutex_unlock(object_mutex);
    vorn_unlock();
  }
  return nullptr;
}

// A check that never ran, or whose verdict could not be written, must not
// end in status 0: the run ends with this line and status 1.
int report_error(const char *what, int error) {
  // Nothing is left to report a failed diagnostic to. strerror is the one
  // form that glibc and musl give alike, and no worker is running by now to
  // share its buffer: it runs before the first is started or after the last
  // has been joined.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  static_cast<void>(std::fprintf(stderr, "lock_order_check: %s: %s\n", what, std::strerror(error)));
  return 1;
}

} // namespace

int main() {
  pthread_mutex_t object_mutex;
  const int init_result = pthread_mutex_init(&object_mutex, nullptr);
  if (init_result != 0) {
    return report_error("pthread_mutex_init failed", init_result);
  }

  // A worker that was never created must not be joined, so stop at the
  // first failed creation and join only those before it.
  std::array<pthread_t, worker_count> workers{};
  std::size_t started = 0;
  int create_result = 0;
  while (started < worker_count) {
    create_result = pthread_create(&workers[started], nullptr, thread_func, &object_mutex);
    if (create_result != 0) {
      break;
    }
    ++started;
  }
  for (std::size_t worker = 0; worker < started; ++worker) {
    pthread_join(workers[worker], nullptr);
  }
  pthread_mutex_destroy(&object_mutex);

  if (create_result != 0) {
    return report_error("pthread_create failed", create_result);
  }
  // The line must be out of the process, not just in its buffer, before the
  // status says it passed.
  if (std::puts("PASS: no deadlock") == EOF || std::fflush(stdout) != 0) {
    return report_error("cannot write to standard output", errno);
  }
  return 0;
}
